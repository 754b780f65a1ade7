#include "cli/internal/locadmin/location.h"
#include "cli/internal/locadmin/operation.h"
#include "cli/internal/locadmin/registrycheck.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addLocadminServices(Services& s) {
  s.locationCmd = locationCmd;
  s.showRegistryCheck = showRegistryCheck;
  s.operationCmd = operationCmd;
  s.printOperations = printOperations;
}

}  // namespace vost::cli
