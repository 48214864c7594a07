// The control side of the emulator under /_emulator/: health, the log of received requests
// (with secrets redacted), and fault injection for the next N matching requests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "emulator/http_types.h"
#include "emulator/util.h"

namespace talvo::emulator {

class IdentityProvider;

// What a matched fault does to a request.
struct FaultAction {
  int delay_ms = 0;   // wait this long first
  bool drop = false;  // then close the connection without an answer
  int status = 0;     // or answer with this status (0: go on normally after the delay)
  std::string body;   // ... and this body
  std::string content_type;
};

// Adds to a log entry what the request's connection negotiated over TLS ("tls": {"protocol",
// "cipher"}), so that a benchmark can tell which cipher each client used; nothing over HTTP.
void NoteTls(nlohmann::json& entry, const HttpRequest& req);

class Control {
 public:
  explicit Control(IdentityProvider& idp) : idp_(idp) {}

  // Records one request (method, host, path, query, headers, body) with its secrets replaced
  // by "[REDACTED]" (emulator/redact.h). Of a body longer than 64 KiB the first 64 KiB are
  // kept, and "bodySize" gives its full size. The log keeps the newest 10000 entries, and no
  // more than 64 MiB of them.
  void Log(const HttpRequest& req);
  // Records an entry its caller has already made safe to keep (the S3 side logs its own).
  void Append(nlohmann::json entry);
  // Hands the control requests below /_emulator/s3/ to the object-storage side.
  void SetS3Handler(
      std::function<HttpResponse(const HttpRequest&, const std::vector<std::string>&)> handler) {
    s3_handler_ = std::move(handler);
  }
  // The action of the first armed fault that matches the request, if any; counts it down.
  std::optional<FaultAction> TakeFault(const HttpRequest& req);
  // Answers a request below /_emulator/.
  HttpResponse Handle(const HttpRequest& req);

 private:
  struct Fault {
    uint64_t id;
    std::string method;  // empty: any
    std::string path_prefix;
    std::shared_ptr<const Regex> path_regex;
    std::string regex_text;
    int remaining;
    FaultAction action;
  };
  HttpResponse AddFault(const HttpRequest& req);

  IdentityProvider& idp_;
  std::function<HttpResponse(const HttpRequest&, const std::vector<std::string>&)> s3_handler_;
  std::mutex mu_;
  std::deque<std::string> log_;  // serialized JSON entries, oldest first
  size_t log_bytes_ = 0;         // their total size
  uint64_t next_seq_ = 1;
  std::deque<Fault> faults_;
  uint64_t next_fault_ = 1;
};

}  // namespace talvo::emulator
