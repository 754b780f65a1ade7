// `machine settings`: the location's hardware-health thresholds and who may
// rent bare-metal machines without a fabric.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

// `machine settings`.
CommandPtr machineSettingsCmd(globals& g);

}  // namespace vost::cli
