// The cells of an item under the columns of its kind (sdk/api/columns.h).
#include <nlohmann/json.hpp>

#include "pkg/printer/printer.h"

namespace talvo::printer {

namespace {

using nlohmann::ordered_json;
using sdk::api::Cell;
using sdk::api::Column;

// The values path leads to from value: the member named by each dotted segment, every element's
// member through a list, and the elements of a list the path ends on. Absent members and nulls
// give nothing.
void Collect(const ordered_json& value, std::string_view path,
             std::vector<const ordered_json*>& out) {
  if (value.is_array()) {
    for (const auto& element : value) Collect(element, path, out);
    return;
  }
  if (path.empty()) {
    if (!value.is_null()) out.push_back(&value);
    return;
  }
  if (!value.is_object()) return;
  const size_t dot = path.find('.');
  const auto member = value.find(std::string(path.substr(0, dot)));
  if (member == value.end()) return;
  Collect(*member, dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1), out);
}

// A value as one piece of text: strings as they are, a map as key=value pairs, a list as its
// elements, joined by ","; anything else as its JSON text.
std::string Text(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  if (value.is_object() || value.is_array()) {
    std::string text;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!text.empty()) text += ',';
      if (value.is_object()) text += it.key() + "=";
      text += it->is_structured() ? it->dump() : Text(*it);
    }
    return text;
  }
  return value.dump();
}

std::string LastSegment(const ordered_json& value) {
  if (!value.is_string()) return Text(value);
  const auto& ref = value.get_ref<const std::string&>();
  return ref.substr(ref.find_last_of('/') + 1);
}

std::string Amount(const ordered_json& value) {
  if (!value.is_object() || !value.contains("amount")) return Text(value);
  return Text(value["amount"]) + (value.contains("unit") ? Text(value["unit"]) : "");
}

std::string CellOf(const Column& column, const ordered_json& item) {
  std::vector<const ordered_json*> values;
  Collect(item, column.path, values);
  if (column.cell == Cell::kCount) return std::to_string(values.size());
  std::string text;
  for (const ordered_json* value : values) {
    if (!text.empty()) text += ',';
    switch (column.cell) {
      case Cell::kName:
        text += LastSegment(*value);
        break;
      case Cell::kAmount:
        text += Amount(*value);
        break;
      default:
        text += Text(*value);
    }
  }
  return text;
}

}  // namespace

std::vector<std::string> HeadersOf(std::span<const Column> columns, bool wide) {
  std::vector<std::string> headers;
  for (const auto& column : columns) {
    if (wide || !column.wide) headers.emplace_back(column.header);
  }
  return headers;
}

std::vector<std::string> CellsOf(std::span<const Column> columns, bool wide,
                                 const ordered_json& item) {
  std::vector<std::string> cells;
  for (const auto& column : columns) {
    if (wide || !column.wide) cells.push_back(CellOf(column, item));
  }
  return cells;
}

}  // namespace talvo::printer
