/*
 * Builds and reads the XML of S3 answers. Escaping lets any byte string sit in element text,
 * LoadXml parses request bodies while keeping whitespace and carriage returns, and XmlText joins
 * the text pieces of one child element. Xml appends elements to a string that begins with the
 * declaration and an opening root tag carrying the namespace.
 */
#include "emulator/s3_xml.h"

#include <cstdio>

namespace talvo::emulator::s3 {

std::string XmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        // A reader turns a raw carriage return into a line feed; a reference keeps it.
        out += "&#13;";
        break;
      default:
        // Other control bytes below 0x20 become hex character references, so byte 1 is written as
        // "&#x1;"; tab and line feed pass through unchanged.
        if (c < 0x20 && c != '\t' && c != '\n') {
          char buf[8];
          std::snprintf(buf, sizeof buf, "&#x%X;", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

bool LoadXml(const std::string& text, pugi::xml_document& doc) {
  // Whitespace-only text is kept and line ends are not normalized, so keys made of spaces or
  // holding carriage returns come through unchanged.
  constexpr unsigned kParse = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;
  return bool(doc.load_buffer(text.data(), text.size(), kParse));
}

std::string XmlText(const pugi::xml_node& node, const char* name) {
  std::string out;
  // Text that a comment or a CDATA section splits into pieces is joined; a missing child gives an
  // empty string.
  for (pugi::xml_node t = node.child(name).first_child(); t; t = t.next_sibling()) {
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
  }
  return out;
}

Xml::Xml(std::string root) : root_(std::move(root)) {
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root_ + " xmlns=\"" + kXmlns + "\">";
}

Xml& Xml::Open(std::string_view name) {
  out_ += '<';
  out_ += name;
  out_ += '>';
  return *this;
}

Xml& Xml::Close(std::string_view name) {
  out_ += "</";
  out_ += name;
  out_ += '>';
  return *this;
}

Xml& Xml::Leaf(std::string_view name, std::string_view value) {
  Open(name);
  out_ += XmlEscape(value);
  return Close(name);
}

Xml& Xml::Person(std::string_view element, const std::string& id, const std::string& name) {
  return Open(element).Leaf("ID", id).Leaf("DisplayName", name).Close(element);
}

}  // namespace talvo::emulator::s3
