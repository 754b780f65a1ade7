// node network static, which gives a node installed with DHCP a static
// address, and node address, which lists, pins and releases nodes' static
// host addresses.
#include <memory>

#include "cli/internal/core/errors.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/network/commands.h"
#include "cli/internal/network/nodenetwork.h"
#include "internal/gocompat/format.h"
#include "sdk/apierror.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;

constexpr const char* kStaticHelp =
    "Give a node installed with DHCP a static address.\n"
    "\n"
    "A control-plane member keeps its address, so a node installed with DHCP needs a static one before it can\n"
    "become a member. By default the node gets the lowest free address of its subnet's allocation ranges\n"
    "(those of vost location address-ranges) that nothing on the network answers ARP for, and moves to it\n"
    "once: its configuration is applied gated, and reverted if the node loses the location.\n"
    "\n"
    "--address names the address instead. --keep keeps the address of its DHCP lease, which needs a\n"
    "reservation for the node's MAC in your router; Vostrel can't check that, so it asks you to confirm\n"
    "(--reserved confirms without asking). A first node installed with DHCP kept its lease's address at\n"
    "setup: --keep confirms the reservation.";

// What the parser fills in for one run of static; runStatic copies all four values into the
// request.
struct StaticFlags {
  std::string address;
  bool keep = false;
  bool reserved = false;
  bool dryRun = false;
};

// Completes "from its ..." in the messages below. Any value other than the two named here reads as
// the DHCP lease, so a new source needs its own line.
std::string sourcePhrase(const std::string& from) {
  if (from == "ranges") return "subnet's ranges";
  if (from == "address") return "address given";
  return "DHCP lease";
}

// Sends one request, or a second one when the location wants the lease's reservation confirmed and
// the user agrees. Addresses passed over are listed before the result, so the reader sees why a
// lower one was not chosen.
void runStatic(Command& c, globals& g, const StaticFlags& f, const std::string& node) {
  if (f.keep && !f.address.empty()) throw go::errorf("give --address or --keep, not both");
  std::string path = sdk::paths::node(node, ":makeStatic");
  Resolved r = g.resolve();
  sdk::Client keyed = r.client->Keyed();
  std::ostream& out = c.outOrStdout();
  NodeStaticRequest req{.address = f.address, .keep = f.keep, .reservationConfirmed = f.reserved, .dryRun = f.dryRun};
  NodeStaticResult res;
  // The outer try covers the inner handler as well, so a failure of the confirmed request goes
  // through notOnOlder just like a failure of the first.
  try {
    try {
      keyed.DoContext(bg(), "POST", path, req, &res);
    } catch (const go::Error& e) {
      const auto* api = go::as<sdk::APIError>(e);
      // Only a --keep without --reserved, refused for exactly this reason, leads to the question.
      // With --reserved the confirmation was already sent, so asking again could not help and the
      // refusal is passed on.
      if (!f.keep || f.reserved || !api || api->Reason() != "reservation_not_confirmed") throw;
      // The error holds the location's text, so it is escaped before it reaches the terminal.
      out << escapeLine(api->Error()) << "\n";
      confirmYes(out, {.question = "Does your router reserve it for the node? [y/N] ",
                       .declined = "not confirmed; nothing was changed"});
      // Asked once: the confirmed request is the last one sent.
      req.reservationConfirmed = true;
      // Starts from an empty result, so nothing from the refused attempt can mix with the second
      // reply.
      res = NodeStaticResult{};
      keyed.DoContext(bg(), "POST", path, req, &res);
    }
  } catch (const go::Error& e) {
    // Gets the chance to report a location that lacks this action; if it returns, the original
    // error goes on unchanged.
    notOnOlder(e, "can't make a node's address static");
    throw;
  }
  for (const ARPAnswer& a : res.skipped)
    out << linef("Skipped %s: it answers ARP (%s).\n", a.address, join(a.macs, ", "));
  out << nodeStaticMessage(res);
}

constexpr const char* kAddressHelp =
    "List nodes' static host addresses, or give a node a specific one.\n"
    "\n"
    "Nodes get static addresses on host networks with ipv4: static (or ipv6: static) from the network's\n"
    "subnet, through IPAM. vost node address NODE NETWORK ADDRESS gives the node that address instead, and\n"
    "--release gives up the node's addresses on a network (IPAM gives it a new one if a config still needs\n"
    "one).";

struct AddressRequest {
  std::string address;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address);
  }
};

// The tabs in the header and in the row format must stay in step, because a value is matched to
// its heading by position alone. An empty list prints the heading without rows.
void printAddresses(std::ostream& out, const std::vector<NodeAddress>& list) {
  Table tw(out);
  tw.header("NODE\tNETWORK\tSUBNET\tADDRESS\tSOURCE");
  for (const NodeAddress& a : list) tw.rowf("%s\t%s\t%s\t%s\t%s\n", a.node, a.network, a.subnet, a.address, a.source);
  tw.flush();
}

// The argument count and --release choose the action: none lists the addresses of all nodes, NODE
// lists one node's, NODE NETWORK ADDRESS pins an address, and NODE with --release gives addresses
// up. The paths are built before the location is resolved, so a bad network name fails early.
void runAddress(Command& c, globals& g, const std::string& release, const std::vector<std::string>& args) {
  // Refusals come before anything is resolved or sent.
  if (!release.empty() && args.size() != 1)
    throw go::errorf("--release needs the node: vost node address NODE --release NETWORK");
  if (release.empty() && args.size() == 2)
    throw go::errorf("give the address too: vost node address NODE NETWORK ADDRESS");
  // Empty only when there are no arguments. The release and pin branches always have a node here,
  // since the checks above require one argument with --release and pinning takes three.
  std::string nodePath = args.empty() ? "" : sdk::paths::node(args[0]);
  std::string netPath;
  if (!release.empty()) netPath = nodePath + "/addresses/" + pathSegment(release);
  if (args.size() == 3) netPath = nodePath + "/addresses/" + pathSegment(args[1]);
  Resolved r = g.resolve();
  std::ostream& out = c.outOrStdout();
  if (!release.empty()) {
    r.client->DoContext(bg(), "DELETE", netPath);
    out << linef("Released %s's addresses on %s.\n", args[0], release);
  } else if (args.size() == 3) {
    NodeAddress a;
    r.client->DoContext(bg(), "PUT", netPath, AddressRequest{args[2]}, &a);
    // Printed from the reply, so the line shows what the location recorded rather than what was
    // typed.
    out << linef("Node %s has %s on %s; its configuration rolls out with it.\n", a.node, a.address, a.network);
  } else {
    // The address lists come whole, as one JSON array.
    std::vector<NodeAddress> list;
    // Without a node the list comes from the location-wide path; with one, from under the node's
    // own path.
    r.client->DoContext(bg(), "GET", args.empty() ? "/v1/location/node-addresses" : nodePath + "/addresses", {}, &list);
    printAddresses(out, list);
    return;
  }
}

}  // namespace

// Picks the sentence from three facts: where the address came from, whether a NodeNetworkConfig is
// named in kept, and whether anything was written. The order of the tests matters: a lease with no
// config is handled first, because the later texts all print kept.
std::string nodeStaticMessage(const NodeStaticResult& res) {
  if (res.from == "lease" && res.kept.empty()) {
    // Without a confirmation the reservation must not be stated as fact, so the dry run gets its
    // own wording.
    if (res.confirmed) return linef("Node %s keeps %s, which your router reserves for it.\n", res.node, res.address);
    return linef("Node %s keeps %s (not confirmed: a dry run).\n", res.node, res.address);
  }
  // Nothing was changed, so this says "would get". It comes before the lease case below, so a
  // lease whose config was not written also lands here.
  if (!res.written)
    return linef("Node %s would get %s on %s (from its %s; NodeNetworkConfig %s). %s.\n", res.node, res.address,
                 res.network, sourcePhrase(res.from), res.kept, res.checked);
  // The config is written but the address is the one the node already has, so no move is
  // announced.
  if (res.from == "lease")
    return linef(
        "Node %s keeps its lease's address %s on %s, static: NodeNetworkConfig %s describes it. Its configuration "
        "rolls out without moving it.\n",
        res.node, res.address, res.network, res.kept);
  // The remaining case is a real move, so the text names the address being left and the command
  // that follows the rollout.
  return linef(
      "Node %s gets %s on %s (from its %s; %s). NodeNetworkConfig %s describes it, and its rollout moves it from %s "
      "once:\n  vost node network status %s\n",
      res.node, res.address, res.network, sourcePhrase(res.from), res.checked, res.kept, res.lease, res.node);
}

CommandPtr nodeNetworkStaticCmd(globals& g) {
  // The flags keep raw pointers into this struct; the copy of f captured by run keeps it alive for
  // as long as the command can run.
  auto f = std::make_shared<StaticFlags>();
  auto cmd = std::make_unique<Command>("static NODE", "Give a node installed with DHCP a static address");
  cmd->longHelp = kStaticHelp;
  cmd->example =
      "  vost node network static n2 --dry-run\n"
      "  vost node network static n2\n"
      "  vost node network static n2 --keep";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fs = cmd->flags();
  fs.stringVar(&f->address, "address", "", "", "the static address to give it (in its subnet)");
  fs.boolVar(&f->keep, "keep", "", false, "keep its DHCP lease's address (reserve it in your router)");
  fs.boolVar(&f->reserved, "reserved", "", false,
             "with --keep: confirm your router reserves the address, without asking");
  fs.boolVar(&f->dryRun, "dry-run", "", false, "say what it would get, without changing anything");
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) { runStatic(c, g, *f, args[0]); };
  return cmd;
}

CommandPtr nodeAddressCmd(globals& g) {
  auto release = std::make_shared<std::string>();
  auto cmd = std::make_unique<Command>("address [NODE [NETWORK ADDRESS]]",
                                       "List nodes' static host addresses, or give a node a specific one");
  cmd->longHelp = kAddressHelp;
  cmd->example =
      "  vost node address\n"
      "  vost node address n1\n"
      "  vost node address n1 underlay 10.3.0.40\n"
      "  vost node address n1 --release underlay";
  // This sets only the upper limit. Two arguments pass here and are refused in runAddress, which
  // can say that the address is missing.
  cmd->args = command::maximumNArgs(3);
  cmd->flags().stringVar(release.get(), "release", "", "", "give up the node's addresses on this network");
  cmd->run = [&g, release](Command& c, const std::vector<std::string>& args) { runAddress(c, g, *release, args); };
  return cmd;
}

}  // namespace vost::cli
