// The "velmo apikey" family: API keys of the project for the shared models. list, create,
// delete. The key's token comes once, in the answer to its creation, and is printed then; it is
// kept nowhere.
#include "commands/velmo/velmo.h"
#include "private/pkg/sdk/api/velmo/v1beta2/service.h"

namespace talvo::commands::velmo::apikey {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::velmo::v1beta2;

namespace {

struct Flags {
  cli::TimePoint expiry;
};

void bindFlags(f::Flags<Flags>& b, f::Verb) {
  b.Time(&Flags::expiry, "expiry-timestamp", {}, "Expiry time for the key, in RFC3339 format");
}

// The expiry as it was written (its offset kept); the zero time asks for none.
Result<v1::APIKeySpec> specOf(const Flags& flags, const f::Run&) {
  v1::APIKeySpec spec;
  if (!flags.expiry.IsZero()) {
    spec.ExpiryTimestamp =
        v1::Timestamp{flags.expiry.Seconds, flags.expiry.Fraction, flags.expiry.Offset};
  }
  return spec;
}

// After "created": the token of the answer's status. An answer without one still created the
// key, so the run succeeds; the user learns on standard error how to get a usable key.
Status showToken(const f::Run& run, const sdk::api::GlobalProjectResourceResponse& created) {
  const auto token = created.Status.StringMember("token");
  if (!token || token->empty()) {
    run.cmd.Err() << "the platform's answer held no token for API key \"" << run.id
                  << "\"; delete the key and create it again to get one\n";
    return Ok();
  }
  run.Out() << "API key (will not be shown again): " << *token << "\n";
  return Ok();
}

}  // namespace

const f::Family& Family() {
  static const f::Family family =
      f::Describe(v1::kAPIKeys,
                  {.Word = "apikey",
                   .Short = "API key management commands",
                   .Long = "Shared models API key management commands"},
                  f::List({.Short = "List API keys",
                           .Example = "\n\t# List shared models\n\t$ talvo velmo apikey list\n"
                                      "\tmy-key-1\n\tmy-key-2\n\t"}),
                  f::Create<Flags>({.Use = "create <api-key-id>", .Short = "Create an API key"},
                                   bindFlags, specOf)
                      .Then(showToken),
                  f::Delete({.Use = "delete <api-key-id>", .Short = "Delete an API key"}));
  return family;
}

}  // namespace talvo::commands::velmo::apikey
