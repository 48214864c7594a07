// A loopback HTTP/1.1 server for tests whose answers are written byte by byte, so a test can
// answer short, drop a connection after reading a request, and see every request that arrived
// and on which connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvo::http::testing {

class ScriptedServer {
 public:
  struct Seen {
    std::string method, target, body;
    int connection = 0;     // 1 for the first connection accepted, and so on
    int on_connection = 0;  // 1 for the first request on its connection
  };
  // The raw answer to write, or "" to close the connection without answering.
  using Script = std::function<std::string(const Seen&)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void Loop() {
    int connections = 0;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      Serve(conn, ++connections);
    }
  }
  // One connection at a time: enough for a client that sends one request at a time.
  void Serve(int conn, int number) {
    std::string buffer;
    for (int count = 1; !stop_; ++count) {
      size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(conn, buffer)) return Close(conn);
      }
      Seen seen;
      seen.connection = number;
      seen.on_connection = count;
      const std::string head = buffer.substr(0, head_end);
      seen.method = head.substr(0, head.find(' '));
      const size_t t = head.find(' ') + 1;
      seen.target = head.substr(t, head.find(' ', t) - t);
      size_t length = 0;
      for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
        at += 2;
        if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0) {
          length = static_cast<size_t>(std::atoll(head.c_str() + at + 15));
        }
      }
      buffer.erase(0, head_end + 4);
      while (buffer.size() < length) {
        if (!ReadMore(conn, buffer)) return Close(conn);
      }
      seen.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(seen);
      }
      const std::string answer = script_(seen);
      if (answer.empty()) return Close(conn);
      for (size_t sent = 0; sent < answer.size();) {
        ssize_t n = send(conn, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return Close(conn);
        sent += static_cast<size_t>(n);
      }
      if (answer.find("Connection: close") != std::string::npos) return Close(conn);
    }
    Close(conn);
  }
  bool ReadMore(int conn, std::string& buffer) {
    while (!stop_) {
      pollfd p{conn, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return false;
      buffer.append(buf, static_cast<size_t>(n));
      return true;
    }
    return false;
  }
  static void Close(int conn) {
    shutdown(conn, SHUT_RDWR);
    close(conn);
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace talvo::http::testing
