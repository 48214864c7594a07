// "get-s3-credentials": the profile's object-storage keys, from the cache or a new exchange,
// printed as a JSON report.
#include "commands/storage/bucket/objects.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::commands::storage::bucket {

namespace v1 = sdk::api::storage::v1;

namespace {

// Holds only the path of the credentials file.
struct CredentialsFlags {
  std::string path;
};

void bindCredentialsFlags(f::Flags<CredentialsFlags>& b, f::Verb) {
  // --path defaults to the same default credentials file that completion reads.
  b.String(&CredentialsFlags::path, "path", internal::s3client::DefaultCredentialsPath(),
           internal::s3client::kCredentialsUsage);
}

// Unlike ObjectClient, this passes &creds so that newWithProfile fills in the keys it resolved.
// The client itself is not used; only whether it could be built matters, and then creds are
// printed.
Status runGetCredentials(const AccessTokenProvider& tokens, const CredentialsFlags& flags,
                         const f::Run& run) {
  ASSIGN_OR_RETURN(std::string token, AccessTokenOf(tokens, run));
  internal::s3client::S3Credentials creds;
  auto client = internal::s3client::newWithProfile(run.ctx, flags.path, **run.profile, token,
                                                   &creds, KeysEnv(tokens, run));
  if (!client) return Fail(Wrap("failed to get credentials for logged in user", client.error()));
  internal::s3client::PrintCredentials(run.Out(), creds);
  return Ok();
}

}  // namespace

f::AnyVerb GetS3CredentialsVerb(AccessTokenProvider tokens) {
  const f::Texts texts{
      .Use = "get-s3-credentials",
      .Short = "Get S3 credentials",
      .Long = "Get S3 credentials",
      .Example =
          "\n# Get S3 credentials for the currently logged in user valid for buckets in the\n"
          "# current project. Writes the credentials to a file specified in the\n"
          "# output argument.\n\ntalvo storage bucket get-s3-credentials\n\t\t",
      .Aliases = std::vector<std::string>{"s3-creds"},
      .Args = cli::NoArgs(),
      .JSONReport = true,
  };
  // bind_front puts tokens first, so runGetCredentials receives tokens, then the parsed flags,
  // then the run.
  return {v1::kBuckets,
          f::Custom<CredentialsFlags>(texts, bindCredentialsFlags,
                                      std::bind_front(runGetCredentials, std::move(tokens)))};
}

}  // namespace talvo::commands::storage::bucket
