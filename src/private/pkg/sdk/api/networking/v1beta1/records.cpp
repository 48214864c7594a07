// The decoders of the networking v1beta1 records that commands read back from fetched resources.
#include "private/pkg/sdk/api/networking/v1beta1/records.h"

#include "platform/json/record.h"

TALVO_JSON_RECORD(talvo::sdk::api::networking::v1beta1::SecurityGroupSpec);
