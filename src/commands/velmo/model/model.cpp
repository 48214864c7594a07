// The "velmo model" family: list and get of the project's model catalogue. Model names may hold
// a "/" ("openai/whisper-large-v3") and travel in the path as they are.
#include "commands/velmo/velmo.h"
#include "private/pkg/sdk/api/velmo/v1beta2/service.h"

namespace talvo::commands::velmo::model {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::velmo::v1beta2;

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kModels,
      {.Word = "model", .Short = "Model management commands", .Long = "Model management commands"},
      f::List({.Short = "List models",
               .Example = "\n\t# List models\n\t$ talvo velmo model list\n"
                          "\topenai/whisper-large-v3\n\t"}),
      f::Get({.Use = "get <model-id>", .Short = "Get a model"}));
  return family;
}

}  // namespace talvo::commands::velmo::model
