// Every resource family of the program, group by group: what the shared tests of the family
// form run over. A new group adds its Families() here.
#pragma once

#include <vector>

#include "internal/cliutil/family/family.h"

namespace talvo::commands {

std::vector<const internal::cliutil::family::Family*> AllFamilies();

}  // namespace talvo::commands
