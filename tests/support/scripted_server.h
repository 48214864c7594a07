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
#include <string_view>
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
  // Sends bytes of an answer; false once the client has gone (or the server stops).
  using Writer = std::function<bool(std::string_view bytes)>;
  // Writes an answer piece by piece, for answers that must not be held whole (a body without
  // end); writing nothing closes the connection without answering.
  using StreamScript = std::function<void(const Seen&, const Writer&)>;

  explicit ScriptedServer(Script script)
      : ScriptedServer(StreamScript([script = std::move(script)](const Seen& s, const Writer& w) {
          if (std::string answer = script(s); !answer.empty()) w(answer);
        })) {}

  explicit ScriptedServer(StreamScript script) : script_(std::move(script)) {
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
      bool wrote = false, gone = false, closing = false;
      script_(seen, [&](std::string_view bytes) {
        wrote = true;
        closing = closing || bytes.find("Connection: close") != std::string_view::npos;
        // Waits for room in small steps, so that a client that stops reading cannot hold
        // the server past its end.
        for (size_t sent = 0; !gone && sent < bytes.size();) {
          pollfd p{conn, POLLOUT, 0};
          if (stop_) gone = true;
          if (gone || poll(&p, 1, 20) <= 0) continue;
          ssize_t n = send(conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) gone = true;
          if (n > 0) sent += static_cast<size_t>(n);
        }
        return !gone;
      });
      if (!wrote || gone || closing) return Close(conn);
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

  StreamScript script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// ---- Answers of a hostile object-storage endpoint, token exchange and identity provider ----
//
// Raw answers for a ScriptedServer that stands in for the profile's S3 URL or issuer: what a
// real server sends, and what a broken or hostile one may send instead (bodies without end,
// listings whose pages never end, redirects to other hosts).
namespace hostile {

// A whole answer: the status line, Content-Type and Content-Length, extra header lines (each
// ending in "\r\n"), then the body.
inline std::string Answer(int status, std::string_view type, std::string_view body,
                          std::string_view headers = "") {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: ";
  out.append(type).append("\r\nContent-Length: ").append(std::to_string(body.size()));
  out.append("\r\n").append(headers).append("\r\n").append(body);
  return out;
}

// An answer whose body never ends: the head (no length: the body runs until the connection
// closes), start, then piece again and again until the client stops reading. Nothing of it is
// held, whatever the client reads.
inline void WriteEndless(const ScriptedServer::Writer& write, int status, std::string_view type,
                         std::string_view start, std::string_view piece) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: ";
  head.append(type).append("\r\nConnection: close\r\n\r\n").append(start);
  if (!write(head)) return;
  std::string block;
  while (block.size() < 64 * 1024) block.append(piece);
  while (write(block)) {
  }
}

// A redirect to location.
inline std::string Redirect(int status, std::string_view location) {
  return Answer(status, "application/xml", "", "Location: " + std::string(location) + "\r\n");
}

// The token exchange's keys, valid until 2099. The connection closes after it: the S3 requests
// that follow come on connections of their own, and the server serves one at a time.
inline std::string ExchangeAnswer() {
  return Answer(200, "application/json",
                R"({"accessKeyId":"AKHOSTILE","secretAccessKey":"secret","sessionToken":"token",)"
                R"("expirationTimestamp":"2099-01-01T00:00:00Z"})",
                "Connection: close\r\n");
}

// A ListObjectsV2 page of keys; truncated with next_token when it is not empty.
inline std::string ObjectsPage(const std::vector<std::string>& keys, std::string_view next_token) {
  std::string body = "<ListBucketResult><Name>b</Name>";
  for (const std::string& k : keys)
    body += "<Contents><Key>" + k + "</Key><Size>1</Size></Contents>";
  body += next_token.empty() ? "<IsTruncated>false</IsTruncated>"
                             : "<IsTruncated>true</IsTruncated><NextContinuationToken>" +
                                   std::string(next_token) + "</NextContinuationToken>";
  return Answer(200, "application/xml", body + "</ListBucketResult>");
}

// A page of a listing that goes on by a key marker and a second marker (called second, as in
// <NextVersionIdMarker>): root holding entries, truncated with the next markers when next_key is
// not empty.
inline std::string MarkerPage(std::string_view root, std::string entries, std::string_view second,
                              std::string_view next_key, std::string_view next_second) {
  std::string body = "<" + std::string(root) + "><Name>b</Name>" + entries;
  if (next_key.empty()) {
    body += "<IsTruncated>false</IsTruncated>";
  } else {
    body += "<IsTruncated>true</IsTruncated><NextKeyMarker>" + std::string(next_key) +
            "</NextKeyMarker><Next" + std::string(second) + ">" + std::string(next_second) +
            "</Next" + std::string(second) + ">";
  }
  return Answer(200, "application/xml", body + "</" + std::string(root) + ">");
}

// A ListObjectVersions page: one version of each key (version id "v-" + key).
inline std::string VersionsPage(const std::vector<std::string>& keys, std::string_view next_key,
                                std::string_view next_version) {
  std::string entries;
  for (const std::string& k : keys) {
    entries += "<Version><Key>" + k + "</Key><VersionId>v-" + k +
               "</VersionId><IsLatest>true</IsLatest><Size>1</Size></Version>";
  }
  return MarkerPage("ListVersionsResult", entries, "VersionIdMarker", next_key, next_version);
}

// A ListMultipartUploads page: one upload of each key (upload id "u-" + key).
inline std::string UploadsPage(const std::vector<std::string>& keys, std::string_view next_key,
                               std::string_view next_upload) {
  std::string entries;
  for (const std::string& k : keys) {
    entries += "<Upload><Key>" + k + "</Key><UploadId>u-" + k + "</UploadId></Upload>";
  }
  return MarkerPage("ListMultipartUploadsResult", entries, "UploadIdMarker", next_key, next_upload);
}

// An OpenID Connect discovery document for issuer, its endpoints under base.
inline std::string Discovery(std::string_view issuer, std::string_view base) {
  const std::string b(base);
  return Answer(200, "application/json",
                "{\"issuer\":\"" + std::string(issuer) + "\",\"authorization_endpoint\":\"" + b +
                    "/auth\",\"token_endpoint\":\"" + b + "/token\",\"jwks_uri\":\"" + b +
                    "/keys\"}");
}

}  // namespace hostile

}  // namespace talvo::http::testing
