// The loopback HTTP listener that receives the browser's redirect at the end of a login.
//
// It is deliberately tiny: it answers GET requests (other methods get 405) with whatever the
// handler returns and closes each connection after one answer. It listens on 127.0.0.1 and, where
// the host has it, on ::1, because a browser may resolve "localhost" to either.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"

namespace talvo::auth {

struct CallbackAnswer {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

// Called once per request with the method and the request target ("/?state=...&code=...").
using CallbackHandler =
    std::function<CallbackAnswer(const std::string& method, const std::string& target)>;

class CallbackServer {
 public:
  // Binds the loopback addresses at port (0: a free port) and starts serving on a thread.
  static Result<std::unique_ptr<CallbackServer>> Start(int port, CallbackHandler handler);
  // Stops listening, ends open connections and waits for the handlers to return.
  ~CallbackServer();
  // The port listened on.
  int Port() const;

  struct Impl;

 private:
  explicit CallbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvo::auth
