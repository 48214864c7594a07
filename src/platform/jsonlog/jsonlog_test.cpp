/*
 * Checks the logger through an in-memory Buffer: exact line text and key order, level filtering,
 * whole lines under concurrent writers, time formatting on both sides of the epoch, and the
 * default logger dropping records until replaced.
 */
#include "platform/jsonlog/jsonlog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace talvo::jsonlog {
namespace {

// getline drops each newline, so a record holding a raw newline would count as two lines.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(JSONLog, WritesRecordsAsJSONLinesInOrder) {
  auto buf = std::make_shared<Buffer>();
  Logger log(buf, Level::kDebug);
  // A fixed clock at 1234 ms after the epoch makes the time exactly 00:00:01.234.
  log.SetClock(
      [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1234)); });
  log.Debug("tracing \"out\"",
            {String("z", "1"), String("a", "<x>\n"), Int("n", -5), Bool("ok", true)});
  log.Error("boom");
  const auto lines = Lines(buf->String());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"time":"1970-01-01T00:00:01.234Z","level":"DEBUG","msg":"tracing \"out\"",)"
            R"("z":"1","a":"\u003cx\u003e\n","n":-5,"ok":true})");
  EXPECT_EQ(lines[1], R"({"time":"1970-01-01T00:00:01.234Z","level":"ERROR","msg":"boom"})");
  // Member order as written survives a reader that keeps order.
  auto parsed = nlohmann::ordered_json::parse(lines[0]);
  // Parsing with ordered_json keeps the keys in written order.
  std::vector<std::string> keys;
  for (const auto& [k, _] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "z", "a", "n", "ok"}));
}

TEST(JSONLog, LevelFilter) {
  auto buf = std::make_shared<Buffer>();
  Logger log(buf, Level::kWarn);
  log.Debug("d");
  log.Info("i");
  log.Warn("w");
  log.Error("e");
  const auto lines = Lines(buf->String());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("level":"WARN","msg":"w")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("level":"ERROR","msg":"e")"), std::string::npos);
  EXPECT_FALSE(log.Enabled(Level::kInfo));
  EXPECT_TRUE(log.Enabled(Level::kError));
}

TEST(JSONLog, ConcurrentRecordsStayWholeLines) {
  auto buf = std::make_shared<Buffer>();
  auto log = std::make_shared<Logger>(buf, Level::kDebug);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([log, t] {
      for (int i = 0; i < 200; ++i) log->Info("m", {Int("t", t), Int("i", i)});
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = Lines(buf->String());
  // Four threads of 200 records give 800 lines, each of which must parse on its own.
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) ASSERT_TRUE(nlohmann::json::accept(l)) << l;
}

TEST(JSONLog, TimeFormat) {
  using std::chrono::milliseconds;
  // The 007 checks millisecond zero-padding; -1 ms checks a time before the epoch.
  EXPECT_EQ(FormatTime(std::chrono::system_clock::time_point(milliseconds(1733011200007))),
            "2024-12-01T00:00:00.007Z");
  EXPECT_EQ(FormatTime(std::chrono::system_clock::time_point(milliseconds(-1))),
            "1969-12-31T23:59:59.999Z");
}

TEST(JSONLog, DefaultDropsUntilReplaced) {
  // Assumes nothing in this test binary has installed a default before this point.
  EXPECT_FALSE(Default()->Enabled(Level::kError));
  auto buf = std::make_shared<Buffer>();
  SetDefault(std::make_shared<Logger>(buf, Level::kInfo));
  Default()->Info("x");
  // Resetting to null leaves the default dropping records again for later tests.
  SetDefault(nullptr);
  Default()->Error("dropped");
  EXPECT_EQ(Lines(buf->String()).size(), 1u);
}

}  // namespace
}  // namespace talvo::jsonlog
