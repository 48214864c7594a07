#include "commands/families.h"

#include "commands/compute/compute.h"
#include "commands/iam/iam.h"
#include "commands/loadbalancer/loadbalancer.h"
#include "commands/networking/networking.h"
#include "commands/storage/storage.h"
#include "commands/velmo/velmo.h"

namespace talvo::commands {

std::vector<const internal::cliutil::family::Family*> AllFamilies() {
  std::vector<const internal::cliutil::family::Family*> all;
  for (auto group : {compute::Families, networking::Families, loadbalancer::Families, iam::Families,
                     storage::Families, velmo::Families}) {
    for (const auto* family : group()) all.push_back(family);
  }
  return all;
}

}  // namespace talvo::commands
