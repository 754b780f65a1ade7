#include "cli/internal/infra/node.h"

#include <memory>
#include <string>
#include <vector>

#include "api/v1/compute.h"
#include "api/v1/nodeaccess.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/stdout.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/infra/storagedevices.h"
#include "cli/internal/infra/waiting.h"
#include "cli/internal/infra/zones.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/sensitive/bytes.h"
#include "location/locationkey/locationkey.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

// A secret on standard output, escaped like any text from a server; the
// escaped copy is wiped too.
void showSecret(std::ostream& out, const std::string& secret) {
  std::string shown = escapeLine(secret);
  WipeOnExit wipe{shown};
  out << shown << "\n";
}

// A reply that carries a secret (a join token, a password, a passphrase) is
// a few short fields.
constexpr size_t kMaxSecretReply = 64 * 1024;

// Decodes a reply that carries a secret from a wiped buffer: the caller
// wipes the secret's field of out once it has shown it.
template <class T>
void secretReply(sdk::Client& client, std::string_view method, const std::string& path, const sdk::Body& body, T& out) {
  sensitive::Bytes reply =
      readSecretReply(client, method, path, body, kMaxSecretReply, "the location's answer is over 64 KiB");
  if (!reply.empty()) rec::decodeInto(reply.view(), out);
}

// --- node join-token

constexpr const char* kJoinTokenHelp =
    "Create a token that lets new nodes join this location. Start a new node's agent with it (the command\n"
    "prints how); the token carries the location CA's fingerprint, so the node can check whom it joins.\n"
    "\n"
    "With --code the location makes a join code instead: 25 characters to type at a machine's installer when\n"
    "it joins this location, in place of the token and the CA fingerprint. A code is for one node and is\n"
    "valid for an hour.";

CommandPtr joinTokenCmd(globals& g) {
  struct Flags {
    int64_t uses = 1;
    int64_t ttlHours = 24;
    bool code = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("join-token", "Create a token that lets new nodes join this location");
  cmd->longHelp = kJoinTokenHelp;
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.int64Var(&f->uses, "uses", "", 1, "how many nodes may join with this token");
  fl.int64Var(&f->ttlHours, "ttl-hours", "", 24, "hours until the token expires");
  fl.boolVar(&f->code, "code", "", false, "a join code to type at a machine's installer (one node, an hour)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    // A code's scope is fixed by the location; a count or lifetime asked for
    // with it would be silently ignored, so it is refused even at its default.
    if (f->code && (c.flags().changed("uses") || c.flags().changed("ttl-hours")))
      throw usageError(go::Error("--code is for one node and valid for an hour: leave out --uses and --ttl-hours"));
    Resolved r = g.resolve();
    api::JoinTokenRequest req;
    if (f->code) {
      req.code = true;
    } else {
      req.uses = f->uses;
      req.ttlHours = f->ttlHours;
    }
    api::JoinToken reply;
    WipeOnExit wipe{reply.token};
    secretReply(*r.client, "POST", "/v1/location/join-tokens", req, reply);
    std::string until = reply.expiresAt.Local().Format(go::kRFC1123);
    std::ostream& err = c.errOrStderr();
    if (f->code) {
      // An older location made a token, not a code: too long to type at an
      // installer, so it is not shown.
      if (!reply.code)
        throw go::Error("this location doesn't issue join codes yet (it runs an older release): use a join token");
      err << textf(
          "Join code for one node, valid until %s. Type it at the machine's installer\n(join an existing location, "
          "at %s): it carries the location CA fingerprint too.\n",
          until, r.ctx->Server);
    } else {
      err << textf(
          "Join token for %d node(s), valid until %s. It carries the location CA fingerprint.\nStart the new node's "
          "agent with:\n  --locald-url %s --join-token <token>\n(At a machine's installer, a join code is shorter to "
          "type: vost node join-token --code.)\n",
          f->uses, until, r.ctx->Server);
    }
    err.flush();
    showSecret(c.outOrStdout(), reply.token);
    checkShownOnce(c.outOrStdout(),
                   f->code ? "the join code was made but could not be written"
                           : "the join token was made but could not be written",
                   "make another with vost node join-token");
  };
  return cmd;
}

// --- node grub-password

constexpr const char* kGRUBHelp =
    "Show a node's GRUB password. Each node's boot entries are locked with a password of the node's own:\n"
    "GRUB boots them without it, but editing an entry or its command line, and leaving its menu, need it,\n"
    "as the GRUB user \"vostrel\".\n"
    "\n"
    "Reading it changes whom the node trusts, so it needs a local session or token, not a platform one, and\n"
    "the location audits every read (the location enforces both). Normal recovery doesn't need it: the\n"
    "console's recovery menu (see the node networking documentation) and a network-boot reinstall do\n"
    "without it.\n"
    "\n"
    "To opt a node out of the lockdown, set its spec's integrity.lockdown to off with an integrity.reason\n"
    "through vost set node (also with a local session or token); that takes effect with the node's next\n"
    "upgrade of its operating system.";

CommandPtr grubPasswordCmd(globals& g) {
  auto cmd = std::make_unique<Command>("grub-password NODE",
                                       "Show a node's GRUB password (needs a local session or token; audited)");
  cmd->longHelp = kGRUBHelp;
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    std::string path = sdk::paths::node(args[0], "/grub-password");
    Resolved r = g.resolve();
    api::GRUBPassword reply;
    WipeOnExit wipe{reply.password};
    secretReply(*r.client, "GET", path, {}, reply);
    c.errOrStderr() << linef("GRUB user %s on node %s (this read is audited):\n", reply.user, reply.node);
    c.errOrStderr().flush();
    showSecret(c.outOrStdout(), reply.password);
  };
  return cmd;
}

}  // namespace

// --- node data-recovery

namespace {

constexpr const char* kDataRecoveryHelp =
    "Show a node's vostrel-data recovery passphrase: it opens the node's encrypted data through its\n"
    "recovery slot.\n"
    "\n"
    "A node unlocks its data with its TPM at boot. When the TPM doesn't (a changed Secure Boot\n"
    "configuration, a firmware update that changed its Secure Boot keys), the node asks for a passphrase at\n"
    "its console: type this one there. Its agent then seals the key to the TPM again, so the next boot needs\n"
    "nothing. On another TPM (a replaced one, or the disk in another machine) the passphrase still opens the\n"
    "data, but the node's own secrets were sealed to the old TPM: re-image the node.\n"
    "\n"
    "Reading it changes whom the node trusts, so it needs a local session or token, and every read is\n"
    "audited; the passphrase opens only that node's disk.\n"
    "\n"
    "Without the location (its control plane lost), derive it from the location key's recovery copy and the\n"
    "node's ID, which the disk's LUKS2 header shows (the nodeID and keyID of its vostrel-recovery token, as\n"
    "cryptsetup luksDump lists them):\n"
    "  vost node data-recovery NODE --recovery-key-file FILE --node-id ID";

// A recovery copy is one short line; a file far larger is something else,
// and is not read whole.
constexpr size_t kMaxRecoveryFile = 64 * 1024;

// The passphrase from the recovery copy in file, without configuration or
// server. Every copy of the key material is wiped when it is done with.
void offlineDataRecovery(Command& c, const std::string& node, const std::string& file, const std::string& nodeID) {
  if (nodeID.empty()) throw go::Error("--node-id is required with --recovery-key-file");
  // The copy's bytes as they are: it is ASCII, and any other encoding (a
  // UTF-16 file) is not a copy the location wrote.
  sensitive::Bytes bytes = sensitive::readFile(file, kMaxRecoveryFile + 1);
  if (bytes.size() > kMaxRecoveryFile)
    throw go::errorf("read %s: over %d KiB: not a location key recovery copy (VSTK1-...)", file,
                     kMaxRecoveryFile / 1024);
  locationkey::Key key = locationkey::Parse(go::trimSpace(bytes.view()));
  std::string passphrase = key.DataRecovery(nodeID);
  WipeOnExit wipe{passphrase};
  c.errOrStderr() << linef(
      "Recovery passphrase of node %s (ID %s) from location key %s: it opens the node's vostrel-data only if its "
      "recovery slot derives from this key\n",
      node, nodeID, key.ID());
  c.errOrStderr().flush();
  showSecret(c.outOrStdout(), passphrase);
}

}  // namespace

CommandPtr nodeDataRecoveryCmd(globals& g) {
  struct Flags {
    std::string recoveryKeyFile, nodeID;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "data-recovery NODE", "Show a node's vostrel-data recovery passphrase (needs a local session or token; audited)");
  cmd->longHelp = kDataRecoveryHelp;
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->recoveryKeyFile, "recovery-key-file", "", "",
               "derive it offline from the location key's recovery copy in this file (VSTK1-...), without the "
               "location");
  fl.stringVar(&f->nodeID, "node-id", "", "",
               "the node's ID, with --recovery-key-file (its disk's vostrel-recovery token says it)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    if (!f->recoveryKeyFile.empty()) {
      offlineDataRecovery(c, args[0], f->recoveryKeyFile, f->nodeID);
      return;
    }
    std::string path = sdk::paths::node(args[0], "/data-recovery-key");
    Resolved r = g.resolve();
    api::DataRecoveryKey reply;
    WipeOnExit wipe{reply.passphrase};
    secretReply(*r.client, "GET", path, {}, reply);
    c.errOrStderr() << linef(
        "Recovery passphrase of node %s's vostrel-data, from location key %s (this read is audited); type it at "
        "the node's console:\n",
        reply.node, reply.keyID);
    c.errOrStderr().flush();
    showSecret(c.outOrStdout(), reply.passphrase);
  };
  return cmd;
}

// --- node drain and undrain

namespace {

constexpr const char* kDrainHelp =
    "Cordon a node and move what can move off it. Containers and ephemeral VMs without volumes start again\n"
    "on other nodes; VMs with local root disks or volumes, and containers with volumes, stop, move with\n"
    "their disks to a node with room and start there again if they ran. Pinned instances, and VMs whose\n"
    "placement.relocate is never, stay.\n"
    "\n"
    "vost get node NAME shows how the drain stands (status.drain); vost node undrain NAME ends it.";

// How the drain stands, from the node the location answered with.
std::string drainState(const rec::RawJSON& status) {
  api::NodeStatus st;
  // A status that doesn't read as a node's counts as one without a drain.
  try {
    if (!status.empty() && rec::decodePartial(status.bytes(), st)) st = {};
  } catch (const rec::SyntaxError&) {
    st = {};
  }
  if (!st.drain) return "being drained";
  std::string text =
      go::sprintf("cordoned and being drained: %d instances on it, %d moving", st.drain->instances, st.drain->moving);
  if (!st.drain->staying.empty()) text += "; staying: " + join(st.drain->staying, ", ");
  return text;
}

}  // namespace

CommandPtr nodeDrainCmd(globals& g) {
  auto cmd = std::make_unique<Command>("drain NAME", "Cordon a node and move what can move off it");
  cmd->longHelp = kDrainHelp;
  cmd->example = "  vost node drain node-2";
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    std::string path = sdk::paths::node(args[0], ":drain");
    Resolved r = g.resolve();
    api::Object node;
    r.client->Keyed().DoContext(bg(), "POST", path, {}, &node);
    c.outOrStdout() << linef("node/%s %s\n", args[0], drainState(node.status));
  };
  return cmd;
}

CommandPtr nodeUndrainCmd(globals& g) {
  auto cmd = std::make_unique<Command>("undrain NAME", "End a node's drain and its cordon: it takes workloads again");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    std::string path = sdk::paths::node(args[0]);
    Resolved r = g.resolve();
    // Removes the drain request and lifts the cordon; every other key of the
    // node's spec stays as it is.
    r.client->Keyed().DoContext(bg(), "PATCH", path, mergePatch(R"({"spec":{"drain":null,"unschedulable":false}})"));
    c.outOrStdout() << linef("node/%s takes workloads again\n", args[0]);
  };
  return cmd;
}

// --- the hub

CommandPtr nodeCmd(globals& g) {
  return nodeCmd(g, services());
}

CommandPtr nodeCmd(globals& g, const Services& s) {
  auto cmd = std::make_unique<Command>("node", "Manage the nodes of a location (location admins)");
  auto add = [&](Builder b) {
    if (b) cmd->addCommand(b(g));
  };
  // The subcommands in the hub's order; those of other groups come through
  // their Services slots.
  add(joinTokenCmd);
  add(grubPasswordCmd);
  add(nodeDataRecoveryCmd);
  add(s.nodeNetworkCmd);
  add(s.nodeAddressCmd);
  add(nodeWaitingCmd);
  add(nodeAdoptCmd);
  add(nodeDrainCmd);
  add(nodeUndrainCmd);
  add(nodeRoleCmd);
  cmd->addCommand(setZoneCmd(g, "Node"));
  return cmd;
}

}  // namespace vost::cli
