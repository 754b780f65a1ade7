/*
 * Assembles the machine command from its subcommands' builders and adds no behaviour of its own.
 * The kind's row is looked up once and handed to the builders that take it, while the zone command
 * gets the kind by name and the settings command needs only the globals.
 */
#include "cli/internal/infra/machine.h"

#include <memory>

#include "api/v1/kinds.h"
#include "cli/internal/infra/machinelifecycle.h"
#include "cli/internal/infra/machinesettings.h"
#include "cli/internal/infra/machineviews.h"
#include "cli/internal/infra/zones.h"

namespace vost::cli {

using command::Command;

CommandPtr machineCmd(globals& g) {
  // The subcommands run long after this function has returned, so a builder that needs the row
  // later has to copy it into its closure: the row itself is a local here.
  auto cmd = std::make_unique<Command>("machine", "Manage bare metal machines (location admins)");
  // Every subcommand makes its machine's path from this one row.
  const api::KindInfo kind = api::LookupKind("Machine").info;
  cmd->addCommand(machineListCmd(g, kind));
  cmd->addCommand(setZoneCmd(g, "Machine"));
  cmd->addCommand(machineGetCmd(g, kind));
  cmd->addCommand(machineInstallCmd(g, kind));
  cmd->addCommand(machinePowerCmd(g, kind));
  cmd->addCommand(machineDeployCmd(g, kind));
  cmd->addCommand(machineEnrollCmd(g, kind));
  cmd->addCommand(machineInventoryCmd(g, kind));
  cmd->addCommand(machineRepairedCmd(g, kind));
  cmd->addCommand(machineAcceptIdentityCmd(g, kind));
  cmd->addCommand(machineTestCmd(g, kind));
  cmd->addCommand(machineCleanCmd(g, kind));
  cmd->addCommand(machineCancelCmd(g, kind));
  cmd->addCommand(machineSettingsCmd(g));
  return cmd;
}

}  // namespace vost::cli
