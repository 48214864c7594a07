// The one file of the emulator that speaks HTTP through cpp-httplib: it turns each exchange into
// an HttpRequest, routes it by host name, and writes the HttpResponse back. Requests to the S3
// host keep their bodies streaming in both directions; every other service takes its body whole.
#include "emulator/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "emulator/api.h"
#include "emulator/control.h"
#include "emulator/idp.h"
#include "emulator/jwt.h"
#include "emulator/s3.h"
#include "emulator/s3_store.h"
#include "emulator/tls.h"
#include "emulator/util.h"
#include "emulator/world.h"
#include "platform/json/read.h"

namespace talvo::emulator {

namespace {

bool HostMatches(const std::string& header, const std::string& want) {
  std::string h = ToLower(header);
  if (h == want) return true;
  if (want.find(':') == std::string::npos) {
    size_t colon = h.rfind(':');
    if (colon != std::string::npos && h.substr(0, colon) == want) return true;
  }
  return false;
}

std::string HostPart(const std::string& domain) {
  size_t colon = domain.rfind(':');
  return colon == std::string::npos ? domain : domain.substr(0, colon);
}

// The socket a request came on, found among the process's sockets by the two ports of the
// connection; -1 when it is not found.
int FindSocket(const httplib::Request& req) {
  int fd = -1;
  for (int cand = 3; fd < 0 && cand < 65536; ++cand) {
    sockaddr_storage peer{}, local{};
    socklen_t plen = sizeof peer, llen = sizeof local;
    if (getpeername(cand, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) {
      if (errno == EBADF && cand > 4096) break;
      continue;
    }
    if (getsockname(cand, reinterpret_cast<sockaddr*>(&local), &llen) != 0) continue;
    auto port_of = [](const sockaddr_storage& a) {
      return a.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port)
                                    : ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    };
    if (port_of(peer) == req.remote_port && port_of(local) == req.local_port) fd = cand;
  }
  return fd;
}

// Closes the connection a request came on, without an answer.
void DropConnection(const httplib::Request& req) {
  int fd = FindSocket(req);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

constexpr size_t kMaxBody = 16 << 20;  // bodies of every service but object data
// How long an answer waits for a client that has stopped reading it.
constexpr std::chrono::minutes kWriteTimeout{5};

// True for a host (with an optional port) that is an IP address literal.
bool IsIpHost(const std::string& host) {
  if (!host.empty() && host[0] == '[') return true;
  std::string h = host.substr(0, host.rfind(':'));
  if (host.find(':') == std::string::npos) h = host;
  if (h.empty()) return false;
  for (char c : h) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

bool HasBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  std::string len = req.get_header_value("Content-Length");
  return !len.empty() && len != "0";
}

// Why the headers of a request do not tell for certain where its body ends, as the answer that
// refuses it; nullopt when they do. A length is one or more decimal digits (a list of one value
// repeated, as a proxy joining repeated headers writes it, is that value); the one transfer
// coding read is "chunked", and never together with a length, since the two could disagree.
std::optional<HttpResponse> BadFraming(const httplib::Request& req) {
  auto values = [&](const char* name) {
    std::vector<std::string> out;
    auto [from, to] = req.headers.equal_range(name);
    for (auto it = from; it != to; ++it) {
      for (const auto& piece : Split(it->second, ',')) out.push_back(Trim(piece));
    }
    return out;
  };
  const std::vector<std::string> lengths = values("Content-Length");
  const std::vector<std::string> codings = values("Transfer-Encoding");
  if (!codings.empty() && req.has_header("Content-Length")) {
    return ApiError(400, "BadRequest",
                    "a request may not carry both Transfer-Encoding and Content-Length");
  }
  if (!codings.empty() && (codings.size() != 1 || ToLower(codings[0]) != "chunked")) {
    return ApiError(501, "NotImplemented",
                    "the only Transfer-Encoding read is chunked; send the body with "
                    "Content-Length or chunked");
  }
  std::optional<uint64_t> length;
  for (const auto& text : lengths) {
    uint64_t n = 0;
    const char* end = text.data() + text.size();
    auto [at, err] = std::from_chars(text.data(), end, n);
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || err != std::errc() || at != end || (length && *length != n)) {
      return ApiError(400, "BadRequest",
                      "malformed Content-Length: it must be one decimal number of bytes");
    }
    length = n;
  }
  return std::nullopt;
}

// Answers with answer and then closes the connection: what follows on it (a body left unread,
// or one whose end is unknown) must not be read as the next request. The library closes a
// connection whose answer's body could not be written whole; the body is written, and then
// reported as failed.
void AnswerAndClose(httplib::Response& res, const HttpResponse& answer) {
  res.status = answer.status;
  res.set_header("Connection", "close");
  auto body = std::make_shared<std::string>(answer.body);
  res.set_content_provider(body->size(), answer.content_type,
                           [body](size_t, size_t, httplib::DataSink& sink) {
                             sink.write(body->data(), body->size());
                             return false;
                           });
}

// Refuses, before any service reads it, a request whose body cannot be read safely: one whose
// framing is unclear, or a large body on a method that carries none.
httplib::Server::HandlerResponse RefuseUnreadable(const httplib::Request& req,
                                                  httplib::Response& res) {
  // Nothing after a body of unknown extent can be read as a request: the connection closes.
  if (auto refused = BadFraming(req)) {
    AnswerAndClose(res, *refused);
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS") {
    return httplib::Server::HandlerResponse::Unhandled;
  }
  std::string len = req.get_header_value("Content-Length");
  bool large = req.has_header("Transfer-Encoding") || len.size() > 8 ||
               (!len.empty() && std::strtoull(len.c_str(), nullptr, 10) > kMaxBody);
  if (!large) return httplib::Server::HandlerResponse::Unhandled;
  res.status = 413;
  res.set_header("Connection", "close");
  return httplib::Server::HandlerResponse::Handled;
}

// The body of an S3 request, read from the connection only when the handler asks for it.
//
// The library hands a body over in 4 KiB pieces, each after its own wait for the socket: for
// object data that costs more than everything else the emulator does. A large body over plain
// HTTP is therefore read by the library only until its own read buffer is empty (the first
// piece), and the rest straight from the socket in large reads; the library's loop is then
// stopped, with the connection positioned just after the body, as if it had read it.
class StreamedBody : public s3::BodySource {
 public:
  StreamedBody(const httplib::Request& req, const httplib::ContentReader* reader, bool tls)
      : req_(req), reader_(reader && HasBody(req) ? reader : nullptr), tls_(tls) {}
  bool Read(const s3::ChunkSink& sink) override {
    used_ = true;
    if (!reader_) return true;
    std::string len_text = req_.get_header_value("Content-Length");
    uint64_t length = req_.has_header("Transfer-Encoding") || len_text.empty()
                          ? 0
                          : std::strtoull(len_text.c_str(), nullptr, 10);
    if (tls_ || length < kDirectThreshold) {
      return (*reader_)([&](const char* d, size_t n) { return sink(d, n); });
    }
    uint64_t got = 0;
    bool taken_over = false, direct_ok = false;
    bool ok = (*reader_)([&](const char* d, size_t n) {
      got += n;
      if (!sink(d, n)) return false;
      if (got >= length) return true;
      taken_over = true;
      direct_ok = ReadDirect(length - got, sink);
      return false;
    });
    return taken_over ? direct_ok : ok;
  }
  // Reads and drops a body nobody asked for, so the connection can carry the next request.
  void Drain() {
    if (!used_) Read([](const char*, size_t) { return true; });
  }

 private:
  static constexpr uint64_t kDirectThreshold = 1 << 20;
  static constexpr size_t kDirectBuffer = 256 << 10;
  static constexpr int kReadTimeoutMs = 30000;

  bool ReadDirect(uint64_t remaining, const s3::ChunkSink& sink) {
    int fd = FindSocket(req_);
    if (fd < 0) return false;
    std::unique_ptr<char[]> buf(new char[kDirectBuffer]);
    while (remaining > 0) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, kReadTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      ssize_t n = ::recv(fd, buf.get(), size_t(std::min<uint64_t>(kDirectBuffer, remaining)), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      remaining -= uint64_t(n);
      if (!sink(buf.get(), size_t(n))) return false;
    }
    return true;
  }

  const httplib::Request& req_;
  const httplib::ContentReader* reader_;
  bool tls_;
  bool used_ = false;
};

Status WriteFileAtomically(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp-" + Hex(RandomBytes(6));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(OsError("open", tmp, errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Fail(OsError("write", tmp, e));
    }
    off += size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return Fail(OsError("close", tmp, errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(OsError("rename", path, e));
  }
  return Ok();
}

}  // namespace

struct Emulator::Impl {
  Options options;
  std::string domain;
  std::string scheme;
  int port = 0;
  // The listening socket, as the server made it (set_socket_options).
  int listen_fd = -1;
  Certificates certs;
  World world;
  std::unique_ptr<TokenSigner> signer;
  std::unique_ptr<IdentityProvider> idp;
  std::unique_ptr<Api> api;
  std::unique_ptr<Control> control;
  std::unique_ptr<s3::Store> store;
  std::unique_ptr<s3::Service> s3;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;

  HttpResponse Dispatch(const HttpRequest& req) {
    // Every handler here reads JSON bodies with code that recurses once per level (to store,
    // copy or print them); a body nesting deeper than any real document is refused first.
    if (ToLower(req.Header("Content-Type")).rfind("application/x-www-form-urlencoded", 0) != 0) {
      if (auto deep = talvo::json::CheckDepth(req.body); !deep) {
        return ApiError(400, "BadRequest",
                        "the request body is refused: " + deep.error().Message());
      }
    }
    if (!req.segments.empty() && req.segments[0] == "_emulator") return control->Handle(req);
    control->Log(req);
    if (auto answer = ArmedFault(req)) return *answer;
    const std::string realm_issuer = scheme + "://authn." + domain + kRealmPath;
    const std::string iam_issuer = scheme + "://authn.iam." + domain + kRealmPath;
    if (HostMatches(req.host, "api." + domain)) {
      auto who = idp->Authenticate(req.Header("Authorization"), {realm_issuer, iam_issuer});
      if (!who) {
        HttpResponse res = ApiError(401, "Unauthorized", who.error().Message());
        res.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"talvo\"");
        return res;
      }
      return api->Handle(req, *who);
    }
    bool authn = HostMatches(req.host, "authn." + domain);
    if (authn || HostMatches(req.host, "authn.iam." + domain)) {
      if (req.segments.size() >= 2 && req.segments[0] == "realms" &&
          req.segments[1] == "talvo-customer") {
        return idp->Handle(req, authn ? realm_issuer : iam_issuer);
      }
      return OAuthError(404, "not_found", "no such realm");
    }
    if (!S3Region(req.host).empty()) {
      return ApiError(404, "NotFound", "no such region for host \"" + req.host + "\"");
    }
    return ApiError(404, "NotFound", "no service for host \"" + req.host + "\"");
  }

  // The region of an S3 host name (s3.<region>.<domain>), or "" for any other host.
  std::string S3Region(const std::string& raw_host) const {
    std::string host = ToLower(raw_host);
    if (host.rfind("s3.", 0) != 0) return "";
    size_t dot = host.find('.', 3);
    if (dot == std::string::npos || !HostMatches(host.substr(dot + 1), domain)) return "";
    return host.substr(3, dot - 3);
  }

  bool KnownRegion(const std::string& region) const {
    for (const auto& r : world.regions) {
      if (r == region) return true;
    }
    return false;
  }

  // Writes an S3 reply, streaming its body when it has one.
  static void WriteS3(const httplib::Request& hreq, s3::Reply& r, httplib::Response& hres) {
    if (r.head.drop) {
      DropConnection(hreq);
      hres.status = 500;
      hres.set_header("Connection", "close");
      return;
    }
    hres.status = r.head.status;
    for (const auto& [k, v] : r.head.headers) hres.set_header(k, v);
    std::string type = r.head.content_type.empty() ? "binary/octet-stream" : r.head.content_type;
    if (r.streamed && r.length > 0) {
      auto provide = std::move(r.provide);
      hres.set_content_provider(
          size_t(r.length), type, [provide](size_t offset, size_t length, httplib::DataSink& sink) {
            if (!provide) return false;  // HEAD: the length is announced, nothing is sent
            return provide(offset, length,
                           [&](const char* d, size_t n) { return sink.write(d, n); });
          });
    } else if (!r.head.body.empty() || !r.head.content_type.empty()) {
      hres.set_content(r.head.body, type);
    }
  }

  // The world, from the seed or the default, with the user the authorization endpoint signs
  // in (whom it returns).
  Result<std::string> LoadWorld() {
    std::string approved = options.user;
    if (options.seed.empty()) {
      world = DefaultWorld(options.user, options.password);
      return approved;
    }
    ASSIGN_OR_RETURN(world, LoadSeed(options.seed));
    if (!options.user_set) {
      if (world.users.empty()) return Fail("the seed has no users; name one with --user");
      approved = world.users.front().name;
    }
    User* user = nullptr;
    for (auto& u : world.users) {
      if (u.name == approved) user = &u;
    }
    if (!user) {
      world.users.push_back({approved, options.password, "", {}});
    } else if (options.password_set || user->password.empty()) {
      user->password = options.password;
    }
    return approved;
  }

  // The server: plain HTTP, or HTTPS with a certificate made now for every host name served.
  Status MakeServer() {
    if (!options.tls) {
      server = std::make_unique<httplib::Server>();
      return Ok();
    }
    std::string host = ToLower(options.domain.empty() ? "localhost" : HostPart(options.domain));
    std::vector<std::string> names = {"api." + host, "authn." + host, "authn.iam." + host};
    for (const auto& r : world.regions) names.push_back("s3." + r + "." + host);
    if (host != "localhost") names.push_back("localhost");
    names.push_back(host);
    ASSIGN_OR_RETURN(certs, MakeCertificates(names, {"127.0.0.1", "::1"}));

    // The HTTP library has its own OpenSSL; the certificate and key reach it as PEM through
    // memory-backed files that never touch the disk.
    int cert_fd = ::memfd_create("talvo-emulator-cert", MFD_CLOEXEC);
    int key_fd = ::memfd_create("talvo-emulator-key", MFD_CLOEXEC);
    if (cert_fd >= 0 && key_fd >= 0 &&
        ::write(cert_fd, certs.cert_pem.data(), certs.cert_pem.size()) ==
            ssize_t(certs.cert_pem.size()) &&
        ::write(key_fd, certs.key_pem.data(), certs.key_pem.size()) ==
            ssize_t(certs.key_pem.size())) {
      std::string cert_path = "/proc/self/fd/" + std::to_string(cert_fd);
      std::string key_path = "/proc/self/fd/" + std::to_string(key_fd);
      server = std::make_unique<httplib::SSLServer>(cert_path.c_str(), key_path.c_str());
    }
    if (cert_fd >= 0) ::close(cert_fd);
    if (key_fd >= 0) ::close(key_fd);
    certs.key_pem.clear();
    if (!server || !server->is_valid()) return Fail("setting up TLS failed");
    if (!options.cert_out.empty()) {
      if (auto st = WriteFileAtomically(options.cert_out, certs.ca_pem); !st) {
        return Fail(Wrap("writing the certificate authority", st.error()));
      }
    }
    return Ok();
  }

  // Every method and path goes to Serve; the server's limits and timeouts.
  void Route() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Serve(req, res, nullptr);
    };
    auto streaming = [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { Serve(req, res, &reader); };
    const char* any = R"([\s\S]*)";
    server->Get(any, handler);
    server->Post(any, streaming);
    server->Put(any, streaming);
    server->Patch(any, streaming);
    server->Delete(any, streaming);
    server->Options(any, handler);
    // Object data may be large; the handlers bound every other body themselves (kMaxBody), and
    // requests that carry no body by their method may not bring a large one.
    server->set_payload_max_length(size_t(6) << 30);
    server->set_pre_routing_handler(RefuseUnreadable);
    // Answers go out in several small writes (head, body, TLS records); with Nagle's algorithm a
    // later write waits for the client's delayed acknowledgement of the first, some 40 ms per
    // request. The listening socket's TCP_NODELAY is inherited by every accepted connection.
    server->set_tcp_nodelay(true);
    server->set_socket_options([this](socket_t sock) {
      httplib::default_socket_options(sock);
      listen_fd = sock;
    });
    // A client may stop reading an answer for a while (a paused process, a slow disk, a
    // debugger): the library's default of five seconds cut such downloads short.
    server->set_write_timeout(kWriteTimeout);
    // Idle keep-alive connections hold a worker until they time out, and stopping waits for
    // every worker: a short idle limit keeps shutdown quick while clients still reuse busy
    // connections.
    server->set_keep_alive_timeout(1);
    // The library closes a connection after five requests by default: a client of many small
    // requests (a folder transfer) then pays a new connection, over TLS a new handshake, for
    // every fifth one. S3 servers keep connections for many requests.
    server->set_keep_alive_max_count(10000);
    // Idle keep-alive connections hold a worker each: a client with more connections than
    // workers (a folder transfer keeps tens of them, besides its listings) waits a whole idle
    // limit for the extra ones. Room for several such clients at once.
    server->new_task_queue = [] { return new httplib::ThreadPool(128); };
    server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          HttpResponse err = ApiError(500, "InternalError", "the emulator failed on this request");
          res.status = err.status;
          res.set_content(err.body, err.content_type);
        });
  }

  // Binds the listening socket; the domain defaults to localhost with the port bound.
  Status Bind() {
    if (options.listen_port == 0) {
      port = server->bind_to_any_port(options.listen_host);
    } else if (server->bind_to_port(options.listen_host, options.listen_port)) {
      port = options.listen_port;
    } else {
      port = -1;
    }
    if (port <= 0) {
      return Fail("cannot listen on " + options.listen_host + ":" +
                  std::to_string(options.listen_port));
    }
    // The library listens with a backlog of 5: a client that opens tens of connections at once
    // (a folder transfer) has the rest of its connection requests dropped and sent again a
    // second later. Listening again only makes the queue longer.
    if (listen_fd >= 0) (void)::listen(listen_fd, SOMAXCONN);
    domain = options.domain.empty() ? "localhost:" + std::to_string(port) : ToLower(options.domain);
    return Ok();
  }

  // The object-storage side, which needs the domain for the issuers it trusts.
  void StartObjectStorage() {
    s3::Settings settings;
    settings.regions = world.regions;
    settings.base_path = options.s3_base_path;
    settings.issuers = {scheme + "://authn." + domain + kRealmPath,
                        scheme + "://authn.iam." + domain + kRealmPath};
    settings.key_ttl = options.s3_key_ttl;
    settings.md5_etags = options.md5_etags;
    settings.check_checksums = options.check_checksums;
    s3 = std::make_unique<s3::Service>(settings, *store, *api, *idp, *control);
    s3::Service* service = s3.get();
    api->SetBucketContentCheck(
        [service](const std::string& uid) { return service->BucketHasContent(uid); });
    control->SetS3Handler([service](const HttpRequest& req, const std::vector<std::string>& rest) {
      return service->HandleControl(req, rest);
    });
  }

  // The request as the services see it; bad_path when the path does not decode.
  HttpRequest RequestOf(const httplib::Request& hreq, bool& bad_path) const {
    HttpRequest req;
    req.method = hreq.method;
    req.host = hreq.get_header_value("Host");
    // Clients that cannot resolve the emulator's names reach it by address.
    if (!options.ip_host.empty() && IsIpHost(req.host)) req.host = options.ip_host + "." + domain;
    size_t q = hreq.target.find('?');
    req.raw_path = hreq.target.substr(0, q);
    if (q != std::string::npos) req.query = hreq.target.substr(q + 1);
    // Note: the library gives header values with their %XX escapes decoded.
    for (const auto& [k, v] : hreq.headers) {
      // cpp-httplib adds these for its own bookkeeping; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      req.headers.emplace_back(k, v);
    }
    if (hreq.ssl != nullptr) {
      req.tls_protocol = SSL_get_version(hreq.ssl);
      req.tls_cipher = SSL_get_cipher_name(hreq.ssl);
    }
    bad_path = req.raw_path.empty() || req.raw_path[0] != '/';
    if (!bad_path && req.raw_path != "/") {
      for (const auto& piece : Split(std::string_view(req.raw_path).substr(1), '/')) {
        std::string decoded;
        if (!UrlDecode(piece, decoded, false)) bad_path = true;
        req.segments.push_back(std::move(decoded));
      }
    }
    return req;
  }

  // The answer of a generic fault armed for the request (after its delay), if it answers.
  std::optional<HttpResponse> ArmedFault(const HttpRequest& req) {
    auto fault = control->TakeFault(req);
    if (!fault) return std::nullopt;
    if (fault->delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    if (!fault->drop && fault->status == 0) return std::nullopt;
    HttpResponse res;
    res.drop = fault->drop;
    if (!res.drop) {
      res.status = fault->status;
      res.body = fault->body;
      res.content_type = fault->content_type;
    }
    return res;
  }

  // A request to an S3 host: its body streams to the handler that asks for it.
  void ServeS3(const httplib::Request& hreq, httplib::Response& hres,
               const httplib::ContentReader* reader, const HttpRequest& req,
               const std::string& region) {
    StreamedBody body(hreq, reader, options.tls);
    // The generic faults apply here too; the S3 side logs its requests itself.
    s3::Reply r;
    if (auto answer = ArmedFault(req)) {
      r.head = std::move(*answer);
    } else {
      r = s3->Handle(req, region, body);
    }
    if (!r.head.drop) body.Drain();
    WriteS3(hreq, r, hres);
  }

  // Reads a body of another service whole into req.body. False when it has answered already:
  // the body was too large or could not be read whole.
  static bool ReadBody(const httplib::Request& hreq, httplib::Response& hres,
                       const httplib::ContentReader* reader, HttpRequest& req) {
    if (!reader || !HasBody(hreq)) {
      req.body = hreq.body;
      return true;
    }
    bool too_big = false;
    const bool whole = (*reader)([&](const char* d, size_t n) {
      if (req.body.size() + n > kMaxBody) {
        too_big = true;
        return false;
      }
      req.body.append(d, n);
      return true;
    });
    if (too_big) {
      DropConnection(hreq);
      hres.status = 413;
      hres.set_header("Connection", "close");
      return false;
    }
    // A body cut short or with broken chunks is not taken as whatever part of it arrived.
    if (!whole) {
      AnswerAndClose(hres, ApiError(400, "BadRequest", "the request body could not be read"));
      return false;
    }
    return true;
  }

  static void Write(const httplib::Request& hreq, const HttpResponse& res,
                    httplib::Response& hres) {
    if (res.drop) {
      DropConnection(hreq);
      hres.status = 500;
      hres.set_header("Connection", "close");
      return;
    }
    hres.status = res.status;
    for (const auto& [k, v] : res.headers) hres.set_header(k, v);
    if (!res.body.empty() || !res.content_type.empty()) {
      hres.set_content(res.body, res.content_type.empty() ? "text/plain" : res.content_type);
    }
  }

  void Serve(const httplib::Request& hreq, httplib::Response& hres,
             const httplib::ContentReader* reader) {
    // Byte ranges are answered by the handlers, never re-applied by the library.
    auto& mutable_req = const_cast<httplib::Request&>(hreq);
    mutable_req.ranges.clear();
    bool bad_path = false;
    HttpRequest req = RequestOf(hreq, bad_path);
    // An object body is data, whatever its declared type: the library must not parse it as a
    // form (the services still see the type as sent).
    if (ToLower(hreq.get_header_value("Content-Type")).rfind("multipart/form-data", 0) == 0) {
      mutable_req.headers.erase("Content-Type");
    }
    bool control_path = !req.segments.empty() && req.segments[0] == "_emulator";
    std::string region = bad_path || control_path ? "" : S3Region(req.host);
    if (!region.empty() && KnownRegion(region)) return ServeS3(hreq, hres, reader, req, region);
    if (!ReadBody(hreq, hres, reader, req)) return;
    std::vector<std::pair<std::string, std::string>> query_pairs;
    HttpResponse res = bad_path ? ApiError(400, "BadRequest", "malformed request path")
                       : !ParseForm(req.query, query_pairs)
                           ? ApiError(400, "BadRequest", "malformed query")
                           : Dispatch(req);
    Write(hreq, res, hres);
  }
};

Emulator::Emulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Emulator::~Emulator() { Stop(); }

void Emulator::Stop() {
  if (impl_ && impl_->server) {
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
  }
}

int Emulator::Port() const { return impl_->port; }
const std::string& Emulator::Domain() const { return impl_->domain; }
const std::string& Emulator::Scheme() const { return impl_->scheme; }
const std::string& Emulator::CaPem() const { return impl_->certs.ca_pem; }

std::string Emulator::ReadyLine() const {
  std::string host = impl_->options.listen_host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "talvo-emulator ready listen=" + host + ":" + std::to_string(impl_->port) +
         " domain=" + impl_->domain + " scheme=" + impl_->scheme;
}

Result<std::unique_ptr<Emulator>> Emulator::Start(const Options& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->scheme = options.tls ? "https" : "http";
  ASSIGN_OR_RETURN(std::string approved, impl->LoadWorld());
  ASSIGN_OR_RETURN(impl->signer, TokenSigner::Create());
  impl->idp = std::make_unique<IdentityProvider>(*impl->signer, impl->world.users, approved,
                                                 options.token_ttl);
  impl->api = std::make_unique<Api>(impl->world);
  impl->control = std::make_unique<Control>(*impl->idp);
  TRY(impl->MakeServer());
  ASSIGN_OR_RETURN(impl->store,
                   s3::Store::Open(options.data_dir.empty()
                                       ? (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")
                                       : options.data_dir));
  impl->Route();
  TRY(impl->Bind());
  impl->StartObjectStorage();
  Impl* self = impl.get();
  impl->thread = std::thread([self] { self->server->listen_after_bind(); });
  for (int i = 0; i < 500 && !impl->server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::unique_ptr<Emulator>(new Emulator(std::move(impl)));
}

}  // namespace talvo::emulator
