// The program's one JSON writer (request bodies, printed results, log lines): bytes come out in
// the order they are called, so the caller alone decides member order and which members appear.
//
// Strings are escaped safely for embedding anywhere: quotes, backslashes and control characters,
// and also <, >, &, U+2028 and U+2029 as \u escapes; invalid UTF-8 becomes U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"

namespace talvo::json {

class Writer {
 public:
  // Opens an object ("{").
  void BeginObject();
  // Closes the innermost object ("}").
  void EndObject();
  // Opens an array ("[").
  void BeginArray();
  // Closes the innermost array ("]").
  void EndArray();
  // Writes a member name inside an object; the member's value must follow.
  void Key(std::string_view name);
  // Writes a string value.
  void String(std::string_view s);
  // Writes a signed integer value.
  void Int(int64_t v);
  // Writes an unsigned integer value.
  void Uint(uint64_t v);
  // Writes true or false.
  void Bool(bool v);
  // Writes null.
  void Null();
  // Writes a floating-point number: the shortest text that reads back to the same value, plain
  // for ordinary magnitudes and with an exponent below 1e-6 or from 1e21 on; null when it is not
  // finite.
  void Double(double v);
  // Writes a generic value with its members in the order it holds them; integers keep every
  // digit.
  void Generic(const nlohmann::json& v);
  void Generic(const nlohmann::ordered_json& v);

  // Records that a value could not be written; Finish then yields this (first) error.
  void Fail(Error err);
  // True once Fail was called.
  bool Failed() const { return error_.has_value(); }

  // The bytes written so far, or the error given to Fail.
  Result<std::string> Finish() const;
  // The bytes written so far (whatever Fail recorded).
  const std::string& Bytes() const { return out_; }

 private:
  void BeforeValue();

  std::string out_;
  // One entry per open container: true while it has no element yet.
  std::vector<bool> first_;
  bool after_key_ = false;
  std::optional<Error> error_;
};

// Appends s to out as a quoted, escaped JSON string.
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace talvo::json
