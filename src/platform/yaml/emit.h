// A YAML writer for generic values: block style, keys in the order the value holds them.
//
// Every scalar is written so that a YAML reader gives back the same value: strings that would
// read as another type (true, 123, null, "") or that hold indicators, control characters or
// surrounding blanks are quoted; multi-line strings use a literal block when that keeps them
// exact and double quotes otherwise.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/text/natural.h"

namespace talvo::yaml {

// The YAML text of value: one document without start or end markers, nesting indented by
// indent spaces (at least 2), "{}" and "[]" for empty collections, "null" for null.
std::string Emit(const nlohmann::ordered_json& value, int indent);

// The order in which Emit's callers sort keys (see platform/text/natural.h).
using text::NaturalLess;

// True when s cannot be written as a plain (unquoted) scalar.
bool NeedsQuotes(std::string_view s);

// s as a YAML double-quoted scalar, with escapes for everything that is not printable.
std::string DoubleQuoted(std::string_view s);

}  // namespace talvo::yaml
