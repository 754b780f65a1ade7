// Two small location-wide settings, each shown and changed whole:
// `location time` (the NTP servers the control-plane members follow, or that
// the location keeps its own time) and `location vm-settings` (whether VMs
// may ask for nested virtualization).
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

CommandPtr locationTimeCmd(globals& g);
CommandPtr locationVMSettingsCmd(globals& g);

}  // namespace vost::cli
