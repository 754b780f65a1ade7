// The hardware of the location's Ceph cluster: the storage role of nodes
// (`node role`), the drives of the storage nodes (`storage devices`) and the
// claims that give drives to OSDs (`storage device`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/internal/core/services.h"

namespace vost::cli {

// `node role` with add and remove.
CommandPtr nodeRoleCmd(globals& g);
// `storage devices`.
CommandPtr storageDevicesCmd(globals& g);
// `storage device` with add, drain, remove, assert-conventional and replace.
CommandPtr storageDeviceCmd(globals& g);

// A byte count in binary units: "1023 B", "1.5 KiB", "1024.0 KiB" (one
// decimal, rounded), up to EiB.
std::string sizeIEC(int64_t bytes);
// The roles joined by ", ", empty for none.
std::string rolesText(const std::vector<std::string>& roles);

}  // namespace vost::cli
