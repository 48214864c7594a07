/*
 * Keeps a JSON value behind a pointer that may be empty: an empty Value, including a moved-from
 * one, reads as JSON null through Get, and Mutable creates the held value on first write. Copies
 * duplicate the held tree, moves hand over the pointer, and equality compares held values, so an
 * empty Value equals one holding an explicit null.
 */
#include "platform/json/value.h"

#include <nlohmann/json.hpp>

namespace talvo::json {

Value::Value() = default;
Value::Value(const nlohmann::json& v) : v_(std::make_unique<nlohmann::json>(v)) {}
Value::Value(nlohmann::json&& v) : v_(std::make_unique<nlohmann::json>(std::move(v))) {}
Value::Value(const Value& other)
    : v_(other.v_ ? std::make_unique<nlohmann::json>(*other.v_) : nullptr) {}
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) {
  if (this != &other) v_ = other.v_ ? std::make_unique<nlohmann::json>(*other.v_) : nullptr;
  return *this;
}
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

const nlohmann::json& Value::Get() const {
  // Shared fallback so Get can return a reference even when nothing is held.
  static const nlohmann::json kNull;
  return v_ ? *v_ : kNull;
}

nlohmann::json& Value::Mutable() {
  if (!v_) v_ = std::make_unique<nlohmann::json>();
  return *v_;
}

bool Value::IsNull() const { return Get().is_null(); }

std::optional<std::string> Value::StringMember(std::string_view name) const {
  const nlohmann::json& v = Get();
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(name);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool operator==(const Value& a, const Value& b) { return a.Get() == b.Get(); }

}  // namespace talvo::json
