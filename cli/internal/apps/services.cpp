#include "cli/internal/core/services.h"

#include "cli/internal/apps/app.h"
#include "cli/internal/apps/console.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addAppsServices(Services& s) {
  s.appCmd = appCmd;
  s.kitCmd = kitCmd;
  s.consoleCmd = consoleCmd;
}

}  // namespace vost::cli
