// The "networking securitygroup" (sg) family: list, get, create, addrule, removerule, delete,
// label. addrule and removerule fetch the group, change its rule list and send the whole list
// back; the rules they do not touch go back unchanged and in their order.
#include "commands/networking/networking.h"
#include "internal/cliutil/resourceref/resourceref.h"
#include "platform/text/quote.h"
#include "private/pkg/sdk/api/networking/v1beta1/service.h"

namespace talvo::commands::networking::securitygroup {

namespace f = internal::cliutil::family;
namespace resourceref = internal::cliutil::resourceref;
namespace v1 = sdk::api::networking::v1beta1;

namespace {

// Parsed flags for addrule. port and endPort default to 0. addRule sends them only when
// run.Changed reports that the user gave them.
struct RuleFlags {
  std::string name;
  std::string direction;
  int64_t port = 0;
  int64_t endPort = 0;
  std::string protocol;
  std::string remoteIPOrCIDR;
  std::string securityGroup;
  std::string subnet;
};

// Binds the addrule flags. name and direction are required, and direction and protocol offer fixed
// completion words. The tests show that these flag rules refuse a run before any request is sent.
void bindAddRule(f::Flags<RuleFlags>& b, f::Verb) {
  b.String(&RuleFlags::name, "name", "", "The name of the rule. Must be unique per security group.")
      .Required();
  b.String(&RuleFlags::direction, "direction", "",
           "Direction of traffic the rule applies to (Ingress, Egress)")
      .Required()
      .Complete({"Ingress", "Egress"});
  b.Int64(&RuleFlags::port, "port", 0,
          "Port the rule applies to (empty or '0' indicates all ports)");
  b.Int64(&RuleFlags::endPort, "end-port", 0,
          "If specified, means that the rule applies to all ports from 'port' to 'end-port'");
  b.String(&RuleFlags::protocol, "protocol", "",
           "Protocol the rule applies to (All, TCP, UDP, ICMP)")
      .Complete({"All", "TCP", "UDP", "ICMP"});
  b.String(&RuleFlags::remoteIPOrCIDR, "remote-ip-or-cidr", "",
           "IP address or block that traffic is allowed to/from. Should not be specified with "
           "'security-group' or 'subnet'.");
  b.String(&RuleFlags::securityGroup, "security-group", "",
           "Name of the security group that traffic is allowed to/from. Should not be specified "
           "with 'remote-ip-or-cidr' or 'subnet'.");
  b.String(&RuleFlags::subnet, "subnet", "",
           "Name of the subnet that traffic is allowed to/from. Should not be specified with "
           "'remote-ip-or-cidr' or 'security-group'.");
  // These two rules together require exactly one remote. Tests show an error when none is given
  // and an error naming both flags when two are given; a missing required flag is reported before
  // either.
  b.OneRequired({"remote-ip-or-cidr", "security-group", "subnet"});
  b.MutuallyExclusive({"remote-ip-or-cidr", "security-group", "subnet"});
}

// The current rules followed by the new one; a name already taken (exactly, byte for byte)
// refuses the change.
Result<v1::SecurityGroupSpec> addRule(const RuleFlags& flags, const f::Run& run,
                                      v1::SecurityGroupSpec spec) {
  // A group whose spec has no rule list is treated as having none, so its first rule starts a new
  // list.
  std::vector<v1::SecurityGroupRule> rules =
      spec.Rules.value_or(std::vector<v1::SecurityGroupRule>{});
  // The check is case-sensitive, so "SSH" is accepted next to "ssh".
  for (const auto& rule : rules) {
    if (rule.Name == flags.name) {
      return Fail("security group " + text::Quote(run.id) + " already has rule named " +
                  text::Quote(flags.name));
    }
  }
  v1::SecurityGroupRule rule;
  rule.Name = flags.name;
  rule.Direction = flags.direction;
  rule.Protocol = flags.protocol;
  // Kept as given, in 32 bits: the platform judges the range and the order of the two ports.
  if (run.Changed(&RuleFlags::port)) rule.Port = static_cast<uint32_t>(flags.port);
  if (run.Changed(&RuleFlags::endPort)) rule.EndPort = static_cast<uint32_t>(flags.endPort);
  const auto& at = run.location;
  // Takes the first non-empty remote. An empty --remote-ip-or-cidr still satisfies the flag rules
  // but sets no remote, which gives "remote":{}.
  if (!flags.remoteIPOrCIDR.empty()) {
    rule.Remote.Address = v1::Address{flags.remoteIPOrCIDR};
  } else if (!flags.securityGroup.empty()) {
    // Builds the reference from the name, service, project, region and collection. For project p
    // and region r the tests show "/networking/projects/p/regions/r/securityGroups/web".
    rule.Remote.SecurityGroupRef =
        resourceref::Of(flags.securityGroup, "networking", at.project, at.region, "securityGroups");
  } else if (!flags.subnet.empty()) {
    rule.Remote.SubnetRef =
        resourceref::Of(flags.subnet, "networking", at.project, at.region, "subnets");
  }
  // Appended last, so the existing rules go back in their order.
  rules.push_back(std::move(rule));
  spec.Rules = std::move(rules);
  return spec;
}

struct RemoveFlags {
  std::string name;
};

void bindRemoveRule(f::Flags<RemoveFlags>& b, f::Verb) {
  b.String(&RemoveFlags::name, "name", "", "The name of the rule to remove").Required();
}

// The current rules without the first one of the name. The list is sent even when it is left
// empty ("rules":[]), so that the last rule is removed on a platform that merges updates.
Result<v1::SecurityGroupSpec> removeRule(const RemoveFlags& flags, const f::Run& run,
                                         v1::SecurityGroupSpec spec) {
  // A missing list and an empty list give the same error, and nothing is sent.
  if (!spec.Rules || spec.Rules->empty()) {
    return Fail("security group " + text::Quote(run.id) + " is empty");
  }
  auto& rules = *spec.Rules;
  // Finds only the first rule with that name, with a case-sensitive match, so "Ssh" does not match
  // "ssh".
  auto it = std::find_if(rules.begin(), rules.end(),
                         [&](const v1::SecurityGroupRule& r) { return r.Name == flags.name; });
  if (it == rules.end()) {
    return Fail("rule " + text::Quote(flags.name) + " not found in security group " +
                text::Quote(run.id));
  }
  // erase keeps the order of the remaining rules, including later rules with the same name.
  rules.erase(it);
  return spec;
}

}  // namespace

// Built once, on the first call, and returned by reference. Each UpdateFetched verb pairs a flag
// binder with a spec editor. The tests show it sends a GET, then a PATCH carrying the edited spec,
// and prints "updated".
const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kSecurityGroups,
      {.Word = "securitygroup",
       .Aliases = {"sg"},
       .Short = "Security group management commands",
       .Long = "Security group management commands"},
      f::List({.Short = "List Security groups"}),
      f::Get({.Use = "get <securityGroup_id>", .Short = "Get a Security group"}),
      f::Create({.Use = "create <securityGroup_id>", .Short = "Create a security group"}),
      f::UpdateFetched<RuleFlags>({.Use = "addrule <securitygroup_id>",
                                   .Short = "Add a new rule to a securitygroup",
                                   .Long = "Add a new rule to a securitygroup",
                                   .Aliases = std::vector<std::string>{},
                                   .Confirm = false},
                                  bindAddRule, addRule),
      f::UpdateFetched<RemoveFlags>({.Use = "removerule <securitygroup_id>",
                                     .Short = "Remove a rule from a securitygroup",
                                     .Long = "Remove a rule from a securitygroup",
                                     .Aliases = std::vector<std::string>{},
                                     .Confirm = false},
                                    bindRemoveRule, removeRule),
      f::Delete({.Use = "delete <securityGroup_id>", .Short = "Delete a Security group"}),
      f::Label());
  return family;
}

}  // namespace talvo::commands::networking::securitygroup
