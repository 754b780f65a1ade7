// `location site`: which building the location is in and roughly where.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

CommandPtr locationSiteCmd(globals& g);

}  // namespace vost::cli
