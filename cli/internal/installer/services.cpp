#include "cli/internal/core/services.h"

#include "cli/internal/installer/installer.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addInstallerServices(Services& s) {
  s.installerCmd = installerCmd;
}

}  // namespace vost::cli
