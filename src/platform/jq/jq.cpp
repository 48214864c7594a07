// libjq is loaded with dlopen rather than linked, as libcurl is: linking it (and the regular
// expression library it brings) would make every start of the program load them.
#include "platform/jq/jq.h"

#include "platform/dynlib.h"

#include <fmt/format.h>

#include <mutex>
#include <vector>

// The header declares one helper as a static function that this file does not use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <jq.h>
#pragma GCC diagnostic pop

namespace talvo::jq {

namespace {

// The libjq functions used, resolved from the loaded library.
struct JqApi {
  jq_state* (*init)();
  void (*set_error_cb)(jq_state*, jq_msg_cb, void*);
  int (*compile)(jq_state*, const char*);
  void (*start)(jq_state*, jv, int);
  jv (*next)(jq_state*);
  void (*teardown)(jq_state**);
  jv_kind (*get_kind)(jv);
  jv (*copy)(jv);
  void (*free)(jv);
  jv (*invalid_get_msg)(jv);
  jv (*dump_string)(jv, int);
  const char* (*string_value)(jv);
  int (*string_length_bytes)(jv);
  jv_parser* (*parser_new)(int);
  void (*parser_set_buf)(jv_parser*, const char*, int, int);
  jv (*parser_next)(jv_parser*);
  void (*parser_free)(jv_parser*);
};

JqApi api{};

Status DoLoad(const char* soname) {
  auto lib = dynlib::Library::Open(soname);
  if (!lib) {
    return Fail(
        fmt::format("--jq needs libjq, which is not installed ({}); install the libjq1 package",
                    lib.error().Message()));
  }
  lib->Resolve(api.init, "jq_init");
  lib->Resolve(api.set_error_cb, "jq_set_error_cb");
  lib->Resolve(api.compile, "jq_compile");
  lib->Resolve(api.start, "jq_start");
  lib->Resolve(api.next, "jq_next");
  lib->Resolve(api.teardown, "jq_teardown");
  lib->Resolve(api.get_kind, "jv_get_kind");
  lib->Resolve(api.copy, "jv_copy");
  lib->Resolve(api.free, "jv_free");
  lib->Resolve(api.invalid_get_msg, "jv_invalid_get_msg");
  lib->Resolve(api.dump_string, "jv_dump_string");
  lib->Resolve(api.string_value, "jv_string_value");
  lib->Resolve(api.string_length_bytes, "jv_string_length_bytes");
  lib->Resolve(api.parser_new, "jv_parser_new");
  lib->Resolve(api.parser_set_buf, "jv_parser_set_buf");
  lib->Resolve(api.parser_next, "jv_parser_next");
  lib->Resolve(api.parser_free, "jv_parser_free");
  if (!lib->Missing().empty()) {
    return Fail(fmt::format(
        "the installed libjq is too old (it lacks {}); install a current libjq1 package",
        lib->Missing()));
  }
  return Ok();
}

// The text of a string value (consumed).
std::string Text(jv value) {
  const char* text = api.string_value(value);
  const int length = api.string_length_bytes(api.copy(value));
  std::string out(text, static_cast<size_t>(length));
  api.free(value);
  return out;
}

// The message an invalid value carries, or empty when it carries none (consumed).
std::string MessageOf(jv invalid) {
  jv msg = api.invalid_get_msg(invalid);
  switch (api.get_kind(msg)) {
    case JV_KIND_NULL:
      api.free(msg);
      return "";
    case JV_KIND_STRING:
      return Text(msg);
    default:
      return Text(api.dump_string(msg, 0));
  }
}

}  // namespace

Status Load() {
  static std::once_flag once;
  static Status* outcome = nullptr;
  std::call_once(once, [] { outcome = new Status(DoLoad("libjq.so.1")); });
  return *outcome;
}

Status LoadForTest(const char* soname) { return DoLoad(soname); }

struct Program::State {
  jq_state* jq = nullptr;
  // What the library reported while compiling.
  std::vector<std::string> errors;
  // One run at a time: the program's state is the library's, and it is not shared safely.
  std::mutex mu;
  ~State() {
    if (jq != nullptr) api.teardown(&jq);
  }
};

Result<Program> Program::Compile(std::string_view expression) {
  TRY(Load());
  auto state = std::make_shared<State>();
  state->jq = api.init();
  if (state->jq == nullptr) return Fail("jq: cannot start the query engine");
  api.set_error_cb(
      state->jq,
      [](void* data, jv msg) {
        auto* errors = static_cast<std::vector<std::string>*>(data);
        errors->push_back(api.get_kind(msg) == JV_KIND_STRING ? Text(msg)
                                                              : Text(api.dump_string(msg, 0)));
      },
      &state->errors);
  const std::string text(expression);
  if (text.find('\0') != std::string::npos || !api.compile(state->jq, text.c_str())) {
    std::string why;
    for (const auto& e : state->errors) why += (why.empty() ? "" : "\n") + e;
    if (why.empty()) why = "jq: the expression does not compile";
    return Fail(fmt::format("invalid --jq expression: {}", why));
  }
  return Program(std::move(state));
}

Status Program::Run(std::string_view input,
                    const std::function<void(std::string_view)>& emit) const {
  std::lock_guard lock(state_->mu);
  struct ParserFree {
    jv_parser* p;
    ~ParserFree() { api.parser_free(p); }
  } parser{api.parser_new(0)};
  api.parser_set_buf(parser.p, input.data(), static_cast<int>(input.size()), 0);
  for (;;) {
    jv value = api.parser_next(parser.p);
    if (api.get_kind(value) == JV_KIND_INVALID) {
      std::string why = MessageOf(value);
      if (why.empty()) return Ok();  // the end of the input
      return Fail(fmt::format("--jq: the result is not JSON: {}", why));
    }
    api.start(state_->jq, value, 0);
    for (;;) {
      jv result = api.next(state_->jq);
      const jv_kind kind = api.get_kind(result);
      if (kind == JV_KIND_INVALID) {
        std::string why = MessageOf(result);
        if (!why.empty()) return Fail(fmt::format("jq: error: {}", why));
        break;
      }
      emit(kind == JV_KIND_STRING ? Text(result) : Text(api.dump_string(result, 0)));
    }
  }
}

}  // namespace talvo::jq
