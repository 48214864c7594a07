#include "platform/http/trace.h"

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

namespace talvo::http {

namespace {

constexpr std::string_view kMask = "***";

// The sink of the process: set rarely (at the start of a command), read by every exchange. An
// exchange holds its own reference, so a sink replaced meanwhile stays whole until it is done.
struct SinkSlot {
  std::mutex mu;
  std::shared_ptr<const TraceSink> sink;
  // Whether a sink is set, for the transports' check that costs nothing while none is.
  std::atomic<bool> set{false};
};

SinkSlot& Slot() {
  static SinkSlot* slot = new SinkSlot();  // never destroyed: exchanges may outlive main
  return *slot;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Base64URLChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Anything shaped like a JSON Web Token ("eyJ" + base64url, a dot, more), also one cut short,
// replaced by the mask.
std::string MaskTokens(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t found = text.find("eyJ", at);
    if (found == std::string_view::npos) break;
    size_t end = found;
    while (end < text.size() && Base64URLChar(text[end])) ++end;
    const size_t first = end - found;
    size_t dots = 0;
    while (end < text.size() && text[end] == '.' && dots < 2) {
      size_t next = end + 1;
      while (next < text.size() && Base64URLChar(text[next])) ++next;
      if (next == end + 1 && dots == 0) break;
      end = next;
      ++dots;
    }
    const bool boundary = found == 0 || !Base64URLChar(text[found - 1]);
    if (boundary && first >= 8 && dots >= 1) {
      out.append(text.substr(at, found - at)).append(kMask);
    } else {
      end = found + 3;
      out.append(text.substr(at, end - at));
    }
    at = end;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// "a=1&secret=2" with the values of secret fields masked; the rest as written.
std::string MaskPairs(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    const size_t eq = piece.find('=');
    if (start > 0) out += '&';
    if (eq != std::string_view::npos && SecretName(PercentDecoded(piece.substr(0, eq)))) {
      out.append(piece.substr(0, eq + 1)).append(kMask);
    } else {
      out.append(piece);
    }
    start = end + 1;
  }
  return out;
}

// The end of the JSON string that starts at text[at] (a quote): the index after its closing
// quote, or npos when the text ends first.
size_t StringEnd(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// JSON members with secret names whose values are strings, masked ("token":"***"). Text cut
// short inside such a value is masked to its end.
std::string MaskJSONMembers(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t quote = text.find('"', at);
    if (quote == std::string_view::npos) break;
    const size_t name_end = StringEnd(text, quote);
    if (name_end == std::string_view::npos) break;
    out.append(text.substr(at, name_end - at));
    at = name_end;
    size_t value = name_end;
    while (value < text.size() && std::isspace(static_cast<unsigned char>(text[value]))) ++value;
    if (value >= text.size() || text[value] != ':') continue;
    ++value;
    while (value < text.size() && std::isspace(static_cast<unsigned char>(text[value]))) ++value;
    if (value >= text.size() || text[value] != '"') continue;
    if (!SecretName(text.substr(quote + 1, name_end - quote - 2))) continue;
    const size_t value_end = StringEnd(text, value);
    out.append(text.substr(name_end, value + 1 - name_end)).append(kMask);
    if (value_end == std::string_view::npos) return out;
    out += '"';
    at = value_end;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

bool NameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
         c == ':';
}

// XML elements with secret names, their text masked (<SecretAccessKey>***</SecretAccessKey>).
std::string MaskXMLElements(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('<', at);
    if (open == std::string_view::npos) break;
    size_t name_end = open + 1;
    while (name_end < text.size() && NameChar(text[name_end])) ++name_end;
    const size_t close = text.find('>', name_end);
    if (name_end == open + 1 || close == std::string_view::npos ||
        !SecretName(text.substr(open + 1, name_end - open - 1)) || text[close - 1] == '/') {
      out.append(text.substr(at, open + 1 - at));
      at = open + 1;
      continue;
    }
    size_t content_end = text.find('<', close + 1);
    if (content_end == std::string_view::npos) content_end = text.size();
    out.append(text.substr(at, close + 1 - at));
    if (content_end > close + 1) out.append(kMask);
    at = content_end;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

// Whether the bytes read as text: no control characters but tabs and line breaks.
bool IsText(std::string_view body) {
  for (char c : body) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\r' && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// Each line of text after the prefix, ending in a line break.
void AppendLines(std::string& out, std::string_view prefix, std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.append(prefix).append(line).append("\n");
    at = nl + 1;
  }
}

void AppendBody(std::string& out, std::string_view prefix, std::string_view body,
                std::string_view content_type) {
  if (body.empty()) return;
  out.append(prefix).append("\n");
  const std::string lines = std::string(prefix) + " ";
  if (!IsText(body.substr(0, kTraceBodyLimit))) {
    out.append(lines).append(fmt::format("({} bytes, not text)\n", body.size()));
    return;
  }
  AppendLines(out, lines, MaskedBody(body.substr(0, kTraceBodyLimit), content_type));
  if (body.size() > kTraceBodyLimit) {
    out.append(lines).append(fmt::format("... ({} more bytes)\n", body.size() - kTraceBodyLimit));
  }
}

std::string ContentType(const Headers& headers) {
  return Lower(headers.Get("Content-Type").value_or(""));
}

}  // namespace

bool SecretName(std::string_view name) {
  std::string plain;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  // The OAuth authorization code and PKCE verifier.
  if (plain == "code" || plain == "codeverifier") return true;
  // Names about a secret rather than holding one: where to send it, its kind, its lifetime.
  for (std::string_view about : {"endpoint", "url", "uri", "type", "hint", "supported", "expires",
                                 "expiresin", "expiry", "expiration"}) {
    if (plain.ends_with(about)) return false;
  }
  for (std::string_view word : {"token", "secret", "password", "passwd", "signature", "credential",
                                "apikey", "accesskey", "privatekey", "cookie", "authorization"}) {
    if (plain.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string MaskedHeader(std::string_view name, std::string_view value) {
  const std::string lower = Lower(name);
  if (lower == "authorization" || lower == "proxy-authorization") {
    const size_t space = value.find(' ');
    if (space == std::string_view::npos) return std::string(kMask);
    std::string_view scheme = value.substr(0, space);
    if (!scheme.starts_with("AWS4-")) return std::string(scheme) + " " + std::string(kMask);
    // A signature: which headers it signs helps; the credential scope and signature are masked.
    std::string out(scheme);
    std::string_view rest = value.substr(space + 1);
    size_t at = 0;
    bool first = true;
    while (at <= rest.size()) {
      size_t comma = rest.find(',', at);
      if (comma == std::string_view::npos) comma = rest.size();
      std::string_view part = rest.substr(at, comma - at);
      while (part.starts_with(' ')) part.remove_prefix(1);
      const size_t eq = part.find('=');
      out += first ? " " : ", ";
      first = false;
      if (eq != std::string_view::npos && part.substr(0, eq) != "SignedHeaders") {
        out.append(part.substr(0, eq + 1)).append(kMask);
      } else {
        out.append(part);
      }
      at = comma + 1;
    }
    return out;
  }
  if (SecretName(name)) return std::string(kMask);
  return MaskTokens(value);
}

std::string MaskedURL(std::string_view url) {
  std::string redacted = RedactURL(url);
  const size_t query = redacted.find('?');
  if (query == std::string::npos) return MaskTokens(redacted);
  size_t fragment = redacted.find('#', query);
  if (fragment == std::string::npos) fragment = redacted.size();
  return MaskTokens(redacted.substr(0, query + 1) +
                    MaskPairs(std::string_view(redacted).substr(query + 1, fragment - query - 1)) +
                    redacted.substr(fragment));
}

std::string MaskedBody(std::string_view body, std::string_view content_type) {
  if (Lower(content_type).find("x-www-form-urlencoded") != std::string::npos) {
    return MaskTokens(MaskPairs(body));
  }
  return MaskTokens(MaskXMLElements(MaskJSONMembers(body)));
}

std::string FormatExchange(uint64_t number, const Request& req, const Result<Response>& outcome,
                           std::chrono::nanoseconds elapsed) {
  std::string out = fmt::format("* HTTP {}: {} {}\n", number,
                                req.method.empty() ? "GET" : req.method, MaskedURL(req.url));
  for (const auto& [name, value] : req.headers.All()) {
    out += fmt::format("> {}: {}\n", name, MaskedHeader(name, value));
  }
  if (req.body_source) {
    out += fmt::format(">\n> ({} bytes, streamed)\n", req.body_source->length);
  } else if (req.body_file) {
    out += fmt::format(">\n> ({} bytes from {})\n", req.body_file->length, req.body_file->path);
  } else {
    AppendBody(out, ">", req.body, ContentType(req.headers));
  }
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  if (!outcome) {
    out += fmt::format("< failed after {:.1f} ms: {}\n", ms, MaskTokens(outcome.error().Message()));
    return out;
  }
  out += fmt::format("< {} after {:.1f} ms\n", outcome->status, ms);
  for (const auto& [name, value] : outcome->headers.All()) {
    out += fmt::format("< {}: {}\n", name, MaskedHeader(name, value));
  }
  const bool streamed = req.body_sink && outcome->status >= 200 && outcome->status < 300;
  if (streamed) {
    out += "<\n< (body handed to its destination, not shown)\n";
  } else {
    AppendBody(out, "<", outcome->body, ContentType(outcome->headers));
  }
  return out;
}

void SetTrace(TraceSink sink) {
  SinkSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  slot.sink = sink ? std::make_shared<const TraceSink>(std::move(sink)) : nullptr;
  slot.set.store(slot.sink != nullptr, std::memory_order_release);
}

bool Tracing() { return Slot().set.load(std::memory_order_acquire); }

void Trace(const Request& req, const Result<Response>& outcome, std::chrono::nanoseconds elapsed) {
  std::shared_ptr<const TraceSink> sink;
  {
    SinkSlot& slot = Slot();
    std::lock_guard lock(slot.mu);
    sink = slot.sink;
  }
  if (sink) (*sink)(req, outcome, elapsed);
}

TraceSink DebugTrace(std::ostream& out) {
  struct State {
    std::mutex mu;
    uint64_t next = 1;
  };
  auto state = std::make_shared<State>();
  return [state, &out](const Request& req, const Result<Response>& outcome,
                       std::chrono::nanoseconds elapsed) {
    std::lock_guard lock(state->mu);
    out << FormatExchange(state->next++, req, outcome, elapsed) << std::flush;
  };
}

}  // namespace talvo::http
