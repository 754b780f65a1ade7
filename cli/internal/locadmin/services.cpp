#include "cli/internal/locadmin/location.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addLocadminServices(Services& s) {
  s.locationCmd = locationCmd;
}

}  // namespace vost::cli
