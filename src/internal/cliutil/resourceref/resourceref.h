// References between resources as users type them, made into the fully qualified identifiers
// by which one resource names another inside a `spec`:
// "/<group>/projects/<project>/regions/<region>/<kind>/<name>", without a version. Each family
// keeps its rule: the load-balancing families accept a name or an identifier (Resolve); the
// others take what is typed as a name, whatever it holds (Of).
#pragma once

#include <string>
#include <string_view>

namespace talvo::internal::cliutil::resourceref {

// The identifier of the item called name of kind in group, project and region; name is taken as
// it is ("" gives an identifier that ends in "/").
std::string Of(std::string_view name, std::string_view group, std::string_view project,
               std::string_view region, std::string_view kind);

// The identifier that reference stands for: "" for "", the reference itself when it already has
// the identifier's form (whatever group, project, region or kind it names), otherwise the
// reference taken as a name of kind in group, project and region.
std::string Resolve(std::string_view reference, std::string_view group, std::string_view project,
                    std::string_view region, std::string_view kind);

}  // namespace talvo::internal::cliutil::resourceref
