// fabric: what the location reports of a switch fabric, its setup (shown, or
// approved by an administrator), the port map with the managed ports, and
// the intent of one machine NIC's port.
#include "cli/internal/network/fabric.h"

#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/network/commands.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/strings.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;

// Builds the fabric command tree and prints its reports. Each leaf command builds its path from
// the arguments, resolves the client, sends one request and prints the reply, so what can be
// judged locally is judged before anything is sent. Flag values live in a shared object: the flags
// write into it while parsing, and the run function reads it afterwards. The show and setup
// commands meet in printSetup, which prints the setup part for both.
constexpr const char* kFabricHelp =
    "Switch fabrics: setup, the port map and managed ports (location admins).\n"
    "\n"
    "A fabric names the switches of one physical network, managed through a UniFi switch controller, whose\n"
    "ports the location configures for bare-metal machines.\n"
    "\n"
    "Setup checks the switches (adopted, jumbo frames on), that the VLAN pool is free and fits, and that no\n"
    "port the fabric doesn't manage would carry the pool's VLANs. It creates the pool's VLAN-only networks on\n"
    "the controller only after approval (vost fabric setup --approve). Afterwards the fabric checks every few\n"
    "minutes: unmanaged ports carrying pool VLANs set a condition, and managed ports that drifted are\n"
    "corrected.\n"
    "\n"
    "The driver changes a port only when the port map (each machine NIC's switch port, from LLDP in the\n"
    "deploy ramdisk's inventory, checked against the switch's MAC table) assigns the port to the machine and\n"
    "its neighbour is that machine.";

constexpr const char* kSetupHelp =
    "Show the setup check, or approve creating the pool's networks.\n"
    "\n"
    "Without --approve it shows the setup check: what keeps the fabric from being set up, and the pool VLANs\n"
    "whose networks it would create. With --approve you approve creating them: VLAN-only networks named\n"
    "vst-FABRIC-VLAN on the controller.\n"
    "\n"
    "Creating a network re-provisions every switch on the site. The controller adds it to the exclusion list\n"
    "of every port with custom tagged VLANs, while ports whose tagged VLANs are \"auto\" carry it: that is why\n"
    "setup creates nothing while a port that the fabric doesn't manage would carry them.";

constexpr const char* kPortSetHelp =
    "Set what a machine NIC's switch port carries: its native (untagged) VLAN, its tagged VLANs (every other\n"
    "network is excluded) and its egress rate limit, or hold it disabled.\n"
    "\n"
    "The fabric controller writes it to the port that the port map gives the NIC, if the safety rules let\n"
    "it. Until bare-metal NICs on overlay networks set these themselves, this is how an administrator puts a\n"
    "machine's port on a VLAN.";

constexpr const char* kPortSetExample =
    "  vost fabric port set lab m1 aa:bb:cc:dd:ee:01 --native 1010\n"
    "  vost fabric port set lab m1 aa:bb:cc:dd:ee:01 --native 1010 --tagged 1011,1012 --egress-kbps 100000\n"
    "  # the machine's OS sees its link drop and asks for an address again\n"
    "  vost fabric port set lab m1 aa:bb:cc:dd:ee:01 --native 1010 --bounce\n"
    "  # port security: the port admits only the NIC's own MAC address\n"
    "  vost fabric port set lab m1 aa:bb:cc:dd:ee:01 --native 1010 --allow-macs aa:bb:cc:dd:ee:01";

// An empty phase means that the location has reported none so far. Both show and setup print their
// first line through this.
std::string phaseText(const std::string& phase) {
  return phase.empty() ? "not checked yet" : phase;
}

// A time as the reports show it where the location wrote it in its own zone.
std::string stampText(const go::Time& t) {
  return t.Format("2006-01-02 15:04:05");
}
// Unlike stampText this converts to the reader's own zone and stops at the minute: 12:34:56 UTC
// reads as 14:34 two hours east of it.
std::string localMinute(const go::Time& t) {
  return t.Local().Format("2006-01-02 15:04");
}

CommandPtr fabricShowCmd(globals& g) {
  // Shared with the run function below, because the command outlives this builder and the flag
  // needs its target to live as long.
  auto f = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("show NAME",
                                       "Show a fabric: its phase, conditions, switches, unmanaged ports and drift");
  cmd->args = command::exactArgs(1);
  f->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) {
    std::string path = sdk::paths::fabric(args[0]);
    Resolved r = g.resolve();
    api::Object o;
    // The fabric is read as a generic object, and only its status is decoded into the typed form.
    // The spec isn't used.
    r.client->DoContext(bg(), "GET", path, {}, &o);
    auto status = decodeLoose<api::FabricStatus>(o.status);
    // JSON output is the status alone, not the whole object with its metadata and spec.
    if (f->json())
      printJSON(c, status);
    else
      printFabric(c.outOrStdout(), args[0], status);
  };
  return cmd;
}

CommandPtr fabricSetupCmd(globals& g) {
  // The flag gets the bare pointer, and the copy of the shared pointer in the run function keeps
  // the value alive after this builder returns.
  auto approve = std::make_shared<bool>(false);
  auto cmd = std::make_unique<Command>("setup NAME", "Show the setup check, or approve creating the pool's networks");
  cmd->longHelp = kSetupHelp;
  cmd->args = command::exactArgs(1);
  cmd->flags().boolVar(approve.get(), "approve", "", false, "approve creating the pool's networks");
  cmd->run = [&g, approve](Command& c, const std::vector<std::string>& args) {
    std::string path = sdk::paths::fabric(args[0]);
    Resolved r = g.resolve();
    // Showing and approving are the same POST and differ only in this field. Without the flag it
    // goes out as false, which asks for the check and approves nothing.
    api::FabricSetupRequest req{.approve = *approve};
    api::FabricSetupReply reply;
    // A keyed action given both forms of the path, first ":setup" and then "/setup", as for the
    // NIC commands, where the second is the fallback for an older location.
    r.client->Keyed().Action(bg(), "POST", path + ":setup", path + "/setup", req, &reply);
    std::ostream& out = c.outOrStdout();
    out << textf("Fabric %s: %s\n", args[0], phaseText(reply.phase));
    if (!reply.message.empty()) out << textf("  %s\n", reply.message);
    // Prints nothing if the reply has no setup part; the phase above is then the whole answer.
    printSetup(out, reply.setup);
  };
  return cmd;
}

// Prints one row per entry in the order the location sent them. JSON output returns early with the
// same list and no placeholders.
CommandPtr fabricPortsCmd(globals& g) {
  auto f = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("ports NAME", "List the port map and the managed ports");
  cmd->args = command::exactArgs(1);
  f->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrTable);
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) {
    std::string path = sdk::paths::fabric(args[0], "/ports");
    Resolved r = g.resolve();
    rec::List<api::FabricPort> ports;
    r.client->DoContext(bg(), "GET", path, {}, &ports);
    if (f->json()) {
      printJSON(c, ports);
      return;
    }
    Table table(c.outOrStdout());
    table.header("MACHINE\tNIC\tSWITCH\tPORT\tMAC TABLE\tINTENT\tSTATE\tMESSAGE");
    for (const api::FabricPort& p : ports) {
      // The bounce mark belongs to an intent: an entry without an intent shows a dash even if
      // bounce is set.
      std::string intent = p.intent ? p.intent->String() + (p.bounce ? " (bounce)" : "") : "-";
      // The message wins, and the problem fills the column only where there is no message. With
      // neither, the last cell stays empty.
      std::string message = !p.message.empty() ? p.message : p.problem;
      // Empty cells are filled so that the columns stay readable: a dash for an unknown switch,
      // port or MAC table result, and "unmanaged" for an empty state. A port counts as known only
      // above zero.
      table.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", p.machine, p.nic, p.switch_.empty() ? "-" : p.switch_,
                 p.port > 0 ? std::to_string(p.port) : "-", p.macTable.empty() ? "-" : p.macTable, intent,
                 p.state.empty() ? "unmanaged" : p.state, message);
    }
    table.flush();
  };
  return cmd;
}

// The targets of the flags of port set. The whole set goes into each request, not only the flags
// that were typed: a second call with just --native 1010 fills in no tagged VLANs, no rate limit
// and no MAC list. To keep earlier settings, give them again.
struct PortSetFlags {
  int64_t native = 0;
  std::string tagged;
  int64_t egressKbps = 0;
  bool disabled = false;
  std::string allowMACs;
  bool bounce = false;
};

CommandPtr portSetCmd(globals& g) {
  auto f = std::make_shared<PortSetFlags>();
  auto cmd = std::make_unique<Command>("set FABRIC MACHINE NIC", "Set what a machine NIC's switch port carries");
  cmd->longHelp = kPortSetHelp;
  cmd->example = kPortSetExample;
  cmd->args = command::exactArgs(3);
  auto& fl = cmd->flags();
  fl.intVar(&f->native, "native", "", 0, "native (untagged) VLAN");
  fl.stringVar(&f->tagged, "tagged", "", "", "tagged VLANs, comma-separated");
  fl.intVar(&f->egressKbps, "egress-kbps", "", 0, "limit what the port sends to the machine, in kb/s (0: no limit)");
  fl.boolVar(&f->disabled, "disabled", "", false, "hold the port's link down");
  fl.stringVar(&f->allowMACs, "allow-macs", "", "",
               "port security: the only source MACs the port admits, comma-separated (the machine's own NICs'; "
               "empty: off)");
  fl.boolVar(&f->bounce, "bounce", "", false, "take the link down for a moment first, so the machine's OS notices");
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) {
    // Everything is read before resolving: a bad flag or NIC sends nothing.
    api::FabricPortRequest req;
    req.nativeVLAN = f->native;
    req.egressKbps = f->egressKbps;
    req.disabled = f->disabled;
    req.bounce = f->bounce;
    // Each piece is parsed by itself, so the error can name it: "1011,x" fails on "x" with the
    // flag's name in front, and nothing has been sent by then.
    for (const std::string& piece : splitList(f->tagged)) {
      try {
        req.taggedVLANs.push_back(go::atoi(piece));
      } catch (const go::Error&) {
        throw go::errorf("--tagged: %q is not a VLAN", piece);
      }
    }
    // The MACs are only split at the commas, not parsed, and go to the location as they were
    // typed.
    req.allowedMACs = splitList(f->allowMACs);
    std::string path = sdk::paths::fabricPort(args[0], args[1], args[2]);
    Resolved r = g.resolve();
    api::FabricPort port;
    r.client->DoContext(bg(), "PUT", path, req, &port);
    // Machine and NIC are printed as the reply names them, which needn't be how they were typed;
    // only the fabric's name comes from the arguments. A reply without an intent shows a dash. The
    // hint names the command that shows how the port fares later.
    c.outOrStdout() << linef("fabric %s: %s's NIC %s: %s, %s (vost fabric ports %s)\n", args[0], port.machine, port.nic,
                             port.intent ? port.intent->String() : "-", port.state, args[0]);
  };
  return cmd;
}

// Takes the same three arguments as port set and builds the same path, but sends a DELETE without
// a body.
CommandPtr portReleaseCmd(globals& g) {
  auto cmd = std::make_unique<Command>("release FABRIC MACHINE NIC",
                                       "Stop managing a machine NIC's port (it keeps its settings)");
  cmd->args = command::exactArgs(3);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    std::string path = sdk::paths::fabricPort(args[0], args[1], args[2]);
    Resolved r = g.resolve();
    api::Message reply;
    r.client->DoContext(bg(), "DELETE", path, {}, &reply);
    // The line break is added after escaping. Inside the call it would be treated as part of the
    // message.
    c.outOrStdout() << escapeLine(reply.message) << "\n";
  };
  return cmd;
}

// Only groups the two subcommands and has no run function of its own.
CommandPtr fabricPortCmd(globals& g) {
  auto cmd = std::make_unique<Command>("port", "Set or release a machine NIC's managed port");
  cmd->addCommand(portSetCmd(g));
  cmd->addCommand(portReleaseCmd(g));
  return cmd;
}

}  // namespace

// The parts are independent and come in the order of the process: problems, what would be created,
// the approval, the completion. Several can print at once, for example an approval together with
// problems found since. A setup that is absent prints nothing, so callers needn't check.
void printSetup(std::ostream& out, const std::optional<api::FabricSetup>& setup) {
  if (!setup) return;
  if (!setup->problems.empty()) {
    out << "Setup problems:\n";
    for (const std::string& p : setup->problems) out << textf("  - %s\n", p);
  }
  if (!setup->create.empty())
    out << textf("Setup creates the networks of pool VLANs %s once approved\n", setup->create);
  // The time decides whether there is an approval at all. Pool and approver are printed only along
  // with it.
  if (setup->approvedAt)
    out << textf("Approved: pool %s by %s at %s\n", setup->approvedPool, setup->approvedBy,
                 stampText(*setup->approvedAt));
  if (setup->completedAt) out << textf("Set up at %s\n", stampText(*setup->completedAt));
}

// Each section prints only if the status has something for it, so a fabric with an empty status
// gives a single line: "Fabric lab: not checked yet". A new section should keep to this, or it
// would leave a bare heading.
void printFabric(std::ostream& out, std::string_view name, const api::FabricStatus& s) {
  out << textf("Fabric %s: %s\n", name, phaseText(s.phase));
  if (!s.message.empty()) out << textf("  %s\n", s.message);
  if (s.controller)
    out << textf("Controller: UniFi Network %s; self-check: %s\n", s.controller->version,
                 s.controller->selfCheck.empty() ? "not run yet" : s.controller->selfCheck);
  if (!s.conditions.empty()) {
    out << "Conditions:\n";
    // Type and status are padded to fixed widths, and the message comes last because its length is
    // open. The condition's reason isn't printed.
    for (const api::Condition& c : s.conditions) out << textf("  %-24s %-7s %s\n", c.type, c.status, c.message);
  }
  if (!s.switches.empty()) {
    out << "Switches:\n";
    for (const api::FabricSwitchStatus& sw : s.switches)
      out << textf("  %s  %-20s %-10s jumbo=%v applied=%v lagPortSecurity=%v\n", sw.mac, sw.name, sw.model, sw.jumbo,
                   sw.applied, sw.lagPortSecurity);
  }
  printSetup(out, s.setup);
  // Zero means that no limit was reported, and the line is left out.
  if (s.mtu > 0) out << textf("VLAN-backed networks may have an MTU up to %d\n", s.mtu);
  if (!s.vlans.empty()) {
    out << "Pool VLANs held by networks (bare metal on overlay networks):\n";
    // A VLAN without a freed time is in use. One with a freed time is still listed, with the
    // moment its last use ended in the reader's zone.
    for (const api::FabricVLANStatus& v : s.vlans)
      out << textf("  %4d  %-40s %s\n", v.vlan, v.network,
                   v.freedAt ? "no bare metal NIC: freed at " + localMinute(*v.freedAt) : std::string("in use"));
  }
  if (!s.unmanagedPorts.empty()) {
    out << textf("Unmanaged ports carrying pool VLANs (%d):\n", s.unmanagedPorts.size());
    for (const api::FabricPortProblem& p : s.unmanagedPorts)
      out << textf("  %s port %d: %s\n", p.switch_, p.port, p.reason);
  }
  if (!s.spoofSuspects.empty()) {
    out << textf("MACs learned on another machine's port, forged from there? (%d):\n", s.spoofSuspects.size());
    // Two machines are named on each line. The one in brackets, with its port, is whose MAC it is;
    // the one at the end owns the port where the MAC was learned. So "(m1's, port 3) on sw2 port
    // 7, m2's" means that m1's MAC turned up on m2's port. The "since" part is dropped if no first
    // sighting was reported.
    for (const api::FabricSpoofSuspect& x : s.spoofSuspects)
      out << textf("  %s (%s's, port %d) on %s port %d, %s's%s\n", x.mac, x.machine, x.port, x.learnedSwitch,
                   x.learnedPort, x.suspect, x.firstSeen ? ", since " + localMinute(*x.firstSeen) : "");
  }
  if (!s.drift.empty()) {
    out << "Drift corrected (newest first):\n";
    // Nothing is sorted here: the heading's "newest first" relies on the order in which the
    // location sends the entries. The message is shown only for drift that was not corrected,
    // where it gives the cause.
    for (const api::FabricDrift& d : s.drift)
      out << textf("  %s  %s %s on %s port %d: %s; %s\n", stampText(d.time), d.machine, d.nic, d.switch_, d.port,
                   d.found, d.corrected ? "corrected" : "NOT corrected: " + d.message);
  }
}

// The root has no run function, only help and subcommands. The run functions below it hold a
// reference to the globals, so those must outlive the command returned here.
CommandPtr fabricCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("fabric", "Switch fabrics: setup, the port map and managed ports (location admins)");
  cmd->longHelp = kFabricHelp;
  cmd->addCommand(fabricShowCmd(g));
  cmd->addCommand(fabricSetupCmd(g));
  cmd->addCommand(fabricPortsCmd(g));
  cmd->addCommand(fabricPortCmd(g));
  return cmd;
}

}  // namespace vost::cli
