// The backup command group: the backups the location made of a project's
// volumes and VMs' root disks, listed by disk or policy, and deleted.
#include "cli/internal/storage/backup.h"

#include <memory>

#include "api/v1/kinds.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

using command::Command;

const api::KindInfo& backupKind() {
  static const api::KindInfo kind = api::LookupKind("Backup").info;
  return kind;
}

// One label of the location's backups, as a selector term: the product's
// domain, "/", the label's name, "=" and the value.
std::string label(std::string_view name, std::string_view value) {
  return std::string(build::kAPIDomain) + "/" + std::string(name) + "=" + std::string(value);
}

CommandPtr listCmd(globals& g) {
  struct Flags {
    std::string volume, vm, policy;
  };
  auto f = std::make_shared<Flags>();
  auto cmd =
      std::make_unique<Command>("list [--volume V | --vm VM | --policy P]", "List the project's backups, oldest first");
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->volume, "volume", "", "", "a volume's backups");
  fl.stringVar(&f->vm, "vm", "", "", "a VM's root disk's backups");
  fl.stringVar(&f->policy, "policy", "", "", "a policy's backups");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    std::vector<std::string> labels;
    // A volume and a VM may share a name: the disk's kind tells their backups apart.
    if (!f->volume.empty()) {
      labels = {label("disk", f->volume), label("disk-kind", "volume")};
    } else if (!f->vm.empty()) {
      labels = {label("disk", f->vm), label("disk-kind", "virtualmachine")};
    }
    if (!f->policy.empty()) labels.push_back(label("backup-policy", f->policy));
    Resolved r = g.resolve();
    std::string path = backupsPath(r.account, r.project, "");
    if (!labels.empty()) path = sdk::WithQuery(path, "labelSelector", join(labels, ","));
    // The location sends them oldest first; they print in its order.
    printList(c.outOrStdout(), *r.client, path, "", backupKind());
  };
  return cmd;
}

CommandPtr deleteCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "delete NAME", "Delete a backup: it expires now, and the next sweep frees what no other backup needs");
  cmd->example = "  vost backup delete data-20261109-0200-1a2b";
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    r.client->Keyed().DoContext(bg(), "DELETE", backupsPath(r.account, r.project, args[0]));
    c.outOrStdout() << go::sprintf("backup/%s expired: its data goes with the next sweep\n", args[0]);
  };
  return cmd;
}

}  // namespace

std::string backupsPath(std::string_view account, std::string_view project, std::string_view name) {
  return resourcePath(backupKind(), account, project, name);
}

CommandPtr volumeBackupListCmd(globals& g) {
  auto cmd = std::make_unique<Command>("backup", "List the backups of the project's volumes and VMs");
  cmd->aliases = {"backups"};
  cmd->addCommand(listCmd(g));
  cmd->addCommand(deleteCmd(g));
  return cmd;
}

}  // namespace vost::cli
