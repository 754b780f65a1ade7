// The `location` command: the hub under which location admins run a location
// and a location is registered on the platform.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

// The `location` group with every subcommand this build has, in the hub's
// order; none when this build has none of them.
CommandPtr locationCmd(globals& g);

}  // namespace vost::cli
