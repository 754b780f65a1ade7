// The volume command group: create, list, show, grow and delete a project's
// volumes, take snapshots and list them. Every command sends one request,
// once, and does not wait for the location to carry it out.
#include "cli/internal/storage/volume.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "api/v1/kinds.h"
#include "api/v1/volume.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/storage/size.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// Looks each kind up once, on first use, and returns a reference to the static copy, so callers
// may keep it. Any name but Volume gives the Snapshot info; a third kind would need a branch of
// its own.
const api::KindInfo& kindOf(std::string_view kind) {
  static const api::KindInfo volume = api::LookupKind("Volume").info;
  static const api::KindInfo snapshot = api::LookupKind("Snapshot").info;
  return kind == "Volume" ? volume : snapshot;
}

// A new object of the kind, named, with the spec's JSON.
template <class Spec>
api::Object newObject(std::string_view kind, const std::string& name, const Spec& spec) {
  // The account and project are not set here, as they travel in the request's path.
  api::Object o;
  o.apiVersion = kindOf(kind).APIVersion;
  o.kind = kind;
  o.metadata.name = name;
  o.spec = rec::toRaw(spec);
  return o;
}

// The rule that a volume never shrinks is only told here: resizeCmd sends a smaller size just as
// it sends a larger one.
constexpr const char* kVolumeHelp =
    "A volume is a disk of a project that lives on one node. It is attached to one container or VM at a\n"
    "time, outlives the instance and its image, and can grow but never shrink. A container names the volume\n"
    "and a mount path in its spec; a VM names the volume, and its guest sees it as\n"
    "/dev/disk/by-id/virtio- followed by the volume's serial (vost volume get NAME). The instance runs on\n"
    "the volume's node, which is chosen when the volume is first attached. A container's volume is\n"
    "formatted (ext4) the first time it is mounted; a VM's volume is a plain disk that its guest formats.\n"
    "\n"
    "A container that mounts the volume data:\n"
    "\n"
    "  kind: Container\n"
    "  metadata:\n"
    "    name: db\n"
    "  spec:\n"
    "    image: postgres:16\n"
    "    volumes:\n"
    "      - volume: data\n"
    "        path: /var/lib/postgresql/data\n"
    "\n"
    "A VM that attaches it:\n"
    "\n"
    "  kind: VirtualMachine\n"
    "  metadata:\n"
    "    name: db\n"
    "  spec:\n"
    "    image: debian-12\n"
    "    profile: small\n"
    "    volumes:\n"
    "      - volume: data";

// The limit of 8 is the location's to keep; snapshotCmd counts nothing before it sends.
constexpr const char* kSnapshotHelp =
    "Take a snapshot of a volume: its content of this instant, kept inside the volume's file on its node.\n"
    "A snapshot is not a backup: it is lost with the node. A snapshot of an attached volume is\n"
    "crash-consistent (what a power cut would leave). A volume keeps at most 8 snapshots.\n"
    "\n"
    "Roll a detached volume back to one with vost volume restore VOLUME --snapshot NAME; delete one with\n"
    "vost delete snapshot NAME.";

// The run function works in a fixed order: size, configuration, rest of the spec, policy, request.
// A bad size is thus reported even without a configuration, while a bad --node is found only once
// resolve has succeeded.
CommandPtr createCmd(globals& g) {
  struct Flags {
    std::string size, node, policy, onNodeLoss;
  };
  // The flags are written through raw pointers into this object while the command line is parsed,
  // after createCmd has returned. The lambda's share keeps it alive until then.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("create NAME --size SIZE", "Create a volume (placed when it is first attached)");
  cmd->example = "  vost volume create data --size 200G";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->size, "size", "", "", "its size: 200G, 1T (GiB and TiB)");
  fl.stringVar(&f->node, "node", "", "",
               "its node (location administrators; default: the node of the first instance it is attached to)");
  fl.stringVar(&f->policy, "policy", "", "", "the project's backup policy to back it up with");
  fl.stringVar(&f->onNodeLoss, "on-node-loss", "", "",
               "when its node is lost: wait (the default) for the node, or restore: its newest backup is restored "
               "on another node after 5 minutes");
  // The parser catches a missing --size. An empty value counts as given and goes on to parseGiB,
  // which throws.
  cmd->markFlagRequired("size");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    // Called outside the try below, so a bad size prints its error alone, without the usage.
    int64_t size = parseGiB(f->size);
    Resolved r = g.resolve();
    api::VolumeSpec spec;
    spec.sizeGiB = size;
    spec.node = f->node;
    spec.onNodeLoss = f->onNodeLoss;
    try {
      spec.Validate();
    } catch (const go::Error& e) {
      // Thrown again as a usage error so that the command's usage follows the error line, as for
      // --on-node-loss x.
      throw usageError(e);
    }
    // The policy's name is the location's to judge: it is set only after the check.
    if (!f->policy.empty()) spec.backup = api::BackupRef{f->policy};
    api::Object created;
    // The POST goes to the collection, hence the empty name in the path; the volume's name travels
    // in the object. Keyed adds the Idempotency-Key header.
    r.client->Keyed().DoContext(bg(), "POST", volumesPath(r.account, r.project, ""), newObject("Volume", args[0], spec),
                                &created);
    // linef writes location text escaped, which is needed because the reply's name comes first and
    // the typed one is used only if the reply has none. The size is the one asked for: 1T prints
    // as 1024 GiB.
    c.outOrStdout() << linef("volume/%s created (%d GiB)\n", firstNonEmptyStr({created.metadata.name, args[0]}), size);
  };
  return cmd;
}

CommandPtr listCmd(globals& g) {
  auto cmd = std::make_unique<Command>("list", "List the project's volumes");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // printList follows the location's pages to the end; if a later page fails, no part of the
    // table is printed.
    printList(c.outOrStdout(), *r.client, volumesPath(r.account, r.project, ""), "", kindOf("Volume"));
  };
  return cmd;
}

CommandPtr getCmd(globals& g) {
  auto cmd = std::make_unique<Command>("get NAME", "Show a volume");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    api::Object volume;
    // A read changes nothing, so it goes without a key. The {} is the empty body, which has to be
    // there because the output argument follows it.
    r.client->DoContext(bg(), "GET", volumesPath(r.account, r.project, args[0]), {}, &volume);
    printVolume(c.outOrStdout(), volume);
  };
  return cmd;
}

CommandPtr resizeCmd(globals& g) {
  auto size = std::make_shared<std::string>();
  auto cmd =
      std::make_unique<Command>("resize NAME --size SIZE",
                                "Grow a volume (an attached one grows at once; a VM's guest grows its own filesystem)");
  cmd->example = "  vost volume resize data --size 300G";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(size.get(), "size", "", "", "its new size, larger than now: 300G, 1T");
  cmd->markFlagRequired("size");
  cmd->run = [size, &g](Command& c, const std::vector<std::string>& args) {
    // Parsed before resolve, as in createCmd, so a bad size is reported first.
    int64_t gib = parseGiB(*size);
    Resolved r = g.resolve();
    // Whether it grows is the location's to judge; the client sends the size as given.
    nlohmann::ordered_json patch;
    // A merge patch leaves alone the fields it does not name, so only the size is put in: 1T gives
    // {"spec":{"sizeGiB":1024}}. Sending the whole spec could overwrite the volume's node or
    // policy.
    patch["spec"]["sizeGiB"] = gib;
    api::Object resized;
    // mergePatch gives the body its own content type, application/merge-patch+json, in place of
    // plain JSON.
    r.client->Keyed().DoContext(bg(), "PATCH", volumesPath(r.account, r.project, args[0]), mergePatch(patch.dump()),
                                &resized);
    c.outOrStdout() << linef("volume/%s grows to %d GiB\n", firstNonEmptyStr({resized.metadata.name, args[0]}), gib);
  };
  return cmd;
}

CommandPtr deleteCmd(globals& g) {
  auto cmd = std::make_unique<Command>("delete NAME", "Delete a volume and its data (detach it first)");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    // No output argument is passed, since a successful delete may answer 204 with no body. A
    // failure throws, and the line below is then not printed.
    r.client->Keyed().DoContext(bg(), "DELETE", volumesPath(r.account, r.project, args[0]));
    c.outOrStdout() << go::sprintf("volume/%s deleted\n", args[0]);
  };
  return cmd;
}

CommandPtr snapshotCmd(globals& g) {
  auto name = std::make_shared<std::string>();
  auto cmd =
      std::make_unique<Command>("snapshot VOLUME [--name NAME]",
                                "Take a snapshot of a volume, on its node (not a backup: it's lost with the node)");
  cmd->longHelp = kSnapshotHelp;
  cmd->example = "  vost volume snapshot data --name before-upgrade";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(name.get(), "name", "", "", "the snapshot's name (default: the volume's and the time)");
  cmd->run = [name, &g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    // The name is settled here, not taken from the reply, so the same string goes into the request
    // and the message. An empty --name counts as none and gives a name such as
    // data-20261109-020000.
    std::string snapshot = name->empty() ? defaultSnapshotName(args[0]) : *name;
    r.client->Keyed().DoContext(bg(), "POST", snapshotsPath(r.account, r.project),
                                newObject("Snapshot", snapshot, api::SnapshotSpec{args[0]}));
    // The wording stays open because the reply only accepts the request; the user is pointed to
    // the list to see the snapshot become ready.
    c.outOrStdout() << go::sprintf("snapshot/%s of volume %s is being taken (vost volume snapshots %s)\n", snapshot,
                                   args[0], args[0]);
  };
  return cmd;
}

CommandPtr snapshotsCmd(globals& g) {
  auto cmd = std::make_unique<Command>("snapshots VOLUME", "List a volume's snapshots");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    const std::string& volume = args[0];
    // The location lists every snapshot of the project; the volume's own are kept, in the order it sent them.
    ListPrinter printer(c.outOrStdout(), "", kindOf("Snapshot"));
    r.client->ListEach(bg(), snapshotsPath(r.account, r.project), [&](api::Object& o) {
      // The comparison is exact: for data, snapshots of data2 or Data are passed over. The object
      // is moved because it is not used again after this call.
      if (decodeLoose<api::SnapshotSpec>(o.spec).volume == volume) printer.add(std::move(o));
    });
    // Reached only when every page has been read, since a failed page throws out of ListEach.
    printer.finish();
  };
  return cmd;
}

}  // namespace

// An empty name gives the collection, which create and list use. Names can be passed as typed,
// because resourcePath escapes them and refuses the two dot names.
std::string volumesPath(std::string_view account, std::string_view project, std::string_view name) {
  return resourcePath(kindOf("Volume"), account, project, name);
}

std::string snapshotsPath(std::string_view account, std::string_view project) {
  return resourcePath(kindOf("Snapshot"), account, project, "");
}

// The subcommands keep g by reference, so it has to outlive the group.
CommandPtr volumeCmd(globals& g) {
  auto cmd = std::make_unique<Command>("volume", "Manage volumes: disks a project keeps apart from its instances");
  cmd->longHelp = kVolumeHelp;
  cmd->addCommand(createCmd(g));
  cmd->addCommand(listCmd(g));
  cmd->addCommand(getCmd(g));
  cmd->addCommand(resizeCmd(g));
  cmd->addCommand(deleteCmd(g));
  cmd->addCommand(volumeRestoreCmd(g));
  cmd->addCommand(volumeRelocateCmd(g));
  cmd->addCommand(snapshotCmd(g));
  cmd->addCommand(snapshotsCmd(g));
  return cmd;
}

}  // namespace vost::cli
