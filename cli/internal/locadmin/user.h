// `vost user`: the local users of a location.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

// "user" with create, list and delete.
CommandPtr userCmd(globals& g);

}  // namespace vost::cli
