// A fixture for tests of families: a family's commands under a root "talvo", run against a
// recording api::Client with a fixed current profile (organization o, project p, region r).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cliutil/family/family.h"
#include "internal/config/config.h"
#include "support/stub_client.h"

namespace talvo::internal::cliutil::family::testing {

class FamilyFixture : public ::testing::Test {
 protected:
  FamilyFixture() {
    profile_.Name = "default";
    profile_.profile = std::make_shared<config::Profile>();
    profile_.profile->Organization = "o";
    profile_.profile->Project = "p";
    profile_.profile->Region = "r";
  }

  Deps StubDeps() {
    return {
        [this](const Context&) -> Result<std::shared_ptr<sdk::api::Client>> {
          ++client_calls_;
          if (client_error_) return Fail(*client_error_);
          // Not owned: the fixture outlives every run.
          return std::shared_ptr<sdk::api::Client>(std::shared_ptr<void>(), &client_);
        },
        [this]() -> Result<CurrentProfileResult> {
          ++profile_calls_;
          if (profile_error_) return Fail(*profile_error_);
          return CurrentProfileResult{profile_, validation_};
        },
    };
  }

  void Build(const Family& family) {
    root_ = cli::New({.Use = "talvo"});
    root_->SetOut(&out_);
    root_->SetErr(&err_);
    root_->SetIn(&in_);
    root_->AddCommand(family.Build(StubDeps()));
  }

  Status Run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    return root_->Execute(Context::Background(), args);
  }

  std::string ErrorOf(const std::vector<std::string>& args) {
    auto st = Run(args);
    return st ? std::string("<no error>") : st.error().Message();
  }

  // The `spec` member of the i-th body sent (the text after "spec":, without the closing brace).
  std::string SentSpec(size_t i) const {
    const auto& body = client_.requests.at(i).body;
    auto at = body.find(R"("spec":)");
    if (at == std::string::npos) return "<no spec>";
    return body.substr(at + 7, body.size() - at - 8);
  }

  sdk::api::testing::StubClient client_;
  config::NamedProfile profile_;
  // The outcome of the profile's validation (none: valid).
  std::optional<Error> validation_;
  std::optional<Error> client_error_, profile_error_;
  int client_calls_ = 0, profile_calls_ = 0;
  std::unique_ptr<cli::Command> root_;
  std::ostringstream out_, err_;
  std::istringstream in_;
};

}  // namespace talvo::internal::cliutil::family::testing
