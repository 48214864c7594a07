// Spec records of the velmo endpoint set, version v1beta2.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/json/describe.h"

namespace talvo::sdk::api::velmo::v1beta2 {

// A point in time with the offset from UTC it was given in. Written as RFC 3339 text in that
// offset ("Z" for UTC), with as many fractional-second digits as it needs (none when the
// fraction is zero). A year outside 0 to 9999 cannot be written: the request fails with
// "marshal: ..." before anything is sent. Whole seconds are held apart from the fraction so
// that any year can be held (a nanosecond clock reaches only the years 1678 to 2261).
struct Timestamp {
  std::chrono::sys_seconds Seconds;
  std::chrono::nanoseconds Fraction{0};  // 0 to 999999999
  std::chrono::minutes Offset{0};

  // The time t (of the clock, as command-line flags hold it) given in offset.
  static Timestamp At(std::chrono::system_clock::time_point t,
                      std::chrono::minutes offset = std::chrono::minutes{0});

  void WriteJSON(json::Writer& w) const;
};

struct APIKeySpec {
  std::optional<Timestamp> ExpiryTimestamp;

  static constexpr auto Members() {
    return json::Describe(json::OmitEmpty("expiryTimestamp", &APIKeySpec::ExpiryTimestamp));
  }
};

struct InstanceSpec {
  std::string Model;
  std::string Size;
  std::optional<bool> Stopped;  // null when absent

  static constexpr auto Members() {
    return json::Describe(json::Always("model", &InstanceSpec::Model),
                          json::Always("size", &InstanceSpec::Size),
                          json::Always("stopped", &InstanceSpec::Stopped));
  }
};

}  // namespace talvo::sdk::api::velmo::v1beta2
