// The "compute virtualmachine" (vm) family: list, get, create, update, delete, label.
#pragma once

#include <memory>
#include <string>

#include "commands/compute/family.h"
#include "platform/cli/command.h"
#include "private/pkg/sdk/api/envelopes.h"

namespace talvo::commands::compute::virtualmachine {

using virtualmachineService = service;
using virtualmachineServiceFactory = serviceFactory;

// The group command with its verbs.
std::unique_ptr<cli::Command> NewCommand(virtualmachineServiceFactory factory,
                                         currentProfileProvider profile);

// The spec of "create", from its flags. References are built from the project and region.
Result<sdk::api::compute::v1beta1::VirtualMachineSpec> createSpec(const cli::Command& cmd,
                                                                  const std::string& project,
                                                                  const std::string& region);

// The spec of "update": the fetched machine's spec with the fields whose flags are on the
// command line replaced (or, for disks and security groups with --append, extended).
Result<sdk::api::compute::v1beta1::VirtualMachineSpec> updateSpec(
    const cli::Command& cmd, const std::string& project, const std::string& region,
    const sdk::api::RegionalResourceResponse& current);

}  // namespace talvo::commands::compute::virtualmachine
