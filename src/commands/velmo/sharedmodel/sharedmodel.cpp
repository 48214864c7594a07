// The "velmo sharedmodel" family: the list of the project's shared models.
#include "commands/velmo/velmo.h"
#include "private/pkg/sdk/api/velmo/v1beta2/service.h"

namespace talvo::commands::velmo::sharedmodel {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::velmo::v1beta2;

// Builds the group's description on the first call only, as a function-local static, so every
// caller gets the same Family object.
const f::Family& Family() {
  // Unlike the model family, only a list command is described here; there is no get.
  static const f::Family family =
      f::Describe(v1::kSharedModels,
                  {.Word = "sharedmodel",
                   .Short = "Shared Models management commands",
                   .Long = "Shared Models management commands"},
                  f::List({.Short = "List shared models",
                           .Example = "\n\t# List shared models\n\t$ talvo velmo sharedmodel list\n"
                                      "\topenai-gpt-oss-120b\n\t"}));
  return family;
}

}  // namespace talvo::commands::velmo::sharedmodel
