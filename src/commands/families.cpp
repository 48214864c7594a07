/*
 * Gathers pointers to every family of every group into one list. The compute, networking,
 * loadbalancer and iam lists are copied as their Families() return them. Storage returns values,
 * so they are kept in a function-local static built on the first call, which keeps their pointers
 * valid after the function returns. The list's order is the order of the groups here.
 */
#include "commands/families.h"

#include "commands/compute/compute.h"
#include "commands/iam/iam.h"
#include "commands/loadbalancer/loadbalancer.h"
#include "commands/networking/networking.h"
#include "commands/storage/storage.h"
#include "commands/velmo/velmo.h"

namespace talvo::commands {

std::vector<const internal::cliutil::family::Family*> AllFamilies() {
  // The storage group describes its families with an access-token provider: none here.
  static const std::vector<internal::cliutil::family::Family> storageFamilies = storage::Families();
  std::vector<const internal::cliutil::family::Family*> all;
  for (auto group :
       {compute::Families, networking::Families, loadbalancer::Families, iam::Families}) {
    for (const auto* family : group()) all.push_back(family);
  }
  for (const auto& family : storageFamilies) all.push_back(&family);
  for (const auto* family : velmo::Families()) all.push_back(family);
  return all;
}

}  // namespace talvo::commands
