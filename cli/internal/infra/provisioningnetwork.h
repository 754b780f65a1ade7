// `provisioningnetwork convert`: a ProvisioningNetwork's network boot service
// moved onto an external network's netboot settings.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

// The `provisioningnetwork` group (alias `pn`) with `convert`.
CommandPtr provisioningNetworkCmd(globals& g);

}  // namespace vost::cli
