// The "velmo size" family: the list of the instance sizes of the project.
#include "commands/velmo/velmo.h"
#include "private/pkg/sdk/api/velmo/v1beta2/service.h"

namespace talvo::commands::velmo::size {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::velmo::v1beta2;

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kSizes,
      {.Word = "size", .Short = "Size management commands", .Long = "Size management commands"},
      f::List({.Short = "List sizes",
               .Example = "\n\t# List sizes\n\t$ talvo velmo size list\n\t1-b200-27c-240g\n\t"}));
  return family;
}

}  // namespace talvo::commands::velmo::size
