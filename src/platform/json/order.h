// Key orders for printing JSON values: byte order for JSON output and natural order (runs of
// digits compared by their numeric value) for YAML output.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/text/natural.h"

namespace talvo::json {

// Natural order (runs of digits compared by their numeric value), the same as the YAML writer's.
using text::NaturalLess;

// v with the members of every object, at any depth, in ascending byte order of their names.
nlohmann::ordered_json SortedForJSON(const nlohmann::json& v);
// v with the members of every object, at any depth, in natural order of their names.
nlohmann::ordered_json SortedForYAML(const nlohmann::json& v);

}  // namespace talvo::json
