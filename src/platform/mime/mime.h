// Media types of files by their names, from a mime.types table ("type ext ext ..." per line, as
// Debian's media-types package installs at /etc/mime.types).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace talvo::mime {

inline constexpr std::string_view kDefaultType = "application/octet-stream";
inline constexpr std::string_view kSystemTable = "/etc/mime.types";

class Types {
 public:
  // Reads a table: blank lines and lines starting with "#" are skipped; an extension listed
  // twice keeps its first type.
  static Types Parse(std::string_view table);
  // The table at path; an empty one when it cannot be read.
  static Types Load(const std::string& path);

  // The type of a file named name by its last extension, in any letter case
  // ("photo.JPG": image/jpeg); kDefaultType for a name without a known one.
  std::string Of(std::string_view name) const;

 private:
  std::unordered_map<std::string, std::string> by_extension_;
};

// The system table (kSystemTable), read once on first use.
const Types& System();

}  // namespace talvo::mime
