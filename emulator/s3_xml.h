// XML as the S3 side writes its answers and reads request bodies.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace talvo::emulator::s3 {

inline constexpr char kXmlns[] = "http://s3.amazonaws.com/doc/2006-03-01/";

// Escapes a text for element content; a carriage return and other control characters are
// written as character references.
std::string XmlEscape(std::string_view s);

// Loads a request body. Its text is read as it stands: a text of blanks alone stays text (a key
// may be made of blanks) and line ends are not rewritten. False when it is not well-formed.
bool LoadXml(const std::string& text, pugi::xml_document& doc);

// The whole text of node's child called name: every piece of text and CDATA, joined.
std::string XmlText(const pugi::xml_node& node, const char* name);

// Writes an answer document: the declaration, the root element in the S3 namespace, then
// elements in the order they are added.
class Xml {
 public:
  explicit Xml(std::string root);
  Xml& Open(std::string_view name);
  Xml& Close(std::string_view name);
  Xml& Leaf(std::string_view name, std::string_view value);
  Xml& Leaf(std::string_view name, uint64_t value) { return Leaf(name, std::to_string(value)); }
  Xml& Flag(std::string_view name, bool value) { return Leaf(name, value ? "true" : "false"); }
  // <Owner> (or another element of that shape) naming the user.
  Xml& Person(std::string_view element, const std::string& id, const std::string& name);
  std::string Done() { return out_ + "</" + root_ + ">"; }

 private:
  std::string root_;
  std::string out_;
};

}  // namespace talvo::emulator::s3
