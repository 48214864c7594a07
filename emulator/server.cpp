// The one file of the emulator that speaks HTTP through cpp-httplib: it turns each exchange into
// an HttpRequest, routes it by host name, and writes the HttpResponse back.
#include "emulator/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "emulator/api.h"
#include "emulator/control.h"
#include "emulator/idp.h"
#include "emulator/jwt.h"
#include "emulator/tls.h"
#include "emulator/util.h"
#include "emulator/world.h"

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

// Closes the connection a request came on, without an answer. The socket is found among the
// process's sockets by the two ports of the connection.
void DropConnection(const httplib::Request& req) {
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
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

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
  Certificates certs;
  World world;
  std::unique_ptr<TokenSigner> signer;
  std::unique_ptr<IdentityProvider> idp;
  std::unique_ptr<Api> api;
  std::unique_ptr<Control> control;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;

  HttpResponse Dispatch(const HttpRequest& req) {
    if (!req.segments.empty() && req.segments[0] == "_emulator") return control->Handle(req);
    control->Log(req);
    if (auto fault = control->TakeFault(req)) {
      if (fault->delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
      if (fault->drop) {
        HttpResponse res;
        res.drop = true;
        return res;
      }
      if (fault->status != 0) {
        HttpResponse res;
        res.status = fault->status;
        res.body = fault->body;
        res.content_type = fault->content_type;
        return res;
      }
    }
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
    std::string host = ToLower(req.host);
    if (host.rfind("s3.", 0) == 0 && HostMatches(host.substr(host.find('.', 3) + 1), domain)) {
      return ApiError(501, "NotImplemented", "the S3 endpoint is not served yet");
    }
    return ApiError(404, "NotFound", "no service for host \"" + req.host + "\"");
  }

  void Serve(const httplib::Request& hreq, httplib::Response& hres) {
    HttpRequest req;
    req.method = hreq.method;
    req.host = hreq.get_header_value("Host");
    size_t q = hreq.target.find('?');
    req.raw_path = hreq.target.substr(0, q);
    if (q != std::string::npos) req.query = hreq.target.substr(q + 1);
    for (const auto& [k, v] : hreq.headers) {
      // cpp-httplib adds these for its own bookkeeping; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      req.headers.emplace_back(k, v);
    }
    req.body = hreq.body;
    bool bad_path = req.raw_path.empty() || req.raw_path[0] != '/';
    if (!bad_path && req.raw_path != "/") {
      for (const auto& piece : Split(std::string_view(req.raw_path).substr(1), '/')) {
        std::string decoded;
        if (!UrlDecode(piece, decoded, false)) bad_path = true;
        req.segments.push_back(std::move(decoded));
      }
    }
    std::vector<std::pair<std::string, std::string>> query_pairs;
    HttpResponse res = bad_path ? ApiError(400, "BadRequest", "malformed request path")
                       : !ParseForm(req.query, query_pairs)
                           ? ApiError(400, "BadRequest", "malformed query")
                           : Dispatch(req);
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

  // The world and the user the authorization endpoint signs in.
  std::string approved = options.user;
  if (options.seed.empty()) {
    impl->world = DefaultWorld(options.user, options.password);
  } else {
    auto world = LoadSeed(options.seed);
    if (!world) return Fail(world.error());
    impl->world = std::move(*world);
    if (!options.user_set) {
      if (impl->world.users.empty()) return Fail("the seed has no users; name one with --user");
      approved = impl->world.users.front().name;
    }
    User* user = nullptr;
    for (auto& u : impl->world.users) {
      if (u.name == approved) user = &u;
    }
    if (!user) {
      impl->world.users.push_back({approved, options.password, "", {}});
    } else if (options.password_set || user->password.empty()) {
      user->password = options.password;
    }
  }

  auto signer = TokenSigner::Create();
  if (!signer) return Fail(signer.error());
  impl->signer = std::move(*signer);
  impl->idp = std::make_unique<IdentityProvider>(*impl->signer, impl->world.users, approved,
                                                 options.token_ttl);
  impl->api = std::make_unique<Api>(impl->world);
  impl->control = std::make_unique<Control>(*impl->idp);

  if (options.tls) {
    std::string host = ToLower(options.domain.empty() ? "localhost" : HostPart(options.domain));
    std::vector<std::string> names = {"api." + host, "authn." + host, "authn.iam." + host};
    for (const auto& r : impl->world.regions) names.push_back("s3." + r + "." + host);
    if (host != "localhost") names.push_back("localhost");
    names.push_back(host);
    auto certs = MakeCertificates(names, {"127.0.0.1", "::1"});
    if (!certs) return Fail(certs.error());
    impl->certs = std::move(*certs);

    // The HTTP library has its own OpenSSL; the certificate and key reach it as PEM through
    // memory-backed files that never touch the disk.
    int cert_fd = ::memfd_create("talvo-emulator-cert", MFD_CLOEXEC);
    int key_fd = ::memfd_create("talvo-emulator-key", MFD_CLOEXEC);
    if (cert_fd >= 0 && key_fd >= 0 &&
        ::write(cert_fd, impl->certs.cert_pem.data(), impl->certs.cert_pem.size()) ==
            ssize_t(impl->certs.cert_pem.size()) &&
        ::write(key_fd, impl->certs.key_pem.data(), impl->certs.key_pem.size()) ==
            ssize_t(impl->certs.key_pem.size())) {
      std::string cert_path = "/proc/self/fd/" + std::to_string(cert_fd);
      std::string key_path = "/proc/self/fd/" + std::to_string(key_fd);
      impl->server = std::make_unique<httplib::SSLServer>(cert_path.c_str(), key_path.c_str());
    }
    if (cert_fd >= 0) ::close(cert_fd);
    if (key_fd >= 0) ::close(key_fd);
    impl->certs.key_pem.clear();
    if (!impl->server || !impl->server->is_valid()) return Fail("setting up TLS failed");
    if (!options.cert_out.empty()) {
      if (auto st = WriteFileAtomically(options.cert_out, impl->certs.ca_pem); !st) {
        return Fail(Wrap("writing the certificate authority", st.error()));
      }
    }
  } else {
    impl->server = std::make_unique<httplib::Server>();
  }

  Impl* self = impl.get();
  auto handler = [self](const httplib::Request& req, httplib::Response& res) {
    self->Serve(req, res);
  };
  // A request that announces no body (neither Content-Length nor Transfer-Encoding) has none.
  // The library would read one until the connection closes, holding the client for its read
  // timeout and then answering 400, so requests that may carry a body read it here.
  auto with_body = [self](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
    httplib::Request copy = req;
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      std::string body;
      const bool read = reader([&](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
      if (!read) {
        HttpResponse err = ApiError(400, "BadRequest", "the request body could not be read");
        res.status = err.status;
        res.set_content(err.body, err.content_type);
        return;
      }
      copy.body = std::move(body);
    }
    self->Serve(copy, res);
  };
  const char* any = R"([\s\S]*)";
  impl->server->Get(any, handler);
  impl->server->Post(any, with_body);
  impl->server->Put(any, with_body);
  impl->server->Patch(any, with_body);
  impl->server->Delete(any, with_body);
  impl->server->Options(any, handler);
  impl->server->set_payload_max_length(16 << 20);
  // Answers go out in several small writes (head, body, TLS records); with Nagle's algorithm a
  // later write waits for the client's delayed acknowledgement of the first, some 40 ms per
  // request. The listening socket's TCP_NODELAY is inherited by every accepted connection.
  impl->server->set_tcp_nodelay(true);
  // Idle keep-alive connections hold a worker until they time out, and stopping waits for every
  // worker: a short idle limit keeps shutdown quick while clients still reuse busy connections.
  impl->server->set_keep_alive_timeout(1);
  // Idle keep-alive connections hold a worker each; leave room for parallel test clients.
  impl->server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  impl->server->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        HttpResponse err = ApiError(500, "InternalError", "the emulator failed on this request");
        res.status = err.status;
        res.set_content(err.body, err.content_type);
      });

  if (options.listen_port == 0) {
    impl->port = impl->server->bind_to_any_port(options.listen_host);
  } else if (impl->server->bind_to_port(options.listen_host, options.listen_port)) {
    impl->port = options.listen_port;
  } else {
    impl->port = -1;
  }
  if (impl->port <= 0) {
    return Fail("cannot listen on " + options.listen_host + ":" +
                std::to_string(options.listen_port));
  }
  impl->domain =
      options.domain.empty() ? "localhost:" + std::to_string(impl->port) : ToLower(options.domain);
  impl->thread = std::thread([self] { self->server->listen_after_bind(); });
  for (int i = 0; i < 500 && !impl->server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::unique_ptr<Emulator>(new Emulator(std::move(impl)));
}

}  // namespace talvo::emulator
