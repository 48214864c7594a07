/*
 * Implements the printer's writers. JSON goes through json::Writer, YAML through yaml::Emit with a
 * 4-space indent, the list format writes escaped identifiers, and tables are built from HeadersOf,
 * CellsOf and TableTo. A Printable supplies its form for the chosen format, and every writer ends
 * in Written, which flushes the stream and turns a failed stream into an error. Print takes
 * exactly one path by format_, and prints nothing for an unknown format or for a table format
 * without columns.
 */
#include "pkg/printer/printer.h"

#include "platform/json/order.h"
#include "platform/json/writer.h"
#include "platform/text/quote.h"

#include <nlohmann/json.hpp>

#include "platform/yaml/emit.h"

namespace talvo::printer {
namespace {

// Flushing first makes a pending write error show up now. Stream failure bits stay set, so this
// check also covers every earlier insertion.
Status Written(std::ostream& out) {
  out.flush();
  if (!out) return Fail("cannot write output");
  return Ok();
}

class GenericPrintable final : public Printable {
 public:
  explicit GenericPrintable(nlohmann::json value) : value_(std::move(value)) {}
  void PrintedForm(json::Form form, nlohmann::ordered_json& out) const override {
    // The key order is chosen on every call, so one GenericValue printed as JSON and as YAML is
    // sorted differently each time.
    out = form == json::Form::kJSON ? SortedForJSON(value_) : SortedForYAML(value_);
  }

 private:
  nlohmann::json value_;
};

}  // namespace

std::shared_ptr<const Printable> GenericValue(const nlohmann::json& value) {
  return std::make_shared<GenericPrintable>(value);
}

nlohmann::ordered_json SortedForJSON(const nlohmann::json& value) {
  return json::SortedForJSON(value);
}

nlohmann::ordered_json SortedForYAML(const nlohmann::json& value) {
  return json::SortedForYAML(value);
}

std::string JSONText(const nlohmann::ordered_json& value) {
  json::Writer w;
  w.Generic(value);
  return w.Bytes();
}

Status JSONTo(std::ostream& out, const nlohmann::ordered_json& value) {
  out << JSONText(value) << '\n';
  return Written(out);
}

Status JSONTo(std::ostream& out, const Printable& value) {
  // Exceptions thrown while building or writing the form become an "encoding JSON" error instead
  // of escaping to the caller.
  try {
    nlohmann::ordered_json form;
    value.PrintedForm(json::Form::kJSON, form);
    return JSONTo(out, form);
  } catch (const std::exception& e) {
    return Fail(Wrap("encoding JSON", Error(e.what())));
  }
}

Status YAMLTo(std::ostream& out, const nlohmann::ordered_json& value) {
  out << yaml::Emit(value, 4);
  return Written(out);
}

Status YAMLTo(std::ostream& out, const Printable& value) {
  try {
    nlohmann::ordered_json form;
    value.PrintedForm(json::Form::kYAML, form);
    return YAMLTo(out, form);
  } catch (const std::exception& e) {
    return Fail(Wrap("encoding YAML", Error(e.what())));
  }
}

Printer Printer::New(std::ostream& out) { return Printer(out); }

Printer& Printer::WithFormat(std::string format) {
  format_ = std::move(format);
  return *this;
}

Printer& Printer::WithListItems(std::vector<std::string> items) {
  list_items_ = std::move(items);
  return *this;
}

Printer& Printer::WithRawStructuredValue(std::shared_ptr<const Printable> value) {
  raw_ = std::move(value);
  return *this;
}

Printer& Printer::WithColumns(std::span<const sdk::api::Column> columns, bool list) {
  columns_ = columns;
  list_ = list;
  return *this;
}

Printer& Printer::WithWidth(std::optional<size_t> width) {
  width_ = width;
  return *this;
}

Status Printer::Print() const {
  if (format_ == "list") {
    // Identifiers come from the server: a control character in one must not reach the terminal.
    for (const auto& item : list_items_) *out_ << text::Escaped(item, item.size()) << '\n';
    return Written(*out_);
  }
  if (format_ == "json") {
    // With no value set, a default ordered_json is null and prints as "null".
    if (!raw_) return JSONTo(*out_, nlohmann::ordered_json());
    return JSONTo(*out_, *raw_);
  }
  if (format_ == "yaml") {
    if (!raw_) return YAMLTo(*out_, nlohmann::ordered_json());
    return YAMLTo(*out_, *raw_);
  }
  // table and wide share this path; wide only adds the columns marked wide.
  if ((format_ == "table" || format_ == "wide") && !columns_.empty()) {
    const bool wide = format_ == "wide";
    nlohmann::ordered_json form;
    // Without a value the form stays null.
    if (raw_) raw_->PrintedForm(json::Form::kJSON, form);
    std::vector<std::vector<std::string>> rows;
    if (!list_) {
      rows.push_back(CellsOf(columns_, wide, form));
    } else if (auto items = form.find("items"); form.is_object() && items != form.end()) {
      for (const auto& item : *items) rows.push_back(CellsOf(columns_, wide, item));
    }
    return TableTo(*out_, HeadersOf(columns_, wide), rows, width_);
  }
  return Ok();
}

}  // namespace talvo::printer
