// References between load-balancing resources as users type them: a bare name, or a fully
// qualified identifier ("/<group>/projects/<project>/regions/<region>/<kind>/<name>").
#pragma once

#include <string>
#include <string_view>

namespace talvo::internal::cliutil::resourceref {

// The identifier that reference stands for: "" for "", the reference itself when it already has
// the identifier's form (whatever group, project, region or kind it names), otherwise the
// reference taken as a name of kind in group, project and region.
std::string Resolve(std::string_view reference, std::string_view group, std::string_view project,
                    std::string_view region, std::string_view kind);

}  // namespace talvo::internal::cliutil::resourceref
