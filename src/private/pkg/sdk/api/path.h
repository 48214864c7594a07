// The one policy for values placed into API paths (project, region, organization and resource
// names): each value is one path segment, whatever it holds.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace talvo::sdk::api {

// value as one percent-escaped path segment, so that "/", "?", "#" or "%" inside it cannot
// reach another resource or add a query. An empty value, "." and ".." name no resource of their
// own (the path would address the collection or a parent) and are refused, so no request is
// sent for them.
Result<std::string> Segment(std::string_view value);

}  // namespace talvo::sdk::api
