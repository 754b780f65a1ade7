#include "cli/internal/core/services.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addAppsServices([[maybe_unused]] Services& s) {}

}  // namespace vost::cli
