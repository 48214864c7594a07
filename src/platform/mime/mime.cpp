/*
 * Builds a map from lowercased extension to media type by splitting each table line on spaces,
 * tabs and carriage returns, then answers lookups from the last extension of a name's final path
 * component. Load reads a whole file into Parse, and System loads the fixed table once.
 */
#include "platform/mime/mime.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/text/ascii.h"

namespace talvo::mime {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

Types Types::Parse(std::string_view table) {
  Types types;
  while (!table.empty()) {
    size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    std::vector<std::string_view> words;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && Blank(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !Blank(line[i])) ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    // Lines with a type but no extension, and lines whose first word starts with #, add nothing;
    // emplace leaves an extension already present alone.
    if (words.size() < 2 || words[0].starts_with('#')) continue;
    for (size_t w = 1; w < words.size(); ++w) {
      types.by_extension_.emplace(text::AsciiLower(words[w]), std::string(words[0]));
    }
  }
  return types;
}

Types Types::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

std::string Types::Of(std::string_view name) const {
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind('.');
  // A name that is all extension (".bashrc") has none.
  if (dot == std::string_view::npos || dot == 0) return std::string(kDefaultType);
  // No parsed extension is empty, so a name ending in a dot falls to the default.
  auto it = by_extension_.find(text::AsciiLower(name.substr(dot + 1)));
  return it == by_extension_.end() ? std::string(kDefaultType) : it->second;
}

const Types& System() {
  static const Types types = Types::Load(std::string(kSystemTable));
  return types;
}

}  // namespace talvo::mime
