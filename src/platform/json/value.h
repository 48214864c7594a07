// A generic JSON value held by value without pulling the full JSON header into every includer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace talvo::json {

// Holds any JSON value (null when default-made); copies are deep.
class Value {
 public:
  Value();
  Value(const nlohmann::json& v);  // NOLINT: implicit on purpose, like the value it holds
  Value(nlohmann::json&& v);       // NOLINT
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  // The held value (a null value when nothing is held).
  const nlohmann::json& Get() const;
  // The held value for changing.
  nlohmann::json& Mutable();
  // True when the value is JSON null.
  bool IsNull() const;
  // The text of the object member name (the exact name), when the value is an object holding
  // that member as a string; nothing otherwise.
  std::optional<std::string> StringMember(std::string_view name) const;

 private:
  std::unique_ptr<nlohmann::json> v_;
};

bool operator==(const Value& a, const Value& b);

}  // namespace talvo::json
