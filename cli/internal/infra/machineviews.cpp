/*
 * Turns machines and provisioning networks into what the user reads, and builds the list, get and
 * inventory commands on top. A command resolves the globals, builds the resource path, fetches the
 * object and hands it to a printer. Tables decode spec and status into typed views, while YAML and
 * JSON output works on the raw JSON, so that members unknown to this build survive. The get
 * command also handles a setup code that can be fetched only once: it is fetched, put into the
 * status, printed and then wiped, in that order.
 */
#include "cli/internal/infra/machineviews.h"

#include <exception>
#include <map>
#include <memory>

#include "api/v1/machine.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/wait.h"
#include "cli/internal/infra/machinelifecycle.h"
#include "cli/internal/infra/machineops.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/record/json.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

// The reply of the setup-code action: everything `vost setup` needs.
struct MachineSetupCode {
  std::string location;
  std::string api;
  std::string caFingerprint;
  // A secret: machineGetCmd wipes it once the setup command line has been printed.
  std::string setupCode;

  // The strings are the JSON keys. A member left out of this list would stay empty after decoding.
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("location", s.location);
    v("api", s.api);
    v("caFingerprint", s.caFingerprint);
    v("setupCode", s.setupCode);
  }
};

// What the HEALTH cell reads of status.hardwareHealth.
struct HealthComponent {
  std::string component;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("component", s.component);
  }
};

// Decodes only the verdict and the component names, since the table cell has no room for more.
struct HealthView {
  std::string verdict;
  std::vector<HealthComponent> components;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("verdict", s.verdict);
    v("components", s.components, rec::Omit::Empty);
  }
};

// The status's inventory as the location sent it.
struct InventoryView {
  // Kept raw so that -o prints each field the location sent, including those that
  // api::MachineInventory has no member for.
  rec::RawJSON inventory;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("inventory", s.inventory, rec::Omit::Empty);
  }
};

// A JSON object whose members stay as received.
using Members = std::map<std::string, rec::RawJSON>;

// "vendor model, serial S, BIOS F" of a system or its management controller.
std::string systemLine(const api::SystemInfo& s) {
  // Trimming removes the space that is left over when one part is missing: no manufacturer and
  // model "X1" gives "X1". With both missing nothing remains, and the placeholder is used.
  std::string name(go::trimSpace(s.manufacturer + " " + s.model));
  if (name.empty()) name = "(no vendor or model)";
  return go::sprintf("%s, serial %s, BIOS %s", name, orDash(s.serial), orDash(s.firmware));
}

// A removable flash disk with 4096-byte blocks gives "ssd,removable,4Kn", since 4096 / 1024 is 4.
// Blocks of 512 bytes add nothing.
std::string diskType(const api::DiskInfo& d) {
  std::string t = d.rotational ? "hdd" : "ssd";
  if (d.removable) t += ",removable";
  if (d.logicalBlockSize > 512) t += go::sprintf(",%dKn", d.logicalBlockSize / 1024);
  return t;
}

// Names are preferred to ids: the chassis id stands in only for an empty system name, and the port
// id only for an empty port description. With neither name nor chassis id the text starts at
// "port", as the leading space is trimmed.
std::string neighbour(const std::optional<api::LLDPNeighbor>& n) {
  if (!n) return "-";
  return std::string(go::trimSpace(firstNonEmptyStr({n->systemName, n->chassisID}) + " port " +
                                   firstNonEmptyStr({n->portDescription, n->portID})));
}

// The order of the tests matters. A method that is set means failure only once success has been
// ruled out, and the reason for skipping is used only when no method was set. Two namespaces
// sanitized by method "crypto" give "2 namespaces, sanitized (crypto)".
std::string nvmeSummary(const api::NVMeClean& c) {
  std::string s = go::sprintf("%d namespaces", c.namespaces.size());
  if (c.sanitized)
    s += ", sanitized (" + c.sanitize + ")";
  else if (!c.sanitize.empty())
    s += ", sanitize (" + c.sanitize + ") failed";
  else if (!c.sanitizeSkipped.empty())
    s += ", not sanitized: " + c.sanitizeSkipped;
  if (c.formattedAll) s += ", all formatted at once";
  return s;
}

// --- Table rows

void machineRows(Table& w, const std::vector<api::Object>& items) {
  // The twelve headings must stay in step with the twelve cells of the rowf call below.
  w.header("NAME\tSTATE\tROLE\tPOWER\tIP\tBOOT MAC\tNETWORK\tCHECKS\tHEALTH\tOPERATION\tAGE\tMESSAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::MachineSpec>(o.spec);
    auto st = decodeLoose<api::MachineStatus>(o.status);
    std::string state = st.state;
    if (!st.reason.empty()) state += " (" + st.reason + ")";
    // Both additions can follow the role: the node that the machine serves as, and the rental as
    // account/project/name.
    std::string role = spec.role.empty() ? "none" : spec.role;
    if (!st.node.empty()) role += " (node " + st.node + ")";
    if (st.instance) role += " (" + st.instance->account + "/" + st.instance->project + "/" + st.instance->name + ")";
    std::string power = orDash(st.power);
    // Tests whether a reading exists, not its value, so a reading of 0 shows as "(0 W)" while no
    // reading shows nothing.
    if (st.powerWatts) power += go::sprintf(" (%.0f W)", *st.powerWatts);
    std::string health = "-";
    // No health report and a JSON null both read as "-", apart from any verdict. Only the first
    // component is named, and only if the verdict isn't ok, as in "fault (memory)".
    if (!st.hardwareHealth.empty() && !st.hardwareHealth.isNull()) {
      auto h = decodeLoose<HealthView>(st.hardwareHealth);
      health = h.verdict;
      if (!h.components.empty() && h.verdict != "ok") health += " (" + h.components.front().component + ")";
    }
    std::string operation = "-";
    if (const auto& op = st.lastOperation) {
      // Progress is shown only while the operation runs: "deploy writing (50%)" becomes "deploy
      // done" once finishedAt is set, even if the status still holds the last progress.
      operation = op->kind + " " + op->phase;
      if (!op->finishedAt && !op->progress.empty()) operation += " (" + op->progress + ")";
    }
    w.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", o.metadata.name, state, role, power, orDash(st.ip),
           spec.bootInterface.mac, spec.bootInterface.network, checksSummary(st), health, operation,
           since(o.metadata.createdAt), st.message);
  }
}

void provisioningNetworkRows(Table& w, const std::vector<api::Object>& items) {
  w.header("NAME\tNODE\tINTERFACE\tADDRESS\tPOOL\tDHCP\tDISCOVERY\tREADY\tMESSAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::ProvisioningNetworkSpec>(o.spec);
    auto st = decodeLoose<api::ProvisioningNetworkStatus>(o.status);
    // The interface that the status reports comes first. Until there is one, the cell shows what
    // the spec asks for, by name or else by MAC, with the VLAN if it isn't 0: "eth1 vlan 20".
    std::string interface = st.interface;
    if (interface.empty()) {
      interface = firstNonEmptyStr({spec.interface.name, spec.interface.mac});
      if (spec.interface.vlan != 0) interface += go::sprintf(" vlan %d", spec.interface.vlan);
    }
    std::string discovery = "off";
    // Three readings: "off"; "on" when the spec asks for discovery but no window of this
    // generation is known; and the window with its local end time and count. With 3 machines found
    // and a limit below 1 the count reads "3/64", because 64 then stands for the limit.
    if (spec.discovery) {
      discovery = "on";
      // A window opened for an older generation of the spec is not this one's.
      if (st.discoveryUntil && st.discoveryGeneration == o.metadata.generation)
        discovery = go::sprintf("until %s, %d/%d found", st.discoveryUntil->Local().Format("15:04"), st.discovered,
                                spec.discoveryLimit < 1 ? 64 : spec.discoveryLimit);
    }
    // An empty DHCP mode is shown as "full", so the column is never blank.
    w.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%v\t%s\n", o.metadata.name, spec.node, interface, spec.address, spec.pool,
           spec.dhcp.empty() ? "full" : spec.dhcp, discovery, st.ready, st.message);
  }
}

// --- Commands

constexpr const char* kGetHelp =
    "Show a machine as YAML (or -o json; -o \"\" for the one-row table): its state, power, firmware checks,\n"
    "hardware health, inventory and last operation.\n"
    "\n"
    "A machine onto which a new location was installed (vost machine install) carries that location's setup\n"
    "code, which the location shows once. On a console, without -o, this command fetches and shows it and\n"
    "prints the vost setup command line that uses it; with -o, or with output that isn't a console, it only\n"
    "says that the code is there, so that a script or a log doesn't use it up: --show-setup-code fetches it\n"
    "anyway.";

constexpr const char* kInventoryHelp =
    "Show what the machine last reported of its hardware: system and BMC, CPUs, memory, disks, and NICs with\n"
    "their LLDP neighbours. -o json or -o yaml print the machine with its inventory alone.\n"
    "\n"
    "--refresh network-boots the machine to report its inventory again (the location never refreshes a\n"
    "deployed machine: it is running its OS); with --wait the new inventory is shown once it is reported.";

}  // namespace

// --- Printers

std::string checksSummary(const api::MachineStatus& status) {
  // No conditions at all is not "ok": the dash says that nothing has been checked.
  if (status.conditions.empty()) return "-";
  std::vector<std::string> failed;
  int64_t unknown = 0;
  for (const api::MachineCondition& c : status.conditions) {
    // A failure outweighs the unknowns: one False and two Unknown conditions give "failed:" with
    // the one type, and the two aren't mentioned. A status other than these two strings counts as
    // ok.
    if (c.status == "False") failed.push_back(c.type);
    if (c.status == "Unknown") ++unknown;
  }
  if (!failed.empty()) return "failed: " + join(failed, ",");
  if (unknown > 0) return go::sprintf("ok, %d unknown", unknown);
  return "ok";
}

// Picks the row printer by kind. False means that the kind isn't one of these two and that nothing
// was written to the table, so the caller can still print it another way.
bool printBareMetal(Table& table, std::string_view kind, const std::vector<api::Object>& items) {
  if (kind == "Machine")
    machineRows(table, items);
  else if (kind == "ProvisioningNetwork")
    provisioningNetworkRows(table, items);
  else
    return false;
  return true;
}

void printInventory(std::ostream& out, const api::Object& machine) {
  auto st = decodeLoose<api::MachineStatus>(machine.status);
  // An inventory without a report time counts as not reported, even if other fields are set, since
  // the heading below gives its age.
  if (!st.inventory || !st.inventory->reportedAt) {
    out << linef("machine/%s has reported no inventory yet (state %s)\n", machine.metadata.name, st.state);
    return;
  }
  // Refers into st, which must therefore stay in scope until the last table is written.
  const api::MachineInventory& inv = *st.inventory;
  {
    // Each section has its own Table, so the wide columns of one don't stretch the others.
    Table w(out);
    w.rowf("Machine:\t%s (%s), reported %s ago\n", machine.metadata.name, st.state, since(inv.reportedAt));
    if (inv.system) w.rowf("System:\t%s\n", systemLine(*inv.system));
    std::string cpus = go::sprintf("%d threads", inv.cpus);
    // The breakdown needs both numbers: 64 threads with 2 sockets and 16 cores print as "64
    // threads (2 sockets × 16 cores)", and with either at 0 only the threads are shown.
    if (inv.cpuSockets > 0 && inv.cpuCores > 0)
      cpus += go::sprintf(" (%d sockets × %d cores)", inv.cpuSockets, inv.cpuCores);
    w.rowf("CPU:\t%s, %s\n", cpus, inv.cpuModel.empty() ? "unknown model" : inv.cpuModel);
    // The nearest whole GiB, halves upward.
    w.rowf("Memory:\t%d GiB (%d MiB)\n", (inv.memoryMiB + 512) / 1024, inv.memoryMiB);
    if (inv.bmc) w.rowf("BMC (Redfish):\t%s\n", systemLine(*inv.bmc));
    if (inv.bmcNetwork)
      w.rowf("BMC network:\t%s, MAC %s (from %s)\n", orDash(inv.bmcNetwork->ip), orDash(inv.bmcNetwork->mac),
             inv.bmcNetwork->source);
    // Must come before the next heading, which goes straight to out and not through the table.
    w.flush();
  }
  {
    out << go::sprintf("\nDisks (%d):\n", inv.disks.size());
    Table w(out);
    w.text("  NAME\tSIZE\tTYPE\tMODEL\tSERIAL\tWWN\tCONTROLLER\tPATH\n");
    // Disk sizes round down to whole GiB, unlike the memory above: 480103981056 bytes are 447.1
    // GiB and print as 447.
    for (const api::DiskInfo& d : inv.disks)
      w.rowf("  %s\t%d GiB\t%s %s\t%s\t%s\t%s\t%s\t%s\n", d.name, d.sizeBytes / (int64_t{1} << 30), orDash(d.transport),
             diskType(d), orDash(d.model), orDash(d.serial), orDash(d.wwn), orDash(d.controller), orDash(d.path));
    w.flush();
  }
  out << go::sprintf("\nNICs (%d):\n", inv.nics.size());
  Table w(out);
  w.text("  NAME\tMAC\tLINK\tSPEED\tDRIVER\tLLDP NEIGHBOR\n");
  // A speed of 0 or less prints as "-", so that a port without a known speed doesn't read as "0
  // Mb/s".
  for (const api::NICInfo& n : inv.nics)
    w.rowf("  %s\t%s\t%s\t%s\t%s\t%s\n", n.name, n.mac, n.link ? "up" : "down",
           n.speedMbps > 0 ? go::sprintf("%d Mb/s", n.speedMbps) : "-", orDash(n.driver), neighbour(n.lldp));
  w.flush();
}

// One line for the whole run, then a row for each test such as "memory  failed  61s" with its
// message. waitMachine's tests expect this text, so a change of format must be made there too.
void printBurnIn(std::ostream& out, const api::BurnInReport& report) {
  out << linef("burn-in %s %s (hardware health %s)\n", report.profile, report.result, report.verdict);
  Table w(out);
  for (const api::TestResult& t : report.tests) w.rowf("  %s\t%s\t%ds\t%s\n", t.name, t.result, t.seconds, t.message);
  w.flush();
  // The report's message is free text, so it is escaped before it is written; an empty one leaves
  // no blank line.
  if (!report.message.empty()) out << "  " << escapeText(report.message) << "\n";
}

// Prints the disks as one table and then a line for each NVMe controller. The headings appear even
// if there are no disks.
void printClean(std::ostream& out, const api::CleanReport& report) {
  out << linef("clean %s: %s\n", report.method, report.result);
  Table w(out);
  w.text("  DISK\tSERIAL\tMETHOD\tRESULT\tSECONDS\tMESSAGE\n");
  for (const api::DiskClean& d : report.disks)
    w.rowf("  %s\t%s\t%s\t%s\t%d\t%s\n", d.disk, orDash(d.serial), d.method, d.result, d.seconds, d.message);
  w.flush();
  // These lines bypass the table, so they follow its flush; written earlier they could come out
  // above the rows.
  for (const api::NVMeClean& c : report.nvme)
    out << linef("  %s (serial %s): %s\n", c.controller, orDash(c.serial), nvmeSummary(c));
}

// Puts the code into status.install by editing the raw JSON one level at a time, so every other
// member is written back. Afterwards machine.status holds the secret, and the caller must wipe it
// when done.
void withSetupCode(api::Object& machine, std::string_view code) {
  Members status = rec::decodeLenient<Members>(machine.status.bytes());
  auto install = status.find("install");
  // Without an install object there is nowhere to put the code, and the machine stays as it was.
  if (install == status.end() || !isJSONObject(install->second)) return;
  Members members = rec::decodeLenient<Members>(install->second.bytes());
  std::string quoted;
  rec::appendQuoted(quoted, code);
  members["setupCode"] = rec::RawJSON(std::move(quoted));
  // The status was read before the code was fetched, so the mark that it is still available no
  // longer holds.
  members.erase("setupCodeAvailable");
  install->second = rec::RawJSON(rec::encodeCompact(members));
  // Wiped only now, because encodeCompact above had to read it. The same holds for the install
  // object below, which is wiped after the status has been encoded from it.
  wipeSecret(members["setupCode"].bytes());
  machine.status = rec::RawJSON(rec::encodeCompact(status));
  wipeSecret(install->second.bytes());
}

// Works on a copy: the metadata stays, the spec is emptied, and the status is rebuilt with the
// inventory as its one member.
api::Object inventoryOnly(const api::Object& machine) {
  api::Object only = machine;
  only.spec = rec::RawJSON();
  rec::RawJSON inventory = decodeLoose<InventoryView>(machine.status).inventory;
  // Only an object is an inventory; anything else reads as none.
  if (!isJSONObject(inventory)) inventory = rec::RawJSON("null");
  // The raw text is pasted in unchanged. A machine that has reported nothing gets
  // {"inventory":null}, so the key is there for a script in any case.
  only.status = rec::RawJSON(R"({"inventory":)" + inventory.bytes() + "}");
  return only;
}

void showInventory(std::ostream& out, sdk::Client& client, const std::string& path, const OutputFlag& output,
                   const api::KindInfo& kind) {
  api::Object machine;
  client.DoContext(bg(), "GET", path, {}, &machine);
  // An empty format means the readable tables; any other goes to the object printer with the
  // reduced machine.
  if (std::string format = output.format(); format.empty())
    printInventory(out, machine);
  else
    printObjects(out, {inventoryOnly(machine)}, format, true, kind);
}

// --- Commands

CommandPtr machineListCmd(globals& g, const api::KindInfo& kind) {
  auto cmd = std::make_unique<Command>("list", "List machines");
  cmd->example = "  vost machine list";
  cmd->args = command::noArgs();
  // The kind is copied into the function, but g is held by reference and must outlive the command.
  // The empty name makes the path that of the whole collection.
  cmd->run = [&g, kind](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    printList(c.outOrStdout(), *r.client, resourcePath(kind, r.account, r.project, ""), "", kind);
  };
  return cmd;
}

CommandPtr machineGetCmd(globals& g, const api::KindInfo& kind) {
  struct Flags {
    OutputFlag output;
    bool showSetupCode = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "get NAME", "Show a machine: state, power, firmware checks, hardware health, inventory, last operation");
  cmd->longHelp = kGetHelp;
  cmd->example =
      "  vost machine get m1\n"
      "  vost machine get m1 -o json\n"
      "  vost machine get m1 --show-setup-code > m1.yaml";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  // The format is yaml even when the user types nothing, so its value can't tell whether -o was
  // given. The run function asks changed("output") for that.
  f->output.define(*cmd, OutputFlag::JSONOrYAML, "output format: yaml, json", "yaml");
  fl.boolVar(&f->showSetupCode, "show-setup-code", "", false,
             "retrieve and show the setup code of a new location installed onto the machine (once)");
  cmd->run = [f, &g, kind](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    Resolved r = g.resolve();
    std::string path = resourcePath(kind, r.account, r.project, name);
    api::Object machine;
    r.client->DoContext(bg(), "GET", path, {}, &machine);
    auto st = decodeLoose<api::MachineStatus>(machine.status);
    // An offered code leads to one of two ways. On a console without -o, or with --show-setup-code
    // anywhere, it is fetched; in the remaining cases, such as "get m1 > m1.yaml", it is withheld
    // and only mentioned.
    bool available = st.install && st.install->setupCodeAvailable;
    // The location shows the code only once: a script or a redirect that
    // didn't ask for it must not use it up.
    bool withheld = available && !f->showSetupCode && (c.flags().changed("output") || !stdoutIsTerminal(c));
    MachineSetupCode code;
    if (available && !withheld) {
      // This request uses the code up. From here on a failure must not end the command before the
      // code has been shown, which is why an error in printing is held back below.
      r.client->Action(bg(), "POST", path + ":showSetupCode", path + "/setup-code", {}, &code);
      withSetupCode(machine, code.setupCode);
    }
    // The machine is moved from here, so the code below reads st and name instead.
    std::vector<api::Object> items{std::move(machine)};
    // Keeps an error of the printing, such as a failed write, until the code has been shown and
    // wiped; it is thrown again at the end, so the command still fails.
    std::exception_ptr failed;
    try {
      printObjects(c.outOrStdout(), items, f->output.value(), true, kind);
    } catch (...) {
      failed = std::current_exception();
    }
    // The status may hold the code that withSetupCode put there, and printing was its last use.
    wipeSecret(items.front().status.bytes());
    // The way on is said whatever became of the printing: the code can't be fetched again.
    std::ostream& err = c.errOrStderr();
    if (available && !withheld) {
      std::string shown = escapeLine(code.setupCode);
      // The values come from the location and end up in a line to be copied into a shell or read
      // on a console, so control characters are escaped first.
      std::string line = go::sprintf(
          "\nNew location %s: its setup code is shown once (status.install.setupCode). Set it up with:\n"
          "  vost setup --server %s --fingerprint %s --code %s --location-name %s --username admin\n",
          escapeLine(code.location), escapeLine(code.api), escapeLine(code.caFingerprint), shown,
          escapeLine(code.location));
      // Goes to standard error, so that redirected standard output holds the machine document and
      // nothing else.
      err << line << std::flush;
      // These three strings each hold the code, so they are wiped after the line has been written
      // and flushed, not before.
      wipeSecret(shown);
      wipeSecret(line);
      wipeSecret(code.setupCode);
    } else if (withheld) {
      // Nothing was fetched on this way, so the code can still be shown later; the line names the
      // command that does it.
      err << linef(
          "\nNew location %s reported back: its setup code can be shown once, with vost machine get %s "
          "--show-setup-code\n",
          st.install->location, name);
    }
    if (failed) std::rethrow_exception(failed);
  };
  return cmd;
}

CommandPtr machineInventoryCmd(globals& g, const api::KindInfo& kind) {
  // The wait and timeout values come from the base, whose define call below registers their flags.
  struct Flags : WaitFlags {
    OutputFlag output;
    bool refresh = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("inventory NAME",
                                       "Show a machine's hardware inventory, or run the inventory again (--refresh)");
  cmd->longHelp = kInventoryHelp;
  cmd->example =
      "  vost machine inventory m1\n"
      "  vost machine inventory m1 -o json\n"
      "  vost machine inventory m1 --refresh --wait";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  // No default is given here, unlike in the get command, so the format stays empty and
  // showInventory prints the tables.
  f->output.define(*cmd, OutputFlag::TableJSONOrYAML, "output format: table (default), yaml, json");
  fl.boolVar(&f->refresh, "refresh", "", false, "network-boot the machine to report its inventory again");
  f->define(*cmd, {.timeout = 35 * go::kMinute, .waitHelp = "with --refresh: wait until the inventory is reported"});
  cmd->run = [f, &g, kind](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    if (f->refresh) {
      // Starts the new inventory and, with --wait, returns only when the wait is over. If it
      // throws, nothing is shown, so an old inventory can't be taken for the new one.
      refreshInventory(c.outOrStdout(), *r.client, kind, args[0], f->wait, f->timeout);
      // Without --wait the inventory shown would be the old one.
      if (!f->wait) return;
    }
    // Fetches the machine afresh, so after a wait this is the new inventory. Without --refresh it
    // is the last one reported, and --wait makes no difference.
    showInventory(c.outOrStdout(), *r.client, resourcePath(kind, r.account, r.project, args[0]), f->output, kind);
  };
  return cmd;
}

}  // namespace vost::cli
