// The command subsystems this program is built with, handed to the core by main.
#include "cli/internal/core/services.h"

namespace vost::cli {

void addGroupServices(Services& s) {
  addInstallerServices(s);
  addAppsServices(s);
  addStorageServices(s);
  addNetworkServices(s);
  addInfraServices(s);
  addPlatformServices(s);
  addLocadminServices(s);
}

}  // namespace vost::cli
