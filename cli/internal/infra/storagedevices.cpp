/*
 * Builds the commands that change a node's storage role, list the nodes' drives and manage the
 * claims on them. Each builder returns a Command whose run function resolves the client, talks to
 * the location and prints its result; the erasing, draining and backfilling are left to the
 * location and its nodes. New claims go out as whole objects through claimObject, and changes to
 * existing objects as merge patches. The run functions hold globals by reference, so it has to
 * outlive the commands, and they share ownership of their flag values.
 */
#include "cli/internal/infra/storagedevices.h"

#include <map>
#include <memory>
#include <sstream>

#include "api/v1/compute.h"
#include "api/v1/kinds.h"
#include "api/v1/storagecluster.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

// The one role these commands change; compute is every node's own.
constexpr const char* kStorageRole = "storage";

// The JSON encoding of v as a merge patch: the location changes what it names
// and keeps the rest of the object.
template <class T>
sdk::MergePatch mergePatchOf(const T& v) {
  return mergePatch(rec::encodeCompact(v));
}

// {"spec":{"roles":[...]}}: the list is always an array, [] when no role is
// left, since null would delete the key rather than empty it.
struct RolesPatch {
  // The fields functions name the JSON keys of each member. RolesPatch is only written, through
  // mergePatchOf, and DisksView below is only read, through decodeLoose.
  struct Spec {
    std::vector<std::string> roles;
    template <class S, class V>
    static void fields(S& s, V& v) {
      v("roles", s.roles);
    }
  } spec;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("spec", s.spec);
  }
};

// What the drives table reads of a node's status.
struct DisksView {
  std::vector<api::NodeDisk> disks;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("disks", s.disks);
  }
};

// A claim as the location's API takes it.
api::Object claimObject(const std::string& name, const api::StorageDeviceSpec& spec) {
  // The API version comes from the table of kinds, so it follows that table. The spec is encoded
  // here already, because an Object carries it as raw JSON.
  api::Object o;
  o.apiVersion = std::string(api::LookupKind("StorageDevice").info.APIVersion);
  o.kind = "StorageDevice";
  o.metadata.name = name;
  o.spec = rec::RawJSON(rec::encodeCompact(spec));
  return o;
}

// One builder for both directions, add and remove, which differ only in whether storage is put
// back onto the list at the end.
CommandPtr roleChangeCmd(globals& g, bool add) {
  const char* word = add ? "add" : "remove";
  auto cmd = std::make_unique<Command>(std::string(word) + " NODE ROLE",
                                       std::string(add ? "Add" : "Remove") + " a role: storage");
  cmd->args = command::exactArgs(2);
  cmd->run = [&g, add](Command& c, const std::vector<std::string>& args) {
    const std::string& node = args[0];
    const std::string& role = args[1];
    // Checked before anything is resolved or sent, so a mistyped role costs no request.
    if (role != kStorageRole) throw usageError(go::errorf("%q isn't a role that can be changed: storage", role));
    Resolved r = g.resolve();
    std::string path = sdk::paths::node(node);
    api::Object object;
    // A merge patch replaces an array as a whole, so the node's present roles must be read first
    // and sent back with the change.
    r.client->DoContext(bg(), "GET", path, {}, &object);
    // Storage is left out of the copy in both directions and appended only for add. Adding it
    // twice therefore gives it once, and removing it where it is absent sends the same list again.
    // The other roles keep their order.
    RolesPatch patch;
    for (const std::string& have : decodeLoose<api::NodeSpec>(object.spec).roles)
      if (have != kStorageRole) patch.spec.roles.push_back(have);
    if (add) patch.spec.roles.emplace_back(kStorageRole);
    r.client->Keyed().DoContext(bg(), "PATCH", path, mergePatchOf(patch));
    std::string roles = patch.spec.roles.empty() ? "(compute only)" : rolesText(patch.spec.roles);
    c.outOrStdout() << linef("node %s: roles %s\n", node, roles);
  };
  return cmd;
}

// --- storage devices

// The CLAIMABLE cell: whether the node would let the drive be claimed, and why.
std::string claimable(const api::NodeDisk& d) {
  // An eligible drive with a reason other than Blank can still be claimed, and the reason is shown
  // with the yes.
  if (!d.eligible) return "no: " + d.reason;
  return d.reason == "Blank" ? "yes" : "yes: " + d.reason;
}

// Prints one row for each drive that a node reports, joined with its claim by node and device. A
// claim on a drive that no listed node reports therefore has no row.
void writeDrives(std::ostream& out, const std::vector<api::Object>& nodes, const std::vector<api::Object>& claims,
                 const std::string& onlyNode, bool all) {
  // The map points into claims, which must stay unchanged while it is in use. If two claims name
  // the same drive, emplace keeps the first.
  std::map<std::string, const api::Object*> claimed;
  for (const api::Object& claim : claims) {
    auto spec = decodeLoose<api::StorageDeviceSpec>(claim.spec);
    claimed.emplace(spec.node + "/" + spec.device, &claim);
  }
  std::ostringstream text;
  Table w(text);
  w.text("NODE\tDEVICE\tSIZE\tMODEL\tTRANSPORT\tCLASS\tHOLDS\tCLAIMABLE\tCLAIM\tPHASE\tOSD\n");
  for (const api::Object& node : nodes) {
    const std::string& name = node.metadata.name;
    // A node asked for by name is listed whatever its roles, so --all makes no difference beside
    // --node. A name that matches no node leaves just the header.
    if (!onlyNode.empty() && name != onlyNode) continue;
    if (onlyNode.empty() && !all && !decodeLoose<api::NodeSpec>(node.spec).HasRole(kStorageRole)) continue;
    for (const api::NodeDisk& d : decodeLoose<DisksView>(node.status).disks) {
      std::string claim = "-", phase = "-", osd = "-";
      if (auto it = claimed.find(name + "/" + d.id); it != claimed.end()) {
        auto status = decodeLoose<api::StorageDeviceStatus>(it->second->status);
        claim = it->second->metadata.name;
        // A claim without a phase yet reads Pending, while a drive without a claim keeps its dash.
        phase = status.phase.empty() ? "Pending" : status.phase;
        // The number is optional, so OSD 0 prints as 0 and only a missing one as a dash.
        if (status.osd) osd = std::to_string(*status.osd);
      }
      std::string cls = d.CRUSHClass() + (d.SMRSuspected() ? " (SMR?)" : "");
      w.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", name, d.id, sizeIEC(d.sizeBytes), orDash(d.model),
             orDash(d.transport), cls, d.holds, claimable(d), claim, phase, osd);
    }
  }
  // The rows are complete in the buffer only after the flush, so it must come before text is read.
  w.flush();
  out << text.str();
}

// --- storage device

constexpr const char* kDeviceAddHelp =
    "Nothing is claimed because it is blank: each drive is claimed by its name (the DEVICE column of\n"
    "vost storage devices). A drive that holds data is refused unless --wipe is given; the node then erases\n"
    "it (blkdiscard, else wipefs and zeros) and the audit log records what it held. A drive that holds this\n"
    "cluster's OSD (a node reinstalled, a drive moved) comes back as that OSD, without being wiped.\n"
    "\n"
    "Once a claimed drive is blank, the node probes its sync writes for 30 seconds: drives that don't reach\n"
    "the threshold, and NVMe drives with a volatile write cache, count as without power-loss protection\n"
    "unless --assert-power-loss-protection says otherwise (audited).\n"
    "\n"
    "An HDD is claimed the same way, as class hdd. One that advertises TRIM may be a drive-managed SMR\n"
    "drive, which slows to a crawl during a long rebuild: that is a warning until accepted, or\n"
    "--assert-conventional for a drive known to be CMR (audited).";

constexpr const char* kDeviceReplaceHelp =
    "The new drive takes the failed OSD's ID, so only that OSD's share of the data moves back onto it.\n"
    "\n"
    "--with may name DEVICE's own drive, with --wipe: its OSD is made again on it. Once every PG is\n"
    "active+clean, the OSD stops, Ceph destroys it (keeping its ID) and the drive is erased; the drive then\n"
    "backfills its share from the other copies, which takes hours on a large HDD.\n"
    "\n"
    "A drive that was only away needs none of this: back on its node, it comes back as the same OSD by\n"
    "itself.";

CommandPtr deviceAddCmd(globals& g) {
  struct Flags {
    bool wipe = false, powerLoss = false, conventional = false;
    std::string name;
  };
  // The flag set keeps plain pointers into this struct, and the run function reads it after
  // parsing. The shared pointer captured below keeps it alive once this builder has returned.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("add NODE DEVICE",
                                       "Claim a drive for an OSD (DEVICE: its ID from vost storage devices)");
  cmd->longHelp = kDeviceAddHelp;
  cmd->args = command::exactArgs(2);
  command::FlagSet& fl = cmd->flags();
  fl.boolVar(&f->wipe, "wipe", "", false, "erase a drive that holds data");
  fl.boolVar(&f->powerLoss, "assert-power-loss-protection", "", false,
             "the drive is protected against power loss, whatever the probe says (audited)");
  fl.boolVar(&f->conventional, "assert-conventional", "", false,
             "the HDD is conventional (CMR), though it advertises TRIM (audited)");
  fl.stringVar(&f->name, "name", "", "", "the claim's name (default: node and device)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    // Without --name the name is derived from node and device, the same way deviceReplaceCmd works
    // it out when it compares a drive with an old claim.
    std::string name = f->name.empty() ? api::StorageDeviceName(args[0], args[1]) : f->name;
    api::StorageDeviceSpec spec;
    spec.node = args[0];
    spec.device = args[1];
    spec.wipe = f->wipe;
    spec.assertPowerLossProtection = f->powerLoss;
    spec.assertConventional = f->conventional;
    r.client->DoContext(bg(), "POST", sdk::paths::kStorageDevices, claimObject(name, spec));
    c.outOrStdout() << linef("storagedevice %s claimed\n", name);
  };
  return cmd;
}

// drain, remove and assert-conventional: one marker of the claim's spec set to true.
CommandPtr deviceMarkCmd(globals& g, const char* word, const char* field, const char* shortHelp) {
  // word and field are kept as bare pointers, so callers must pass strings that outlive the
  // command, such as literals.
  auto cmd = std::make_unique<Command>(std::string(word) + " DEVICE", shortHelp);
  cmd->args = command::exactArgs(1);
  cmd->run = [&g, word, field](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    // For drain this gives {"spec":{"drain":true}}. The field is pasted in without escaping, so it
    // must be a plain key. The marker is only ever set here, never cleared.
    std::string patch = std::string(R"({"spec":{")") + field + R"(":true}})";
    r.client->Keyed().DoContext(bg(), "PATCH", sdk::paths::storageDevice(args[0]), mergePatch(patch));
    c.outOrStdout() << linef("storagedevice %s: %s\n", args[0], word);
  };
  return cmd;
}

CommandPtr deviceReplaceCmd(globals& g) {
  struct Flags {
    std::string with;
    bool wipe = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("replace DEVICE --with NODE/DRIVE",
                                       "Claim a new drive in a failed one's place: it takes the failed OSD's ID");
  cmd->longHelp = kDeviceReplaceHelp;
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->with, "with", "", "",
               "the new drive: NODE/DRIVE (DEVICE's own drive: its OSD made again, with --wipe)");
  fl.boolVar(&f->wipe, "wipe", "", false, "erase a new drive that holds data");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    const std::string& device = args[0];
    // Splits at the first slash: n2/sdd is drive sdd on node n2. A missing --with has no slash
    // either and ends in the same error.
    size_t slash = f->with.find('/');
    if (slash == std::string::npos) throw usageError(go::Error("--with NODE/DRIVE names the new drive"));
    std::string node = f->with.substr(0, slash), drive = f->with.substr(slash + 1);
    std::string name = api::StorageDeviceName(node, drive);
    // The derived name equals the old claim's, so this is the failed OSD's own drive. That needs
    // --wipe, and the check comes before any request.
    if (name == device) {
      if (!f->wipe)
        throw usageError(
            go::errorf("%s is %s's own drive: making its OSD again erases it (--wipe); a drive that was "
                       "only away comes back as the same OSD by itself",
                       f->with, device));
      // The new claim can't take the old one's name, and stays a valid name.
      if (name.size() > 61) name.resize(61);
      while (!name.empty() && name.back() == '-') name.pop_back();
      // A name cut to 61 characters ends up with 63 at most, and n1-sdc becomes n1-sdc-2. Dashes
      // at the end were dropped first, so the suffix doesn't produce a double one.
      name += "-2";
    }
    Resolved r = g.resolve();
    api::Object old;
    // Reading the old claim first means that a failed read stops the command before the new claim
    // is posted. It also supplies the drive that the assertions below were made about.
    r.client->DoContext(bg(), "GET", sdk::paths::storageDevice(device), {}, &old);
    auto was = decodeLoose<api::StorageDeviceSpec>(old.spec);
    api::StorageDeviceSpec spec;
    spec.node = node;
    spec.device = drive;
    // Permission to erase comes from this call's flag, not from the old claim.
    spec.wipe = f->wipe;
    spec.replaces = device;
    // What was asserted about a drive holds for that drive only.
    if (was.node == node && was.device == drive) {
      spec.assertPowerLossProtection = was.assertPowerLossProtection;
      spec.assertConventional = was.assertConventional;
    }
    r.client->DoContext(bg(), "POST", sdk::paths::kStorageDevices, claimObject(name, spec));
    c.outOrStdout() << linef("storagedevice %s claimed in %s's place\n", name, device);
  };
  return cmd;
}

}  // namespace

std::string sizeIEC(int64_t bytes) {
  // Returning early here guarantees that n is at least 1 further down, so the unit lookup never
  // goes below the first letter.
  if (bytes < 1024) return go::sprintf("%d B", bytes);
  constexpr const char* kUnits = "KMGTPE";
  int n = 0;
  double scaled = static_cast<double>(bytes);
  // The largest power of 1024 not above the count, in whole numbers so that
  // rounding never moves a count across a unit.
  for (int64_t rest = bytes; rest >= 1024 && n < 6; rest /= 1024) n++;
  for (int i = 0; i < n; i++) scaled /= 1024;
  // 1536 bytes give n = 1 and 1.5 KiB. 1048575 bytes, one short of a MiB, also stay at n = 1 and
  // print as 1024.0 KiB. The limit of 6 in the loop matches the six unit letters.
  return go::sprintf("%.1f ", scaled) + kUnits[n - 1] + "iB";
}

std::string rolesText(const std::vector<std::string>& roles) {
  return join(roles, ", ");
}

CommandPtr nodeRoleCmd(globals& g) {
  auto cmd = std::make_unique<Command>("role", "Add or remove a node's roles (storage: Ceph's daemons and drives)");
  cmd->addCommand(roleChangeCmd(g, true));
  cmd->addCommand(roleChangeCmd(g, false));
  return cmd;
}

CommandPtr storageDevicesCmd(globals& g) {
  struct Flags {
    std::string node;
    bool all = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "devices", "List the storage nodes' drives: what each holds, whether it can be claimed, and the claims");
  cmd->args = command::noArgs();
  cmd->flags().stringVar(&f->node, "node", "", "", "only this node's drives");
  cmd->flags().boolVar(&f->all, "all", "", false, "every node's drives, not only storage nodes'");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    auto ctx = bg();
    // Both lists are fetched whole and filtered in writeDrives, so --node and --all don't change
    // the requests. The vectors live here until the table is written, as its map of claims
    // requires.
    auto nodes = r.client->ListContext(ctx, sdk::paths::kNodes).first;
    auto claims = r.client->ListContext(ctx, sdk::paths::kStorageDevices).first;
    writeDrives(c.outOrStdout(), nodes, claims, f->node, f->all);
  };
  return cmd;
}

CommandPtr storageDeviceCmd(globals& g) {
  auto cmd = std::make_unique<Command>("device", "Claim, drain, remove and replace drives (StorageDevices)");
  cmd->addCommand(deviceAddCmd(g));
  cmd->addCommand(
      deviceMarkCmd(g, "drain", "drain", "Mark a drive's OSD out: its data moves to the other OSDs (the OSD stays)"));
  cmd->addCommand(
      deviceMarkCmd(g, "remove", "remove", "Drain a drive's OSD, then purge it, erase the drive and delete the claim"));
  // The only marker whose command word differs from its JSON field, which is why the builder takes
  // both.
  cmd->addCommand(deviceMarkCmd(g, "assert-conventional", "assertConventional",
                                "Say a claimed HDD that advertises TRIM is conventional (CMR), not SMR (audited)"));
  cmd->addCommand(deviceReplaceCmd(g));
  return cmd;
}

}  // namespace vost::cli
