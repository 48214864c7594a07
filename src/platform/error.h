// The error value every fallible operation returns.
//
// An Error is a cheap, immutable, shared value: a message plus the errors it wraps. Identity
// (not text) is what Is() compares, so sentinel errors stay recognisable through any number of
// wraps. No exception crosses a module boundary: callers get Result<T> or Status.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo {

class Error {
 public:
  // A new error with the given message and no cause (a fresh identity).
  explicit Error(std::string message);
  // A new error with the given message that wraps the given causes. The message is taken as is;
  // the causes' messages are not appended (see Wrap for the usual "prefix: cause" form).
  Error(std::string message, std::vector<Error> causes);

  // The full text of the error, from the outermost context to the innermost cause.
  const std::string& Message() const;
  // The errors this one wraps directly (empty for a leaf).
  const std::vector<Error>& Causes() const;

  // True when both values are the very same error (not merely the same text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  // A new error that also carries a typed value (an error code, a status), which As<T>() finds
  // again through any number of wraps.
  template <typename T>
  static Error WithDetail(std::string message, T detail, std::vector<Error> causes = {}) {
    return Error(std::move(message), std::move(causes),
                 std::make_shared<const T>(std::move(detail)), DetailKey<T>());
  }
  // This error's own detail when it is of the type named by key; null otherwise.
  const void* DetailOf(const void* key) const;

  // One distinct address per detail type.
  template <typename T>
  static const void* DetailKey() {
    static const char key = 0;
    return &key;
  }

 private:
  Error(std::string message, std::vector<Error> causes, std::shared_ptr<const void> detail,
        const void* detail_key);
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const void> detail;
    const void* detail_key = nullptr;
  };
  std::shared_ptr<const Node> node_;
};

// "prefix: " + cause's message, wrapping cause.
Error Wrap(std::string_view prefix, const Error& cause);
// All messages joined by "\n", wrapping every error given.
Error Join(const std::vector<Error>& errors);
// True when err, or any error it wraps (depth first, through joins), is target itself.
bool Is(const Error& err, const Error& target);

// The first detail of type T in err or the errors it wraps (depth first), or null. The pointer
// lives as long as err.
template <typename T>
const T* As(const Error& err) {
  if (const void* d = err.DetailOf(Error::DetailKey<T>())) return static_cast<const T*>(d);
  for (const Error& cause : err.Causes()) {
    if (const T* found = As<T>(cause)) return found;
  }
  return nullptr;
}

// What the user can do about an error: a line shown after its message ("Hint: ...").
struct Hint {
  std::string text;
};
// err with a hint attached: the same message, wrapping err, so the hint travels with every wrap
// further up (As<Hint> finds the outermost one).
Error WithHint(const Error& err, std::string hint);

// A value or the error that stands in its place, and the outcome of an operation that yields
// no value. They are std::expected with one addition: a caller cannot drop one unread. Ignoring
// the outcome of a call is a compile error (-Werror=unused-result); where ignoring it is right,
// say so with a cast to void and a comment saying why.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};
class [[nodiscard]] Status : public std::expected<void, Error> {
 public:
  using std::expected<void, Error>::expected;
};

// Shorthand for returning an error from a function that yields Result<T> or Status.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
// Shorthand for "return the success value of a Status".
inline Status Ok() { return {}; }

// The one way to pass a failure up:
//
//   TRY(WriteFile(path));                          // a Status or Result<T>: return its error
//   ASSIGN_OR_RETURN(auto profile, CurrentProfile());  // declare and assign the value, or return
//   ASSIGN_OR_RETURN(spec.Disks, disksOf(flags));  // assign to an existing lvalue
//
// The error is returned unchanged (wrap it at the call with Wrap when a prefix belongs there).
// ASSIGN_OR_RETURN expands to two statements; do not use it as the body of an unbraced if.
#define TRY(expr)                                                \
  do {                                                           \
    if (auto&& talvo_try_result_ = (expr); !talvo_try_result_) { \
      return ::talvo::Fail(talvo_try_result_.error());           \
    }                                                            \
  } while (false)

#define TALVO_CONCAT_INNER_(a, b) a##b
#define TALVO_CONCAT_(a, b) TALVO_CONCAT_INNER_(a, b)
#define TALVO_ASSIGN_OR_RETURN_(tmp, lhs, expr)           \
  auto tmp = (expr);                                      \
  if (!tmp) return ::talvo::Fail(std::move(tmp).error()); \
  lhs = std::move(*tmp)
#define ASSIGN_OR_RETURN(lhs, expr) \
  TALVO_ASSIGN_OR_RETURN_(TALVO_CONCAT_(talvo_assign_or_return_, __COUNTER__), lhs, expr)

// The operating system's "file does not exist" condition; errors built by OsError for ENOENT
// wrap it, so Is(err, ErrNotExist()) tells a missing file from other failures.
const Error& ErrNotExist();
// An error for a failed system call on a path, written "op path: reason" (for example
// "open /x/config.yaml: no such file or directory"). ENOENT errors wrap ErrNotExist().
Error OsError(std::string_view op, std::string_view path, int errnum);
// The operating system's lower-case text for an errno value ("no such file or directory").
std::string ErrnoText(int errnum);

}  // namespace talvo
