// `location key`: the location key, which seals the location's secrets, shown
// and rotated, with the new key's recovery copy shown exactly once.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

CommandPtr locationKeyCmd(globals& g);

}  // namespace vost::cli
