#include "commands/families.h"

#include "commands/compute/compute.h"
#include "commands/storage/storage.h"

namespace talvo::commands {

std::vector<const internal::cliutil::family::Family*> AllFamilies() {
  std::vector<const internal::cliutil::family::Family*> all;
  for (auto group : {compute::Families, storage::Families}) {
    for (const auto* family : group()) all.push_back(family);
  }
  return all;
}

}  // namespace talvo::commands
