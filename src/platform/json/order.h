// Key orders for printing JSON values: byte order for JSON output and natural order (runs of
// digits compared by their numeric value) for YAML output.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace talvo::json {

// True when a sorts before b in natural order: bytes compare one by one, except that where both
// strings hold a run of decimal digits, the runs compare by numeric value; names equal that way
// ("a01", "a1") fall back to byte order. The same order as the YAML writer's.
bool NaturalLess(std::string_view a, std::string_view b);

// v with the members of every object, at any depth, in ascending byte order of their names.
nlohmann::ordered_json SortedForJSON(const nlohmann::json& v);
// v with the members of every object, at any depth, in natural order of their names.
nlohmann::ordered_json SortedForYAML(const nlohmann::json& v);

}  // namespace talvo::json
