/*
 * Builds the `location` command tree: a parent command with no run of its own, and under it the
 * children in the order of the calls that add them. Each builder gets the same globals; the
 * commands keep them by reference and resolve them when they run, so g must outlive the returned
 * tree. The Services slots are read while the tree is built, so a slot filled later adds nothing
 * to a tree that already exists.
 */
#include "cli/internal/locadmin/location.h"

#include <memory>

#include "cli/internal/locadmin/backup.h"
#include "cli/internal/locadmin/ca.h"
#include "cli/internal/locadmin/checklist.h"
#include "cli/internal/locadmin/consolecode.h"
#include "cli/internal/locadmin/directstreams.h"
#include "cli/internal/locadmin/invite.h"
#include "cli/internal/locadmin/key.h"
#include "cli/internal/locadmin/localcredentials.h"
#include "cli/internal/locadmin/observability.h"
#include "cli/internal/locadmin/registration.h"
#include "cli/internal/locadmin/restore.h"
#include "cli/internal/locadmin/status.h"
#include "cli/internal/locadmin/upgrade.h"
#include "cli/internal/locadmin/version.h"

namespace vost::cli {

using command::Command;

CommandPtr locationCmd(globals& g) {
  const Services& s = services();
  auto cmd = std::make_unique<Command>(
      "location",
      "Locations: info and versions, upgrades, backups, maintenance; on the platform, registration and grants");
  // A slot that no group has filled is an empty Builder and is skipped, so the tree then simply
  // lacks that subcommand.
  auto add = [&](Builder b) {
    if (b) cmd->addCommand(b(g));
  };
  // The subcommands in the hub's order; those of other groups come through
  // their Services slots.
  add(locationVersionCmd);
  add(locationUpgradeCmd);
  add(locationUpgradesCmd);
  add(locationKeyCmd);
  add(s.controlPlaneCmd);
  add(locationWatchHistoryCmd);
  add(locationStatusCmd);
  add(backupCmd);
  add(locationRestoreCmd);
  add(consoleCodeCmd);
  add(s.locationNetworkCmd);
  add(s.locationImagesCmd);
  add(s.locationVMSettingsCmd);
  add(s.locationTimeCmd);
  add(s.locationSiteCmd);
  add(s.locationZonesCmd);
  add(locationChecklistCmd);
  add(s.locationAddressRangesCmd);
  add(s.locationMaintenanceCmd);
  add(s.servingCertCmd);
  add(locationObservabilityCmd);
  add(s.locationUsageCmd);
  add(s.locationCapacityCmd);
  // This builder returns several commands at once, so it can't go through add. Each is moved out
  // of the list because the hub takes ownership.
  for (CommandPtr& c : locationLifecycleCmds(g)) cmd->addCommand(std::move(c));
  add(offlineAccessCmd);
  add(localCredentialsCmd);
  add(directStreamsCmd);
  add(locationCACmd);
  add(locationInviteCmd);
  add(locationInvitesCmd);
  add(locationInfoCmd);
  add(locationLeasesCmd);
  add(locationJoinCmd);
  add(locationLeaveCmd);
  add(locationCreateCmd);
  add(locationGrantCmd);
  add(locationListCmd);
  return cmd;
}

}  // namespace vost::cli
