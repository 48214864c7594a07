/*
 * Parses the emulator's command line into Options and supplies its usage text. A flag takes its
 * value either as --flag=value or as the next argument; --tls alone takes none. Each value is
 * checked as it is read, the listen address must be loopback, and the first bad flag or value ends
 * parsing with an error that names it. A later copy of a flag overwrites an earlier one.
 */
#include <charconv>
#include <optional>

#include "emulator/server.h"

namespace talvo::emulator {

std::string Usage() {
  return "usage: talvo-emulator [--listen ADDR:PORT] [--domain D] [--tls] [--cert-out FILE]\n"
         "                      [--user NAME --password PW] [--seed FILE] [--token-ttl SECONDS]\n"
         "                      [--data-dir DIR] [--s3-key-ttl SECONDS] [--s3-base-path PATH]\n"
         "                      [--ip-host PREFIX] [--etags md5|opaque]\n"
         "                      [--checksums checked|trusted]\n"
         "\n"
         "A local talvo platform for tests and offline use. It listens on loopback only\n"
         "(default 127.0.0.1:0, a free port), prints one line\n"
         "  talvo-emulator ready listen=HOST:PORT domain=DOMAIN scheme=http|https\n"
         "on standard output once it serves, and runs until SIGINT or SIGTERM.\n"
         "See emulator/README.md.\n";
}

namespace {

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 in dotted form.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

std::string ToLowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

// from_chars must consume the whole text and the result must lie in [lo, hi]. So "12s", "", "+5"
// and values that overflow int64 are all refused.
Result<int64_t> ParseInt(const std::string& flag, const std::string& text, int64_t lo, int64_t hi) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || v < lo || v > hi) {
    return Fail("invalid value \"" + text + "\" for " + flag + ": want an integer from " +
                std::to_string(lo) + " to " + std::to_string(hi));
  }
  return v;
}

}  // namespace

Result<Options> ParseArgs(const std::vector<std::string>& args) {
  Options o;
  bool user_set = false, password_set = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> inline_value;
    if (size_t eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    }
    // Reading from the next argument advances i, so value() may be called at most once per flag.
    auto value = [&]() -> Result<std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return Fail("flag needs an argument: " + flag);
      return args[++i];
    };
    if (flag == "--tls") {
      if (inline_value) return Fail("--tls takes no value");
      o.tls = true;
      continue;
    }
    if (flag == "--help" || flag == "-h") return Fail(Usage());
    // value() runs before the flag is known, but its error is returned only after the unknown-flag
    // check. So args {"--bogus"} report "unknown flag: --bogus" rather than a missing argument.
    auto v = value();
    if (flag != "--listen" && flag != "--domain" && flag != "--cert-out" && flag != "--user" &&
        flag != "--password" && flag != "--seed" && flag != "--token-ttl" && flag != "--data-dir" &&
        flag != "--s3-key-ttl" && flag != "--s3-base-path" && flag != "--ip-host" &&
        flag != "--etags" && flag != "--checksums") {
      return Fail("unknown flag: " + flag);
    }
    TRY(v);
    if (flag == "--listen") {
      // The port is split off after the last colon, so bracketed IPv6 works: "[::1]:8080" gives
      // host ::1 and port 8080. Port 0 asks for any free port.
      size_t colon = v->rfind(':');
      if (colon == std::string::npos) return Fail("--listen wants ADDR:PORT, got \"" + *v + "\"");
      std::string host = v->substr(0, colon);
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
      }
      ASSIGN_OR_RETURN(auto port, ParseInt("--listen", v->substr(colon + 1), 0, 65535));
      // The identity provider approves logins without asking, so the server must never be
      // reachable from another machine.
      if (!IsLoopback(host)) {
        return Fail("--listen must name a loopback address (127.0.0.1, ::1 or localhost), got \"" +
                    host + "\"");
      }
      o.listen_host = host == "localhost" ? "127.0.0.1" : host;
      o.listen_port = int(port);
    } else if (flag == "--domain") {
      if (v->empty() || v->find('/') != std::string::npos) {
        return Fail("--domain wants a host name with an optional port, got \"" + *v + "\"");
      }
      o.domain = *v;
    } else if (flag == "--cert-out") {
      o.cert_out = *v;
    } else if (flag == "--user") {
      if (v->empty()) return Fail("--user must not be empty");
      o.user = *v;
      user_set = true;
    } else if (flag == "--password") {
      if (v->empty()) return Fail("--password must not be empty");
      o.password = *v;
      password_set = true;
    } else if (flag == "--seed") {
      o.seed = *v;
    } else if (flag == "--data-dir") {
      if (v->empty()) return Fail("--data-dir must not be empty");
      o.data_dir = *v;
    } else if (flag == "--s3-key-ttl") {
      ASSIGN_OR_RETURN(auto ttl, ParseInt("--s3-key-ttl", *v, 1, 7 * 24 * 3600));
      o.s3_key_ttl = ttl;
    } else if (flag == "--s3-base-path") {
      // Trailing slashes are dropped and a bare "/" means no base path: "/base//" becomes "/base",
      // and "///" becomes empty. Whatever remains must start with '/' and contain no "//", '?',
      // '#' or '%'.
      std::string p = *v;
      while (p.size() > 1 && p.back() == '/') p.pop_back();
      if (p == "/") p.clear();
      if (!p.empty() && (p[0] != '/' || p.find("//") != std::string::npos ||
                         p.find_first_of("?#%") != std::string::npos)) {
        return Fail("--s3-base-path wants a path such as /base, got \"" + *v + "\"");
      }
      o.s3_base_path = p;
    } else if (flag == "--ip-host") {
      if (v->empty() || v->find_first_of("/: ") != std::string::npos) {
        return Fail("--ip-host wants a host prefix such as s3.se-sto, got \"" + *v + "\"");
      }
      // Stored lowercased, so the prefix given on the command line may use any case.
      o.ip_host = ToLowerAscii(*v);
    } else if (flag == "--etags") {
      if (*v != "md5" && *v != "opaque")
        return Fail("--etags wants md5 or opaque, got \"" + *v + "\"");
      o.md5_etags = *v == "md5";
    } else if (flag == "--checksums") {
      if (*v != "checked" && *v != "trusted")
        return Fail("--checksums wants checked or trusted, got \"" + *v + "\"");
      o.check_checksums = *v == "checked";
    } else if (flag == "--token-ttl") {
      ASSIGN_OR_RETURN(auto ttl, ParseInt("--token-ttl", *v, 1, 7 * 24 * 3600));
      o.token_ttl = ttl;
    }
  }
  // Checked only after every flag is read, so --tls may come before or after --cert-out.
  if (!o.cert_out.empty() && !o.tls) return Fail("--cert-out needs --tls");
  o.user_set = user_set;
  o.password_set = password_set;
  return o;
}

}  // namespace talvo::emulator
