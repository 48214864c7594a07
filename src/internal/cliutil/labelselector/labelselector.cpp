/*
 * Registers the --label-selector/-l text flag on one command and reads it back unparsed, so a list
 * command can pass the selector on as given.
 */
#include "internal/cliutil/labelselector/labelselector.h"

#include "internal/config/config.h"

namespace talvo::internal::cliutil::labelselector {

namespace {

constexpr char kFlag[] = "label-selector";

// Built at call time by splicing config::kDefaultDomain into the second example, so the help text
// follows that constant.
std::string Usage() {
  // The system-label example uses a service's sub-domain of the default platform domain.
  return std::string(
             "Optional label selector to select resources using Kubernetes-style selector "
             "syntax. \n"
             "        This can be used with label keys from userLabels and systemLabels, "
             "using the prefixed syntax \n"
             "        (e.g. \"team in (frontend,backend)\", \"compute.") +
         std::string(config::kDefaultDomain) + "/zone=default\").";
}

}  // namespace

void Bind(cli::Command& cmd) { cmd.Flags().StringP(kFlag, 'l', "", Usage()); }

Result<std::string> Value(const cli::Command& cmd) {
  auto value = cmd.GetString(kFlag);
  if (!value) return Fail(Wrap("getting label selector", value.error()));
  return *value;
}

}  // namespace talvo::internal::cliutil::labelselector
