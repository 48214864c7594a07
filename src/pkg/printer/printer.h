// Printing of command results: YAML, one-line JSON, a plain list of identifiers, and aligned
// text tables (table.h), also of a record's items under the columns of its kind.
//
// Any record with a member table (platform/json/describe.h) prints through its table; the
// record's .cpp makes its printed forms with TALVO_JSON_RECORD. A value of another kind prints
// through two methods of its own:
//   nlohmann::ordered_json ToJSONValue() const;  // members in record order under their JSON
//                                                // names, maps with keys in byte order
//   nlohmann::ordered_json ToYAMLValue() const;  // members in record order under their YAML
//                                                // names, maps with keys in natural order
#pragma once

#include <concepts>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pkg/printer/table.h"
#include "platform/error.h"
#include "platform/json/describe.h"
#include "private/pkg/sdk/api/columns.h"

namespace talvo::printer {

// A value the printer can write as JSON and as YAML.
struct Printable {
  virtual ~Printable() = default;
  // Sets out (a null value on entry) to the value's printed form.
  virtual void PrintedForm(json::Form form, nlohmann::ordered_json& out) const = 0;
};

template <typename T>
concept Record = json::Described<T> || requires(const T& t) {
  { t.ToJSONValue() } -> std::same_as<nlohmann::ordered_json>;
  { t.ToYAMLValue() } -> std::same_as<nlohmann::ordered_json>;
};

// Holds a copy of any record: one with a member table, or one with ToJSONValue and ToYAMLValue
// (whose users include the full JSON header). Only references to the JSON value appear here, so
// the first kind needs no more than the forward declaration.
template <Record T>
class PrintableRecord final : public Printable {
 public:
  explicit PrintableRecord(T value) : value_(std::move(value)) {}
  void PrintedForm(json::Form form, nlohmann::ordered_json& out) const override {
    if constexpr (json::Described<T>) {
      json::PrintInto(value_, form, out);
    } else {
      out = form == json::Form::kJSON ? value_.ToJSONValue() : value_.ToYAMLValue();
    }
  }

 private:
  T value_;
};

// A record held for printing.
template <Record T>
std::shared_ptr<const Printable> Hold(T value) {
  return std::make_shared<PrintableRecord<T>>(std::move(value));
}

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

  // "yaml", "json", "list", "table" or "wide"; any other format prints nothing.
  Printer& WithFormat(std::string format);
  // The identifiers printed by the "list" format, one per line.
  Printer& WithListItems(std::vector<std::string> items);
  // The record printed by the "yaml" and "json" formats.
  Printer& WithRawStructuredValue(std::shared_ptr<const Printable> value);
  template <Record T>
  Printer& WithRawStructuredValue(T value) {
    return WithRawStructuredValue(Hold(std::move(value)));
  }

  // The columns of the "table" format ("wide": with the wide ones too), a row for each item of
  // the value's JSON form: the elements of its "items" when list is true, else the value itself.
  // Without columns those formats print nothing.
  Printer& WithColumns(std::span<const sdk::api::Column> columns, bool list);
  // The width a table gives way to (a terminal's); none: never cut.
  Printer& WithWidth(std::optional<size_t> width);

  // Prints according to the format. A missing value prints as null.
  Status Print() const;

 private:
  explicit Printer(std::ostream& out) : out_(&out) {}

  std::ostream* out_;
  std::string format_;
  std::vector<std::string> list_items_;
  std::shared_ptr<const Printable> raw_;
  std::span<const sdk::api::Column> columns_;
  bool list_ = false;
  std::optional<size_t> width_;
};

// The headers of a table of columns (with wide, the wide columns too).
std::vector<std::string> HeadersOf(std::span<const sdk::api::Column> columns, bool wide);
// The cells of one item, given its JSON form, under the same columns.
std::vector<std::string> CellsOf(std::span<const sdk::api::Column> columns, bool wide,
                                 const nlohmann::ordered_json& item);

// One line of compact JSON and a line feed. "<", ">", "&", U+2028 and U+2029 are written as
// \u escapes; integers keep every digit.
Status JSONTo(std::ostream& out, const nlohmann::ordered_json& value);
Status JSONTo(std::ostream& out, const Printable& value);
// One YAML document: block style, 4-space indent, no document markers.
Status YAMLTo(std::ostream& out, const nlohmann::ordered_json& value);
Status YAMLTo(std::ostream& out, const Printable& value);
// The JSON text of value as JSONTo writes it, without the line feed.
std::string JSONText(const nlohmann::ordered_json& value);

}  // namespace talvo::printer
