// Queries of JSON text in the jq language, through the system's libjq (Debian's libjq1). The
// library is loaded with dlopen on first use, so a program that never queries never loads it,
// and one without it installed runs every other command.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace talvo::jq {

// Loads libjq.so.1 on first call; later calls return the outcome of the first. Without the
// library the error names the package that brings it.
Status Load();
// Loads the library by another name; for tests of the failure only.
Status LoadForTest(const char* soname);

// A compiled jq program.
class Program {
 public:
  // Compiles expression (loading the library first); a syntax error comes back with jq's own
  // words for it.
  static Result<Program> Compile(std::string_view expression);

  // Runs the program over each JSON text of input in turn and hands every result to emit: a
  // string as its text, any other value as one line of compact JSON. Input that is not JSON,
  // and errors the program raises (".a" of a list), fail the run after the results before them.
  Status Run(std::string_view input, const std::function<void(std::string_view)>& emit) const;

 private:
  struct State;
  explicit Program(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace talvo::jq
