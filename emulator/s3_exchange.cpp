// The token exchange: an access token of the identity provider and a project in, temporary S3
// keys for that project out. Only digests of the session token and the keys derived from the
// secret are kept.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "emulator/s3_service.h"
#include "emulator/s3_sigv4.h"
#include "emulator/s3_time.h"
#include "emulator/util.h"
#include "platform/json/read.h"

namespace talvo::emulator::s3 {

namespace {

using json = nlohmann::json;

constexpr size_t kMaxExchangeBody = 64 << 10;

// What an exchange asks for.
struct ExchangeRequest {
  std::string token;
  std::string project;
  int64_t lifetime = 0;
};

// Reads and checks the body of an exchange; the answer that refuses it, if any.
std::optional<HttpResponse> ReadExchange(Call& c, int64_t max_lifetime, ExchangeRequest& out) {
  std::string text;
  BodyRead read = ReadWhole(c, kMaxExchangeBody, text);
  if (read == BodyRead::kTooLarge) {
    HttpResponse r = ApiError(413, "PayloadTooLarge", "the exchange body is too large");
    r.drop = true;
    return r;
  }
  if (read == BodyRead::kBroken) {
    HttpResponse r;
    r.drop = true;
    return r;
  }
  // This host's bodies do not pass the depth check of the other hosts (they are streamed).
  if (auto deep = talvo::json::CheckDepth(text); !deep) {
    return ApiError(400, "BadRequest", "the request body is refused: " + deep.error().Message());
  }
  json body = json::parse(text, nullptr, false);
  if (!body.is_object() || !body.contains("token") || !body["token"].is_string() ||
      !body.contains("project") || !body["project"].is_string() ||
      body["token"].get_ref<const std::string&>().empty() ||
      body["project"].get_ref<const std::string&>().empty()) {
    return ApiError(400, "BadRequest", "expected {\"token\": ACCESS_TOKEN, \"project\": PROJECT}");
  }
  out.lifetime = max_lifetime;
  if (body.contains("durationSeconds") && !body["durationSeconds"].is_null()) {
    const json& d = body["durationSeconds"];
    if (!d.is_number_integer() || d.get<int64_t>() < 1) {
      return ApiError(400, "BadRequest", "durationSeconds must be a positive integer");
    }
    out.lifetime = std::min<int64_t>(out.lifetime, d.get<int64_t>());
  }
  out.token = body["token"].get<std::string>();
  out.project = body["project"].get<std::string>();
  return std::nullopt;
}

// A key with the signing keys it can use from now (less the allowed skew) to its expiry (plus
// the skew), for every region.
TempKey MakeKey(const std::string& secret, const std::vector<std::string>& regions, int64_t now,
                int64_t lifetime) {
  TempKey k;
  k.expiry = now + lifetime;
  for (int64_t t = now - kMaxSkewSeconds; t < k.expiry + kMaxSkewSeconds + 86400; t += 86400) {
    std::string day = sigv4::DateStamp(std::min(t, k.expiry + kMaxSkewSeconds));
    for (const auto& region : regions) {
      k.signing[day + "/" + region] = sigv4::SigningKey(secret, day, region, "s3");
    }
  }
  return k;
}

}  // namespace

HttpResponse Service::Impl::Exchange(Call& c) {
  if (c.req.method != "POST") {
    return ApiError(405, "MethodNotAllowed", "the token exchange takes POST");
  }
  ExchangeRequest ask;
  if (auto refused = ReadExchange(c, settings.key_ttl, ask)) return *refused;
  auto who = idp.Authenticate("Bearer " + ask.token, settings.issuers);
  if (!who) {
    HttpResponse r = ApiError(401, "Unauthorized", who.error().Message());
    r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"talvo\"");
    return r;
  }
  c.project = ask.project;
  if (api.ProjectAccess(ask.project, *who) != 0) {
    return ApiError(403, "Forbidden",
                    "user " + who->username + " has no access to project " + ask.project);
  }

  std::string akid = "TVTK" + RandomUpperHex(8);
  std::string secret = Base64(RandomBytes(30));
  std::string token = RandomToken(48);
  int64_t now = NowUnix();
  TempKey k = MakeKey(secret, settings.regions, now, ask.lifetime);
  k.project = ask.project;
  k.who = *who;
  k.token_hash = Sha256(token);
  {
    std::lock_guard lock(mu);
    std::erase_if(keys, [&](const auto& kv) { return kv.second.expiry + 86400 < now; });
    keys[akid] = std::move(k);
  }
  HttpResponse r = JsonResponse(200, {{"accessKeyId", akid},
                                      {"secretAccessKey", secret},
                                      {"sessionToken", token},
                                      {"expirationTimestamp", Rfc3339(now + ask.lifetime)}});
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

}  // namespace talvo::emulator::s3
