/*
 * Stores this group's functions in the fields of the Services object it is given, which is how the
 * core reaches them. Nothing is built or run here: a command such as storage comes into being when
 * its stored builder is called with the globals. The assignments don't depend on each other, but
 * they must be made before a field is used.
 */
#include "cli/internal/infra/controlplane.h"
#include "cli/internal/infra/locationsettings.h"
#include "cli/internal/infra/machine.h"
#include "cli/internal/infra/machinesettings.h"
#include "cli/internal/infra/machineviews.h"
#include "cli/internal/infra/maintenance.h"
#include "cli/internal/infra/node.h"
#include "cli/internal/infra/provisioningnetwork.h"
#include "cli/internal/infra/site.h"
#include "cli/internal/infra/storage.h"
#include "cli/internal/infra/waiting.h"
#include "cli/internal/infra/zones.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addInfraServices(Services& s) {
  s.nodeCmd = nodeCmd;
  s.storageCmd = storageCmd;
  s.machineCmd = machineCmd;
  s.provisioningNetworkCmd = provisioningNetworkCmd;
  s.printBareMetal = printBareMetal;
  s.startWaitingSetup = startWaitingSetup;
  s.nodeZones = nodeZones;
  s.placementColumn = placementColumn;
  s.showZones = showZones;
  s.locationSiteCmd = locationSiteCmd;
  s.locationZonesCmd = locationZonesCmd;
  s.controlPlaneCmd = controlPlaneCmd;
  s.locationVMSettingsCmd = locationVMSettingsCmd;
  s.locationTimeCmd = locationTimeCmd;
  s.locationMaintenanceCmd = locationMaintenanceCmd;
}

}  // namespace vost::cli
