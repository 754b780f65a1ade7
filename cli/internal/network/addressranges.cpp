// location address-ranges: what the location saw on the underlay's subnets,
// and `set`, which saves a subnet's ranges, asking once more when they cover
// addresses seen in use.
#include "cli/internal/network/addressranges.h"

#include <algorithm>
#include <memory>

#include "cli/internal/core/errors.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/network/commands.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/tabwriter.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// Shows what the location saw on each underlay subnet and lets an admin save the ranges it may
// hand out. The plain command fetches the seen addresses and prints them as JSON or through
// showSeen, one aligned table per subnet. The set subcommand sends the ranges first without any
// confirmation; if the location answers that they were not written, it lists the addresses in use,
// asks, and sends the same ranges again with those addresses confirmed. Both turn the error of a
// location that lacks the endpoint into a message of their own.
constexpr const char* kRangesHelp =
    "The addresses Vostrel may hand out on the underlay's subnets, and what it saw there.\n"
    "\n"
    "The location hands out the underlay's addresses (to nodes that need one) only from a subnet's ranges.\n"
    "The ranges must stay out of your router's DHCP pool, and DHCP can't tell a client what the pool is, so\n"
    "you type them (vost location address-ranges set).\n"
    "\n"
    "The command also shows what the location saw on each subnet: the gateway, the nodes' addresses, the\n"
    "DHCP leases its nodes and their installers got (each in the router's pool), and what answered ARP.";

constexpr const char* kSetHelp =
    "Set the ranges Vostrel may hand out on an underlay subnet. Each range is first-last, in the subnet,\n"
    "without its gateway. A range over an address seen in use (a DHCP lease, an ARP answer) is saved only\n"
    "after a second confirmation that names those addresses.";

// "10.3.0.21 (n4's installer's, from 10.3.0.1)".
std::string leaseText(const ChecklistSeenLease& l) {
  // A lease of n5 with any source but "installer" reads "n5's"; the server part is left out when
  // it isn't known.
  std::string owner = l.node + (l.source == "installer" ? "'s installer's" : "'s");
  if (!l.server.empty()) owner += ", from " + l.server;
  return l.address + " (" + owner + ")";
}

void showSubnet(std::ostream& out, const ChecklistSeenSubnet& s) {
  out << linef("Subnet %s (%s) on network %s\n", s.subnet, s.cidr, s.network);
  Table tw(out);
  // Stored ranges win over the allocation field. Without ranges, just the exact value "none" means
  // that nothing is handed out; any other value, also an empty one, means that the whole subnet is
  // open.
  std::string ranges = !s.allocationRanges.empty() ? join(s.allocationRanges, ", ")
                       : s.allocation == "none"    ? "none yet: Vostrel hands out none of its addresses"
                                                   : "none: Vostrel may hand out any of its addresses";
  tw.rowf("  ranges\t%s\n", ranges);
  if (!s.gateway.empty()) tw.rowf("  gateway\t%s\n", s.gateway);
  if (!s.nodes.empty()) tw.rowf("  nodes\t%s\n", join(s.nodes, ", "));
  if (!s.reserved.empty()) tw.rowf("  reserved\t%s\n", join(s.reserved, ", "));
  if (!s.leases.empty()) {
    // A node renews its lease again and again: each one is named once.
    std::vector<std::string> texts;
    for (const ChecklistSeenLease& l : s.leases) {
      std::string t = leaseText(l);
      // The finished texts are compared, so renewals that differ just in lastSeen fall together,
      // while the same address from another server stays a line item of its own. The order of
      // first appearance is kept.
      if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(std::move(t));
    }
    tw.rowf("  DHCP leases\t%s\n", join(texts, ", "));
  }
  if (s.arp) {
    // A zero time means that no sweep ran, so no claim is made about other hosts; the message is
    // printed on its own terms, since it may say why there was no sweep.
    if (!s.arp->at.IsZero())
      tw.rowf("  other hosts\t%s (ARP from %s, %s)\n",
              s.arp->addresses.empty() ? std::string("nothing else") : join(s.arp->addresses, ", "), s.arp->node,
              s.arp->at.Local().Format("2006-01-02 15:04:05"));
    // The empty label puts the message under the values of the lines above.
    if (!s.arp->message.empty()) tw.rowf("  \t%s\n", s.arp->message);
  }
  // Each subnet has its own table, so the width of its labels doesn't depend on the other subnets:
  // values start further right where there is a "DHCP leases" line.
  tw.flush();
}

struct RangesFlags {
  OutputFlag output;
  bool refresh = false;
};

CommandPtr setCmd(globals& g) {
  // Shared between the flag, which holds the raw pointer, and the run function, which outlives
  // this call.
  auto yes = std::make_shared<bool>(false);
  auto cmd =
      std::make_unique<Command>("set SUBNET RANGE...", "Set the ranges Vostrel may hand out on an underlay subnet");
  cmd->longHelp = kSetHelp;
  cmd->example = "  vost location address-ranges set underlay-v4 10.3.100.20-10.3.100.200";
  cmd->args = command::minimumNArgs(2);
  cmd->flags().boolVar(yes.get(), "yes", "", false, "save over addresses seen in use without asking");
  cmd->run = [&g, yes](Command& c, const std::vector<std::string>& args) {
    // The subnet's name is escaped to stay one path segment: "a/b" becomes "a%2Fb". A name such as
    // ".." is refused here, before any request.
    std::string path = "/v1/location/address-ranges/" + pathSegment(args[0]);
    Resolved r = g.resolve();
    sdk::Client keyed = r.client->Keyed();
    std::ostream& out = c.outOrStdout();
    AddressRangesRequest req;
    // The first argument is the subnet and the rest are ranges; the minimum of two arguments
    // guarantees at least one range.
    req.ranges.assign(args.begin() + 1, args.end());
    AddressRangesResult res;
    try {
      keyed.DoContext(bg(), "PUT", path, req, &res);
    } catch (const go::Error& e) {
      // Throws its own error when the location doesn't know the endpoint (404 or 405); for other
      // errors it returns and the original one is rethrown.
      notOnOlder(e, "can't set address ranges");
      throw;
    }
    if (!res.written) {
      out << linef("Vostrel saw these addresses in use in %s:\n", join(res.ranges, ", "));
      for (const SeenAddress& seen : res.seen) {
        out << linef("  %s\n", seen.message);
        // Just the addresses shown to the admin are confirmed, so one that turns up later is still
        // reported by the second PUT.
        req.confirm.push_back(seen.address);
      }
      // --yes skips the question but not the list above. Any answer but a yes throws, so the
      // second PUT is never reached.
      if (!*yes)
        confirmYes(out, {.question = "Vostrel would hand them out too. Save the ranges anyway? [y/N] ",
                         .declined = "not saved; nothing was changed"});
      // Asked once: addresses that turned up since go back to the admin rather than round a loop.
      res = AddressRangesResult{};
      // res was blanked first because a reply may leave out keys, and values of the first answer
      // must not show through.
      keyed.DoContext(bg(), "PUT", path, req, &res);
      if (!res.written) throw go::errorf("more addresses were seen in use meanwhile: run it again");
    }
    // Prints the subnet and ranges as the location returned them, not as they were typed.
    out << linef("Subnet %s: Vostrel hands out %s.\n", res.subnet, join(res.ranges, ", "));
  };
  return cmd;
}

}  // namespace

void showSeen(std::ostream& out, const std::vector<ChecklistSeenSubnet>& subnets) {
  for (size_t i = 0; i < subnets.size(); i++) {
    if (i > 0) out << "\n";
    showSubnet(out, subnets[i]);
  }
  // The closing note begins with a line break of its own, so that it stands apart from the last
  // table.
  if (!subnets.empty()) out << "\nYour router's DHCP pool must not overlap the ranges: Vostrel can't read it.\n";
}

CommandPtr locationAddressRangesCmd(globals& g) {
  auto f = std::make_shared<RangesFlags>();
  auto cmd = std::make_unique<Command>(
      "address-ranges",
      "The addresses Vostrel may hand out on the underlay's subnets, and what it saw there (location admins)");
  cmd->longHelp = kRangesHelp;
  cmd->example =
      "  vost location address-ranges\n"
      "  vost location address-ranges set underlay-v4 10.3.100.20-10.3.100.200";
  cmd->args = command::noArgs();
  f->output.define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->flags().boolVar(&f->refresh, "refresh", "", false, "sweep the subnets with ARP again now");
  cmd->run = [&g, f](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    std::string path = "/v1/location/checklist/seen/address-ranges";
    // Without the flag the path has no query at all, and the location decides what it shows from
    // earlier sweeps.
    if (f->refresh) path += "?refresh=true";
    ChecklistSeenAddresses seen;
    try {
      r.client->DoContext(bg(), "GET", path, {}, &seen);
    } catch (const go::Error& e) {
      notOnOlder(e, "shows no address ranges");
      throw;
    }
    // Just json is special; every other accepted format gets the text.
    if (f->output.json())
      printJSON(c, seen);
    else
      showSeen(c.outOrStdout(), seen.subnets);
  };
  cmd->addCommand(setCmd(g));
  return cmd;
}

}  // namespace vost::cli
