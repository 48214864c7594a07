// The decoders and printed forms of the IAM responses, made once here from their member tables.
#include "private/pkg/sdk/api/iam/v1beta1/records.h"

#include "platform/json/record.h"

TALVO_JSON_RECORD(talvo::sdk::api::iam::v1beta1::OrganizationResponse);
TALVO_JSON_RECORD(talvo::sdk::api::iam::v1beta1::OrganizationListResponse);
TALVO_JSON_RECORD(talvo::sdk::api::iam::v1beta1::ProjectResponse);
TALVO_JSON_RECORD(talvo::sdk::api::iam::v1beta1::ProjectListResponse);
TALVO_JSON_RECORD(talvo::sdk::api::iam::v1beta1::PermissionSetResponse);
TALVO_JSON_RECORD(talvo::sdk::api::iam::v1beta1::PermissionSetListResponse);
TALVO_JSON_RECORD(talvo::sdk::api::iam::v1beta1::OrganizationRoleBindingResponse);
TALVO_JSON_RECORD(talvo::sdk::api::iam::v1beta1::RoleBindingListResponse);
TALVO_JSON_RECORD(talvo::sdk::api::iam::v1beta1::RoleBindingResponse);
