// The columns of a kind's tables (--out table, and --out wide with the wide ones too), declared
// once beside the kind as a short table:
//
//   inline constexpr Column kDiskColumns[] = {
//       kIDColumn,    {"ZONE", "spec.placement.zone"}, {"SIZE", "spec.diskSize", Cell::kAmount},
//       kStateColumn, kCreatedColumn, Wide({"IMAGE", "spec.diskImageRef", Cell::kName}),
//       kRegionColumn, kLabelsColumn};
//   inline constexpr Kind<DiskSpec> kDisks{
//       kVersion.Regional("Disk", "disks").With(&KindInfo::columns, kDiskColumns)};
//
// A column's path names members of an item's JSON form, as the printed JSON shows them, dotted
// ("spec.placement.zone"); through a list it takes the member of every element
// ("spec.disks.diskRef"). A member that is absent or null shows as an empty cell.
#pragma once

#include <string_view>

namespace talvo::sdk::api {

// How a column shows what its path finds.
enum class Cell {
  // Strings as they are, numbers and booleans as JSON writes them, a map as key=value pairs;
  // several values (the elements of a list) joined by ",".
  kText,
  // References to other resources by their last segment (".../disks/d1" shows d1).
  kName,
  // How many values there are (the elements of a list).
  kCount,
  // An object of an amount and a unit as one word ({"amount":20,"unit":"GB"} shows 20GB).
  kAmount,
};

struct Column {
  std::string_view header;
  std::string_view path;
  Cell cell = Cell::kText;
  // Shown by --out wide only.
  bool wide = false;
};

// The column, shown by --out wide only.
constexpr Column Wide(Column column) {
  column.wide = true;
  return column;
}

// The columns most kinds share.
inline constexpr Column kIDColumn{"ID", "metadata.id"};
inline constexpr Column kStateColumn{"STATE", "status.state"};
inline constexpr Column kCreatedColumn{"CREATED", "metadata.creationTimestamp"};
inline constexpr Column kRegionColumn = Wide({"REGION", "metadata.region"});
inline constexpr Column kProjectColumn = Wide({"PROJECT", "metadata.project"});
inline constexpr Column kLabelsColumn = Wide({"LABELS", "metadata.userLabels"});

}  // namespace talvo::sdk::api
