// The `context` command and its subcommands.
#pragma once

#include "cli/internal/core/globals.h"
#include "cli/internal/core/services.h"

namespace vost::cli {

CommandPtr contextCmd(globals& g);

}  // namespace vost::cli
