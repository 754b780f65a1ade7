#include "cli/internal/core/services.h"

#include "cli/internal/apps/app.h"
#include "cli/internal/apps/console.h"
#include "cli/internal/apps/image.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addAppsServices(Services& s) {
  s.appCmd = appCmd;
  s.kitCmd = kitCmd;
  s.consoleCmd = consoleCmd;
  s.imageCmd = imageCmd;
  s.registryCmd = registryCmd;
  s.printImages = printImages;
  s.locationImagesCmd = locationImagesCmd;
}

}  // namespace vost::cli
