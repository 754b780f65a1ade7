// `location observability`: the hub holds its definition; the monitoring
// group runs it (Services::locationObservabilityRun).
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

// None when this build has no run for it.
CommandPtr locationObservabilityCmd(globals& g);

}  // namespace vost::cli
