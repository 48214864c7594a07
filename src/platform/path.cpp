/*
 * Cleans slash-separated paths by splitting them into elements held on a stack that ".." pops,
 * then rebuilding them; Join concatenates two pieces and cleans the result.
 */
#include "platform/path.h"

#include <vector>

namespace talvo::path {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound i <= size also reads the last element after the final slash; ".." in a relative path
  // stays when nothing precedes it, so "../a/../.." becomes "../..".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined.append(b);
  return Clean(joined);
}

}  // namespace talvo::path
