// What the compute families share: the endpoint view they call and the factory and profile
// provider they receive from the compute group.
#pragma once

#include "internal/cliutil/resourcecmd/resourcecmd.h"
#include "private/pkg/sdk/api/compute/v1beta1/service.h"

namespace talvo::commands::compute {

// The compute endpoint set every compute family calls (tests build it over a stub api::Client).
using service = sdk::api::compute::v1beta1::Service;
// Builds the endpoint set for one run (a new authenticated client each time).
using serviceFactory = internal::cliutil::resourcecmd::ServiceFactory<service>;
// The current profile; its project and region are passed to every endpoint call.
using currentProfileProvider = internal::cliutil::resourcecmd::ProfileProvider;

}  // namespace talvo::commands::compute
