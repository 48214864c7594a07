#include "internal/auth/callback_server.h"

#include "internal/auth/auth.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace talvo::auth {
namespace {

constexpr size_t kMaxRequestHead = 16 * 1024;
// Connections served at once; more wait in the listen queue until one ends. A browser opens a
// few at most.
constexpr size_t kMaxConnections = 16;

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Opens a listening socket on a loopback address; errors read like "listen tcp 127.0.0.1:8000:
// bind: address already in use".
Result<int> ListenOn(int family, int port, int* bound_port, int* errnum) {
  const std::string where =
      family == AF_INET ? fmt::format("127.0.0.1:{}", port) : fmt::format("[::1]:{}", port);
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(OsError("listen tcp", where + ": socket", errno));
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  } else {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) {
    int err = errno;
    close(fd);
    *errnum = err;
    std::string message = fmt::format("listen tcp {}: bind: {}", where, ErrnoText(err));
    if (err == EADDRINUSE) return Fail(Error(std::move(message), {ErrCallbackPortInUse()}));
    return Fail(std::move(message));
  }
  if (listen(fd, 64) != 0) {
    int err = errno;
    close(fd);
    return Fail(fmt::format("listen tcp {}: {}", where, ErrnoText(err)));
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
  *bound_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return fd;
}

}  // namespace

struct CallbackServer::Impl {
  CallbackHandler handler;
  std::vector<int> listeners;
  int wake_fd = -1;
  // Set by each worker that is done, so the accept loop joins it at once.
  int reap_fd = -1;
  int port = 0;
  std::thread acceptor;
  std::mutex mu;
  bool closing = false;
  std::set<int> open_connections;
  // One thread per connection being served; a thread that is done puts its number into
  // finished, and the accept loop joins it, so threads do not pile up over a long wait.
  std::map<uint64_t, std::thread> workers;
  std::vector<uint64_t> finished;
  uint64_t next_worker = 0;

  // Joins the workers that are done; returns how many are still serving.
  size_t ReapWorkers() {
    std::vector<std::thread> done;
    size_t active = 0;
    {
      std::lock_guard lock(mu);
      for (uint64_t id : finished) {
        auto it = workers.find(id);
        if (it == workers.end()) continue;
        done.push_back(std::move(it->second));
        workers.erase(it);
      }
      finished.clear();
      active = workers.size();
    }
    for (auto& t : done) t.join();
    return active;
  }

  void AcceptLoop() {
    // The listeners, then the event that finished workers set, then the wake-up for closing.
    std::vector<pollfd> fds;
    for (int fd : listeners) fds.push_back({fd, POLLIN, 0});
    fds.push_back({reap_fd, POLLIN, 0});
    fds.push_back({wake_fd, POLLIN, 0});
    const size_t n_listeners = listeners.size();
    while (true) {
      // At the limit the listeners are not watched, so new connections wait in the listen
      // queue until a worker is done.
      const bool full = ReapWorkers() >= kMaxConnections;
      pollfd* watch = full ? &fds[n_listeners] : fds.data();
      const size_t count = full ? 2 : fds.size();
      for (auto& p : fds) p.revents = 0;
      int n = poll(watch, count, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds.back().revents != 0) return;
      if (fds[n_listeners].revents != 0) {
        uint64_t ignored = 0;
        [[maybe_unused]] ssize_t r = read(reap_fd, &ignored, sizeof ignored);
      }
      if (full) continue;
      for (size_t i = 0; i < n_listeners; ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        int conn = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        std::lock_guard lock(mu);
        if (closing) {
          close(conn);
          return;
        }
        open_connections.insert(conn);
        const uint64_t id = next_worker++;
        workers.emplace(id, std::thread([this, conn, id] {
                          Serve(conn);
                          std::lock_guard done_lock(mu);
                          finished.push_back(id);
                          uint64_t one = 1;
                          [[maybe_unused]] ssize_t w = write(reap_fd, &one, sizeof one);
                        }));
      }
    }
  }

  void Serve(int conn) {
    // A client that connects and says nothing must not hold the listener open.
    timeval tv{10, 0};
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
      ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    CallbackAnswer answer;
    size_t line_end = head.find("\r\n");
    size_t sp1 = head.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (line_end == std::string::npos || sp2 == std::string::npos || sp2 > line_end) {
      answer = {400, "text/plain; charset=utf-8", "malformed request\n"};
    } else {
      std::string method = head.substr(0, sp1);
      std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      if (method != "GET") {
        answer = {405, "text/plain; charset=utf-8", "method not allowed\n"};
      } else {
        answer = handler(method, target);
      }
    }
    WriteAll(conn, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                               "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n"
                               "Connection: close\r\n\r\n",
                               answer.status, StatusText(answer.status), answer.content_type,
                               answer.body.size()));
    WriteAll(conn, answer.body);
    shutdown(conn, SHUT_WR);
    std::lock_guard lock(mu);
    open_connections.erase(conn);
    close(conn);
  }
};

const Error& ErrCallbackPortInUse() {
  static const Error* err = new Error("address already in use");
  return *err;
}

Result<std::unique_ptr<CallbackServer>> CallbackServer::Start(int port, CallbackHandler handler) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  int bound = 0;
  int errnum = 0;
  ASSIGN_OR_RETURN(auto v4, ListenOn(AF_INET, port, &bound, &errnum));
  impl->listeners.push_back(v4);
  impl->port = bound;
  int bound6 = 0;
  auto v6 = ListenOn(AF_INET6, bound, &bound6, &errnum);
  if (v6) {
    impl->listeners.push_back(*v6);
  } else if (errnum == EADDRINUSE) {
    // Another program holds the port on ::1; a browser resolving localhost there would hand
    // it the authorization code.
    close(v4);
    return Fail(v6.error());
  }
  // Any other failure on ::1 means the host has no IPv6 loopback: 127.0.0.1 serves alone.
  impl->wake_fd = eventfd(0, EFD_CLOEXEC);
  impl->reap_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->AcceptLoop(); });
  return std::unique_ptr<CallbackServer>(new CallbackServer(std::move(impl)));
}

CallbackServer::CallbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackServer::~CallbackServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
    // Ends waits for requests; answers being written still go out.
    for (int fd : impl_->open_connections) shutdown(fd, SHUT_RD);
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(impl_->wake_fd, &one, sizeof one);
  impl_->acceptor.join();
  for (int fd : impl_->listeners) close(fd);
  std::map<uint64_t, std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    workers.swap(impl_->workers);
  }
  for (auto& [id, w] : workers) w.join();
  close(impl_->wake_fd);
  close(impl_->reap_fd);
}

int CallbackServer::Port() const { return impl_->port; }

}  // namespace talvo::auth
