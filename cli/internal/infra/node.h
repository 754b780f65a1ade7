// The `node` command: the hub of what location admins do with nodes.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

// The `node` group with every subcommand this build has, in the hub's order.
CommandPtr nodeCmd(globals& g);

}  // namespace vost::cli
