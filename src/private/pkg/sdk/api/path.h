// Identifiers in request paths: the one rule by which every endpoint set places a project,
// region, organization or resource name into the path of a request.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace talvo::sdk::api {

// The path text of an identifier: split at "/", each piece escaped as one path segment (so
// "?", "#", "%" and the like cannot change the request), joined again with "/". Identifiers of
// catalogue entries that hold a "/" (model names) keep their slashes. An identifier that is
// empty or has an empty, "." or ".." piece would address another resource than the one named
// (the collection, a parent), so it is refused before any request:
//   invalid <what> "<id>": it is empty
//   invalid <what> "<id>": it has an empty piece (a leading, trailing or doubled "/")
//   invalid <what> "<id>": "." and ".." are not allowed as a piece
// what names the identifier for the user ("project", "disk name").
Result<std::string> PathSegments(std::string_view what, std::string_view id);

}  // namespace talvo::sdk::api
