// `location console-code`: the code that opens the recovery menu on the
// nodes' local and serial consoles, which nodes hold it, and its rotation.
//
//   showConsoleCodeStatus(cmd.outOrStdout(), status);   // also the status command's block
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/v1/consolecode.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::cli {

// The code status block: the no-code line alone for generation 0, else the
// generation, the nodes with it, the last use, a rotation hint and the stale
// nodes' table. Throws when out refuses the text.
void showConsoleCodeStatus(std::ostream& out, const api::ConsoleCodeStatus& status);

CommandPtr consoleCodeCmd(globals& g);

}  // namespace vost::cli
