#include "platform/ini/ini.h"

#include <fmt/format.h>

#include <algorithm>

namespace talvo::ini {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool IsComment(std::string_view trimmed) {
  return !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#');
}

// The text split into lines without their endings; the newline style is taken from the first
// line break.
std::vector<std::string_view> SplitLines(std::string_view text, bool crlf) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (crlf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::optional<std::string> Section::Get(std::string_view key) const {
  for (const Line& line : lines_) {
    if (!line.is_entry || line.key != key) continue;
    std::string value = line.value;
    for (const std::string& more : line.continuation) {
      value += '\n';
      value += Trim(more);
    }
    return value;
  }
  return std::nullopt;
}

std::vector<std::string> Section::Keys() const {
  std::vector<std::string> keys;
  for (const Line& line : lines_) {
    if (line.is_entry && std::find(keys.begin(), keys.end(), line.key) == keys.end()) {
      keys.push_back(line.key);
    }
  }
  return keys;
}

Status Section::Set(std::string_view key, std::string_view value) {
  if (key.empty() || Trim(key) != key || HasLineBreak(key) ||
      key.find_first_of("=:") != std::string_view::npos || key[0] == '[' || IsComment(key)) {
    return Fail(fmt::format("ini: {:?} cannot be written as a key", key));
  }
  if (HasLineBreak(value) || Trim(value) != value) {
    return Fail(
        fmt::format("ini: the value of {:?} cannot hold line breaks or blanks at its ends", key));
  }
  const std::string text = fmt::format("{} = {}", key, value);
  bool found = false;
  size_t last_entry = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    if (!line.is_entry) continue;
    last_entry = i;
    if (line.key != key) continue;
    found = true;
    line.text = text;
    line.value = std::string(value);
    line.continuation.clear();
  }
  if (found) return Ok();
  Line line;
  line.text = text;
  line.is_entry = true;
  line.key = std::string(key);
  line.value = std::string(value);
  const size_t at = last_entry == lines_.size() ? 0 : last_entry + 1;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  return Ok();
}

Document::Document() {
  sections_.emplace_back();
  sections_.back().has_header_ = false;
}

Result<Document> Document::Parse(std::string_view text) {
  Document doc;
  if (text.starts_with("\xEF\xBB\xBF")) {
    doc.bom_ = true;
    text.remove_prefix(3);
  }
  size_t first_break = text.find('\n');
  const bool crlf =
      first_break != std::string_view::npos && first_break > 0 && text[first_break - 1] == '\r';
  doc.newline_ = crlf ? "\r\n" : "\n";
  doc.final_newline_ = text.empty() || text.back() == '\n';

  // Whether an indented line may continue the entry before it: true right after an entry or
  // one of its continuation lines.
  bool in_value = false;
  size_t number = 0;
  for (std::string_view raw : SplitLines(text, crlf)) {
    ++number;
    Section& section = doc.sections_.back();
    std::string_view trimmed = Trim(raw);
    if (trimmed.empty() || IsComment(trimmed)) {
      section.lines_.push_back(Section::Line{std::string(raw), false, {}, {}, {}});
      in_value = false;
      continue;
    }
    if (in_value && IsBlank(raw[0])) {
      section.lines_.back().continuation.emplace_back(raw);
      continue;
    }
    if (trimmed[0] == '[') {
      size_t close = trimmed.find(']');
      if (close == std::string_view::npos) {
        return Fail(fmt::format("ini: line {}: a section header must end with \"]\"", number));
      }
      std::string_view rest = Trim(trimmed.substr(close + 1));
      if (!rest.empty() && !IsComment(rest)) {
        return Fail(fmt::format("ini: line {}: unexpected text after the section header", number));
      }
      std::string_view name = Trim(trimmed.substr(1, close - 1));
      if (name.empty()) return Fail(fmt::format("ini: line {}: empty section name", number));
      Section next;
      next.name_ = std::string(name);
      next.header_ = std::string(raw);
      doc.sections_.push_back(std::move(next));
      in_value = false;
      continue;
    }
    size_t delim = trimmed.find_first_of("=:");
    if (delim == std::string_view::npos) {
      return Fail(fmt::format(
          "ini: line {}: expected a \"[section]\" header or a \"name = value\" entry", number));
    }
    std::string_view key = Trim(trimmed.substr(0, delim));
    if (key.empty()) return Fail(fmt::format("ini: line {}: an entry without a name", number));
    section.lines_.push_back(Section::Line{std::string(raw),
                                           true,
                                           std::string(key),
                                           std::string(Trim(trimmed.substr(delim + 1))),
                                           {}});
    in_value = true;
  }
  return doc;
}

const Section* Document::Find(std::string_view name) const {
  for (const Section& s : sections_) {
    if (s.has_header_ && s.name_ == name) return &s;
  }
  return nullptr;
}

Section* Document::Find(std::string_view name) {
  return const_cast<Section*>(static_cast<const Document*>(this)->Find(name));
}

Result<Section*> Document::GetOrCreate(std::string_view name) {
  if (Section* s = Find(name)) return s;
  if (name.empty() || Trim(name) != name || HasLineBreak(name) ||
      name.find_first_of("[]") != std::string_view::npos) {
    return Fail(fmt::format("ini: {:?} cannot be written as a section name", name));
  }
  // A blank line between the last content and the new header, as people write them.
  Section& last = sections_.back();
  const bool empty_document = sections_.size() == 1 && last.lines_.empty();
  if (!empty_document && (last.lines_.empty() || !Trim(last.lines_.back().text).empty() ||
                          !last.lines_.back().continuation.empty())) {
    last.lines_.push_back(Section::Line{});
  }
  Section next;
  next.name_ = std::string(name);
  next.header_ = fmt::format("[{}]", name);
  sections_.push_back(std::move(next));
  final_newline_ = true;
  return &sections_.back();
}

size_t Document::Remove(std::string_view name) {
  return std::erase_if(sections_,
                       [&](const Section& s) { return s.has_header_ && s.name_ == name; });
}

std::vector<std::string> Document::SectionNames() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) {
    if (s.has_header_) names.push_back(s.name_);
  }
  return names;
}

std::string Document::String() const {
  std::vector<std::string_view> lines;
  for (const Section& s : sections_) {
    if (s.has_header_) lines.push_back(s.header_);
    for (const Section::Line& line : s.lines_) {
      lines.push_back(line.text);
      for (const std::string& more : line.continuation) lines.push_back(more);
    }
  }
  std::string out = bom_ ? "\xEF\xBB\xBF" : "";
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || final_newline_) out += newline_;
  }
  return out;
}

}  // namespace talvo::ini
