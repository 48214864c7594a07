// The libcurl transport. libcurl is loaded with dlopen on first use rather than linked: linking
// it pulls in dozens of shared libraries whose loading would slow every start of the program,
// including the many commands that never touch the network.
#include "platform/http/curl_transport.h"

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <strings.h>
#include <sys/socket.h>

#include "platform/dynlib.h"
#include "platform/http/http.h"
#include "platform/http/trace.h"

namespace talvo::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The libcurl functions the transport calls, resolved from the loaded library.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  const char* (*multi_strerror)(CURLMcode);
};

CurlApi api{};

Status DoLoadCurl(const char* soname) {
  auto lib = dynlib::Library::Open(soname);
  if (!lib) {
    return Fail(fmt::format("libcurl4 is not installed ({}); install the libcurl4 package",
                            lib.error().Message()));
  }
  lib->Resolve(api.global_init, "curl_global_init");
  lib->Resolve(api.easy_init, "curl_easy_init");
  lib->Resolve(api.easy_setopt, "curl_easy_setopt");
  lib->Resolve(api.easy_getinfo, "curl_easy_getinfo");
  lib->Resolve(api.easy_cleanup, "curl_easy_cleanup");
  lib->Resolve(api.easy_reset, "curl_easy_reset");
  lib->Resolve(api.easy_strerror, "curl_easy_strerror");
  lib->Resolve(api.slist_append, "curl_slist_append");
  lib->Resolve(api.slist_free_all, "curl_slist_free_all");
  lib->Resolve(api.multi_init, "curl_multi_init");
  lib->Resolve(api.multi_add_handle, "curl_multi_add_handle");
  lib->Resolve(api.multi_remove_handle, "curl_multi_remove_handle");
  lib->Resolve(api.multi_perform, "curl_multi_perform");
  lib->Resolve(api.multi_poll, "curl_multi_poll");
  lib->Resolve(api.multi_wakeup, "curl_multi_wakeup");
  lib->Resolve(api.multi_info_read, "curl_multi_info_read");
  lib->Resolve(api.multi_cleanup, "curl_multi_cleanup");
  lib->Resolve(api.multi_strerror, "curl_multi_strerror");
  if (!lib->Missing().empty()) {
    return Fail(
        fmt::format("the installed libcurl is too old (it lacks {}); install a current "
                    "libcurl4 package",
                    lib->Missing()));
  }
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Fail(fmt::format("cannot initialise libcurl: {}", api.easy_strerror(rc)));
  }
  return Ok();
}

std::string LowerFirst(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::string FormatDuration(milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) {
    --e;
  }
  return std::string(s.substr(b, e - b));
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == 0; });
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != ':';
  });
}

// The state of one transfer, shared with the libcurl callbacks.
struct Transfer {
  explicit Transfer(const Request& r) : req(&r) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (fd >= 0) close(fd);
  }

  const Request* req = nullptr;
  Response resp;
  // Header fields of the response being received; a later response (after a redirect or an
  // interim answer) replaces them.
  std::vector<std::pair<std::string, std::string>> fields;
  std::optional<Error> sink_error;
  // Request body source.
  uint64_t body_size = 0;
  uint64_t sent = 0;
  int fd = -1;
  std::optional<Error> read_error;
  // Connection set-up progress, seen through libcurl's debug stream: when the TLS handshake
  // began (its first record went out) and whether the request was sent.
  std::optional<Clock::time_point> tls_started;
  bool request_sent = false;
  // The header of a final (non-1xx) response has ended: a failure from here on happened while
  // reading the body.
  bool headers_done = false;
  // Request::on_head was called for the response being received.
  bool head_given = false;
  // The Location of the last redirect answer.
  std::string location;
  // A request that is not idempotent was sent, its connection died, and libcurl tried to send
  // it again on a new one, which was refused.
  bool resend_refused = false;
  // libcurl's own text for a failure.
  char errbuf[CURL_ERROR_SIZE] = {0};
};

// Methods that may be sent twice with the effect of once (RFC 9110, 9.2.2).
bool Idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS" || method == "TRACE";
}

// Watches libcurl's debug stream for set-up progress only. Nothing of it is kept or logged:
// it carries request headers, which may hold credentials.
int OnDebug(CURL*, curl_infotype type, char*, size_t, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  if (type == CURLINFO_SSL_DATA_OUT && !t->tls_started) t->tls_started = Clock::now();
  if (type == CURLINFO_HEADER_OUT) t->request_sent = true;
  return 0;
}

size_t OnHeader(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") {
    if (t->resp.status >= 200) t->headers_done = true;
    return size * n;
  }
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim 1xx answer, or the target of a redirect).
    t->fields.clear();
    t->head_given = false;
    t->resp.status = 0;
    t->headers_done = false;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      t->resp.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    // An obsolete folded continuation of the previous field.
    if (!t->fields.empty()) t->fields.back().second += " " + Trim(line);
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->fields.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    if (strncasecmp(t->fields.back().first.c_str(), "Location", 9) == 0) {
      t->location = t->fields.back().second;
    }
  }
  return size * n;
}

// Opens the sockets of new connections. libcurl sends a request again on a new connection
// when a reused one dies before an answer arrives; for a method that is not idempotent the
// server may have acted on the first one (a PATCH applied, a POST that created), so that second
// connection is refused and the failure is reported instead.
curl_socket_t OnOpenSocket(void* userdata, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(userdata);
  if (t->request_sent && !Idempotent(t->req->method)) {
    t->resend_refused = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t OnWrite(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::string_view chunk(data, size * n);
  bool success = t->resp.status >= 200 && t->resp.status < 300;
  if (t->req->body_sink && success) {
    if (t->req->on_head && !t->head_given) {
      t->head_given = true;
      Response head;
      head.status = t->resp.status;
      for (const auto& [name, value] : t->fields) head.headers.Add(name, value);
      if (Status st = t->req->on_head(head); !st) {
        t->sink_error = st.error();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    Status st = t->req->body_sink(chunk);
    if (!st) {
      t->sink_error = st.error();
      return CURL_WRITEFUNC_ERROR;
    }
    return chunk.size();
  }
  const size_t limit = t->req->max_body_size;
  if (limit != 0 && chunk.size() > limit - t->resp.body.size()) {
    t->sink_error = BodyTooLarge(limit);
    return CURL_WRITEFUNC_ERROR;
  }
  t->resp.body.append(chunk);
  return chunk.size();
}

size_t OnRead(char* buffer, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t want = static_cast<size_t>(std::min<uint64_t>(size * n, t->body_size - t->sent));
  if (want == 0) return 0;
  if (t->req->body_source) {
    Result<size_t> got = t->req->body_source->read(t->sent, buffer, want);
    if (!got) {
      t->read_error = got.error();
      return CURL_READFUNC_ABORT;
    }
    if (*got == 0 || *got > want) {
      t->read_error =
          Error(fmt::format("request body ended {} bytes early", t->body_size - t->sent));
      return CURL_READFUNC_ABORT;
    }
    t->sent += *got;
    return *got;
  }
  if (t->fd < 0) {
    std::memcpy(buffer, t->req->body.data() + t->sent, want);
    t->sent += want;
    return want;
  }
  const FileRegion& region = *t->req->body_file;
  ssize_t got;
  do {
    got = pread(t->fd, buffer, want, static_cast<off_t>(region.offset + t->sent));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    t->read_error = OsError("read", region.path, errno);
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    t->read_error = Error(fmt::format("read {}: file ended {} bytes before the end of the region",
                                      region.path, t->body_size - t->sent));
    return CURL_READFUNC_ABORT;
  }
  t->sent += static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}

int OnSeek(void* userdata, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(userdata);
  // Rewinding is how a body is sent again; a request that is not idempotent is sent once.
  if (t->request_sent && !Idempotent(t->req->method)) {
    t->resend_refused = true;
    return CURL_SEEKFUNC_CANTSEEK;
  }
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > t->body_size) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  t->sent = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// An easy handle together with the multi handle that drives it. The multi handle keeps the
// connection cache, so a slot taken again reuses its open connections.
struct Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

// Lets a context's cancellation wake a transfer blocked in curl_multi_poll. The callback may run
// after the transfer ended, so it only touches the multi handle while it is still attached.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) api.multi_wakeup(multi);
  }
  void Detach() {
    std::lock_guard lock(mu);
    multi = nullptr;
  }
};

class CurlTransport final : public RoundTripper {
 public:
  explicit CurlTransport(TransportOptions options) : options_(options) {}
  ~CurlTransport() override {
    for (Slot& s : free_) {
      api.easy_cleanup(s.easy);
      api.multi_cleanup(s.multi);
    }
  }

  Result<Response> RoundTrip(const Request& req) override {
    if (!Tracing()) return Exchange(req);
    const auto started = Clock::now();
    Result<Response> outcome = Exchange(req);
    Trace(req, outcome, Clock::now() - started);
    return outcome;
  }

 private:
  // The exchange, its errors wrapped in what the request was.
  Result<Response> Exchange(const Request& req);
  // The exchange itself: checks the request, sets the handle up and runs the transfer.
  Result<Response> Send(const Request& req);

  Result<Slot> Acquire() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        Slot s = free_.back();
        free_.pop_back();
        return s;
      }
    }
    Slot s{api.easy_init(), api.multi_init()};
    if (s.easy == nullptr || s.multi == nullptr) {
      if (s.easy != nullptr) api.easy_cleanup(s.easy);
      if (s.multi != nullptr) api.multi_cleanup(s.multi);
      return Fail("cannot create a libcurl handle");
    }
    return s;
  }

  void Release(Slot s) {
    api.easy_reset(s.easy);
    std::lock_guard lock(mu_);
    if (free_.size() < kMaxIdleSlots) {
      free_.push_back(s);
      return;
    }
    api.easy_cleanup(s.easy);
    api.multi_cleanup(s.multi);
  }

  // Idle handles kept with their connections: as many as a folder transfer keeps busy at once
  // (its files in flight, the parts of its large files, its listings), so that each request of
  // the next wave finds an open connection instead of a new handshake.
  static constexpr size_t kMaxIdleSlots = 64;
  TransportOptions options_;
  std::mutex mu_;
  std::vector<Slot> free_;
};

bool IsHTTPS(const Request& req) { return req.url.starts_with("https://"); }

// What libcurl would refuse obscurely, or send as it stands, is refused here with its reason.
Status Validate(const Request& req) {
  if (!req.url.starts_with("http://") && !IsHTTPS(req)) {
    return Fail("unsupported protocol scheme");
  }
  if (req.method.empty() || !ValidHeaderName(req.method)) {
    return Fail(fmt::format("invalid method {:?}", req.method));
  }
  return Ok();
}

// Finds the size of the request's body and opens the file of a body streamed from one.
Status OpenBody(Transfer& t) {
  const Request& req = *t.req;
  if (req.body_source) {
    t.body_size = req.body_source->length;
  } else if (req.body_file) {
    t.fd = open(req.body_file->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (t.fd < 0) return Fail(OsError("open", req.body_file->path, errno));
    t.body_size = req.body_file->length;
  } else {
    t.body_size = req.body.size();
  }
  return Ok();
}

struct SlistFree {
  void operator()(curl_slist* list) const { api.slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// The request's header fields as libcurl takes them, with libcurl's own defaults that the
// caller did not ask for suppressed.
Result<HeaderList> HeaderLines(const Headers& fields) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : fields.All()) {
    if (!ValidHeaderName(name)) {
      return Fail(fmt::format("invalid header field name {:?}", name));
    }
    if (HasControl(value)) {
      return Fail(fmt::format("invalid header field value for {:?}", name));
    }
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!fields.Has("Expect")) lines.emplace_back("Expect:");
  if (!fields.Has("Content-Type")) lines.emplace_back("Content-Type:");
  if (!fields.Has("Accept")) lines.emplace_back("Accept:");
  HeaderList list;
  for (const std::string& line : lines) {
    // On failure libcurl leaves the list as it was; on success it returns the list's head.
    curl_slist* head = api.slist_append(list.get(), line.c_str());
    if (head == nullptr) return Fail("out of memory for the request's header fields");
    static_cast<void>(list.release());
    list.reset(head);
  }
  return list;
}

template <typename V>
void Set(CURL* easy, CURLoption option, V value) {
  api.easy_setopt(easy, option, value);
}

// Where the request goes and what may carry it: the URL, the protocols, TLS, proxies.
void SetTarget(CURL* easy, const Request& req) {
  Set(easy, CURLOPT_URL, req.url.c_str());
  Set(easy, CURLOPT_NOSIGNAL, 1L);
  Set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leads from https to plain http, where headers and bodies travel readable.
  Set(easy, CURLOPT_REDIR_PROTOCOLS_STR, IsHTTPS(req) ? "https" : "http,https");
  // TLS is always verified; there is deliberately no way to turn this off.
  Set(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  Set(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  Set(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  Set(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != 0) {
    Set(easy, CURLOPT_CAINFO, file);
    Set(easy, CURLOPT_PROXY_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != 0) {
    Set(easy, CURLOPT_CAPATH, dir);
    Set(easy, CURLOPT_PROXY_CAPATH, dir);
  }
  // Proxies come from the environment (libcurl reads http_proxy, https_proxy, all_proxy);
  // the no-proxy list is ours so that loopback is always reached directly. libcurl copies it.
  const char* env_no_proxy = std::getenv("NO_PROXY");
  if (env_no_proxy == nullptr) env_no_proxy = std::getenv("no_proxy");
  const std::string no_proxy = NoProxyList(
      env_no_proxy != nullptr ? std::optional<std::string_view>(env_no_proxy) : std::nullopt);
  Set(easy, CURLOPT_NOPROXY, no_proxy.c_str());
  // The path goes out exactly as given: no removal of "." and ".." segments, which may be part
  // of a name (object keys) and are covered by request signatures.
  Set(easy, CURLOPT_PATH_AS_IS, 1L);
}

// The header list, and the callbacks that see the transfer's progress and carry its bodies.
void SetCallbacks(CURL* easy, Transfer& t, curl_slist* headers) {
  const Request& req = *t.req;
  Set(easy, CURLOPT_ERRORBUFFER, t.errbuf);
  // Larger buffers for streamed bodies: fewer, larger reads and writes on big transfers.
  if (req.body_sink) Set(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  if (req.body_source || req.body_file) Set(easy, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
  Set(easy, CURLOPT_HTTPHEADER, headers);
  Set(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  Set(easy, CURLOPT_HEADERDATA, &t);
  Set(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
  Set(easy, CURLOPT_WRITEDATA, &t);
  Set(easy, CURLOPT_DEBUGFUNCTION, &OnDebug);
  Set(easy, CURLOPT_DEBUGDATA, &t);
  Set(easy, CURLOPT_VERBOSE, 1L);
  Set(easy, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  Set(easy, CURLOPT_OPENSOCKETDATA, &t);
}

// The method, whether redirects are followed, and the request body.
void SetMethod(CURL* easy, Transfer& t) {
  const Request& req = *t.req;
  // A request that is never sent twice should not go out on a connection that the server may be
  // closing for idleness (the close races with the request and fails it): such requests reuse
  // only connections that were busy within the last second.
  if (!Idempotent(req.method)) Set(easy, CURLOPT_MAXAGE_CONN, 0L);
  if (req.method == "GET") {
    Set(easy, CURLOPT_HTTPGET, 1L);
    if (req.follow_redirects) {
      Set(easy, CURLOPT_FOLLOWLOCATION, 1L);
      Set(easy, CURLOPT_MAXREDIRS, 10L);
    }
  } else if (req.method == "HEAD") {
    Set(easy, CURLOPT_NOBODY, 1L);
  }
  if (req.method != "GET" && req.method != "HEAD") {
    Set(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  const bool has_body =
      req.body_source.has_value() || req.body_file.has_value() || !req.body.empty();
  const bool sends_length = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (!has_body && !sends_length) return;
  if (req.method == "GET" || req.method == "HEAD") {
    Set(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  Set(easy, CURLOPT_POST, 1L);
  Set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body_size));
  Set(easy, CURLOPT_READFUNCTION, &OnRead);
  Set(easy, CURLOPT_READDATA, &t);
  Set(easy, CURLOPT_SEEKFUNCTION, &OnSeek);
  Set(easy, CURLOPT_SEEKDATA, &t);
}

void SetTimeouts(CURL* easy, const Request& req, const TransportOptions& options) {
  // libcurl's own limit covers the whole set-up; the two phases are checked separately while
  // the transfer runs, so this is only a backstop.
  const milliseconds setup = options.connect_timeout + options.tls_handshake_timeout;
  Set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(setup.count() + 1000));
  if (req.timeout.count() > 0)
    Set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (options.stall_timeout.count() > 0) {
    Set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Set(easy, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>((options.stall_timeout.count() + 999) / 1000));
  }
}

// The connection set-up limits: connecting, then the TLS handshake, each with its own limit.
// The error of the phase that ran out, or none.
std::optional<Error> SetupTimedOut(CURL* easy, const Transfer& t, Clock::time_point start,
                                   const TransportOptions& options) {
  curl_off_t connected_us = 0, tls_us = 0, ready_us = 0;
  api.easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_us);
  api.easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls_us);
  api.easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &ready_us);
  if (ready_us != 0 || t.request_sent) return std::nullopt;
  const Clock::time_point now = Clock::now();
  if (!t.tls_started && connected_us == 0 && now - start > options.connect_timeout) {
    return Error(
        fmt::format("connect timed out after {}", FormatDuration(options.connect_timeout)));
  }
  if (IsHTTPS(*t.req) && t.tls_started && tls_us == 0 &&
      now - *t.tls_started > options.tls_handshake_timeout) {
    return Error(fmt::format("TLS handshake timed out after {}",
                             FormatDuration(options.tls_handshake_timeout)));
  }
  return std::nullopt;
}

// How a transfer ended: libcurl's result once it finished, or a failure of ours that stopped it.
struct Ending {
  std::optional<Error> failure;
  bool finished = false;
  CURLcode result = CURLE_OK;
  milliseconds elapsed{0};
};

// Runs the transfer on the slot's handles until it finishes, fails, runs out of set-up time or
// the request's context ends.
Ending Drive(const Slot& slot, Transfer& t, const TransportOptions& options) {
  const Request& req = *t.req;
  auto waker = std::make_shared<Waker>();
  waker->multi = slot.multi;
  DoneRegistration reg = req.ctx.OnDone([waker] { waker->Wake(); });

  Ending ending;
  const Clock::time_point start = Clock::now();
  api.multi_add_handle(slot.multi, slot.easy);
  while (true) {
    int running = 0;
    if (CURLMcode mc = api.multi_perform(slot.multi, &running); mc != CURLM_OK) {
      ending.failure = Error(api.multi_strerror(mc));
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = api.multi_info_read(slot.multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == slot.easy) {
        ending.result = msg->data.result;
        ending.finished = true;
      }
    }
    if (ending.finished || running == 0) break;
    if (auto err = req.ctx.Err()) {
      ending.failure = *err;
      break;
    }
    ending.failure = SetupTimedOut(slot.easy, t, start, options);
    if (ending.failure) break;
    api.multi_poll(slot.multi, nullptr, 0, 100, nullptr);
  }
  waker->Detach();
  reg.Reset();
  api.multi_remove_handle(slot.multi, slot.easy);
  ending.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  return ending;
}

// err, marked as a failure while the response body was read when the header had arrived.
Error InBody(const Transfer& t, Error err) {
  if (t.headers_done) return Error(err.Message(), {err, ErrResponseBody()});
  return err;
}

// Why a transfer that libcurl ended with a result other than success failed, in the words a
// user can act on.
Error Failure(const Transfer& t, const Ending& ending) {
  const Request& req = *t.req;
  if (t.sink_error) return *t.sink_error;
  if (t.read_error) return *t.read_error;
  if (t.resend_refused) {
    return Error(fmt::format(
        "the connection closed before an answer came; the {} request was not sent again, as "
        "the server may have acted on it",
        req.method));
  }
  if (IsHTTPS(req) && ending.result == CURLE_UNSUPPORTED_PROTOCOL &&
      t.location.starts_with("http:")) {
    return Error("refused to follow a redirect from https to http");
  }
  if (ending.result == CURLE_OPERATION_TIMEDOUT && req.timeout.count() > 0 &&
      ending.elapsed + milliseconds(50) >= req.timeout) {
    return Error(fmt::format("request timed out after {}", FormatDuration(req.timeout)));
  }
  if (ending.result == CURLE_TOO_MANY_REDIRECTS) return Error("stopped after 10 redirects");
  std::string text = t.errbuf[0] != 0 ? std::string(t.errbuf) : api.easy_strerror(ending.result);
  return InBody(t, Error(LowerFirst(std::move(text))));
}

Result<Response> CurlTransport::Exchange(const Request& req) {
  Result<Response> resp = Send(req);
  if (!resp) {
    const std::string what = fmt::format("{} \"{}\"", MethodName(req.method), RedactURL(req.url));
    return Fail(Wrap(what, resp.error()));
  }
  return resp;
}

Result<Response> CurlTransport::Send(const Request& req) {
  TRY(LoadCurl());
  if (auto err = req.ctx.Err()) return Fail(*err);
  TRY(Validate(req));
  Transfer t(req);
  TRY(OpenBody(t));
  ASSIGN_OR_RETURN(HeaderList headers, HeaderLines(req.headers));
  ASSIGN_OR_RETURN(Slot slot, Acquire());
  SetTarget(slot.easy, req);
  SetCallbacks(slot.easy, t, headers.get());
  SetMethod(slot.easy, t);
  SetTimeouts(slot.easy, req, options_);
  const Ending ending = Drive(slot, t, options_);
  Release(slot);

  if (ending.failure) return Fail(InBody(t, *ending.failure));
  if (!ending.finished) return Fail("transfer ended without a result");
  if (ending.result != CURLE_OK) return Fail(Failure(t, ending));
  for (auto& [name, value] : t.fields) t.resp.headers.Add(name, std::move(value));
  return std::move(t.resp);
}

}  // namespace

const Error& ErrResponseBody() {
  static const Error* err = new Error("reading the response body failed");
  return *err;
}

Status LoadCurl() {
  static std::once_flag once;
  static Status* outcome = nullptr;
  std::call_once(once, [] { outcome = new Status(DoLoadCurl("libcurl.so.4")); });
  return *outcome;
}

Status LoadCurlForTest(const char* soname) { return DoLoadCurl(soname); }

std::string NoProxyList(std::optional<std::string_view> env_no_proxy) {
  std::string list;
  if (env_no_proxy) {
    std::string_view v = *env_no_proxy;
    std::string trimmed = Trim(v);
    // "*" alone turns every proxy off; extending it would give it another meaning.
    if (trimmed == "*") return trimmed;
    list = trimmed;
  }
  static constexpr std::string_view kLoopback = "localhost,127.0.0.0/8,::1";
  if (!list.empty()) list += ',';
  list += kLoopback;
  return list;
}

std::shared_ptr<RoundTripper> DefaultTransport() {
  // Never destroyed: transfers may still run on other threads while the process exits.
  static auto* transport =
      new std::shared_ptr<RoundTripper>(std::make_shared<CurlTransport>(TransportOptions{}));
  return *transport;
}

std::shared_ptr<RoundTripper> NewTransport(TransportOptions options) {
  return std::make_shared<CurlTransport>(options);
}

}  // namespace talvo::http
