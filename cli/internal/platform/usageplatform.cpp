// The account's usage of the platform's own services, hour by hour. The
// platform meters and bounds the window; the client passes --from and --to
// on as typed.
#include "cli/internal/platform/usageplatform.h"

#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/table.h"
#include "cli/internal/platform/platformaccount.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/urlescape.h"
#include "sdk/client.h"

namespace vost::cli {

// Builds the command that fetches an account's hourly platform usage and the table that shows it.
// The run function first gets the account and client from platformAccount, then puts the given
// flags into the query and hands the path and the table printer to showItems. The two time flags
// are neither parsed nor checked here.
CommandPtr platformUsageCmd(globals& g) {
  struct Flags {
    std::string from, to;
    OutputFlag output;
  };
  // The flags are bound by address and read when the command runs, long after this function has
  // returned. The run function shares ownership and so keeps them alive.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<command::Command>(
      "platform", "Show the account's usage of the platform's services: alert email and endpoint checks (platform)");
  cmd->longHelp =
      "Show the account's usage of the platform's services, hour by hour.\n"
      "\n"
      "The meter platform.notify.email counts metered messages: alerts that locations relay through the\n"
      "platform and endpoint checks' mail (the mail of silent and degraded checks to the owners is free). The\n"
      "first 100 of each week (weeks begin Monday 00:00 UTC) are included; the rest are metered.\n"
      "\n"
      "The meter platform.checks.endpoint counts check-hours: 730 of them make a check-month.\n"
      "\n"
      "Nothing is charged yet.";
  cmd->args = command::noArgs();
  cmd->flags().stringVar(&f->from, "from", "", "", "RFC 3339 (default 31 days ago)");
  cmd->flags().stringVar(&f->to, "to", "", "", "RFC 3339 (default now)");
  f->output.define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  // g is captured by reference, so it must outlive the command.
  cmd->run = [f, &g](command::Command& c, const std::vector<std::string>&) {
    PlatformAccount p = platformAccount(g, "vost usage platform");
    go::Values q;
    // A flag left empty is not sent at all, which leaves the default to the platform. With both
    // empty the path still ends in a question mark.
    if (!f->from.empty()) q.Set("from", f->from);
    if (!f->to.empty()) q.Set("to", f->to);
    showItems<platformUsageItem>(c.outOrStdout(), *p.client, p.path("/platform-usage?" + q.Encode()), f->output,
                                 printPlatformUsage);
  };
  return cmd;
}

void printPlatformUsage(std::ostream& out, const std::vector<platformUsageItem>& items) {
  Table table(out);
  table.text("HOUR (UTC)\tMETER\tQUANTITY\tUNIT\tALLOWANCE\n");
  for (const platformUsageItem& u : items) {
    // A missing allowance and an empty one both show as a dash. find is needed because the items
    // are const and operator[] would insert a key.
    auto it = u.dimensions.find("allowance");
    std::string allowance = it == u.dimensions.end() || it->second.empty() ? "-" : it->second;
    table.rowf("%s\t%s\t%s\t%s\t%s\n", u.windowStart.UTC().Format("2006-01-02 15:04"), u.meter, u.quantity, u.unit,
               allowance);
  }
  table.flush();
}

}  // namespace vost::cli
