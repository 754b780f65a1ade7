// `location direct-streams`: the settings of sessions that the platform relays
// end to end to this location.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

CommandPtr directStreamsCmd(globals& g);

}  // namespace vost::cli
