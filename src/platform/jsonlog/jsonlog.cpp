/*
 * Formats each log record as one JSON line and hands it to the logger's sink: Log checks the
 * level, builds the object with a fresh Writer, stamps the time from the replaceable clock and
 * appends attributes in the given order. Only the sink write is held under the logger's mutex. A
 * process-wide default logger, guarded by its own mutex, starts without a sink and so drops
 * everything.
 */
#include "platform/jsonlog/jsonlog.h"

#include <ctime>

#include <fmt/format.h>

#include "platform/json/writer.h"

namespace talvo::jsonlog {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  // Reached only for values outside the four named levels, which then print as INFO.
  return "INFO";
}

void Buffer::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  data_.append(line);
}

std::string Buffer::String() const {
  std::lock_guard lock(mu_);
  return data_;
}

void StreamSink::Write(std::string_view line) {
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

Logger::Logger(std::shared_ptr<Sink> sink, Level min_level)
    : sink_(std::move(sink)), min_level_(min_level), clock_(&std::chrono::system_clock::now) {}

bool Logger::Enabled(Level level) const {
  // Levels compare by their numbers (-4, 0, 4, 8), so any level at or above min_level passes;
  // without a sink none does.
  return sink_ != nullptr && static_cast<int>(level) >= static_cast<int>(min_level_);
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(t);
  const std::time_t secs = std::chrono::system_clock::to_time_t(ms);
  long frac = static_cast<long>(ms.time_since_epoch().count() % 1000);
  std::tm tm{};
  std::time_t whole = secs;
  // The remainder keeps the sign of the count, so -1 ms gives -1; adding 1000 and stepping back
  // one second yields .999 of the previous second.
  if (frac < 0) {
    frac += 1000;
    whole -= 1;
  }
  gmtime_r(&whole, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

void Logger::Log(Level level, std::string_view msg, const std::vector<Attr>& attrs) {
  if (!Enabled(level)) return;
  json::Writer w;
  w.BeginObject();
  w.Key("time");
  w.String(FormatTime(clock_()));
  w.Key("level");
  w.String(LevelName(level));
  w.Key("msg");
  w.String(msg);
  for (const auto& a : attrs) {
    w.Key(a.key);
    std::visit(
        [&w](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            w.String(v);
          } else if constexpr (std::is_same_v<T, bool>) {
            w.Bool(v);
          } else if constexpr (std::is_same_v<T, double>) {
            w.Double(v);
          } else {
            // The remaining alternative is int64_t.
            w.Int(v);
          }
        },
        a.value);
  }
  w.EndObject();
  // The line is built before locking so the lock covers only the write and concurrent records
  // reach the sink as whole lines.
  std::string line = w.Bytes() + "\n";
  std::lock_guard lock(mu_);
  sink_->Write(line);
}

void Logger::Debug(std::string_view msg, const std::vector<Attr>& attrs) {
  Log(Level::kDebug, msg, attrs);
}
void Logger::Info(std::string_view msg, const std::vector<Attr>& attrs) {
  Log(Level::kInfo, msg, attrs);
}
void Logger::Warn(std::string_view msg, const std::vector<Attr>& attrs) {
  Log(Level::kWarn, msg, attrs);
}
void Logger::Error(std::string_view msg, const std::vector<Attr>& attrs) {
  Log(Level::kError, msg, attrs);
}

namespace {
std::mutex& DefaultMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<Logger>& DefaultSlot() {
  static std::shared_ptr<Logger> logger = std::make_shared<Logger>(nullptr);
  return logger;
}
}  // namespace

std::shared_ptr<Logger> Default() {
  std::lock_guard lock(DefaultMutex());
  return DefaultSlot();
}

void SetDefault(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(DefaultMutex());
  // A null argument installs a sink-less logger, so Default never hands back null.
  DefaultSlot() = logger ? std::move(logger) : std::make_shared<Logger>(nullptr);
}

}  // namespace talvo::jsonlog
