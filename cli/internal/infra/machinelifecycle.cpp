/*
 * Builds the commands that start work on a machine, follow it, or cancel it. A run closure
 * resolves the client, sends its request and prints a line about it at once. Where --wait is
 * given, deploy, install, test and clean take the operation's id from the reply and follow that
 * operation with waitMachine, so that another operation's outcome isn't taken for theirs. Install
 * then waits for the new location's report, enroll must first find the operation that its change
 * of role started, and repaired watches the hardware health, as it has no id to follow.
 */
#include "cli/internal/infra/machinelifecycle.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "api/v1/machinestatus.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/wait.h"
#include "cli/internal/infra/machineops.h"
#include "cli/internal/infra/machineviews.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/record/json.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

// --- Request bodies

struct MachinePowerRequest {
  std::string action;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("action", s.action);
  }
};

// The image is written even if empty, while user data and keys are left out when there are none: a
// plain deploy sends just {"image":"..."}.
struct MachineDeployRequest {
  std::string image;
  std::string userData;
  std::vector<std::string> sshAuthorizedKeys;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("image", s.image);
    v("userData", s.userData, rec::Omit::Empty);
    v("sshAuthorizedKeys", s.sshAuthorizedKeys, rec::Omit::Empty);
  }
};

struct MachineTestRequest {
  std::string profile;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("profile", s.profile);
  }
};

// An empty method is left out of the body, which leaves the choice to the location instead of
// asking for a method with no name.
struct MachineCleanRequest {
  std::string method;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("method", s.method, rec::Omit::Empty);
  }
};

// Doubles as the storage of the command's flags. With neither flag given both members are left
// out; --power-off alone sends {"powerOff":true}.
struct MachineCancelRequest {
  std::string reason;
  bool powerOff = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("reason", s.reason, rec::Omit::Empty);
    v("powerOff", s.powerOff, rec::Omit::Empty);
  }
};

// What `repaired --wait` reads of the hardware health.
struct RepairView {
  std::optional<go::Time> repairRequestedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("repairRequestedAt", s.repairRequestedAt, rec::Omit::Empty);
  }
};

// A JSON object whose members stay as the location sent them.
using Members = std::map<std::string, rec::RawJSON>;

// The install's report back comes once the new location's control plane is
// up: a poll every 5 seconds is soon enough.
constexpr go::Duration kReportBackPoll = 5 * go::kSecond;
constexpr go::Duration kEnrollPoll = 3 * go::kSecond;
constexpr go::Duration kRepairPoll = 3 * go::kSecond;

// Gives an empty operation when the status has none, so callers print blanks instead of
// dereferencing nothing. Otherwise the result refers into st: keep st alive while using it, or
// copy what you need in the same statement, as deploy does with the id.
const api::MachineOperation& operationOf(const api::MachineStatus& st) {
  static const api::MachineOperation none;
  return st.lastOperation ? *st.lastOperation : none;
}

// The hardware health is there and carries no repair request any more; one
// that doesn't read counts as not done.
bool repairDone(const api::MachineStatus& st) {
  // Health that is missing, or is not an object, is no proof that the repair was handled, so the
  // caller goes on polling.
  if (!isJSONObject(st.hardwareHealth)) return false;
  RepairView v;
  try {
    // A decode that reports a problem without throwing is treated like a syntax error. Going on
    // would be wrong: a repairRequestedAt that couldn't be read would look the same as one that is
    // gone.
    if (rec::decodePartial(st.hardwareHealth.bytes(), v)) return false;
  } catch (const rec::SyntaxError&) {
    return false;
  }
  // An object without the member, such as {}, means done; one that still has a time in
  // repairRequestedAt means not yet.
  return !v.repairRequestedAt;
}

// --- Help

constexpr const char* kInstallHelp =
    "Install a new, standalone location onto an available machine: this location deploys the node OS to it with\n"
    "bootstrap settings, and the machine becomes the first node of the new location, with a static address on\n"
    "its provisioning network as that location's LAN (--address, by default the machine's provisioning\n"
    "address), running --release, which this location pins by digest.\n"
    "\n"
    "This location makes the new location's setup code. The new location reports its CA fingerprint back when\n"
    "it first starts, and this location then releases the machine: vost machine get NAME shows the setup code\n"
    "once.\n"
    "\n"
    "The registry credentials that the release needs (location secrets named registry:HOST) are handed to the\n"
    "new location; the machine's power settings and other secrets are not: apply them to the new location.";

constexpr const char* kPowerHelp =
    "The location powers the machine through its BMC or its PDU outlets (spec.power). With a PDU, an outlet is\n"
    "switched only while its name on the PDU equals spec.power.outlets[].name, and a deployed node is shut down\n"
    "through its agent before its outlets are cut; on, from standby (outlets on, the machine shut down), cycles\n"
    "the outlets.";

constexpr const char* kDeployHelp =
    "The location writes a bootable OCI image to the machine's disk over the network and boots it. --user-data\n"
    "is a cloud-init user-data file; the key lines of each --ssh-key file (blank lines and # comments left out)\n"
    "become the default user's authorized keys.";

constexpr const char* kEnrollHelp =
    "Roles:\n"
    "  compute    the location deploys the node OS to the available machine with a single-use join token bound\n"
    "             to it, and the machine joins as a node of the same name\n"
    "  baremetal  the machine is in the pool from which tenants' BareMetal instances are provisioned (it needs\n"
    "             power control, and spec.ports for tenants' NICs)\n"
    "  none       the node of a deployed compute machine is cordoned (drain it yourself), and the machine leaves\n"
    "             the tenant pool (a tenant's machine stays the tenant's until released)\n"
    "\n"
    "The role is written into the machine's spec, every other member of the spec kept as it is.";

constexpr const char* kRepairedHelp =
    "Record that faulty hardware was replaced: the location archives the machine's BMC event log in the audit\n"
    "log, clears it (Redfish ClearLog), starts the machine's hardware health over and runs the quick burn-in;\n"
    "the machine becomes available only if that passes. Run it only after the repair: the cleared log is the\n"
    "evidence of the fault.";

constexpr const char* kAcceptIdentityHelp =
    "A machine is pinned to the system serial and TPM endorsement key of its first inventory: a network boot\n"
    "that reports others fails its operation (someone else may hold its deploy token), and the node OS deployed\n"
    "to it joins only with that serial and TPM. After a board or TPM change (or an fTPM reset by a firmware\n"
    "update), run this, then the operation again: its inventory is then pinned.\n"
    "\n"
    "The location accepts this only from a caller signed in with local credentials.";

constexpr const char* kTestHelp =
    "The location network-boots the machine into the deploy ramdisk (state testing) and runs the profile:\n"
    "  none   the health gate only (seconds)\n"
    "  quick  the gate, one verified pass over almost all free memory, SMART and NVMe short self-tests and\n"
    "         5 minutes of CPU load with verified results (15 to 30 minutes)\n"
    "  full   several memory passes, long self-tests and an hour of CPU and memory load (hours)\n"
    "\n"
    "The machine becomes available if it passes and failed (reason HardwareFault) if not. A test starts only on\n"
    "a machine that is available or failed.";

constexpr const char* kCleanHelp =
    "The location network-boots the machine into the deploy ramdisk (state cleaning), which cleans every disk\n"
    "but backup repositories' and removable ones, then powers it off; the machine is available again if every\n"
    "disk passed. Methods:\n"
    "  metadata  partition tables and filesystem signatures, and the first and last 100 MiB\n"
    "  discard   every block discarded, securely where the disk can, or zeroed where it can't (the default)\n"
    "  erase     the disk's own secure erase: NVMe sanitize where the drive has it, else NVMe format; else discard\n"
    "\n"
    "A tenant's machine is cleaned on its own when its BareMetal instance is deleted. The machine must be\n"
    "available, failed, deployed (not as a compute node) or cleaning.";

constexpr const char* kCancelHelp =
    "The operation ends as failed, with the reason, and is audited; the machine becomes failed (reason\n"
    "Cancelled), so that it can be tested, deployed, inventoried or deleted again, while an inventory refresh\n"
    "of an available machine leaves it available. The deploy ramdisk's token is revoked, so whatever it still\n"
    "reports is refused; a compute deploy's join token and an install's token are revoked too.\n"
    "\n"
    "Power is left alone, so that the console still shows where the operation stopped. --power-off asks for the\n"
    "machine to be powered off through its BMC or PDU (not with manual power); vost machine get shows how that\n"
    "went (lastOperation.cancel.powerOff).";

}  // namespace

// Splits the text at newlines and keeps the trimmed lines that are neither empty nor comments, in
// their order and with duplicates. "# mine\n\n  ssh-ed25519 AAAA me\n" gives the single key
// "ssh-ed25519 AAAA me".
std::vector<std::string> authorizedKeys(std::string_view text) {
  // The keys are copies, not views, because deploy passes in a temporary string that may be gone
  // by the time the keys are used.
  std::vector<std::string> keys;
  size_t start = 0;
  // The bound includes the size itself: a text ending in a newline gets one last, empty line,
  // which is skipped below, and an empty text passes through once and gives no keys. Starting a
  // substring at exactly the size is allowed.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    // The last line needs no newline. Setting end to the size also ends the loop, since start then
    // becomes size + 1.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = go::trimSpace(text.substr(start, end - start));
    // The test comes after trimming, so an indented # still marks a comment and a line of blanks
    // counts as empty. A # further along, as in a key's own comment, is kept.
    if (!line.empty() && line.front() != '#') keys.emplace_back(line);
    start = end + 1;
  }
  return keys;
}

// Starts an inventory and names its operation before any waiting, so that a user who interrupts
// the wait still has the id. With wait, it follows that same operation until it ends or the
// timeout passes.
void refreshInventory(std::ostream& out, sdk::Client& client, const api::KindInfo& kind, const std::string& name,
                      bool wait, go::Duration timeout) {
  api::Object machine = machineAction(client, kind, name, "inventory", "inventory", {});
  const api::MachineOperation op = *machineStatus(machine).lastOperation;
  out << linef("machine/%s inventory (operation %s): %s\n", name, op.id, op.progress) << std::flush;
  if (wait) waitMachine(out, client, name, op.id, timeout, kind);
}

// --- Commands

CommandPtr machineInstallCmd(globals& g, const api::KindInfo& kind) {
  // The flags are bound straight to the members of the request, so what was typed is sent without
  // a copying step, and an option that was left out goes as its empty value.
  struct Flags : WaitFlags {
    api::MachineInstallRequest req;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "install NAME --new-location LOCATION",
      "Install a new, standalone location onto a machine: the node OS as its first (bootstrap) node");
  cmd->longHelp = kInstallHelp;
  cmd->example =
      "  vost machine install m1 --new-location lab2 --release registry.example.com/vostrel/release:2026.11\n"
      "  vost machine install m1 --new-location lab2 --address 10.1.0.50/24 --wait";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->req.location, "new-location", "", "", "name of the new location");
  fl.stringVar(&f->req.address, "address", "", "",
               "the new node's static address with prefix length on the provisioning network (default: its "
               "provisioning address)");
  fl.stringVar(&f->req.release, "release", "", "",
               "release manifest the new location runs: a release repository reference with a tag (pinned by "
               "digest)");
  fl.stringVar(&f->req.image, "image", "", "", "node OS image (default: the release's)");
  fl.stringArrayVar(&f->req.agentArgs, "agent-arg", "", {},
                    "extra node agent argument for the new node, e.g. --locald-image=REF (repeatable)");
  // The timeout covers each of two waits separately, first the deploy and then the report back, so
  // the default of one hour can add up to about two.
  f->define(*cmd, {.timeout = go::kHour,
                   .timeoutHelp = "how long --wait waits for each of the two",
                   .waitHelp = "wait until the node OS is deployed and the new location has reported back"});
  // The flag is checked before run is called, so a call without it fails before any request is
  // made.
  cmd->markFlagRequired("new-location");
  // The kind is captured by value: the parameter refers to a local of the function that builds the
  // machine command, and that is gone by the time the command runs. The globals are captured by
  // reference and must outlive the command.
  cmd->run = [f, &g, kind](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    std::ostream& out = c.outOrStdout();
    Resolved r = g.resolve();
    api::Object machine = machineAction(*r.client, kind, name, "install", "install", f->req);
    api::MachineStatus st = machineStatus(machine);
    // A reply without install details gives empty fields in the line below instead of an error,
    // since the install has already been accepted by then.
    api::MachineInstall install = st.install.value_or(api::MachineInstall{});
    std::string line = linef("machine/%s installing new location %s at %s", name, install.location, install.api);
    if (!install.release.empty()) line += linef(" from release %s (%s)", install.releaseVersion, install.release);
    line += linef(" (operation %s)\n", operationOf(st).id);
    // Flushed before the wait, so that the operation's id is visible while the command may sit for
    // an hour.
    out << line << std::flush;
    if (!f->wait) return;
    // A failed deploy throws from here, so the second wait starts only for a node OS that was
    // written.
    waitMachine(out, *r.client, name, operationOf(st).id, f->timeout, kind);

    // The deploy is done; the machine is released once the new location has reported back.
    const std::string path = machinePath(kind, name);
    // A fresh Wait gives the report its full timeout, however long the deploy took.
    Wait w(f->timeout);
    for (;;) {
      st = machineStatus(pollMachine(w, *r.client, path));
      // Both parts are needed: the state says that the new location has reported, and the line
      // after the loop dereferences st.install, which must therefore be there.
      if (st.state == "released" && st.install) break;
      // The time is checked after a poll and before the pause, so the newest status gets judged
      // before giving up, and the error can quote its state and message.
      if (w.past())
        throw go::errorf("machine %s: location %s hasn't reported back (%s: %s)", name, f->req.location, st.state,
                         st.message);
      w.pause(kReportBackPoll);
    }
    out << linef(
        "location %s reported back (CA %s); machine/%s released. `vost machine get %s` shows its setup code once.\n",
        st.install->location, st.install->caFingerprint, name, name);
  };
  return cmd;
}

// The odd one out in its arguments: the action comes first and the machine's name second. There is
// no --wait, so the printed line says what was asked for, not that the machine has reached that
// power state.
CommandPtr machinePowerCmd(globals& g, const api::KindInfo& kind) {
  auto cmd = std::make_unique<Command>("power on|off|soft-off|cycle NAME",
                                       "Power a machine on or off, or power-cycle it, through its BMC or PDU outlets");
  cmd->longHelp = kPowerHelp;
  cmd->example =
      "  vost machine power on m1\n"
      "  vost machine power cycle m1";
  cmd->args = command::exactArgs(2);
  cmd->run = [&g, kind](Command& c, const std::vector<std::string>& args) {
    const std::string& action = args[0];
    const std::string& name = args[1];
    Resolved r = g.resolve();
    const std::string path = machinePath(kind, name);
    // The location judges the action: it is sent as typed.
    r.client->Keyed().Action(bg(), "POST", path + ":power", path + "/power", MachinePowerRequest{action}, {});
    c.outOrStdout() << linef("machine/%s power %s\n", name, action);
  };
  return cmd;
}

CommandPtr machineDeployCmd(globals& g, const api::KindInfo& kind) {
  struct Flags : WaitFlags {
    std::string image;
    std::string userData;
    std::vector<std::string> sshKeys;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("deploy NAME --image REF",
                                       "Write a bootable image to a machine's disk over the network and boot it");
  cmd->longHelp = kDeployHelp;
  cmd->example =
      "  vost machine deploy m1 --image registry.example.com/os/debian:12 --ssh-key ~/.ssh/id_ed25519.pub --wait\n"
      "  vost machine deploy m1 --image registry.example.com/os/debian:12 --user-data cloud-init.yaml";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->image, "image", "", "", "bootable OCI image (built into a disk with ovell)");
  fl.stringVar(&f->userData, "user-data", "", "", "cloud-init user data file");
  fl.stringArrayVar(&f->sshKeys, "ssh-key", "", {}, "SSH public key file for the default user (repeatable)");
  // The default timeout is longer than a poll needs but is only a limit: the wait ends as soon as
  // the operation does.
  f->define(*cmd, {.timeout = 35 * go::kMinute, .waitHelp = "wait until the machine is deployed or failed"});
  cmd->markFlagRequired("image");
  cmd->run = [f, &g, kind](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    std::ostream& out = c.outOrStdout();
    Resolved r = g.resolve();
    MachineDeployRequest req;
    req.image = f->image;
    // User data as the object model bounds it.
    if (!f->userData.empty()) req.userData = readText(f->userData, {64 << 10, "user data"});
    // The files are read before the request, in the order of the flags, and a file may hold
    // several keys. An error in reading one therefore ends the command while the machine is still
    // untouched.
    for (const std::string& file : f->sshKeys)
      for (std::string& key : authorizedKeys(readText(file, {1 << 20, "an SSH key file"})))
        req.sshAuthorizedKeys.push_back(std::move(key));
    api::Object machine = machineAction(*r.client, kind, name, "deploy", "deploy", req);
    // Takes a copy of the id, because the status it comes from is a temporary that ends with this
    // statement.
    const std::string id = operationOf(machineStatus(machine)).id;
    out << linef("machine/%s deploying %s (operation %s)\n", name, f->image, id) << std::flush;
    if (f->wait) waitMachine(out, *r.client, name, id, f->timeout, kind);
  };
  return cmd;
}

CommandPtr machineEnrollCmd(globals& g, const api::KindInfo& kind) {
  struct Flags : WaitFlags {
    std::string role;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "enroll NAME --role compute|baremetal|none",
      "Give a machine a role: compute deploys the node OS and the machine joins the location as a node");
  cmd->longHelp = kEnrollHelp;
  cmd->example =
      "  vost machine enroll m1 --role compute --wait\n"
      "  vost machine enroll m2 --role baremetal";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(&f->role, "role", "", "", "compute, baremetal or none");
  f->define(*cmd, {.timeout = 45 * go::kMinute, .waitHelp = "with compute: wait until the node OS is deployed"});
  cmd->markFlagRequired("role");
  cmd->run = [f, &g, kind](Command& c, const std::vector<std::string>& args) {
    // Checked here, before the client is resolved, so a misspelt or capitalized role such as
    // "Compute" sends nothing.
    if (f->role != "compute" && f->role != "baremetal" && f->role != "none")
      throw go::errorf("--role must be compute, baremetal or none");
    const std::string& name = args[0];
    std::ostream& out = c.outOrStdout();
    Resolved r = g.resolve();
    const std::string path = machinePath(kind, name);
    api::Object machine;
    // The object read here has two uses: its spec is the base of the one sent back, and its last
    // operation, from before the change, tells an earlier deploy from the new one.
    r.client->DoContext(bg(), "GET", path, {}, &machine);

    // The spec goes back as the location sent it, every member this build
    // doesn't know included, with only its role changed.
    if (!isJSONObject(machine.spec)) throw go::errorf("machine %s: the location sent no spec to give a role to", name);
    // Each member is kept as raw JSON and only the top level is taken apart, so a nested value
    // passes through without being interpreted. The map sorts the members by name, which has no
    // meaning in a JSON object.
    auto spec = rec::decodeLenient<Members>(machine.spec.bytes());
    // Replaces the role, or adds it if the spec had none.
    spec["role"] = rec::toRaw(f->role);
    api::Object applied;
    // Built anew from chosen parts instead of sending the machine back: the status stays out, and
    // of the metadata only the name and the labels go along.
    applied.apiVersion = machine.apiVersion;
    applied.kind = machine.kind;
    applied.metadata.name = machine.metadata.name;
    applied.metadata.labels = machine.metadata.labels;
    applied.spec = rec::toRaw(spec);
    // The reply is dropped, so machine still holds the state from before this call, which the
    // search for an earlier operation below relies on.
    r.client->DoContext(bg(), "POST", sdk::paths::kApply, sdk::Bytes{rec::encodeCompact(applied)}, {});
    out << linef("machine/%s role %s\n", name, f->role) << std::flush;
    // The other roles start no deploy that could be followed, so --wait has no effect on them.
    if (!f->wait || f->role != "compute") return;

    // A compute operation that had ended before this enroll is an earlier
    // one: its outcome is not this enroll's.
    std::optional<std::string> earlier;
    // An operation still running is deliberately not marked as earlier. If c1 had finished, the
    // loop below passes over c1 and waits for another id; if c1 is still running, it is taken as
    // the one to follow.
    if (const auto& op = machineStatus(machine).lastOperation; op && op->role == "compute" && op->finishedAt)
      earlier = op->id;
    std::string id;
    // Carries the rest of the time out of the block: --timeout covers finding the deploy and the
    // deploy itself together. If it takes 5 of 45 minutes to appear, 40 are left for waitMachine.
    go::Duration left;
    {
      Wait w(f->timeout);
      for (;;) {
        api::MachineStatus st = machineStatus(pollMachine(w, *r.client, path));
        // With no earlier operation the optional is empty, and an empty optional is unequal to
        // every id, so the first compute operation seen is taken.
        if (const auto& op = st.lastOperation; op && op->role == "compute" && op->id != earlier) {
          id = op->id;
          left = w.left();
          break;
        }
        // Reached only when this poll found no new compute operation. The error quotes the state
        // and message, which may tell why the location didn't start one.
        if (w.past())
          throw go::errorf("machine %s: no compute deploy started (state %s: %s)", name, st.state, st.message);
        w.pause(kEnrollPoll);
      }
    }
    waitMachine(out, *r.client, name, id, left, kind);
  };
  return cmd;
}

// Unlike a deploy or a test, this request yields no operation id to follow, so --wait polls the
// machine until repairDone finds the repair request gone from its hardware health.
CommandPtr machineRepairedCmd(globals& g, const api::KindInfo& kind) {
  auto f = std::make_shared<WaitFlags>();
  auto cmd = std::make_unique<Command>(
      "repaired NAME",
      "Mark a machine's hardware repaired: archive and clear its BMC event log, then run the quick "
      "burn-in");
  cmd->longHelp = kRepairedHelp;
  cmd->example = "  vost machine repaired m1 --wait";
  cmd->args = command::exactArgs(1);
  f->define(*cmd, {.timeout = 35 * go::kMinute, .waitHelp = "wait until the event log is archived and cleared"});
  cmd->run = [f, &g, kind](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    std::ostream& out = c.outOrStdout();
    Resolved r = g.resolve();
    const std::string path = machinePath(kind, name);
    // The call is given two forms of the path, and here they differ in the name too, markRepaired
    // and repaired, so neither can be worked out from the other.
    r.client->Keyed().Action(bg(), "POST", path + ":markRepaired", path + "/repaired", {}, {});
    out << linef("machine/%s repair requested\n", name) << std::flush;
    if (!f->wait) return;
    Wait w(f->timeout);
    api::MachineStatus st;
    for (;;) {
      st = machineStatus(pollMachine(w, *r.client, path));
      if (repairDone(st)) break;
      if (w.past()) throw go::errorf("machine %s: repair not done after %s: %s", name, f->timeout.String(), st.message);
      w.pause(kRepairPoll);
    }
    // The wait covers the handling of the repair request, not the outcome of the burn-in. This
    // line gives the machine's state at that moment, so a normal exit doesn't mean that the
    // machine has passed.
    out << linef("machine/%s %s: %s\n", name, st.state, st.message);
  };
  return cmd;
}

// Only records the consent: no inventory is started here, so the new identity isn't pinned until
// one is run, as the example does with its second command.
CommandPtr machineAcceptIdentityCmd(globals& g, const api::KindInfo& kind) {
  auto cmd = std::make_unique<Command>("accept-identity NAME",
                                       "Accept a machine's new system serial or TPM: its next inventory is pinned");
  cmd->longHelp = kAcceptIdentityHelp;
  cmd->example = "  vost machine accept-identity m1 && vost machine inventory m1 --refresh --wait";
  cmd->args = command::exactArgs(1);
  cmd->run = [&g, kind](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    Resolved r = g.resolve();
    // No older path: a location without it can't pin identities at all.
    r.client->Keyed().DoContext(bg(), "POST", machinePath(kind, name) + ":acceptIdentity");
    c.outOrStdout() << linef("machine/%s: its next inventory is pinned\n", name);
  };
  return cmd;
}

CommandPtr machineTestCmd(globals& g, const api::KindInfo& kind) {
  struct Flags : WaitFlags {
    std::string profile;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "test NAME --profile none|quick|full",
      "Run a burn-in: the health gate, memory, disk self-tests and CPU load while EDAC and the BMC log are watched");
  cmd->longHelp = kTestHelp;
  cmd->example =
      "  vost machine test m1 --wait\n"
      "  vost machine test m1 --profile full --wait --timeout 6h";
  cmd->args = command::exactArgs(1);
  // The default is filled in here, so the request names a profile even when the flag is left out.
  // The value isn't checked in this command, so a wrong one is sent as typed.
  cmd->flags().stringVar(&f->profile, "profile", "", "quick", "none, quick or full");
  f->define(*cmd, {.timeout = 3 * go::kHour, .waitHelp = "wait until the burn-in passed or failed"});
  cmd->run = [f, &g, kind](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    std::ostream& out = c.outOrStdout();
    Resolved r = g.resolve();
    api::Object machine = machineAction(*r.client, kind, name, "test", "test", MachineTestRequest{f->profile});
    const std::string id = operationOf(machineStatus(machine)).id;
    out << linef("machine/%s burn-in %s (operation %s)\n", name, f->profile, id) << std::flush;
    if (f->wait) waitMachine(out, *r.client, name, id, f->timeout, kind);
  };
  return cmd;
}

// Differs from the other waiting commands in what follows the wait: a report on the disks is
// printed after success and failure alike, and only then does a failed clean become the command's
// error.
CommandPtr machineCleanCmd(globals& g, const api::KindInfo& kind) {
  struct Flags : WaitFlags {
    std::string method;
  };
  auto f = std::make_shared<Flags>();
  auto cmd =
      std::make_unique<Command>("clean NAME [--method metadata|discard|erase]",
                                "Clean a machine's disks over the network (an admin deploy's, or a failed machine's)");
  cmd->longHelp = kCleanHelp;
  cmd->example =
      "  vost machine clean m1 --wait\n"
      "  vost machine clean m1 --method erase --wait";
  cmd->args = command::exactArgs(1);
  // Empty stands for "not chosen" and keeps the method out of the request. A default of "discard"
  // here would override the machine's own spec.cleaning.
  cmd->flags().stringVar(&f->method, "method", "", "",
                         "metadata, discard or erase (default: the machine's spec.cleaning, else discard)");
  f->define(*cmd, {.timeout = 12 * go::kHour, .waitHelp = "wait until the clean passed or failed"});
  cmd->run = [f, &g, kind](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    std::ostream& out = c.outOrStdout();
    Resolved r = g.resolve();
    api::Object machine = machineAction(*r.client, kind, name, "clean", "clean", MachineCleanRequest{f->method});
    const api::MachineOperation op = operationOf(machineStatus(machine));
    // Prints the method from the reply, not from the flag, so that a user who gave none can see
    // which one is being used.
    out << linef("machine/%s clean %s (operation %s)\n", name, op.method, op.id) << std::flush;
    if (!f->wait) return;
    // Holds the wait's error over the report; it stays null if the clean passed.
    std::exception_ptr failed;
    try {
      waitMachine(out, *r.client, name, op.id, f->timeout, kind);
    } catch (const std::exception& e) {
      // Ctrl-C stops here: nothing more is sent.
      if (go::is(e, errStoppedWaiting)) throw;
      // Includes a wait that ran out of time, in which case the report shows whatever the location
      // has by then.
      failed = std::current_exception();
    }
    // The report says which disks failed, so it comes after a failed clean
    // too. It adds to the outcome: a report that can't be read leaves the
    // outcome as the wait found it.
    api::Object after;
    // Read again, because the machine in hand is the reply to the start of the clean and doesn't
    // have its results.
    try {
      r.client->DoContext(bg(), "GET", machinePath(kind, name), {}, &after);
    } catch (const std::exception& e) {
      // The warning goes to standard error and the run carries on, so a clean that passed still
      // ends as a success even though its report couldn't be fetched.
      c.errOrStderr() << linef("warning: could not read the clean report: %s\n", e.what());
    }
    if (auto st = machineStatus(after); st.clean) printClean(out, *st.clean);
    // Rethrown as the original exception, so its type and message reach the caller just as they
    // would without the report.
    if (failed) std::rethrow_exception(failed);
  };
  return cmd;
}

// The result comes from the reply alone: the location picks the operation to cancel, and the line
// names its kind and id as the location gives them. There is nothing to wait for afterwards.
CommandPtr machineCancelCmd(globals& g, const api::KindInfo& kind) {
  auto f = std::make_shared<MachineCancelRequest>();
  auto cmd =
      std::make_unique<Command>("cancel NAME [--reason TEXT] [--power-off]",
                                "Cancel a machine's operation in progress (inventory, burn-in, deploy, install)");
  cmd->longHelp = kCancelHelp;
  cmd->example =
      "  vost machine cancel m1\n"
      "  vost machine cancel m1 --reason \"wrong image\" --power-off";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(&f->reason, "reason", "", "", "why, for the machine's message and the audit log");
  cmd->flags().boolVar(&f->powerOff, "power-off", "", false, "power the machine off through its BMC or PDU");
  cmd->run = [f, &g, kind](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    Resolved r = g.resolve();
    const std::string path = machinePath(kind, name);
    api::Object machine;
    r.client->Keyed().Action(bg(), "POST", path + ":cancel", path + "/cancel", *f, &machine);
    api::MachineStatus st = machineStatus(machine);
    // Refers into st, which is why the status is kept in a variable above instead of being used as
    // a temporary.
    const api::MachineOperation& op = operationOf(st);
    std::ostream& out = c.outOrStdout();
    out << linef("machine/%s %s operation %s cancelled: machine %s\n", name, op.kind, op.id, st.state);
    // Depends on what the location answered, not on the flag: only a power-off that is pending is
    // announced as requested.
    if (op.cancel && op.cancel->powerOff == "pending") out << linef("machine/%s power off requested\n", name);
  };
  return cmd;
}

}  // namespace vost::cli
