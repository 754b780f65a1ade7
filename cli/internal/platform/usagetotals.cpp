// Usage summed over a period, for showback: nothing is priced, the totals are
// the quantities a price would apply to. The location sums and groups, and
// judges the period and the grouping names; the client passes them on.
#include <algorithm>
#include <cmath>
#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/platform/platformaccount.h"
#include "cli/internal/platform/usage.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/urlescape.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;

// The flags that `usage totals` and `location usage` share.
struct usageTotalsFlags {
  // add binds these members to flags by address, so the object must not move or go away before the
  // command has run. Both commands keep it in a shared_ptr that their run function holds.
  std::string month, from, to;
  OutputFlag output;
  std::vector<std::string> by;

  void add(Command& cmd, std::string_view defaultGrouping) {
    command::FlagSet& fl = cmd.flags();
    fl.stringVar(&month, "month", "", "", "a UTC calendar month, YYYY-MM (default: this month so far)");
    fl.stringVar(&from, "from", "", "", "windows starting at or after this time (RFC 3339)");
    fl.stringVar(&to, "to", "", "", "windows starting before this time (RFC 3339)");
    fl.stringSliceVar(&by, "by", "", {},
                      "group by account, project, resource or dimensions (default: " + std::string(defaultGrouping) +
                          "); the meter always groups");
    output.define(cmd, OutputFlag::JSONOrYAML, kOutputJSONOrYAML);
  }

  // The default grouping is only named in the help: without groupBy the location applies it.
  go::Values query(const Command& cmd) const {
    go::Values q;
    if (!month.empty()) q.Set("month", month);
    if (!from.empty()) q.Set("from", from);
    if (!to.empty()) q.Set("to", to);
    // This asks whether --by was given, not whether it has values, so an explicitly empty --by
    // still puts groupBy in the query.
    if (cmd.flags().changed("by")) q.Set("groupBy", join(by, ","));
    return q;
  }
};

bool holds(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The name comes first, then the UID marked with uid: so that it is not taken for a name, then a
// dash. The UID matters for projects of other accounts, whose names the location may hold back.
std::string projectCell(const UsageTotal& t) {
  if (!t.project.empty()) return t.project;
  return t.projectUID.empty() ? "-" : "uid:" + t.projectUID;
}

// The kind is kept even when nothing else is known: a Volume without name and UID gives Volume/-,
// while a total without a resource gives a plain dash. The check must come before the dereference,
// which is undefined on an empty optional.
std::string resourceCell(const UsageTotal& t) {
  if (!t.resource) return "-";
  const UsageResource& r = *t.resource;
  std::string name = !r.name.empty() ? r.name : !r.uid.empty() ? "uid:" + r.uid : "-";
  return r.kind + "/" + name;
}

// The format is looked at only after the reply has arrived, so an unknown one still costs a
// request.
void showTotals(Command& c, sdk::Client& client, const std::string& path, const OutputFlag& output) {
  UsageTotals totals;
  client.DoContext(bg(), "GET", path, {}, &totals);
  printUsageTotals(c.outOrStdout(), totals, output.format());
}

}  // namespace

CommandPtr usageTotalsCmd(globals& g) {
  auto f = std::make_shared<usageTotalsFlags>();
  auto cmd = std::make_unique<Command>(
      "totals", "Show the account's usage at the location summed over a period, by project and meter");
  cmd->longHelp =
      "Sum the account's usage records (those of vost usage) over a period: this month so far by default,\n"
      "or --month, or --from and --to. Nothing is priced: the totals are the quantities a price would apply\n"
      "to. GiB-hours are shown in GiB-months too (730 hours).";
  cmd->example =
      "  vost usage totals\n"
      "  vost usage totals --month 2026-10 --by project,resource\n"
      "  vost usage totals -p web --by dimensions";
  cmd->args = command::noArgs();
  f->add(*cmd, "project");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    go::Values q = f->query(c);
    // The test is on the --project flag and the value is the resolved one. A project that comes
    // only from the context must not narrow the totals silently, so with web in the context and no
    // -p none is sent.
    if (!g.project.empty()) q.Set("project", r.project);
    // The account goes into the path as one escaped segment, so x/y becomes x%2Fy. The question
    // mark is there even when the query is empty.
    showTotals(c, *r.client, sdk::paths::account(r.account, "/usage/totals?" + q.Encode()), f->output);
  };
  return cmd;
}

CommandPtr locationUsageCmd(globals& g) {
  // Deriving from the shared flags lets add and query work on this object unchanged; only the two
  // filters are new.
  struct Flags : usageTotalsFlags {
    std::string account, project;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "usage", "Show every account's usage at the location summed over a period (location admins)");
  cmd->longHelp =
      "Sum every account's usage records at the location over a period: this month so far by default, or\n"
      "--month, or --from and --to; by account and meter unless --by says otherwise. It is for showback:\n"
      "nothing is priced. Another account's projects and resources show by UID only, unless you are its\n"
      "member.";
  cmd->example =
      "  vost location usage\n"
      "  vost location usage --month 2026-10 --by account,project\n"
      "  vost location usage --account team-b --by resource";
  cmd->args = command::noArgs();
  f->add(*cmd, "account");
  // These take the place of the root's --account and --project here: they
  // filter the totals and pick nothing from the context.
  cmd->flags().stringVar(&f->account, "account", "", "", "only this account's");
  cmd->flags().stringVar(&f->project, "project", "", "", "only this project's (with --account)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    // Only the client is taken from the resolved context. Its account and project are left unused,
    // because the totals cover every account until a flag narrows them.
    Resolved r = g.resolve();
    go::Values q = f->query(c);
    if (!f->account.empty()) q.Set("account", f->account);
    if (!f->project.empty()) q.Set("project", f->project);
    showTotals(c, *r.client, "/v1/location/usage/totals?" + q.Encode(), f->output);
  };
  return cmd;
}

void printUsageTotals(std::ostream& out, const UsageTotals& totals, std::string_view output) {
  // Any format that is not empty goes to writeFormatted, which also rejects unknown names; nothing
  // has been written by then.
  if (!output.empty()) return writeFormatted(out, totals, output);
  std::string text =
      go::sprintf("Usage from %s to %s (UTC), at no price:\n", totals.from.UTC().Format("2006-01-02 15:04"),
                  totals.to.UTC().Format("2006-01-02 15:04"));
  if (totals.items.empty()) {
    out << text << "No usage records in this period.\n";
    return;
  }
  out << text;
  // The columns follow the grouping in the reply, not the --by flag: without the flag the location
  // picks the grouping, and only the reply says which.
  const std::vector<std::string>& by = totals.groupBy;
  bool account = holds(by, "account"), project = holds(by, "project"), resource = holds(by, "resource"),
       dimensions = holds(by, "dimensions");
  Table table(out);
  std::vector<std::string> header;
  if (account) header.push_back("ACCOUNT");
  if (project) header.push_back("PROJECT");
  if (resource) header.push_back("RESOURCE");
  // The meter has a column in every table, since totals are always grouped by it.
  header.push_back("METER");
  if (dimensions) header.push_back("DIMENSIONS");
  header.push_back("QUANTITY");
  header.push_back("RECORDS");
  table.header(join(header, "\t"));
  for (const UsageTotal& t : totals.items) {
    // The cells must be added under the same conditions and in the same order as the header above,
    // or the values slide under the wrong column.
    std::vector<std::string> row;
    if (account) row.push_back(t.account);
    if (project) row.push_back(projectCell(t));
    if (resource) row.push_back(resourceCell(t));
    row.push_back(t.meter);
    if (dimensions) row.push_back(keyValues(t.dimensions));
    row.push_back(formatQuantity(t.quantity, t.unit));
    row.push_back(std::to_string(t.records));
    table.row(row);
  }
  table.flush();
}

// A quantity that cannot be parsed is printed as it came, so lots with GiB-hour gives "lots
// GiB-hour" and the table is still printed.
std::string formatQuantity(std::string_view quantity, std::string_view unit) {
  double x = 0;
  try {
    x = go::parseFloat(quantity);
  } catch (const go::Error&) {
    return go::sprintf("%s %s", quantity, unit);
  }
  std::string text = go::sprintf("%s %s", readable(x), unit);
  // A month is taken as 730 hours: 12.5 GiB-hours give 0.01712, shown as 0.017 GiB-months. The
  // unit must match exactly; other units get no second figure.
  if (unit == "GiB-hour") text += " (" + readable(x / 730) + " GiB-month)";
  return text;
}

std::string readable(double x) {
  // Three fixed decimals would turn 0.0004 into 0.000, so values nearer to zero than a thousandth
  // get three significant digits: 0.000123456 becomes 0.000123. Zero is excluded and keeps the
  // fixed form, 0.000.
  if (x != 0 && x > -0.001 && x < 0.001) return go::sprintf("%.3g", x);
  return go::sprintf("%.3f", x);
}

}  // namespace vost::cli
