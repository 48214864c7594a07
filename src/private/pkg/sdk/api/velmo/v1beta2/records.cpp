/*
 * Builds a Timestamp from a time point and a UTC offset, splitting whole seconds from the
 * nanosecond remainder. It writes the timestamp as text: the local date and time, a fraction with
 * trailing zeros removed when nonzero, and then "Z" or a signed hh:mm offset.
 */
#include "private/pkg/sdk/api/velmo/v1beta2/records.h"

#include <cstdio>
#include <cstdlib>

namespace talvo::sdk::api::velmo::v1beta2 {

Timestamp Timestamp::At(std::chrono::system_clock::time_point t, std::chrono::minutes offset) {
  // floor rather than truncation keeps the fraction in [0, 1s) for times before the epoch. For
  // example, -0.25s gives seconds -1 and a fraction of 750ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  return {seconds, std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds), offset};
}

void Timestamp::WriteJSON(json::Writer& w) const {
  using namespace std::chrono;
  // The offset is added so the date and clock fields show local time in that zone; the offset
  // written at the end says which zone.
  const sys_seconds local = Seconds + Offset;
  const auto days = floor<std::chrono::days>(local);
  const year_month_day ymd{days};
  const int year = static_cast<int>(ymd.year());
  // Four-digit years only. Outside 0 to 9999 the writer is failed, and null is written so the
  // output stays well-formed.
  if (year < 0 || year > 9999) {
    w.Fail(Error("cannot write time: year " + std::to_string(year) +
                 " is outside the range 0 to 9999"));
    w.Null();
    return;
  }
  const hh_mm_ss hms{local - days};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", year,
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string text = buf;
  if (const auto ns = Fraction.count(); ns != 0) {
    // Always nine digits, then trailing zeros are dropped: 500000000 ns gives ".500000000", which
    // becomes ".5".
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    std::string fraction = buf;
    while (fraction.back() == '0') fraction.pop_back();
    text += fraction;
  }
  if (Offset.count() == 0) {
    text += "Z";
  } else {
    // The sign is chosen separately and the magnitude is split into hours and minutes: -330
    // minutes gives "-05:30".
    const long minutes = std::labs(static_cast<long>(Offset.count()));
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", Offset.count() < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    text += buf;
  }
  w.String(text);
}

}  // namespace talvo::sdk::api::velmo::v1beta2
