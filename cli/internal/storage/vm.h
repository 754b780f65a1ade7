// The `vm` command group: actions on a VM's root disk.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

// The `vm` group: rebuild and restore.
CommandPtr vmCmd(globals& g);

}  // namespace vost::cli
