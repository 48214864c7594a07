// The decoders of the load balancer specs, which the update verbs read back from fetched
// resources.
#include "private/pkg/sdk/api/loadbalancer/v1alpha1/records.h"

#include "platform/json/record.h"

TALVO_JSON_RECORD(talvo::sdk::api::loadbalancer::v1alpha1::BackendPoolSpec);
TALVO_JSON_RECORD(talvo::sdk::api::loadbalancer::v1alpha1::BackendServiceSpec);
TALVO_JSON_RECORD(talvo::sdk::api::loadbalancer::v1alpha1::L4RouteSpec);
TALVO_JSON_RECORD(talvo::sdk::api::loadbalancer::v1alpha1::LoadBalancerSpec);
