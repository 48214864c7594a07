// The natural order of names, shared by the JSON and YAML printers and the lists of profiles.
#pragma once

#include <string_view>

namespace talvo::text {

// True when a comes before b in natural order: bytes compared one by one, except that runs of
// ASCII digits met at the same place are compared by their numeric value. Names that are equal
// that way (such as "a01" and "a1") are ordered by their bytes, so the order is total.
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace talvo::text
