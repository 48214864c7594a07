#include "pkg/printer/printer.h"

#include "platform/json/order.h"
#include "platform/json/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/tabwriter/tabwriter.h"
#include "platform/yaml/emit.h"

namespace talvo::printer {
namespace {

Status Written(std::ostream& out) {
  out.flush();
  if (!out) return Fail("cannot write output");
  return Ok();
}

std::string FormatFloat(double d) {
  std::array<char, 64> buf;
  const double a = std::fabs(d);
  // Plain notation for ordinary magnitudes, exponent notation for very small or large ones;
  // both the shortest text that reads back to the same double.
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), d,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf.data(), end);
  if (exponent) {
    // "1e-07" → "1e-7"
    const size_t e = text.find('e');
    if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0') text.erase(e + 2, 1);
  }
  return text;
}

void AppendJSON(std::string& out, const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::discarded:
    case nlohmann::ordered_json::value_t::binary:
      out += "null";
      return;
    case nlohmann::ordered_json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case nlohmann::ordered_json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case nlohmann::ordered_json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case nlohmann::ordered_json::value_t::number_float: {
      const double d = v.get<double>();
      out += std::isfinite(d) ? FormatFloat(d) : "null";
      return;
    }
    case nlohmann::ordered_json::value_t::string:
      json::AppendQuoted(out, v.get_ref<const std::string&>());
      return;
    case nlohmann::ordered_json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        AppendJSON(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        json::AppendQuoted(out, it.key());
        out += ':';
        AppendJSON(out, it.value());
      }
      out += '}';
      return;
    }
  }
}

class GenericPrintable final : public Printable {
 public:
  explicit GenericPrintable(nlohmann::json value) : value_(std::move(value)) {}
  nlohmann::ordered_json ToJSONValue() const override { return SortedForJSON(value_); }
  nlohmann::ordered_json ToYAMLValue() const override { return SortedForYAML(value_); }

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
  std::string out;
  AppendJSON(out, value);
  return out;
}

Status JSONTo(std::ostream& out, const nlohmann::ordered_json& value) {
  out << JSONText(value) << '\n';
  return Written(out);
}

Status JSONTo(std::ostream& out, const Printable& value) {
  try {
    return JSONTo(out, value.ToJSONValue());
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
    return YAMLTo(out, value.ToYAMLValue());
  } catch (const std::exception& e) {
    return Fail(Wrap("encoding YAML", Error(e.what())));
  }
}

Status TableTo(std::ostream& out, const std::vector<std::string>& headers,
               const std::vector<std::vector<std::string>>& rows) {
  tabwriter::Writer w(out, 0, 0, 2, ' ');
  auto line = [&](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) w.Write("\t");
      w.Write(cells[i]);
    }
    w.Write("\n");
  };
  line(headers);
  std::vector<std::string> rule;
  for (const auto& h : headers) rule.emplace_back(h.size(), '-');
  line(rule);
  for (const auto& row : rows) line(row);
  return w.Flush();
}

Status Table(const std::vector<std::string>& headers,
             const std::vector<std::vector<std::string>>& rows) {
  return TableTo(std::cout, headers, rows);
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

Status Printer::Print() const {
  if (format_ == "list") {
    for (const auto& item : list_items_) *out_ << item << '\n';
    return Written(*out_);
  }
  if (format_ == "json") {
    if (!raw_) return JSONTo(*out_, nlohmann::ordered_json());
    return JSONTo(*out_, *raw_);
  }
  if (format_ == "yaml") {
    if (!raw_) return YAMLTo(*out_, nlohmann::ordered_json());
    return YAMLTo(*out_, *raw_);
  }
  return Ok();
}

}  // namespace talvo::printer
