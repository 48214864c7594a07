// The velmo endpoint set, version v1beta2: dedicated instances (regional; create, update,
// delete, start and stop answered with 202; updates carry no labels), API keys of a project
// (create answered with 200, delete with 204), and the read-only models, shared models and
// sizes of a project. No list takes a label selector.
#pragma once

#include "private/pkg/sdk/api/kind.h"
#include "private/pkg/sdk/api/velmo/v1beta2/records.h"

namespace talvo::sdk::api::velmo::v1beta2 {

inline constexpr Version kVersion{"/velmo/v1beta2", "velmo/v1beta2"};

// A kind of a project whose list takes no label selector.
constexpr KindInfo ProjectCatalogue(std::string_view kind, std::string_view segment) {
  return kVersion.Project(kind, segment).With(&KindInfo::listSelector, false);
}

using ProjectKind = Kind<NoSpec, GlobalProjectResourceResponse, GlobalProjectResourceListResponse>;

inline constexpr Column kAPIKeyColumns[] = {kIDColumn,      {"EXPIRES", "spec.expiryTimestamp"},
                                            kStateColumn,   kCreatedColumn,
                                            kProjectColumn, kLabelsColumn};
inline constexpr Kind<APIKeySpec, GlobalProjectResourceResponse, GlobalProjectResourceListResponse>
    kAPIKeys{ProjectCatalogue("APIKey", "apiKeys")
                 .With(&KindInfo::createStatus, 200)
                 .With(&KindInfo::deleteStatus, 204)
                 .With(&KindInfo::columns, kAPIKeyColumns)};
inline constexpr Column kInstanceColumns[] = {
    kIDColumn,      {"MODEL", "spec.model"}, {"SIZE", "spec.size"}, kStateColumn,
    kCreatedColumn, kRegionColumn,           kLabelsColumn};
// start and stop are actions: POST <instance>/start, <instance>/stop.
inline constexpr Kind<InstanceSpec> kInstances{kVersion.Regional("Instance", "instances")
                                                   .With(&KindInfo::createStatus, 202)
                                                   .With(&KindInfo::updateStatus, 202)
                                                   .With(&KindInfo::deleteStatus, 202)
                                                   .With(&KindInfo::actionStatus, 202)
                                                   .With(&KindInfo::listSelector, false)
                                                   .With(&KindInfo::updateLabels, false)
                                                   .With(&KindInfo::columns, kInstanceColumns)};

// Models and shared models.
inline constexpr Column kModelColumns[] = {
    kIDColumn, {"NAME", "spec.displayName"}, {"TASK", "spec.task"}, kCreatedColumn, kProjectColumn};
inline constexpr ProjectKind kModels{
    ProjectCatalogue("Model", "models").With(&KindInfo::columns, kModelColumns)};
inline constexpr ProjectKind kSharedModels{
    ProjectCatalogue("SharedModel", "sharedModels").With(&KindInfo::columns, kModelColumns)};

inline constexpr Column kSizeColumns[] = {kIDColumn,
                                          {"GPUS", "spec.gpus"},
                                          {"CPUS", "spec.cpus"},
                                          {"MEMORY", "spec.memory"},
                                          kProjectColumn};
inline constexpr ProjectKind kSizes{
    ProjectCatalogue("Size", "sizes").With(&KindInfo::columns, kSizeColumns)};

// The endpoint set the SDK client hands out (Velmo).
using Service = EndpointSet;

}  // namespace talvo::sdk::api::velmo::v1beta2
