// The "networking virtualprivatecloud" (vpc) family: read only.
#include "commands/networking/networking.h"
#include "private/pkg/sdk/api/networking/v1beta1/service.h"

namespace talvo::commands::networking::virtualprivatecloud {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::networking::v1beta1;

// Built once and returned by reference under the word "virtualprivatecloud" or its alias "vpc".
// Only list and get are described.
const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kVirtualPrivateClouds,
      {.Word = "virtualprivatecloud",
       .Aliases = {"vpc"},
       .Short = "VirtualPrivateCloud commands",
       .Long = "VirtualPrivateCloud management commands"},
      f::List({.Short = "List VirtualPrivateClouds"}),
      f::Get({.Use = "get <virtualprivatecloud_id>", .Short = "Get a VirtualPrivateCloud"}));
  return family;
}

}  // namespace talvo::commands::networking::virtualprivatecloud
