// A structured logger that writes one JSON object per line: "time", "level", "msg", then the
// record's attributes in the order given. Records below the logger's level are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvo::jsonlog {

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view LevelName(Level level);

// One attribute of a record: a key and a string, integer, boolean or floating-point value.
struct Attr {
  std::string key;
  std::variant<std::string, int64_t, bool, double> value;
};

inline Attr String(std::string key, std::string value) {
  return {std::move(key), std::move(value)};
}
inline Attr Int(std::string key, int64_t value) { return {std::move(key), value}; }
inline Attr Bool(std::string key, bool value) { return {std::move(key), value}; }

// Where the lines go. Write receives one whole line, newline included.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
};

// An in-memory sink; safe to read while records are written.
class Buffer : public Sink {
 public:
  void Write(std::string_view line) override;
  // Everything written so far.
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::string data_;
};

// A sink over an output stream the caller keeps alive.
class StreamSink : public Sink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  void Write(std::string_view line) override;

 private:
  std::ostream& out_;
};

class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // A logger writing records at min_level and above into sink (none: records are dropped).
  explicit Logger(std::shared_ptr<Sink> sink, Level min_level = Level::kInfo);

  // True when records of this level are written.
  bool Enabled(Level level) const;
  // Writes one record when its level is enabled.
  void Log(Level level, std::string_view msg, const std::vector<Attr>& attrs = {});
  void Debug(std::string_view msg, const std::vector<Attr>& attrs = {});
  void Info(std::string_view msg, const std::vector<Attr>& attrs = {});
  void Warn(std::string_view msg, const std::vector<Attr>& attrs = {});
  void Error(std::string_view msg, const std::vector<Attr>& attrs = {});

  // Replaces the clock that stamps "time" (for tests).
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  std::shared_ptr<Sink> sink_;
  Level min_level_;
  Clock clock_;
  std::mutex mu_;
};

// The time as written in "time": RFC 3339 in UTC with milliseconds ("2024-05-01T10:00:00.123Z").
std::string FormatTime(std::chrono::system_clock::time_point t);

// The process-wide default logger. The program keeps no general log, so it drops every record
// until SetDefault installs another.
std::shared_ptr<Logger> Default();
void SetDefault(std::shared_ptr<Logger> logger);

}  // namespace talvo::jsonlog
