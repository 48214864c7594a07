// Writing generated help pages (Markdown, manual pages) to files.
#pragma once

#include <string>

#include "platform/error.h"

namespace talvo::cli::detail {

// Writes text to path, replacing the file; the error names the path.
Status WritePage(const std::string& path, const std::string& text);

}  // namespace talvo::cli::detail
