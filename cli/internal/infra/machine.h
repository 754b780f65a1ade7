// The `machine` command: what location admins do with the location's
// bare-metal machines.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

// The `machine` group with every subcommand this build has, in its order.
CommandPtr machineCmd(globals& g);

}  // namespace vost::cli
