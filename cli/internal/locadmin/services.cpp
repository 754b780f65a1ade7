#include "cli/internal/locadmin/location.h"
#include "cli/internal/locadmin/operation.h"
#include "cli/internal/locadmin/user.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addLocadminServices(Services& s) {
  s.locationCmd = locationCmd;
  s.operationCmd = operationCmd;
  s.printOperations = printOperations;
  s.userCmd = userCmd;
}

}  // namespace vost::cli
