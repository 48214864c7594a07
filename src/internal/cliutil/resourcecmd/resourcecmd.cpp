/*
 * Wraps the four response envelope types as printables and prints a result in the command's --out
 * format, with the given identifiers as the list items.
 */
#include "internal/cliutil/resourcecmd/resourcecmd.h"

#include <nlohmann/json.hpp>

namespace talvo::internal::cliutil::resourcecmd {

namespace {
// Moves the envelope into a const PrintableRecord of its own type, so the printer can render any
// of the four.
template <typename T>
std::shared_ptr<const printer::Printable> Hold(T v) {
  return std::make_shared<printer::PrintableRecord<T>>(std::move(v));
}
}  // namespace

std::shared_ptr<const printer::Printable> AsPrintable(sdk::api::RegionalResourceListResponse v) {
  return Hold(std::move(v));
}
std::shared_ptr<const printer::Printable> AsPrintable(sdk::api::RegionalResourceResponse v) {
  return Hold(std::move(v));
}
std::shared_ptr<const printer::Printable> AsPrintable(
    sdk::api::GlobalProjectResourceListResponse v) {
  return Hold(std::move(v));
}
std::shared_ptr<const printer::Printable> AsPrintable(sdk::api::GlobalProjectResourceResponse v) {
  return Hold(std::move(v));
}

Status Print(cli::Command& cmd, std::vector<std::string> ids,
             std::shared_ptr<const printer::Printable> value) {
  // The format is resolved here by outputoptions::Value, so --jq, --out and the verb's default all
  // apply.
  return printer::Printer::New(cmd.Out())
      .WithFormat(outputoptions::Value(cmd))
      .WithListItems(std::move(ids))
      .WithRawStructuredValue(std::move(value))
      .Print();
}

}  // namespace talvo::internal::cliutil::resourcecmd
