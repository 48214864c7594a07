// An INI document that can be read, changed and written back without losing what it does not
// understand: comments, blank lines, other sections and keys, and the original spelling of every
// untouched line are kept byte for byte.
//
// Syntax read: "[section]" headers (a comment may follow the "]"), "name = value" and "name=value"
// (also "name: value") entries, comment lines starting with ";" or "#", blank lines, and lines
// indented below an entry, which continue its value. Entries before the first header belong to
// an unnamed section. Names are case-sensitive. Values are taken as written, without quote or
// inline-comment processing, with the blanks around them trimmed.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace talvo::ini {

class Document;

// One section of a document. References stay valid until the document is destroyed or a section
// is removed.
class Section {
 public:
  const std::string& Name() const { return name_; }
  // The value of the first entry called key, if any.
  std::optional<std::string> Get(std::string_view key) const;
  bool Has(std::string_view key) const { return Get(key).has_value(); }
  // The entry names in order of appearance (a repeated name once).
  std::vector<std::string> Keys() const;
  // Sets key to value: every entry of that name is rewritten as "key = value"; a new key is
  // added after the section's last entry. Fails for a key or value that could not be read back
  // as written (empty key, line breaks, delimiters in the key, blanks at either end).
  Status Set(std::string_view key, std::string_view value);

 private:
  friend class Document;
  struct Line {
    std::string text;  // the line as written, without its line ending
    bool is_entry = false;
    std::string key;
    std::string value;
    // Lines that continue this entry's value (kept with the entry).
    std::vector<std::string> continuation;
  };
  std::string name_;
  bool has_header_ = true;
  // The header line as written (empty for a new section or the unnamed one).
  std::string header_;
  std::vector<Line> lines_;
};

class Document {
 public:
  // An empty document.
  Document();
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = default;
  Document& operator=(const Document&) = default;

  // Reads a document. An unreadable line is an error that names its line number (and never
  // quotes the line, which may hold a secret).
  static Result<Document> Parse(std::string_view text);

  // The first section called name, or null.
  const Section* Find(std::string_view name) const;
  Section* Find(std::string_view name);
  // The first section called name, created at the end of the document when there is none.
  // Fails for a name that cannot be written as a header (empty, "]", line breaks, blanks at
  // either end).
  Result<Section*> GetOrCreate(std::string_view name);
  // Removes every section called name with all its lines (comments inside it too) and returns
  // how many there were. References to sections of the document are no longer valid after it.
  size_t Remove(std::string_view name);
  // Section names in order of appearance; the unnamed leading section is left out.
  std::vector<std::string> SectionNames() const;

  // The document as text: untouched lines exactly as read, with the line ending the input used
  // ("\n" for a new document).
  std::string String() const;

 private:
  std::deque<Section> sections_;
  std::string newline_ = "\n";
  bool bom_ = false;
  // Whether the last line of the input ended with a line break.
  bool final_newline_ = true;
};

}  // namespace talvo::ini
