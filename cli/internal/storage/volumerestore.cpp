// volume restore and volume relocate: one keyed action request each, which
// the location carries out on its own time; the commands print where the
// work goes and how to follow it.
#include <memory>

#include "api/v1/volume.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/storage/size.h"
#include "cli/internal/storage/volume.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// The volume's status as the action's reply carries it; zero values where
// the reply says nothing readable.
api::VolumeStatus actionReply(sdk::Client& client, const std::string& path, const sdk::Body& body) {
  api::Object reply;
  // The call fills reply with the object as the location answered. Only its status is used, for
  // the line each command prints.
  client.Keyed().DoContext(bg(), "POST", path, body, &reply);
  return decodeLoose<api::VolumeStatus>(reply.status);
}

// The rules on flags are checked in volumeRestoreCmd before a request is sent. That the volume
// must be detached is not checked there; the command just sends the request.
constexpr const char* kRestoreHelp =
    "Restore a backup, an old copy or a snapshot into a volume.\n"
    "\n"
    "Without --into the volume NAME gets the backup's content in place: it must be detached, and what it\n"
    "held is replaced. With --into, a new volume of that name is made on a node with room, and NAME stays\n"
    "as it was. A restore that fails leaves the volume as it was. An old copy (one that a lost node kept;\n"
    "vost volume get lists them) is always restored into a new volume. A snapshot rolls NAME back in place\n"
    "(the volume detached), and its next backup is a full read.";

// volumeRelocateCmd checks none of these conditions itself: it doesn't look at what the volume is
// attached to or whether a VM is stopped.
constexpr const char* kRelocateHelp =
    "Move a volume to another node.\n"
    "\n"
    "A detached volume moves alone. One attached to a VM moves with the VM, its root disk and its other\n"
    "volumes, and the VM must be stopped first (spec.running false). One attached to a container moves with\n"
    "it: the container stops and starts again on the new node with a new writable layer. The volume's content\n"
    "is copied and verified; the old node's copy goes once the instance runs on the new one.";

}  // namespace

CommandPtr volumeRestoreCmd(globals& g) {
  struct Flags {
    std::string backup, oldCopy, snapshot, into, size, node, policy;
  };
  // The flags write through pointers into this struct, and run reads it after this function has
  // returned. The copy of the shared pointer held by run keeps it alive. g is captured by
  // reference, so it must outlive the command.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("restore NAME --backup BACKUP [--into NEW]",
                                       "Restore a backup into a volume: a new one (--into), or this one in place");
  cmd->longHelp = kRestoreHelp;
  cmd->example =
      "  vost volume restore data --backup data-20261109-020000 --into data-restored\n"
      "  vost volume restore data --backup data-20261109-020000        # in place; data must be detached\n"
      "  vost volume restore data --old-copy 7f3a9c --into data-old";
  // run reads args[0] without a check and relies on this.
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->backup, "backup", "", "", "the backup to restore (vost backup list --volume NAME)");
  fl.stringVar(&f->oldCopy, "old-copy", "", "",
               "an old copy of NAME to restore instead: its ID (vost volume get NAME)");
  fl.stringVar(&f->snapshot, "snapshot", "", "",
               "roll NAME back to one of its snapshots instead, in place (vost volume snapshots NAME)");
  fl.stringVar(&f->into, "into", "", "", "restore into a new volume of this name, leaving NAME as it is");
  fl.stringVar(&f->size, "size", "", "", "the new volume's size (default: the backup's)");
  fl.stringVar(&f->node, "node", "", "",
               "the new volume's node (location administrators; default: a ready node with room)");
  fl.stringVar(&f->policy, "policy", "", "", "the new volume's backup policy");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    // Each test adds 0 or 1, so both no source and two or more are refused; --backup with
    // --snapshot gives 2. A flag given an empty value counts as not given.
    int sources = !f->backup.empty() + !f->oldCopy.empty() + !f->snapshot.empty();
    if (sources != 1) throw usageError(go::Error("give one of --backup, --snapshot and --old-copy"));
    // The three sources differ in what they allow: a snapshot forbids --into, an old copy requires
    // it, and a backup works either way. All of this is settled before g.resolve().
    if (!f->snapshot.empty() && !f->into.empty())
      throw usageError(go::Error("a volume rolls back to a snapshot of its own, in place: leave out --into"));
    if (!f->oldCopy.empty() && f->into.empty())
      throw usageError(go::Error("an old copy is restored into a new volume: give --into"));
    Resolved r = g.resolve();
    api::VolumeRestoreRequest req;
    req.backup = f->backup;
    req.snapshot = f->snapshot;
    req.node = f->node;
    req.policy = f->policy;
    // The request goes to the new volume's path, so NAME has to travel in the body. "restore data
    // --old-copy 7f3a9c --into data-old" posts to data-old with the reference {data, 7f3a9c}.
    if (!f->oldCopy.empty()) req.oldCopy = api::VolumeOldCopyRef{name, f->oldCopy};
    // parseGiB throws on a bad size, which ends the command before the request. "1T" is sent as
    // 1024; without --size the field keeps its default.
    if (!f->size.empty()) req.sizeGiB = parseGiB(f->size);
    // The volume that receives the content: the new one with --into, else NAME itself. Both the
    // path and the printed line use it.
    const std::string& target = f->into.empty() ? name : f->into;
    api::VolumeStatus st = actionReply(*r.client, volumesPath(r.account, r.project, target) + ":restore", req);
    // Printed as soon as the request is answered, with the node taken from the reply; the restore
    // itself may still be running.
    c.outOrStdout() << linef("volume/%s is being restored on node %s (vost volume get %s)\n", target, st.node, target);
  };
  return cmd;
}

CommandPtr volumeRelocateCmd(globals& g) {
  // Shared for the same reason as the restore flags: the flag writes through the raw pointer, and
  // run's copy keeps the string alive.
  auto node = std::make_shared<std::string>();
  auto cmd = std::make_unique<Command>("relocate NAME [--node NODE]",
                                       "Move a volume to another node, with the instance it's attached to");
  cmd->longHelp = kRelocateHelp;
  cmd->example =
      "  vost volume relocate data\n"
      "  vost volume relocate data --node node-3        # location administrators";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(node.get(), "node", "", "",
                         "the node to move to (location administrators; default: a ready node with room)");
  cmd->run = [node, &g](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    Resolved r = g.resolve();
    // Without --node an empty name is sent, and the choice of node is left to the location.
    api::VolumeStatus st = actionReply(*r.client, volumesPath(r.account, r.project, name) + ":relocate",
                                       api::VolumeRelocateRequest{*node});
    // The reply may carry no relocation, or one without a target, and then the line says just
    // "moving". With node-3 as target it says "moving to node node-3".
    std::string word = st.relocation && !st.relocation->to.empty() ? "moving to node " + st.relocation->to : "moving";
    c.outOrStdout() << linef("volume/%s is %s (vost volume get %s)\n", name, word, name);
  };
  return cmd;
}

}  // namespace vost::cli
