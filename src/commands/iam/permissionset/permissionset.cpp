// The "iam permissionset" (ps) family: the permission sets of the current project, with a label
// verb.
#include "commands/iam/iam.h"
#include "private/pkg/sdk/api/iam/v1beta1/service.h"

namespace talvo::commands::iam::permissionset {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::iam::v1beta1;

namespace {

struct Flags {
  std::string email;
  bool admin = false;
};

// --email is required on create only; update accepts it but does not send it.
void bindFlags(f::Flags<Flags>& b, f::Verb verb) {
  auto email = b.String(&Flags::email, "email", "", "User email (required)");
  if (verb == f::Verb::kCreate) email.Required();
  b.Bool(&Flags::admin, "admin", false, "Set the user as current project admin");
}

// admin always present (false when not given), the subject the user of --email.
Result<v1::PermissionSetRequestSpec> createSpec(const Flags& flags, const f::Run&) {
  v1::PermissionSetRequestSpec spec;
  spec.Admin = flags.admin;
  spec.Subject = v1::PermissionSetRequestSpecSubject{
      .Type = "user", .User = v1::PermissionSetRequestSpecUser{.Email = flags.email}};
  return spec;
}

// admin only when --admin is on the command line (so --admin=false sends false); no subject.
Result<v1::PermissionSetRequestSpec> updateSpec(const Flags& flags, const f::Run& run) {
  v1::PermissionSetRequestSpec spec;
  if (run.Changed(&Flags::admin)) spec.Admin = flags.admin;
  return spec;
}

}  // namespace

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kPermissionSets,
      {.Word = "permissionset",
       .Aliases = {"ps"},
       .Short = "PermissionSet management commands",
       .Long = "PermissionSet management commands"},
      f::List({.Short = "List permissionsets",
               .Example = "\n\t# List permissionsets in the current project\n\t$ talvo iam "
                          "permissionset list\n\tps1\n\tother-permissionset\n\t"}),
      f::Get({.Use = "get <permissionset_id>",
              .Short = "Get a permissionset",
              .Example = "\n\t# Get a permissionset\n\t$ talvo iam permissionset get ps1\n\t"}),
      f::Create<Flags>({.Use = "create <permissionset_id>",
                        .Short = "Create a permissionset",
                        .Example = "\n\t# Create a permissionset\n\t$ talvo iam permissionset "
                                   "create ps1 --admin --email user@example.com\n\t"},
                       bindFlags, createSpec),
      f::Update<Flags>({.Use = "update <permissionset_id>",
                        .Short = "Update a permissionset",
                        .Example = "\n\t# Create a permissionset\n\t$ talvo iam permissionset "
                                   "update ps1 --admin --email user@example.com\n\t"},
                       bindFlags, updateSpec),
      f::Delete(
          {.Use = "delete <permissionset_id>",
           .Short = "Delete a permissionset",
           .Example = "\n\t# Delete a permissionset\n\t$ talvo iam permissionset delete ps1\n\t"}),
      f::Label());
  return family;
}

}  // namespace talvo::commands::iam::permissionset
