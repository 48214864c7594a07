// Printing of command results: YAML, one-line JSON, a plain list of identifiers, and aligned
// text tables.
//
// A record to print offers two methods:
//   nlohmann::ordered_json ToJSONValue() const;  // members in record order under their JSON
//                                                // names, maps with keys in byte order
//   nlohmann::ordered_json ToYAMLValue() const;  // members in record order under their YAML
//                                                // names, maps with keys in natural order
// SortedForJSON / SortedForYAML turn generic values (such as a resource's spec) into values
// sorted the right way. Code that hands a record to WithRawStructuredValue includes
// <nlohmann/json.hpp>, since the adapter calls those methods.
#pragma once

#include <concepts>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace talvo::printer {

// A value the printer can write as JSON and as YAML.
struct Printable {
  virtual ~Printable() = default;
  virtual nlohmann::ordered_json ToJSONValue() const = 0;
  virtual nlohmann::ordered_json ToYAMLValue() const = 0;
};

template <typename T>
concept Record = requires(const T& t) {
  { t.ToJSONValue() } -> std::same_as<nlohmann::ordered_json>;
  { t.ToYAMLValue() } -> std::same_as<nlohmann::ordered_json>;
};

// Holds a copy of any record with ToJSONValue and ToYAMLValue.
template <Record T>
class PrintableRecord final : public Printable {
 public:
  explicit PrintableRecord(T value) : value_(std::move(value)) {}
  // The return types are spelled through T so that this header needs only the forward
  // declaration of the JSON value; they are nlohmann::ordered_json.
  auto ToJSONValue() const -> decltype(std::declval<const T&>().ToJSONValue()) override {
    return value_.ToJSONValue();
  }
  auto ToYAMLValue() const -> decltype(std::declval<const T&>().ToYAMLValue()) override {
    return value_.ToYAMLValue();
  }

 private:
  T value_;
};

// A generic JSON value (objects are maps) printed with its keys sorted for each format.
std::shared_ptr<const Printable> GenericValue(const nlohmann::json& value);

// value with every object's keys in byte order, recursively.
nlohmann::ordered_json SortedForJSON(const nlohmann::json& value);
// value with every object's keys in natural order (runs of digits compared by their numeric
// value), recursively.
nlohmann::ordered_json SortedForYAML(const nlohmann::json& value);

class Printer {
 public:
  // A printer writing to out, with no format, no list items and no value.
  static Printer New(std::ostream& out);

  // "yaml", "json" or "list"; any other format prints nothing.
  Printer& WithFormat(std::string format);
  // The identifiers printed by the "list" format, one per line.
  Printer& WithListItems(std::vector<std::string> items);
  // The record printed by the "yaml" and "json" formats.
  Printer& WithRawStructuredValue(std::shared_ptr<const Printable> value);
  template <Record T>
  Printer& WithRawStructuredValue(T value) {
    return WithRawStructuredValue(
        std::shared_ptr<const Printable>(std::make_shared<PrintableRecord<T>>(std::move(value))));
  }

  // Prints according to the format. A missing value prints as null.
  Status Print() const;

 private:
  explicit Printer(std::ostream& out) : out_(&out) {}

  std::ostream* out_;
  std::string format_;
  std::vector<std::string> list_items_;
  std::shared_ptr<const Printable> raw_;
};

// One line of compact JSON and a line feed. "<", ">", "&", U+2028 and U+2029 are written as
// \u escapes; integers keep every digit.
Status JSONTo(std::ostream& out, const nlohmann::ordered_json& value);
Status JSONTo(std::ostream& out, const Printable& value);
// One YAML document: block style, 4-space indent, no document markers.
Status YAMLTo(std::ostream& out, const nlohmann::ordered_json& value);
Status YAMLTo(std::ostream& out, const Printable& value);
// An aligned table: the headers, a rule of "-" as long as each header, then the rows; columns
// two blanks apart.
Status TableTo(std::ostream& out, const std::vector<std::string>& headers,
               const std::vector<std::vector<std::string>>& rows);
// TableTo on standard output.
Status Table(const std::vector<std::string>& headers,
             const std::vector<std::vector<std::string>>& rows);

// The JSON text of value as JSONTo writes it, without the line feed.
std::string JSONText(const nlohmann::ordered_json& value);

}  // namespace talvo::printer
