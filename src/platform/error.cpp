/*
 * Builds errors as shared immutable nodes of message, causes and optional typed detail, and
 * derives wrapped, joined, hinted and operating-system errors from them, with identity searched
 * through the causes.
 */
#include "platform/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace talvo {

// Each constructor allocates a new node, so each Error built is a distinct identity for SameAs,
// while copies share their node.
Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), {}, nullptr, nullptr})) {}

Error::Error(std::string message, std::vector<Error> causes)
    : node_(std::make_shared<const Node>(
          Node{std::move(message), std::move(causes), nullptr, nullptr})) {}

Error::Error(std::string message, std::vector<Error> causes, std::shared_ptr<const void> detail,
             const void* detail_key)
    : node_(std::make_shared<const Node>(
          Node{std::move(message), std::move(causes), std::move(detail), detail_key})) {}

const std::string& Error::Message() const { return node_->message; }

const void* Error::DetailOf(const void* key) const {
  return node_->detail_key == key ? node_->detail.get() : nullptr;
}

const std::vector<Error>& Error::Causes() const { return node_->causes; }

Error Wrap(std::string_view prefix, const Error& cause) {
  std::string message;
  message.reserve(prefix.size() + 2 + cause.Message().size());
  message.append(prefix).append(": ").append(cause.Message());
  return Error(std::move(message), {cause});
}

// The hinted error keeps the message and wraps err; As<Hint> checks a node before its causes, so
// an outer hint wins over one inside.
Error WithHint(const Error& err, std::string hint) {
  return Error::WithDetail(err.Message(), Hint{std::move(hint)}, {err});
}

// An empty list gives an empty message and no causes.
Error Join(const std::vector<Error>& errors) {
  std::string message;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) message += '\n';
    message += errors[i].Message();
  }
  return Error(std::move(message), errors);
}

bool Is(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  for (const Error& cause : err.Causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

const Error& ErrNotExist() {
  // A function-local static, so every call returns the same identity that Is compares against.
  static const Error err("file does not exist");
  return err;
}

std::string ErrnoText(int errnum) {
  // Only the first letter is lowered, and only when the second is not upper case, so "No such file
  // or directory" becomes "no such file or directory".
  std::string text = std::strerror(errnum);
  // System messages read "No such file or directory"; inside a wrapped message the cause
  // reads better in lower case, as every other part of the message is.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      (text.size() < 2 || !std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error OsError(std::string_view op, std::string_view path, int errnum) {
  std::string message;
  message.append(op).append(" ").append(path).append(": ").append(ErrnoText(errnum));
  if (errnum == ENOENT) return Error(std::move(message), {ErrNotExist()});
  return Error(std::move(message));
}

}  // namespace talvo
