// The location's Ceph cluster, one CephCluster object named "ceph": the
// `storage` group with the cluster's status, enabling it (and accepting
// hardware warnings), object storage and its capacity tier, Ceph's own
// read-only views and destroying the cluster. The drive commands of the group
// are in storagedevices.h.
#pragma once

#include <string>
#include <vector>

#include "api/v1/storagecluster.h"
#include "cli/internal/core/services.h"

namespace vost::cli {

CommandPtr storageCmd(globals& g);
CommandPtr storageStatusCmd(globals& g);
CommandPtr storageEnableCmd(globals& g);
CommandPtr storageObjectStorageCmd(globals& g);
CommandPtr storageCapacityCmd(globals& g);
CommandPtr storageCephCmd(globals& g);
CommandPtr storageDestroyCmd(globals& g);

// The confirmation of hardware warnings before the cluster is enabled on
// them, on the command's error output: the warnings and the notice, then
// accepted with acceptFlag, else the typed word "accept" at a console.
// Throws when they aren't accepted.
void confirmCephWarnings(command::Command& cmd, const std::vector<api::CephRequirementWarning>& warnings,
                         bool acceptFlag);

// The text view of a cluster's status, as the location sent it.
void writeCephStatus(std::ostream& out, const api::CephClusterStatus& status);

}  // namespace vost::cli
