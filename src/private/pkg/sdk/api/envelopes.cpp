// The decoders and printed forms of the envelopes, made once here from their member tables.
#include "private/pkg/sdk/api/envelopes.h"

#include "platform/json/record.h"

TALVO_JSON_RECORD(talvo::sdk::api::RegionalResourceResponse);
TALVO_JSON_RECORD(talvo::sdk::api::RegionalResourceListResponse);
TALVO_JSON_RECORD(talvo::sdk::api::RegionalResourceResponseWithData);
// Identifier completion lists every kind, secrets included.
TALVO_JSON_RECORD(talvo::sdk::api::ListResponse<talvo::sdk::api::RegionalResourceResponseWithData>);
TALVO_JSON_RECORD(talvo::sdk::api::GlobalProjectResourceResponse);
TALVO_JSON_RECORD(talvo::sdk::api::GlobalProjectResourceListResponse);
TALVO_JSON_RECORD(talvo::sdk::api::ErrorResponse);
