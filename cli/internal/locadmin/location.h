// The `location` command: the hub under which location admins run a location
// and a location is registered on the platform.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

// The `location` group with every subcommand this build has, in the hub's
// order: its own, and those of other groups through their Services slots.
CommandPtr locationCmd(globals& g);

// The hub's own subcommands.
CommandPtr locationWatchHistoryCmd(globals& g);  // "watch-history [MINUTES]"
CommandPtr locationInfoCmd(globals& g);          // "info"
CommandPtr locationLeasesCmd(globals& g);        // "leases"
CommandPtr locationLeaveCmd(globals& g);         // "leave"
CommandPtr locationCreateCmd(globals& g);        // "create NAME" (platform)
CommandPtr locationGrantCmd(globals& g);         // "grant LOCATION ACCOUNT" (platform)
CommandPtr locationListCmd(globals& g);          // "list" (platform)

}  // namespace vost::cli
