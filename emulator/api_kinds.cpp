// Every collection of the REST API, and the hooks of the kinds that do more than keep envelopes.
#include "emulator/api_state.h"
#include "emulator/util.h"

namespace talvo::emulator {

// Keeps every member of the old status, such as a public IP's address, and only sets the state. A
// non-object old, such as the null of a new item, starts from an empty object. This is the default
// Hooks::status.
json ReadyStatus(ApiState&, const json&, const json& old) {
  json status = old.is_object() ? old : json::object();
  status["state"] = "Ready";
  return status;
}

// The envelope is copied before the erase because erasing destroys the item. The answer shows the
// removed item with state "Deleting"; that state is stored nowhere, since the item is already
// gone.
HttpResponse RemoveItem(ApiState&, Collection& coll, Collection::iterator it, int status) {
  json gone = it->second.envelope;
  coll.erase(it);
  gone["status"]["state"] = "Deleting";
  return JsonResponse(status, gone);
}

namespace {

// --- compute ------------------------------------------------------------------------------

json VirtualMachineStatus(ApiState&, const json& spec, const json& old) {
  json status = old.is_object() ? old : json::object();
  // Only a boolean false stops the machine. An absent "running" falls back to true, and a null or
  // a number does not equal false, so both give "Running".
  status["state"] = spec.value("running", json(true)) == false ? "Stopped" : "Running";
  return status;
}

// Only the status differs from the plain kind, so create still answers 201 and updates and deletes
// answer 200.
constexpr Hooks kVirtualMachines{.status = VirtualMachineStatus};

// --- networking ---------------------------------------------------------------------------

// Each public IP gets an address of the documentation range once, and keeps it.
json PublicIPStatus(ApiState& state, const json& spec, const json& old) {
  json status = ReadyStatus(state, spec, old);
  if (!status.contains("address")) {
    // next_address is one counter shared by every project and region, and the post-increment hands
    // out each value once. The contains check above means an update never draws a new number.
    uint64_t n = state.next_address++;
    // The last part is n % 254 + 1, so it stays in 1..254. For example, n=0 gives .1, n=253 gives
    // .254, and n=254 wraps back to .1.
    status["address"] = "198.51.100." + std::to_string(n % 254 + 1);
  }
  return status;
}

// The spec of the read-only "default" subnet of each project and region. For alpha-dev and se-sto,
// vpcRef is "/networking/projects/alpha-dev/regions/se-sto/virtualPrivateClouds/default", which is
// the default VPC of the same place.
json DefaultSubnet(const std::string& project, const std::string& region) {
  return {{"cidrBlock", "10.0.0.0/24"},
          {"vpcRef", "/networking/projects/" + project + "/regions/" + region +
                         "/virtualPrivateClouds/default"}};
}

json DefaultNetwork(const std::string&, const std::string&) {
  return {{"cidrBlock", "10.0.0.0/16"}};
}

// PATCH goes to the collection path and names the item in the body. The tests show that a PATCH on
// the item's own path answers 405.
constexpr Hooks kPublicIPs{.status = PublicIPStatus, .update_on_collection = true};
// Setting default_spec makes KindDef::ReadOnly() true for subnets and VPCs, so they take GET only.
constexpr Hooks kSubnets{.default_spec = DefaultSubnet};
constexpr Hooks kNetworks{.default_spec = DefaultNetwork};

// --- storage ------------------------------------------------------------------------------

// A bucket that still holds objects stays, pending deletion, until the object side has emptied it.
HttpResponse RemoveBucket(ApiState& state, Collection& coll, Collection::iterator it, int status) {
  Item& item = it->second;
  // bucket_has_content is a std::function that may be empty, so it is tested before it is called.
  // A missing uid is passed on as "".
  if (state.bucket_has_content &&
      state.bucket_has_content(item.envelope["metadata"].value("uid", ""))) {
    // The item stays in the collection, flagged, and Touch raises its generation and resource
    // version. The answer is the stored envelope, not a copy taken before removal.
    item.pending_deletion = true;
    item.envelope["status"]["state"] = "Deleting";
    state.Touch(item.envelope);
    return JsonResponse(status, item.envelope);
  }
  // With no content reported, or no callback set, the bucket goes the plain way.
  return RemoveItem(state, coll, it, status);
}

// A service account carries a key pair of its own, read through bucketServiceAccountSecrets.
void AddKeyPair(Item& item, json&) {
  // The keys live in Item fields outside the envelope, so a GET of the account never shows them.
  // The answer is left untouched, so the creation answer carries no keys either.
  item.access_key = "TVAK" + RandomUpperHex(8);
  item.secret_key = Base64(RandomBytes(30));
}

// Only the delete differs; create, status and update stay plain.
constexpr Hooks kBuckets{.remove = RemoveBucket};
constexpr Hooks kServiceAccounts{.created = AddKeyPair};

// --- velmo --------------------------------------------------------------------------------

json InstanceStatus(ApiState&, const json& spec, const json& old) {
  json status = old.is_object() ? old : json::object();
  // The reverse default of VirtualMachineStatus: only a boolean true gives "Stopped". An absent or
  // null "stopped", as the tests send, gives "Running".
  status["state"] = spec.value("stopped", json(false)) == true ? "Stopped" : "Running";
  return status;
}

// POST <instance>/start and /stop, without a body.
std::optional<HttpResponse> StartOrStop(ApiState& state, const KindDef& def, Collection& coll,
                                        const std::vector<std::string>& rest,
                                        const HttpRequest& req) {
  // rest holds the segments below the collection, [id, action]. Any other shape returns nullopt,
  // so the caller handles the path as usual. The shape is checked before the method, so a GET on
  // .../start answers 405.
  if (rest.size() != 2 || (rest[1] != "start" && rest[1] != "stop")) return std::nullopt;
  if (req.method != "POST") return MethodNotAllowed(req);
  if (!req.body.empty()) return BadRequest("start and stop take no body");
  auto it = coll.find(rest[0]);
  // The message names the kind and the id, for example "Instance nope".
  if (it == coll.end()) return NotFound(std::string(def.kind) + " " + rest[0]);
  json& env = it->second.envelope;
  // Writes the action into the spec as a boolean, so the status hook on the next line derives the
  // new state from it.
  env["spec"]["stopped"] = rest[1] == "stop";
  // Recomputes the status through the kind's own hook, which for instances is InstanceStatus,
  // passing the old status so its other members are kept.
  env["status"] = def.hooks->status(state, env["spec"], env["status"]);
  state.Touch(env);
  // For instances write_status is 202, the same code as their updates and deletes.
  return JsonResponse(def.hooks->write_status, env);
}

json KeptStatus(ApiState&, const json&, const json& old) {
  // Never changes the status. The "Active" state that ShowTokenOnce stores therefore survives, and
  // a create starts from {}.
  return old.is_object() ? old : json::object();
}

// expiryTimestamp is optional. When present, it must be a string in RFC 3339 form, so "tomorrow"
// is refused with 400. A spec without the member, or a non-object spec, passes.
std::optional<HttpResponse> CheckExpiry(const json& spec) {
  if (spec.contains("expiryTimestamp")) {
    const json& t = spec["expiryTimestamp"];
    if (!t.is_string() || !IsRfc3339(t.get<std::string>())) {
      return BadRequest("spec.expiryTimestamp must be an RFC 3339 time");
    }
  }
  return std::nullopt;
}

// The token is shown in this answer only; the store keeps no copy of it.
void ShowTokenOnce(Item& item, json& answer) {
  // The token goes into the answer only, never into item.envelope. A later GET or list shows the
  // key as "Active" with no token.
  answer["status"]["token"] = "tvk_" + RandomToken(32);
  // The state is written to both objects so that the stored envelope and the creation answer
  // agree.
  item.envelope["status"]["state"] = "Active";
  answer["status"]["state"] = "Active";
}

// Ignores the given status and answers 204 with an empty body.
HttpResponse RemoveQuietly(ApiState&, Collection& coll, Collection::iterator it, int) {
  coll.erase(it);
  HttpResponse res;
  res.status = 204;
  return res;
}

// Creates, updates, deletes and the start and stop actions all answer 202.
constexpr Hooks kInstances{
    .status = InstanceStatus, .create_status = 202, .write_status = 202, .action = StartOrStop};
// A create answers 200 rather than 201. Because the kind is immutable, keys are never updated, and
// a delete answers 204.
constexpr Hooks kApiKeys{.status = KeptStatus,
                         .check = CheckExpiry,
                         .created = ShowTokenOnce,
                         .create_status = 200,
                         .immutable = true,
                         .remove = RemoveQuietly};
// Pointers to members of World: the items come from the world, and only GET is allowed. A POST
// answers 405.
constexpr Hooks kModels{.catalog = &World::models};
constexpr Hooks kSharedModels{.catalog = &World::shared_models};
constexpr Hooks kSizes{.catalog = &World::sizes};

// --- iam ----------------------------------------------------------------------------------

// IAM records keep a status of conditions only.
json ConditionsStatus(ApiState&, const json&, const json& old) {
  // A non-empty old status is kept whole. Anything else becomes {"conditions": []}, with no
  // "state" member, unlike ReadyStatus.
  if (old.is_object() && !old.empty()) return old;
  return {{"conditions", json::array()}};
}

constexpr Hooks kIamRecords{.status = ConditionsStatus};

// All defaults: Ready status, 201 on create, 200 on update and delete.
constexpr Hooks kPlain{};

// Every collection of the API. Paths are
// /{group}/{version}/projects/{p}[/regions/{r}]/{collection}.
constexpr KindDef kKinds[] = {
    {"compute", "v1beta1", "disks", "Disk", Scope::kRegional, &kPlain, true, "diskSize"},
    {"compute", "v1beta1", "hotswapDiskAttachments", "HotswapDiskAttachment", Scope::kRegional,
     &kPlain, true, ""},
    {"compute", "v1beta1", "placementGroups", "PlacementGroup", Scope::kRegional, &kPlain, true,
     ""},
    {"compute", "v1beta1", "virtualMachines", "VirtualMachine", Scope::kRegional, &kVirtualMachines,
     true,
     "running disks osSettings.ssh.authorizedKeys "
     "networking.securityGroupSettings.securityGroupMemberRefs"},
    {"compute", "v1alpha2", "disks", "Disk", Scope::kRegional, &kPlain, true,
     "diskImage diskSize diskStorageClass placement"},
    {"compute", "v1alpha2", "hotswapDiskAttachments", "HotswapDiskAttachment", Scope::kRegional,
     &kPlain, true, "diskRef vmRef"},
    {"compute", "v1alpha2", "placementGroups", "PlacementGroup", Scope::kRegional, &kPlain, true,
     "placement strategy"},
    {"compute", "v1alpha2", "virtualMachines", "VirtualMachine", Scope::kRegional,
     &kVirtualMachines, true,
     "diskRefs placement placementGroup running vmVirtualResourcesRef networking osSettings"},
    {"networking", "v1beta1", "publicIPs", "PublicIP", Scope::kRegional, &kPublicIPs, true, ""},
    {"networking", "v1beta1", "securityGroups", "SecurityGroup", Scope::kRegional, &kPlain, true,
     "rules"},
    {"networking", "v1beta1", "subnets", "Subnet", Scope::kRegional, &kSubnets, true, ""},
    {"networking", "v1beta1", "virtualPrivateClouds", "VirtualPrivateCloud", Scope::kRegional,
     &kNetworks, true, ""},
    {"networking", "v1alpha2", "publicIPs", "PublicIP", Scope::kRegional, &kPublicIPs, true, ""},
    {"networking", "v1alpha2", "securityGroups", "SecurityGroup", Scope::kRegional, &kPlain, true,
     "rules"},
    {"networking", "v1alpha2", "subnets", "Subnet", Scope::kRegional, &kSubnets, true, ""},
    {"networking", "v1alpha2", "virtualPrivateClouds", "VirtualPrivateCloud", Scope::kRegional,
     &kNetworks, true, ""},
    {"loadbalancer", "v1alpha1", "backendPools", "BackendPool", Scope::kRegional, &kPlain, true,
     "backendRefs"},
    {"loadbalancer", "v1alpha1", "backendServices", "BackendService", Scope::kRegional, &kPlain,
     true, "proxyProtocol backendPoolRef"},
    {"loadbalancer", "v1alpha1", "l4Routes", "L4Route", Scope::kRegional, &kPlain, true, ""},
    {"loadbalancer", "v1alpha1", "loadBalancers", "LoadBalancer", Scope::kRegional, &kPlain, true,
     "listeners"},
    {"storage", "v1", "buckets", "Bucket", Scope::kRegional, &kBuckets, true,
     "defaultObjectLocking.durationDays defaultObjectLocking.mode objectRetentionMode"},
    {"storage", "v1", "bucketServiceAccounts", "BucketServiceAccount", Scope::kRegional,
     &kServiceAccounts, true, "buckets"},
    {"storage", "v1", "fileStores", "FileStore", Scope::kRegional, &kPlain, true, "nfs"},
    {"velmo", "v1beta2", "instances", "Instance", Scope::kRegional, &kInstances, false, ""},
    {"velmo", "v1beta2", "apiKeys", "APIKey", Scope::kProject, &kApiKeys, false, "expiryTimestamp"},
    {"velmo", "v1beta2", "models", "Model", Scope::kProject, &kModels, false, ""},
    {"velmo", "v1beta2", "sharedModels", "SharedModel", Scope::kProject, &kSharedModels, false, ""},
    {"velmo", "v1beta2", "sizes", "Size", Scope::kProject, &kSizes, false, ""},
    {"iam", "v1beta1", "permissionSets", "PermissionSet", Scope::kProject, &kIamRecords, true,
     "admin subject"},
};

// Holds the same eight group and version pairs that the table uses.
constexpr std::string_view kKnownVersions[][2] = {
    {"compute", "v1beta1"},       {"compute", "v1alpha2"},
    {"networking", "v1beta1"},    {"networking", "v1alpha2"},
    {"loadbalancer", "v1alpha1"}, {"storage", "v1"},
    {"velmo", "v1beta2"},         {"iam", "v1beta1"}};

}  // namespace

// A linear scan that returns the first match. The pointer refers to the static table, so it stays
// valid for the whole program.
const KindDef* FindKind(std::string_view group, std::string_view version,
                        std::string_view collection, Scope scope) {
  for (const auto& k : kKinds) {
    if (k.group == group && k.version == version && k.collection == collection &&
        k.scope == scope) {
      return &k;
    }
  }
  return nullptr;
}

bool KnownVersion(std::string_view group, std::string_view version) {
  for (const auto& gv : kKnownVersions) {
    if (gv[0] == group && gv[1] == version) return true;
  }
  return false;
}

const KindDef& ProjectKind() {
  // Global scope, with the IAM hooks so a project's status holds conditions only. It is not in
  // kKinds, so FindKind never returns it.
  static constexpr KindDef kProjects{"iam",          "v1beta1",    "projects", "Project",
                                     Scope::kGlobal, &kIamRecords, false,      ""};
  return kProjects;
}

}  // namespace talvo::emulator
