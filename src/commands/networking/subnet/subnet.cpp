// The "networking subnet" family: read only.
#include "commands/networking/networking.h"
#include "private/pkg/sdk/api/networking/v1beta1/service.h"

namespace talvo::commands::networking::subnet {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::networking::v1beta1;

// Built once and returned by reference. Only list and get are described, so subnets have no
// create, delete or label commands here.
const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kSubnets,
      {.Word = "subnet", .Short = "Subnet commands", .Long = "Subnet management commands"},
      f::List({.Short = "List Subnets"}),
      f::Get({.Use = "get <subnet_id>", .Short = "Get a Subnet"}));
  return family;
}

}  // namespace talvo::commands::networking::subnet
