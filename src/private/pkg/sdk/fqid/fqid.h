// Fully qualified identifiers, by which one resource names another inside a `spec`:
// "/<group>/projects/<project>/regions/<region>/<collection>/<name>", without a version.
#pragma once

#include <string>
#include <string_view>

namespace talvo::sdk::fqid {

// The identifier of a compute resource ("disks", "virtualMachines", "placementGroups").
std::string Compute(std::string_view project, std::string_view region, std::string_view collection,
                    std::string_view name);
// The identifier of a networking resource ("publicIPs", "securityGroups", "subnets").
std::string Networking(std::string_view project, std::string_view region,
                       std::string_view collection, std::string_view name);

}  // namespace talvo::sdk::fqid
