// The "networking publicip" family: list, get, create, delete, label. A public IP has no spec of
// its own; its labels are changed through the collection path.
#include "commands/networking/networking.h"
#include "private/pkg/sdk/api/networking/v1beta1/service.h"

namespace talvo::commands::networking::publicip {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::networking::v1beta1;

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kPublicIPs,
      {.Word = "publicip",
       .Short = "Public IP management commands",
       .Long = "Public IP management commands"},
      f::List({.Short = "List public IPs"}),
      f::Get({.Use = "get <publicIP_id>", .Short = "Get a public IP"}),
      f::Create({.Use = "create <publicIP_id>", .Short = "Create a public IP"}),
      f::Delete({.Use = "delete <publicIP_id>", .Short = "Delete a public IP"}), f::Label());
  return family;
}

}  // namespace talvo::commands::networking::publicip
