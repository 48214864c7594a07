// The command line: a command with flags of every kind (and an inherited one) parses the input's
// NUL-separated words as its arguments; its action does nothing.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cli/command.h"
#include "platform/cli/flags.h"
#include "platform/context.h"

using namespace talvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(word));
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  args.push_back(std::move(word));

  auto root = cli::New({.Use = "app", .Short = "app"});
  root->PersistentFlags().StringP("config", 'c', "", "config file");
  auto leaf = cli::New(
      {.Use = "run",
       .Short = "run",
       .Run = [](cli::Command&, const std::vector<std::string>&) -> Status { return Ok(); }});
  auto& f = leaf->Flags();
  f.StringP("out", 'o', "yaml", "format");
  f.BoolP("force", 'f', false, "force");
  f.Int64("size", 0, "size");
  f.Uint16("port", 8000, "port");
  f.StringSliceP("label", 'l', {}, "labels");
  f.BoolSlice("bits", {}, "bits");
  f.StringToString("map", {}, "map");
  f.Time("at", {}, "time");
  root->AddCommand(std::move(leaf));
  std::ostringstream out, err;
  std::istringstream in;
  root->SetIn(&in);
  root->SetOut(&out);
  root->SetErr(&err);
  // Every outcome, an error included, is dropped: only crashes and sanitizer reports count.
  (void)root->Execute(Context::Background(), args);
  (void)cli::SplitCSV(args.front());
  (void)cli::ParsePairs(args.front());
  (void)cli::ParseRFC3339(args.front());
  return 0;
}
