/*
 * Plugs the network commands and printers into the core by storing them in the Services object it
 * is given. Nothing is called here, and members not assigned keep the value the caller gave them.
 */
#include "cli/internal/core/services.h"

#include "cli/internal/network/commands.h"
#include "cli/internal/network/locationnetwork.h"
#include "cli/internal/network/nodenetwork.h"
#include "cli/internal/network/tables.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addNetworkServices(Services& s) {
  s.nicCmd = nicCmd;
  s.loadBalancerCmd = loadBalancerCmd;
  s.fabricCmd = fabricCmd;
  s.acmeAccountCmd = acmeAccountCmd;
  s.printNetworks = printNetworks;
  s.locationNetworkCmd = locationNetworkCmd;
  s.locationAddressRangesCmd = locationAddressRangesCmd;
  s.servingCertCmd = servingCertCmd;
  s.nodeNetworkCmd = nodeNetworkCmd;
  s.nodeAddressCmd = nodeAddressCmd;
  s.printNodeNetworkPlan = printNodeNetworkPlanJSON;
}

}  // namespace vost::cli
