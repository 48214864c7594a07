#include "internal/s3client/s3client.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/cli/flags.h"
#include "platform/json/read.h"
#include "platform/json/writer.h"
#include "platform/jsonlog/jsonlog.h"
#include "platform/text/quote.h"
#include "platform/url/url.h"
#include "private/pkg/s3options/s3options.h"
#include "private/tracing/tracing.h"
#include "utils/expand_path.h"

namespace talvo::internal::s3client {

namespace {

// The instant of a parsed time on the system clock, held to the clock's range (a nanosecond clock
// ends in 2262; an expiry beyond that is as good as never).
std::chrono::system_clock::time_point ToSystemClock(const cli::TimePoint& t) {
  using Clock = std::chrono::system_clock;
  constexpr auto kLast = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max());
  constexpr auto kFirst = std::chrono::ceil<std::chrono::seconds>(Clock::time_point::min());
  if (t.Seconds >= kLast) return Clock::time_point::max();
  if (t.Seconds <= kFirst) return Clock::time_point::min();
  return std::chrono::time_point_cast<Clock::duration>(t.Seconds) +
         std::chrono::duration_cast<Clock::duration>(t.Fraction);
}

// Cached keys that end sooner than this are exchanged anew before a command uses them: a
// transfer started on them would likely outlive them.
constexpr std::chrono::seconds kRenewBefore{15 * 60};

// A credentials file is small; anything larger is not one.
constexpr size_t kMaxCredentialsFile = 4 * 1024 * 1024;
// An exchange answer is four short texts; anything near this size is not one.
constexpr size_t kMaxExchangeAnswer = 1 << 20;

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string SectionName(const config::Profile& p) {
  return p.Organization + "|" + p.Domain + "|" + p.Project;
}

}  // namespace

std::string DefaultCredentialsPath() {
  const char* env = std::getenv(kCredentialsEnv);
  if (env != nullptr && *env != '\0') return env;
  return "~/.talvo/credentials.ini";
}

Result<ExchangedKeys> exchangeAccessTokenToS3Credentials(const Context& ctx,
                                                         const http::Client& client,
                                                         std::string_view s3URL,
                                                         std::string_view accessToken,
                                                         std::string_view project) {
  json::Writer w;
  w.BeginObject();
  w.Key("token");
  w.String(accessToken);
  w.Key("project");
  w.String(project);
  w.EndObject();
  auto body = w.Finish();
  if (!body) return Fail(Wrap("marshal json request payload", body.error()));

  http::Request req;
  req.method = "POST";
  req.url = std::string(s3URL) + "/_exchangeToken";
  if (auto parsed = url::Parse(req.url);
      !parsed || parsed->host.empty() || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return Fail(Wrap(
        "construct http request",
        parsed ? Error(fmt::format("unsupported URL {}", text::Quote(req.url))) : parsed.error()));
  }
  req.body = std::move(*body);
  req.ctx = ctx;
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Accept", "application/json");
  req.headers.Add("Cache-Control", "no-cache");
  req.max_body_size = kMaxExchangeAnswer;
  auto resp = client.Do(std::move(req));
  if (!resp) {
    return Fail(Wrap("failed request to exchange access token for s3 credentials", resp.error()));
  }
  if (resp->status != 200) {
    return Fail(fmt::format(
        "got unexpected status {} {} when attempting to exchange access token for s3 credentials",
        resp->status, ReasonPhrase(resp->status)));
  }
  if (auto deep = talvo::json::CheckDepth(resp->body); !deep) {
    return Fail(Wrap("failed decoding response as json", deep.error()));
  }
  nlohmann::json doc = nlohmann::json::parse(resp->body, nullptr, false);
  if (!doc.is_object()) {
    return Fail(Wrap("failed decoding response as json", Error("the answer is not a JSON object")));
  }
  ExchangedKeys keys;
  std::string expiration;
  const std::pair<const char*, std::string*> members[] = {
      {"sessionToken", &keys.sessionToken},
      {"secretAccessKey", &keys.secretAccessKey},
      {"accessKeyId", &keys.accessKeyId},
      {"expirationTimestamp", &expiration}};
  for (const auto& [name, field] : members) {
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) {
      return Fail(Wrap("failed decoding response as json",
                       Error(fmt::format("member {} is not a string", text::Quote(name)))));
    }
    *field = it->get<std::string>();
  }
  auto when = cli::ParseRFC3339(expiration);
  if (!when) {
    return Fail(
        Wrap(fmt::format("failed parsing credential expiration time {}", text::Quote(expiration)),
             when.error()));
  }
  keys.expiration = ToSystemClock(*when);
  return keys;
}

std::optional<S3Credentials> credentialsFromINI(const ini::Document& doc, std::string_view section,
                                                int64_t now) {
  const ini::Section* s = doc.Find(section);
  if (s == nullptr) return std::nullopt;
  auto expiration = s->Get("expiration");
  if (!expiration) return std::nullopt;
  int64_t until = 0;
  const char* first = expiration->data();
  const char* last = first + expiration->size();
  auto [end, ec] = std::from_chars(first, last, until);
  if (ec != std::errc() || end != last || expiration->empty()) return std::nullopt;
  if (!(now < until)) return std::nullopt;
  S3Credentials creds{std::string(section), s->Get("aws_access_key_id").value_or(""),
                      s->Get("aws_secret_access_key").value_or(""),
                      s->Get("aws_session_token").value_or("")};
  if (creds.AWSAccessKeyID.empty() || creds.AWSSecretAccessKey.empty() ||
      creds.AWSSessionToken.empty()) {
    return std::nullopt;
  }
  return creds;
}

namespace {

// The credentials file at file: nothing when it is missing (the one case that counts as new);
// an error naming the file when it cannot be read or is not valid INI.
Result<std::optional<ini::Document>> readCredentialsFile(const Context& ctx,
                                                         const std::string& file, const Env& env) {
  auto text = env.files->ReadFile(ctx, file, kMaxCredentialsFile);
  if (!text) {
    if (Is(text.error(), ErrNotExist())) return std::optional<ini::Document>{};
    return Fail(
        Wrap(fmt::format("error reading credentials file {}", text::Quote(file)), text.error()));
  }
  auto parsed = ini::Document::Parse(*text);
  if (!parsed) {
    return Fail(Wrap(fmt::format("credentials file {} is not a valid INI file", text::Quote(file)),
                     parsed.error()));
  }
  return std::optional<ini::Document>(std::move(*parsed));
}

int64_t nowSecondsOf(const Env& env) {
  const auto now = env.now ? env.now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// A credentials file's mode: the user is told when others may read the secrets in it.
bool readableByOthers(mode_t mode) { return (mode & 044) != 0; }

// A path as one word of a shell command line.
std::string shellWord(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The keys of one profile and the file that caches them: resolved once when a command starts,
// and exchanged anew when the service refuses them midway.
class ProfileKeys {
 public:
  ProfileKeys(std::string file, const config::Profile& profile, Env env,
              std::string_view accessToken)
      : file_(std::move(file)),
        section_(SectionName(profile)),
        s3_url_(profile.S3URL),
        project_(profile.Project),
        env_(std::move(env)),
        access_token_(accessToken) {}

  // Cached keys while they have kRenewBefore left at least, else new ones from an exchange,
  // cached.
  Result<S3Credentials> Resolve(const Context& ctx) {
    ASSIGN_OR_RETURN(Loaded loaded, Load(ctx));
    const int64_t until = nowSecondsOf(env_) + kRenewBefore.count();
    if (auto cached = credentialsFromINI(loaded.doc, section_, until)) {
      from_cache_ = true;
      return *cached;
    }
    return ExchangeInto(ctx, std::move(loaded), access_token_);
  }

  // New keys from an exchange with a fresh access token, cached. The file is read again first,
  // so that what others wrote to it meanwhile stays.
  Result<S3Credentials> Renew(const Context& ctx) {
    ASSIGN_OR_RETURN(Loaded loaded, Load(ctx));
    std::string token = access_token_;
    if (env_.accessToken) {
      ASSIGN_OR_RETURN(token, env_.accessToken(ctx));
    }
    return ExchangeInto(ctx, std::move(loaded), token);
  }

  // Whether the keys Resolve gave came from the cache.
  bool FromCache() const { return from_cache_; }

 private:
  struct Loaded {
    ini::Document doc;
    bool fresh;  // the file does not exist yet
  };

  Result<Loaded> Load(const Context& ctx) {
    // Only a missing file counts as new: one that cannot be read or parsed is reported and
    // left alone, since replacing it would lose whatever it holds.
    ASSIGN_OR_RETURN(std::optional<ini::Document> read, readCredentialsFile(ctx, file_, env_));
    if (!read) return Loaded{ini::Document{}, true};
    return Loaded{std::move(*read), false};
  }

  Result<S3Credentials> ExchangeInto(const Context& ctx, Loaded loaded, std::string_view token) {
    auto buffer = std::make_shared<jsonlog::Buffer>();
    auto logger = std::make_shared<jsonlog::Logger>(buffer, jsonlog::Level::kDebug);
    auto client =
        std::make_shared<http::Client>(env_.transport ? env_.transport : http::DefaultTransport());
    tracing::WrapHTTPClient(client, {tracing::UseCorrelationID(), tracing::WithLogger(logger)});
    auto keys = exchangeAccessTokenToS3Credentials(ctx, *client, s3_url_, token, project_);
    if (!keys) {
      return Fail(Error(fmt::format("error exchanging access token to S3 credentials: {}\nclient "
                                    "logs: {}",
                                    keys.error().Message(), buffer->String()),
                        {keys.error()}));
    }
    ini::Document& doc = loaded.doc;
    auto saved = [&]() -> Status {
      ASSIGN_OR_RETURN(ini::Section * s, doc.GetOrCreate(section_));
      TRY(s->Set("aws_access_key_id", keys->accessKeyId));
      TRY(s->Set("aws_secret_access_key", keys->secretAccessKey));
      TRY(s->Set("aws_session_token", keys->sessionToken));
      TRY(s->Set("expiration", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                  keys->expiration.time_since_epoch())
                                                  .count())));
      fs::WriteOptions options;
      if (loaded.fresh) {
        TRY(env_.files->MkdirAll(fs::DirName(file_), 0700));
        options.mode = 0600;
      } else {
        WarnIfReadable();
      }
      return env_.files->WriteFileAtomic(file_, doc.String(), options);
    }();
    if (!saved) return Fail(Wrap("error saving credentials", saved.error()));
    from_cache_ = false;
    return S3Credentials{section_, keys->accessKeyId, keys->secretAccessKey, keys->sessionToken};
  }

  // An existing file keeps its mode, as the user chose it; one others can read is pointed out,
  // once per command.
  void WarnIfReadable() {
    if (warned_ || env_.warnings == nullptr) return;
    auto mode = env_.files->Mode(file_);
    if (!mode || !readableByOthers(*mode)) return;
    warned_ = true;
    *env_.warnings << "Warning: the credentials file " << file_
                   << " holds secret keys and other users can read it; make it private with: "
                      "chmod 600 "
                   << shellWord(file_) << "\n";
  }

  const std::string file_;
  const std::string section_;
  const std::string s3_url_;
  const std::string project_;
  const Env env_;
  const std::string access_token_;
  bool from_cache_ = false;
  bool warned_ = false;
};

// The path with "~" and variables expanded, as the credentials file is found.
Result<std::string> credentialsFile(const std::string& path) {
  auto expanded = utils::ExpandPath(path);
  if (!expanded) return Fail(Wrap("error expanding credentials path", expanded.error()));
  return std::move(*expanded);
}

}  // namespace

std::optional<S3Credentials> cachedCredentials(const Context& ctx, const std::string& path,
                                               const config::Profile& profile, const Env& env) {
  auto expanded = utils::ExpandPath(path);
  if (!expanded) return std::nullopt;
  auto doc = readCredentialsFile(ctx, *expanded, env);
  if (!doc || !*doc) return std::nullopt;
  return credentialsFromINI(**doc, SectionName(profile), nowSecondsOf(env));
}

Result<S3Credentials> credentialsForProfile(const Context& ctx, const std::string& path,
                                            const config::Profile& profile,
                                            std::string_view accessToken, const Env& env) {
  ASSIGN_OR_RETURN(std::string file, credentialsFile(path));
  return ProfileKeys(std::move(file), profile, env, accessToken).Resolve(ctx);
}

Result<bool> forgetCredentials(const Context& ctx, const std::string& path,
                               const config::Profile& profile, const Env& env) {
  auto expanded = utils::ExpandPath(path);
  if (!expanded) return Fail(Wrap("error expanding credentials path", expanded.error()));
  ASSIGN_OR_RETURN(std::optional<ini::Document> doc, readCredentialsFile(ctx, *expanded, env));
  if (!doc || doc->Remove(SectionName(profile)) == 0) return false;
  if (auto st = env.files->WriteFileAtomic(*expanded, doc->String(), {}); !st) {
    return Fail(Wrap("error saving credentials", st.error()));
  }
  return true;
}

s3::Client NewWithCredentials(const config::Profile& profile, const S3Credentials& creds) {
  return s3::Client(
      s3options::Options(profile.S3URL, profile.Region,
                         {creds.AWSAccessKeyID, creds.AWSSecretAccessKey, creds.AWSSessionToken}));
}

Result<s3::Client> newWithProfile(const Context& ctx, const std::string& path,
                                  const config::Profile& profile, std::string_view accessToken,
                                  S3Credentials* out, const Env& env) {
  const std::string section = SectionName(profile);
  auto failed = [&](const Error& err) {
    return Fail(Wrap(fmt::format("credentials for profile {}", text::Quote(section)), err));
  };
  auto file = credentialsFile(path);
  if (!file) return failed(file.error());
  auto keys = std::make_shared<ProfileKeys>(std::move(*file), profile, env, accessToken);
  auto creds = keys->Resolve(ctx);
  if (!creds) return failed(creds.error());
  if (out != nullptr) *out = *creds;
  s3::ClientOptions options = s3options::Options(
      profile.S3URL, profile.Region,
      {creds->AWSAccessKeyID, creds->AWSSecretAccessKey, creds->AWSSessionToken});
  options.renew_keys = [keys](
                           const Context& renewCtx,
                           const s3::RefusedKeys& why) -> Result<std::optional<s3::Credentials>> {
    // Expired or unknown keys are renewed whatever their source. A signature that does not
    // match, or a refusal that says no reason, points at the keys only when they came from the
    // cache (revoked or replaced since): keys just exchanged were refused for another reason.
    const bool expiredOrUnknown = why.code == "ExpiredToken" || why.code == "InvalidToken" ||
                                  why.code == "InvalidAccessKeyId";
    if (!expiredOrUnknown && !(why.first_keys && keys->FromCache())) return std::nullopt;
    ASSIGN_OR_RETURN(S3Credentials fresh, keys->Renew(renewCtx));
    return s3::Credentials{fresh.AWSAccessKeyID, fresh.AWSSecretAccessKey, fresh.AWSSessionToken};
  };
  return s3::Client(std::move(options));
}

void AppendJSONString(std::string& out, std::string_view s) { json::AppendQuoted(out, s); }

void PrintCredentials(std::ostream& out, const S3Credentials& creds) {
  std::string text = "{\n";
  auto member = [&](const char* name, const std::string& value, bool last) {
    text += "    ";
    AppendJSONString(text, name);
    text += ": ";
    AppendJSONString(text, value);
    text += last ? "\n" : ",\n";
  };
  const bool token = !creds.AWSSessionToken.empty();
  member("Profile", creds.Profile, false);
  member("AWSAccessKeyID", creds.AWSAccessKeyID, false);
  member("AWSSecretAccessKey", creds.AWSSecretAccessKey, !token);
  if (token) member("AWSSessionToken", creds.AWSSessionToken, true);
  text += "}\n";
  out << text;
}

}  // namespace talvo::internal::s3client
