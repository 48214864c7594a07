// A raw TCP connection to a server on loopback, for tests of HTTP framing: it sends bytes exactly
// as given and reads answers one by one.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace talvo::emulator::testing {

// A connection to the emulator that sends bytes as they are and reads answers one by one.
class RawConnection {
 public:
  // receive_buffer: the socket's receive buffer in bytes (0: the system's), so that a test can
  // make the emulator wait for it to read.
  explicit RawConnection(int port, int receive_buffer = 0) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "cannot connect to the emulator: " << std::strerror(errno);
    }
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the emulator has closed the connection.
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // The next answer, head and body (by its Content-Length); what arrived of it when the
  // connection closes or 10 seconds pass without a byte: "" for a closed connection.
  std::string ReadAnswer() {
    size_t head_end = std::string::npos;
    size_t want = std::string::npos;
    while (want == std::string::npos || buffered_.size() < want) {
      if (head_end == std::string::npos && (head_end = buffered_.find("\r\n\r\n")) != npos) {
        head_end += 4;
        std::string head = buffered_.substr(0, head_end);
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t at = head.find("\r\ncontent-length:");
        want = head_end + (at == npos ? 0 : std::stoul(head.substr(at + 17)));
        continue;
      }
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      buffered_.append(buf, static_cast<size_t>(n));
    }
    const size_t take = std::min(want, buffered_.size());
    std::string answer = buffered_.substr(0, take);
    buffered_.erase(0, take);
    return answer;
  }

 private:
  static constexpr size_t npos = std::string::npos;
  int fd_;
  std::string buffered_;
};

}  // namespace talvo::emulator::testing
