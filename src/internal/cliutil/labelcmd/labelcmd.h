// The generic "label" command: adds, changes and removes the user labels of one resource.
//
// A resource family plugs in through a small adapter that implements Service on top of its own
// get and update operations (wrapping responses with UserLabelsOf), and a factory that builds
// that adapter for a run:
//
//   labelcmd::serviceFactory labels = [factory](const Context& ctx)
//       -> Result<std::shared_ptr<labelcmd::Service>> {
//     auto svc = factory(ctx);
//     if (!svc) return Fail(svc.error());
//     return std::make_shared<labelAdapter>(*svc);
//   };
//   auto profile = [&options] { return options.CurrentProfile(); };
//   group->AddCommand(labelcmd::NewLabel(labels, profile));
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/global_options.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"

namespace talvo::internal::cliutil::labelcmd {

// Label key to value, as a resource carries them.
using StringMap = std::map<std::string, std::string>;
// Labels sent in an update: a key with a value sets the label, a key without one (sent as null)
// removes it.
using LabelMap = std::map<std::string, std::optional<std::string>>;

// Anything that carries user labels (a resource's response record).
class UserLabelsGetter {
 public:
  virtual ~UserLabelsGetter() = default;
  // The resource's user labels (empty when it has none).
  virtual StringMap GetUserLabels() const = 0;
};

// Wraps a record with a GetUserLabels() member (returning a map, or an optional map where
// "absent" means no labels) as a UserLabelsGetter.
template <typename T>
std::shared_ptr<const UserLabelsGetter> UserLabelsOf(T record) {
  class Holder final : public UserLabelsGetter {
   public:
    explicit Holder(T r) : record_(std::move(r)) {}
    StringMap GetUserLabels() const override {
      const auto& labels = record_.GetUserLabels();
      if constexpr (requires { labels.has_value(); }) {
        if (!labels.has_value()) return {};
        return StringMap(labels->begin(), labels->end());
      } else {
        return StringMap(labels.begin(), labels.end());
      }
    }

   private:
    T record_;
  };
  return std::make_shared<Holder>(std::move(record));
}

// The two operations the label command needs from a resource family.
class Service {
 public:
  virtual ~Service() = default;
  // Fetches the resource.
  virtual Result<std::shared_ptr<const UserLabelsGetter>> Get(const Context& ctx,
                                                              const std::string& project,
                                                              const std::string& region,
                                                              const std::string& id) = 0;
  // Updates the resource with the given complete label map (and an otherwise empty spec).
  virtual Result<std::shared_ptr<const UserLabelsGetter>> Update(const Context& ctx,
                                                                 const std::string& project,
                                                                 const std::string& region,
                                                                 const std::string& id,
                                                                 const LabelMap& labels) = 0;
};

// Builds the family's Service for one run, from the run's context.
using serviceFactory = std::function<Result<std::shared_ptr<Service>>(const Context&)>;

// The current profile (GlobalOptions::CurrentProfile); a validation error in the result (such
// as ErrNoProjectSelected) is a failure for this command.
using currentProfileProvider = std::function<Result<CurrentProfileResult>()>;

// The "label <id>" command with --add/-a key=value pairs and --remove/-r keys (at least one of
// the two). Prints "updated" on success.
std::unique_ptr<cli::Command> NewLabel(serviceFactory factory, currentProfileProvider provider);

}  // namespace talvo::internal::cliutil::labelcmd
