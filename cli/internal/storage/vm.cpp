// vm rebuild and vm restore: one keyed action request each on a VM's root
// disk; the location carries it out, the command does not wait.
#include "cli/internal/storage/vm.h"

#include <memory>

#include "api/v1/compute.h"
#include "api/v1/kinds.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// POSTs body to the VM's action, keyed; the reply is not read.
void vmAction(globals& g, const std::string& name, std::string_view action, const sdk::Body& body) {
  // Static, so the kind is looked up once, on first use, and then shared by both actions.
  static const api::KindInfo vm = api::LookupKind("VirtualMachine").info;
  Resolved r = g.resolve();
  // For db and rebuild the path ends in /virtualmachines/db:rebuild. The action is added after
  // resourcePath has escaped the name, so its colon stays a separator and is not taken for part of
  // the name.
  std::string path = resourcePath(vm, r.account, r.project, name) + ":" + std::string(action);
  // A refused request throws, so the callers print their line only after the location has accepted
  // the action.
  r.client->Keyed().DoContext(bg(), "POST", path, body);
}

constexpr const char* kRebuildHelp =
    "Make a VM's root disk again from its image, or from a new image, which then becomes its image: what the\n"
    "root disk held is gone, its volumes stay attached with their data, and a running VM starts again on the\n"
    "new disk. A VM's image changes only this way.";

// These conditions are told to the user but not tested by restoreCmd: it sends the request for a
// running VM just the same, and the location answers.
constexpr const char* kRestoreHelp =
    "Give a stopped VM's root disk the content of a backup of a root disk; what it holds is replaced.\n"
    "\n"
    "A VM's own backup restores in place, onto the image its root disk is on. A backup that names its base\n"
    "also restores onto another node (--node, for location administrators; the VM moves there), or into\n"
    "another VM of the project that has no root disk yet (a new VM made stopped, spec.running false). The\n"
    "VM's volumes are not touched: restore each from its own backups with vost volume restore.";

CommandPtr rebuildCmd(globals& g) {
  // The flags write straight into the request body. The lambda shares ownership of it, because run
  // reads it long after this builder has returned. Flags left empty are not sent, so a plain
  // rebuild has the body {}.
  auto f = std::make_shared<api::VMRebuild>();
  auto cmd = std::make_unique<Command>(
      "rebuild NAME [--image IMAGE]", "Make a VM's root disk again from its image (or a new one), keeping its volumes");
  cmd->longHelp = kRebuildHelp;
  cmd->example = "  vost vm rebuild db --image registry.example.com/images/debian:12";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(&f->image, "image", "", "", "the image to rebuild from (default: its image)");
  cmd->flags().stringVar(&f->diskImage, "disk-image", "", "",
                         "an imported image of the project to rebuild from instead (vost image upload)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    // Both flags go as given: which one wins is the location's to judge.
    vmAction(g, args[0], "rebuild", *f);
    c.outOrStdout() << go::sprintf("virtualmachine/%s rebuilds\n", args[0]);
  };
  return cmd;
}

// Built like rebuildCmd, with the request body as the target of the flags; only --backup is
// compulsory, and --node is sent just when it is given.
CommandPtr restoreCmd(globals& g) {
  auto f = std::make_shared<api::VMRestoreRequest>();
  auto cmd = std::make_unique<Command>("restore NAME --backup BACKUP",
                                       "Restore a stopped VM's root disk from a backup of a root disk");
  cmd->longHelp = kRestoreHelp;
  cmd->example =
      "  vost vm restore db --backup db-root-20261109-020000\n"
      "  # a new VM from another VM's backup: first make it stopped (spec.running: false)\n"
      "  vost apply -f db2.yaml\n"
      "  vost vm restore db2 --backup db-root-20261109-020000";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(&f->backup, "backup", "", "", "the backup of a root disk (vost backup list --vm NAME)");
  cmd->flags().stringVar(&f->node, "node", "", "", "restore it on this node (location administrators)");
  // The parser enforces this before run is called, so a command line without --backup reads no
  // configuration and sends nothing.
  cmd->markFlagRequired("backup");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    vmAction(g, args[0], "restore", *f);
    c.outOrStdout() << go::sprintf("virtualmachine/%s's root disk is being restored from %s\n", args[0], f->backup);
  };
  return cmd;
}

}  // namespace

// Both subcommands keep g by reference for their run functions, so g has to outlive the command
// returned here.
CommandPtr vmCmd(globals& g) {
  auto cmd = std::make_unique<Command>("vm", "VM actions");
  cmd->addCommand(rebuildCmd(g));
  cmd->addCommand(restoreCmd(g));
  return cmd;
}

}  // namespace vost::cli
