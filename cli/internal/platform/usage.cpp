// An account's usage records at a location, raw: one per resource, meter and
// hour. The location meters and applies the window's defaults; the client
// passes --from and --to on as typed.
#include "cli/internal/platform/usage.h"

#include <algorithm>
#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/platform/platformaccount.h"
#include "cli/internal/platform/usageplatform.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/urlescape.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;

// The text is one string made of adjacent literals. Each line carries its own newline and is
// wrapped and aligned by hand, so a change in one meter's description may mean wrapping the lines
// after it again.
std::string usageLong() {
  return "Show the account's usage records at the location: one per resource, meter and hour (UTC), or for\n"
         "part of an hour where a resource starts or ends.\n"
         "\n"
         "Meters:\n"
         "  instance.vm, instance.container      the hours a VM or a container runs, by profile; a stopped VM\n"
         "                                       counts none (its disk is metered by storage.local)\n"
         "  usage.container.cpu,                 what a container used, in vCPU-hours and GiB-hours, by\n"
         "  usage.container.memory               profile family\n"
         "  sandbox.overhead                     a container's share of its sandbox VM's own memory\n"
         "  instance.baremetal                   the hours a machine is provisioned to a BareMetal instance,\n"
         "                                       from its deploy until it is released, powered on or not\n"
         "  network.ip                           the hours an address on an external network is held (a NIC's,\n"
         "                                       a reserved or floating IP, a router's connection), attached or\n"
         "                                       not, by family and network\n"
         "  network.egress, network.ingress      the bytes to and from the external network, in GiB (for a\n"
         "                                       default network also through its node-local gateway, by node)\n"
         "  service.loadbalancer                 a load balancer's hours, by type\n"
         "  observability.logs.ingest            a project's log lines that the location kept, in GiB as\n"
         "                                       received\n"
         "  observability.metrics.series         billable series per hour: the larger of the project's series\n"
         "                                       and its samples per minute divided by 2\n"
         "  storage.volume                       a volume's provisioned GiB-hours, attached or not, by class\n"
         "  storage.local                        an instance's local root disk's GiB-hours, running or stopped\n"
         "  storage.image                        an imported disk image's GiB-hours, as uploaded\n"
         "\n"
         "Metrics, logs and the three storage meters are recorded at price 0: Vostrel never bills metrics and\n"
         "logs. vost usage totals sums the records over a period. Delivery to the platform for billing comes\n"
         "later.";
}

}  // namespace

CommandPtr usageCmd(globals& g) {
  struct Flags {
    OutputFlag output;
    std::string from, to;
  };
  // The flags are bound by address and read when the command runs, after this function has
  // returned. The closure shares ownership of them, which keeps those addresses valid.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("usage",
                                       "Show the account's usage records at the location (instances, bare metal, "
                                       "storage, addresses, load balancers, metrics and logs)");
  cmd->longHelp = usageLong();
  cmd->example = "  vost usage\n  vost usage -p web --from 2026-10-01T00:00:00Z";
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  f->output.define(*cmd, OutputFlag::JSONOrYAML, kOutputJSONOrYAML);
  // The defaults named in the help are not set here: an untyped flag stays empty.
  fl.stringVar(&f->from, "from", "", "", "windows starting at or after this time (RFC 3339; default: 31 days ago)");
  fl.stringVar(&f->to, "to", "", "", "windows starting before this time (RFC 3339; default: now)");
  // The globals are captured by reference and must outlive the command. They are resolved inside
  // the closure, so the values used are those after the command line has been parsed.
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    go::Values q;
    // Without -p the records of every project of the account, whatever project the context names.
    if (!g.project.empty()) q.Set("project", r.project);
    // An empty value is left out of the query altogether, which lets the location choose its own
    // default. What was typed is not checked here.
    if (!f->from.empty()) q.Set("from", f->from);
    if (!f->to.empty()) q.Set("to", f->to);
    std::string path = sdk::paths::account(r.account, "/usage");
    // With no parameters the path stays bare, without a trailing "?".
    if (!q.empty()) path += "?" + q.Encode();
    // Items that are absent print as null, as the location sent them.
    auto items = r.client->ListItems<UsageRecord>(bg(), path);
    // An empty format means the table. The other formats are given the optional itself, so an
    // absent list stays distinct from an empty one; the table treats both as no rows and prints
    // only its header.
    if (std::string format = f->output.format(); !format.empty())
      writeFormatted(c.outOrStdout(), items, format);
    else
      printUsageRecords(c.outOrStdout(), items.value_or(std::vector<UsageRecord>{}));
  };
  // The subcommands hang below a command that also runs by itself: plain "usage" lists the
  // records.
  cmd->addCommand(usageTotalsCmd(g));
  cmd->addCommand(platformUsageCmd(g));
  return cmd;
}

namespace {

// Shared by both forms of keyValues, which differ only in how a value becomes text.
template <class M, class F>
std::string sortedPairs(const M& m, F text) {
  std::vector<std::string> pairs;
  for (const auto& [k, v] : m) pairs.push_back(k + "=" + text(v));
  // The whole texts are sorted, not the keys, and the two orders can differ. Keys "a" and "a-b"
  // come from the map in that order, but "a-b=1" sorts before "a=2", because "-" is less than "="
  // in byte order.
  std::sort(pairs.begin(), pairs.end());
  return join(pairs, ",");
}

}  // namespace

std::string keyValues(const std::map<std::string, std::string>& m) {
  return sortedPairs(m, [](const std::string& v) { return v; });
}

// With {"ready": 3, "failed": 1} the result is "failed=1,ready=3".
std::string keyValues(const std::map<std::string, int64_t>& m) {
  return sortedPairs(m, [](int64_t v) { return std::to_string(v); });
}

// Prints the records in the order given, one row each, without sorting or summing.
void printUsageRecords(std::ostream& out, const std::vector<UsageRecord>& records) {
  Table table(out);
  table.text("PROJECT\tRESOURCE\tMETER\tDIMENSIONS\tWINDOW\tQUANTITY\n");
  for (const UsageRecord& u : records) {
    // The end of the window shows only its time, so one that reaches midnight reads "2026-10-01
    // 23:00:00 - 00:00:00" and the end belongs to the next day. The layouts are written in Go's
    // reference time, whose digits must stay as they are. The quantity is printed as the text
    // received, so no digits are lost to rounding. A resource whose name is hidden shows its kind
    // followed by a bare slash.
    table.rowf("%s\t%s/%s\t%s\t%s\t%s - %s\t%s %s\n", u.project, u.resource.kind, u.resource.name, u.meter,
               keyValues(u.dimensions), u.windowStart.UTC().Format("2006-01-02 15:04:05"),
               u.windowEnd.UTC().Format("15:04:05"), u.quantity, u.unit);
  }
  // Comes after the last row, since the columns are aligned over all of them.
  table.flush();
}

}  // namespace vost::cli
