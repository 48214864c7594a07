/*
 * Shared helpers of the object verbs: fetching an access token, building the S3 client of the
 * run's profile, tab completion of bucket paths from cached keys only, and ReportWriter, the
 * indenting JSON writer behind the copy, listing and folder reports. ObjectClient asks
 * AccessTokenOf for a token first, then builds the client with KeysEnv, so resolving keys can
 * fetch more tokens and warn on the run's error stream. ReportWriter tracks three things: the
 * nesting depth, whether the open container is still empty, and whether a key was just written.
 * Callers must pair each Begin with an End and write a Key before each member value of an object.
 */
#include "commands/storage/bucket/objects.h"

#include <fmt/format.h>

#include "internal/config/config.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::commands::storage::bucket {

Result<std::string> AccessTokenOf(const AccessTokenProvider& tokens, const f::Run& run) {
  // An empty provider is an error here, not an empty token.
  if (!tokens) return Fail("no access token provider");
  return tokens(run.ctx);
}

internal::s3client::Env KeysEnv(const AccessTokenProvider& tokens, const f::Run& run) {
  internal::s3client::Env env;
  env.accessToken = tokens;
  env.warnings = &run.cmd.Err();
  return env;
}

Result<s3::Client> ObjectClient(const AccessTokenProvider& tokens, const f::Run& run,
                                const std::string& path) {
  ASSIGN_OR_RETURN(std::string token, AccessTokenOf(tokens, run));
  // The token is fetched before the profile is checked, so a missing provider is reported first.
  if (!run.profile) return Fail("no current profile");
  auto client = internal::s3client::newWithProfile(run.ctx, path, **run.profile, token, nullptr,
                                                   KeysEnv(tokens, run));
  if (!client) return Fail(Wrap("error creating S3 client", client.error()));
  return std::move(*client);
}

namespace {

// Completion never exchanges a token: no profile source, or no cached keys, gives an empty list
// rather than an error. A single ListObjectsV2 call with delimiter "/" gives one page, with
// folders listed before keys.
Result<std::vector<internal::cliutil::completion::Candidate>> cachedKeys(
    const Context& ctx, const f::Deps& deps, const std::string& bucket, const std::string& prefix) {
  std::vector<internal::cliutil::completion::Candidate> out;
  if (!deps.profile) return out;
  ASSIGN_OR_RETURN(internal::CurrentProfileResult current, deps.profile());
  if (current.error) return Fail(*current.error);
  const auto& profile = *current.profile;
  auto creds = internal::s3client::cachedCredentials(
      ctx, internal::s3client::DefaultCredentialsPath(), profile);
  if (!creds) return out;
  s3::Client client = internal::s3client::NewWithCredentials(profile, *creds);
  ASSIGN_OR_RETURN(
      s3::ListObjectsV2Output page,
      client.ListObjectsV2(ctx, {.bucket = bucket, .prefix = prefix, .delimiter = "/"}));
  for (const auto& folder : page.common_prefixes) out.push_back({folder});
  for (const auto& object : page.contents) out.push_back({object.key});
  return out;
}

}  // namespace

f::Completer BucketPaths(f::Lister buckets, KeyLister keys) {
  return [buckets = std::move(buckets), keys = std::move(keys)](const cli::CompletionRequest& req,
                                                                const f::Deps& deps) {
    internal::cliutil::completion::BucketSources sources;
    if (buckets) sources.buckets = f::Candidates(buckets, deps);
    // The keys lambda captures deps by reference, so it is valid only during the BucketPath call
    // below.
    if (keys) {
      sources.keys = [&](const Context& ctx, const std::string& bucket, const std::string& prefix) {
        return keys(ctx, deps, bucket, prefix);
      };
    }
    return internal::cliutil::completion::BucketPath(req, sources);
  };
}

f::Completer ObjectPaths() {
  return BucketPaths(f::ListerOf(sdk::api::storage::v1::kBuckets), cachedKeys);
}

// Called before every token. A value right after a key stays on the key's line. Inside a
// container, each value starts a new line, after a comma unless it is the first, indented four
// blanks per level. Begin('{'), Key("a"), Int(1), Key("b"), Int(2), End('}') gives "{\n    \"a\":
// 1,\n    \"b\": 2\n}". At depth 0 nothing is added.
void ReportWriter::Value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) {
    out_ += first_ ? "\n" : ",\n";
    out_.append(static_cast<size_t>(depth_) * 4, ' ');
  }
  first_ = false;
}

void ReportWriter::Begin(char open) {
  Value();
  out_ += open;
  ++depth_;
  first_ = true;
}

void ReportWriter::End(char close) {
  --depth_;
  // An empty container closes on its own line as "{}" or "[]". Setting first_ afterwards makes the
  // parent's next value get a comma.
  if (!first_) {
    out_ += '\n';
    out_.append(static_cast<size_t>(depth_) * 4, ' ');
  }
  out_ += close;
  first_ = false;
}

void ReportWriter::Key(std::string_view name) {
  Value();
  internal::s3client::AppendJSONString(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void ReportWriter::String(std::string_view s) {
  Value();
  internal::s3client::AppendJSONString(out_, s);
}

void ReportWriter::Int(int64_t v) {
  Value();
  out_ += std::to_string(v);
}

void ReportWriter::Bool(bool v) {
  Value();
  out_ += v ? "true" : "false";
}

void ReportWriter::Null() {
  Value();
  out_ += "null";
}

void ReportWriter::Raw(std::string_view text) {
  Value();
  out_ += text;
}

// Members come in alphabetical order; success is always written as true.
void PrintCopyReport(std::ostream& out, const std::string& source, const std::string& destination,
                     const std::optional<CopyChecksum>& checksum) {
  std::string text;
  ReportWriter w(text);
  w.Begin('{');
  if (checksum) {
    w.Key("checksum");
    w.Begin('{');
    w.Key("algorithm");
    w.String(checksum->algorithm);
    w.Key("value");
    w.String(checksum->value);
    w.Key("verified");
    w.Bool(checksum->verified);
    w.End('}');
  }
  w.Key("destination");
  w.String(destination);
  w.Key("operation");
  w.String("cp");
  w.Key("source");
  w.String(source);
  w.Key("success");
  w.Bool(true);
  w.End('}');
  out << text << '\n';
}

}  // namespace talvo::commands::storage::bucket
