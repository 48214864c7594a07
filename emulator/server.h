// talvo-emulator: a local platform serving, by host name, the identity provider
// (authn.<domain>, authn.iam.<domain>), the REST API (api.<domain>), the object storage
// (s3.<region>.<domain>) and, on any host, the control endpoints under /_emulator/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

namespace talvo::emulator {

struct Options {
  std::string listen_host = "127.0.0.1";
  int listen_port = 0;  // 0: a free port
  std::string domain;   // empty: localhost:<port>
  bool tls = false;
  std::string cert_out;  // where the authority's certificate goes (with tls)
  std::string user = "tester@talvo.test";
  std::string password = "emulator-password";  // a documented default for a local test tool
  std::string seed;                            // seed file; empty: the default world
  int64_t token_ttl = 300;                     // access and ID token lifetime in seconds
  std::string data_dir;  // where the private folder of object data goes; empty: $TMPDIR or /tmp
  int64_t s3_key_ttl = 3600;  // lifetime of temporary object-storage keys in seconds
  std::string s3_base_path;   // the S3 URL's own path ("" or "/base")
  std::string ip_host;        // the host prefix a request to a bare IP address stands for
  bool md5_etags = true;      // false: opaque ETags that cost no MD5 (for transfer benchmarks)
  // false: checksum values clients send are kept without being checked (for benchmarks of the
  // client's own cost)
  bool check_checksums = true;
  bool user_set = false;      // --user was given
  bool password_set = false;  // --password was given
};

// Parses the command line (without the program name). Errors name the offending argument.
Result<Options> ParseArgs(const std::vector<std::string>& args);
// The usage text.
std::string Usage();

class Emulator {
 public:
  // Loads the world, makes the keys (and certificates), binds and starts serving on a
  // background thread. Returns once requests are accepted.
  static Result<std::unique_ptr<Emulator>> Start(const Options& options);
  ~Emulator();

  // Stops serving and waits for the server thread.
  void Stop();

  int Port() const;
  // The domain clients use: api.<domain>, authn.<domain>.
  const std::string& Domain() const;
  // "http" or "https".
  const std::string& Scheme() const;
  // The one machine-readable line printed when ready:
  // "talvo-emulator ready listen=HOST:PORT domain=DOMAIN scheme=http|https".
  std::string ReadyLine() const;
  // The authority's certificate in PEM (empty without tls).
  const std::string& CaPem() const;

  struct Impl;

 private:
  explicit Emulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvo::emulator
