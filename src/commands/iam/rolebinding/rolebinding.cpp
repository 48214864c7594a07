// The hidden "iam rolebinding" (rb) family: the role bindings of the current project or, with
// --organization, of the current organization. Bindings change only through assign and revoke;
// the binding those answer with is not printed. There is no label verb.
#include "commands/iam/iam.h"
#include "private/pkg/sdk/api/iam/v1beta1/service.h"

namespace talvo::commands::iam::rolebinding {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::iam::v1beta1;

namespace {

using Bindings = decltype(v1::kProjectRoleBindings);

// One flag set is shared by every verb. Each bind function registers only the members its verb
// uses; list, for example, leaves principal, role and resources empty.
struct Flags {
  bool organization = false;
  std::string principal;
  std::string role;
  // Filled from the repeatable --resource. The tests show comma-separated values split and order
  // kept, so "B" then "A,C" gives B, A, C.
  std::vector<std::string> resources;
};

// The --organization flag of one verb, with that verb's help text.
auto bindScope(std::string usage) {
  // Captures the help text by value because the returned lambda outlives the call that built it.
  return [usage](f::Flags<Flags>& b, f::Verb) {
    b.Bool(&Flags::organization, "organization", false, usage);
  };
}

void bindAssign(f::Flags<Flags>& b, f::Verb) {
  // Principal and role are both required, so a missing one is rejected before assign runs and no
  // request is sent.
  b.String(&Flags::principal, "principal", "", "Principal FQID (e.g. /iam/users/<user-id>)")
      .Required();
  b.String(&Flags::role, "role", "", "Role FQID (e.g. /iam/roles/organizationViewer)").Required();
  b.StringSlice(&Flags::resources, "resource", {}, "Optional resource FQIDs to scope the role to");
  b.Bool(&Flags::organization, "organization", false,
         "Assign in the current organization instead of project");
}

// Same as bindAssign without --resource, so revoke reports --resource as an unknown flag and never
// sends resources.
void bindRevoke(f::Flags<Flags>& b, f::Verb) {
  b.String(&Flags::principal, "principal", "", "Principal FQID (e.g. /iam/users/<user-id>)")
      .Required();
  b.String(&Flags::role, "role", "", "Role FQID (e.g. /iam/roles/<role>)").Required();
  b.Bool(&Flags::organization, "organization", false,
         "Revoke in the current organization instead of project");
}

// The project's bindings, or the organization's with --organization.
const Bindings& scopeOf(const Flags& flags, const f::Run&) {
  // Chooses the endpoint set per run. The tests show /projects/p/roleBindings for the project and
  // /organizations/o/roleBindings with --organization, both filled from run.location. Returning a
  // reference works because both are namespace-level constants of the Bindings type.
  return flags.organization ? v1::kOrganizationRoleBindings : v1::kProjectRoleBindings;
}

Result<v1::RoleBindingResponse> assign(const Flags& flags, const f::Run& run) {
  // Posts to the chosen scope's /assign endpoint. The tests show no resources key in the body when
  // --resource is not given.
  return v1::AssignRole(
      run.ctx, run.client, scopeOf(flags, run), run.location,
      {.Principal = flags.principal, .Role = flags.role, .Resources = flags.resources});
}

Result<v1::RoleBindingResponse> revoke(const Flags& flags, const f::Run& run) {
  // Sends only principal and role, to the chosen scope's /revoke endpoint.
  return v1::RevokeRole(run.ctx, run.client, scopeOf(flags, run), run.location,
                        {.Principal = flags.principal, .Role = flags.role});
}

}  // namespace

const f::Family& Family() {
  // Built once on first call. kProjectRoleBindings is the family's default, and list, get and
  // delete switch per run through Kind(scopeOf). Per the tests, Call prints Done on success
  // ("assigned\n") and prefixes errors with Fails ("failed to assign: status: 201"). NoArgs turns
  // an extra positional argument into an unknown-command error.
  static const f::Family family = f::Describe(
      v1::kProjectRoleBindings,
      {.Word = "rolebinding",
       .Aliases = {"rb"},
       .Short = "RoleBinding management commands",
       .Long = "RoleBinding management commands",
       .Hidden = true},
      f::List<Flags>({.Short = "List rolebindings",
                      .Example = "\n\t# List rolebindings in the current project\n\t$ talvo iam "
                                 "rolebinding list\n\trb1\n\tother-rolebinding\n\n\t# List "
                                 "rolebindings in the current organization\n\t$ talvo iam "
                                 "rolebinding list --organization\n\t"},
                     bindScope("List organization-scoped rolebindings instead of project-scoped"))
          .Kind(scopeOf),
      f::Get<Flags>({.Use = "get <rolebinding_id>",
                     .Short = "Get a rolebinding",
                     .Example = "\n\t# Get a rolebinding\n\t$ talvo iam rolebinding get rb1\n\t"},
                    bindScope("Get an organization-scoped rolebinding instead of project-scoped"))
          .Kind(scopeOf),
      f::Delete<Flags>(
          {.Use = "delete <rolebinding_id>",
           .Short = "Delete a rolebinding",
           .Example = "\n\t# Delete a rolebinding\n\t$ talvo iam rolebinding delete rb1\n\t"},
          bindScope("Delete an organization-scoped rolebinding instead of project-scoped"))
          .Kind(scopeOf),
      f::Call<Flags>(
          {.Use = "assign",
           .Short = "Assign a role to a principal",
           .Example = "\n\t# Assign a role to a user in the current project\n\t$ talvo iam "
                      "rolebinding assign --principal /iam/users/<user-id> --role "
                      "/iam/roles/<role>\n\n\t# Assign a role with resource scoping\n\t$ talvo "
                      "iam rolebinding assign --principal /iam/users/<user-id> --role "
                      "/iam/roles/<role> --resource /compute/projects/p1/regions/r1/vms/vm-1\n\t",
           .Done = "assigned",
           .Fails = "failed to assign",
           .Args = cli::NoArgs()},
          bindAssign, assign),
      f::Call<Flags>(
          {.Use = "revoke",
           .Short = "Revoke a role from a principal",
           .Example = "\n\t# Revoke a role from a user in the current project\n\t$ talvo iam "
                      "rolebinding revoke --principal /iam/users/<user-id> --role "
                      "/iam/roles/<role>\n\t",
           .Done = "revoked",
           .Fails = "failed to revoke",
           .Args = cli::NoArgs()},
          bindRevoke, revoke));
  // Returns the same object on every call, so Families() in iam.cpp can keep its address.
  return family;
}

}  // namespace talvo::commands::iam::rolebinding
