// Two location-wide admin commands around bare-metal machines: `machine
// settings` (the hardware-health thresholds and who may rent machines
// without a fabric) and `provisioningnetwork convert`.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

// `machine settings`.
CommandPtr machineSettingsCmd(globals& g);
// The `provisioningnetwork` group (alias `pn`) with `convert`.
CommandPtr provisioningNetworkCmd(globals& g);

}  // namespace vost::cli
