#include "cli/internal/infra/node.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addInfraServices(Services& s) {
  s.nodeCmd = nodeCmd;
}

}  // namespace vost::cli
