/*
 * Builds the slash-separated identifier strings for compute and networking resources; both public
 * functions pass a fixed group word to one shared formatter.
 */
#include "private/pkg/sdk/fqid/fqid.h"

#include <fmt/format.h>

namespace talvo::sdk::fqid {

namespace {
std::string Format(std::string_view group, std::string_view project, std::string_view region,
                   std::string_view collection, std::string_view name) {
  // Example: Compute("p1", "r1", "disks", "d1") gives "/compute/projects/p1/regions/r1/disks/d1";
  // arguments are inserted as given, with no escaping or checking.
  return fmt::format("/{}/projects/{}/regions/{}/{}/{}", group, project, region, collection, name);
}
}  // namespace

std::string Compute(std::string_view project, std::string_view region, std::string_view collection,
                    std::string_view name) {
  return Format("compute", project, region, collection, name);
}

std::string Networking(std::string_view project, std::string_view region,
                       std::string_view collection, std::string_view name) {
  return Format("networking", project, region, collection, name);
}

}  // namespace talvo::sdk::fqid
