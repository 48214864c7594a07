// The decoders of the compute v1beta1 records that commands read back from fetched resources.
#include "private/pkg/sdk/api/compute/v1beta1/records.h"

#include "platform/json/record.h"

TALVO_JSON_RECORD(talvo::sdk::api::compute::v1beta1::VirtualMachineSpec);
