// The "iam project" (proj) family: the projects of the current organization. list and create
// work before any project is selected; get and delete do not read the profile at all. There is
// no label verb.
#include "commands/iam/iam.h"
#include "private/pkg/sdk/api/iam/v1beta1/service.h"

namespace talvo::commands::iam::project {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::iam::v1beta1;

namespace {

struct ListFlags {
  bool all = false;
};

void bindList(f::Flags<ListFlags>& b, f::Verb) {
  b.BoolP(&ListFlags::all, "all", 'a', false, "Include all accessible projects");
}

// Without --all only the projects of the profile's organization are kept, so that every output
// format shows the same projects.
void keepOrganization(const ListFlags& flags, const f::Run& run, v1::ProjectListResponse& list) {
  if (flags.all) return;
  std::erase_if(list.Items, [&](const v1::ProjectResponse& p) {
    return p.Spec.Organization != run.location.organization;
  });
}

struct Flags {
  std::string name;
};

void bindFlags(f::Flags<Flags>& b, f::Verb) {
  b.String(&Flags::name, "name", "", "Name (defaults to id if empty)");
}

// Create and update send the same spec: the name (the identifier when --name is empty, so an
// update without --name renames the project to its identifier) and the profile's organization.
Result<v1::ProjectSpec> specOf(const Flags& flags, const f::Run& run) {
  v1::ProjectSpec spec;
  spec.Name = flags.name.empty() ? run.id : flags.name;
  spec.Organization = run.location.organization;
  return spec;
}

}  // namespace

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kProjects,
      {.Word = "project",
       .Aliases = {"proj"},
       .Short = "Project management commands",
       .Long = "Project management commands"},
      f::List<ListFlags>({.Short = "List projects",
                          .Example = "\n\t# List all projects in the current organization\n\t$ "
                                     "talvo iam project list\n\toooo390393nntr3\n\n\t# List all "
                                     "accessible projects\n\t$ talvo iam project list "
                                     "--all\n\toooo390393nntr3\n\tonf029n3f0in230\n\t",
                          .Profile = f::ProfilePolicy::kAllowNoProject},
                         bindList)
          .Keep(keepOrganization),
      f::Get({.Use = "get <project_id>",
              .Short = "Get a project",
              .Example = "\n\t# Get a project\n\t$ talvo iam project get my-project\n\t",
              .Profile = f::ProfilePolicy::kNone}),
      f::Create<Flags>({.Use = "create <project_id>",
                        .Short = "Create a project",
                        .Example = "\n\t# Create a project\n\t$ talvo iam project create "
                                   "my-project --name ProjectName\n\t",
                        .Profile = f::ProfilePolicy::kAllowNoProject},
                       bindFlags, specOf),
      f::Update<Flags>({.Use = "update <project_id>",
                        .Short = "Update a project",
                        .Example = "\n\t# Create a project\n\t$ talvo iam project update "
                                   "my-project --name ProjectName\n\t",
                        .Done = "update"},
                       bindFlags, specOf),
      f::Delete({.Use = "delete <project_id>",
                 .Short = "Delete a project",
                 .Example = "\n\t# Delete a project\n\t$ talvo iam project delete my-project\n\t",
                 .Profile = f::ProfilePolicy::kNone}));
  return family;
}

}  // namespace talvo::commands::iam::project
