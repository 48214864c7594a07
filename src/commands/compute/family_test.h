// A fixture for compute family tests: the family's commands under a root, run against the real
// endpoint set over a recording api::Client, with a fixed current profile (project p, region r).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/compute/family.h"
#include "internal/config/config.h"
#include "private/pkg/sdk/api/stub_client_test.h"

namespace talvo::commands::compute::testing {

class FamilyTest : public ::testing::Test {
 protected:
  using Builder = std::unique_ptr<cli::Command> (*)(serviceFactory, currentProfileProvider);

  void Build(Builder build) {
    profile_.Name = "default";
    profile_.profile = std::make_shared<talvo::config::Profile>();
    profile_.profile->Project = "p";
    profile_.profile->Region = "r";
    root_ = cli::New({.Use = "talvo"});
    root_->SetOut(&out_);
    root_->SetErr(&err_);
    root_->SetIn(&in_);
    auto factory = [this](const Context&) -> Result<std::shared_ptr<service>> {
      return std::make_shared<service>(sdk::api::compute::v1beta1::NewService(client_));
    };
    auto provider = [this]() -> Result<internal::CurrentProfileResult> {
      return internal::CurrentProfileResult{profile_, validation_};
    };
    root_->AddCommand(build(factory, provider));
  }

  Status Run(const std::vector<std::string>& args) {
    return root_->Execute(Context::Background(), args);
  }

  std::string ErrorOf(const std::vector<std::string>& args) {
    auto st = Run(args);
    return st ? std::string("<no error>") : st.error().Message();
  }

  // The bodies the family sent, in order.
  std::vector<std::string> Bodies() const {
    std::vector<std::string> out;
    for (const auto& r : client_.requests) out.push_back(r.body);
    return out;
  }

  sdk::api::testing::StubClient client_;
  talvo::config::NamedProfile profile_;
  // The outcome of the profile's validation (none: valid).
  std::optional<Error> validation_;
  std::unique_ptr<cli::Command> root_;
  std::ostringstream out_, err_;
  std::istringstream in_;
};

}  // namespace talvo::commands::compute::testing
