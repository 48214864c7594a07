// Slash-separated path helpers shared by file paths and URL paths.
#pragma once

#include <string>
#include <string_view>

namespace talvo::path {

// Cleans a slash-separated path: runs of slashes collapse, "." goes, ".." removes the element
// before it (and is dropped at the root), no trailing slash; "" becomes ".".
std::string Clean(std::string_view path);

// Joins the pieces with "/" (empty pieces skipped) and cleans the result.
std::string Join(std::string_view a, std::string_view b);

}  // namespace talvo::path
