// Showing and renaming accounts. A rename is answered with the account as it
// now is; the user's own contexts that name the old account at the same
// location follow it at once, so the next command still works.
#include "cli/internal/platform/account.h"

#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/platform/platformaccount.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// How long an old name keeps working when the reply doesn't say.
constexpr go::Duration kAliasPeriod = 720 * go::kHour;

CommandPtr showCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>(
      "show [ACCOUNT]", "Show an account: its permanent ID, issuer, and old names (default: the context's)");
  cmd->args = command::maximumNArgs(1);
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    std::optional<pseudonym::NameMap> names;
    if (g.used) names = g.used->names;
    std::string name = r.account;
    if (!args.empty()) {
      name = args[0];
      // A platform name the location knows under a pseudonym is asked for by the pseudonym.
      if (names)
        if (auto it = names->Names.find(name); it != names->Names.end()) name = it->second;
    }
    if (name.empty()) throw go::Error("name the account (or set the context's with --account)");
    api::AccountInfo info = r.client->Account(bg(), name);
    if (output->json()) {
      writeJSON(c.outOrStdout(), info);
      return;
    }
    printAccount(c.outOrStdout(), info, names);
  };
  return cmd;
}

CommandPtr renameCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "rename OLD NEW",
      "Rename a local account (its owners, location admins): the old name works 30 more days, then is quarantined "
      "for 90");
  cmd->example = "  vost account rename acme acme-labs";
  cmd->args = command::exactArgs(2);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    const std::string& oldName = args[0];
    Resolved r = g.resolve();
    api::AccountInfo info = r.client->Keyed().RenameAccount(bg(), oldName, args[1]);
    go::Time until = go::now().Add(kAliasPeriod);
    for (const api::AccountName& prev : info.previousNames)
      if (prev.name == oldName) until = prev.aliasUntil;
    std::ostream& out = c.outOrStdout();
    out << linef("account %s renamed to %s (ID %s): %s works until %s, then nobody can take it for 90 days\n", oldName,
                 info.name, info.id, oldName, dateUTC(until));
    out.flush();
    // A rename notice for this same pair later in the run has nothing left to do.
    markRenameHandled(oldName, info.name);
    std::vector<std::string> changed;
    try {
      changed = followRenameIn(g.context, oldName, info.name, until);
    } catch (const std::exception& e) {
      throw go::errorf("the account was renamed, but the contexts weren't updated: %w", e);
    }
    if (!changed.empty()) out << linef("context %s now uses %s\n", join(changed, ", "), info.name);
  };
  return cmd;
}

}  // namespace

CommandPtr accountCmd(globals& g) {
  auto cmd = std::make_unique<Command>("account", "Show and rename accounts");
  cmd->addCommand(showCmd(g));
  cmd->addCommand(renameCmd(g));
  return cmd;
}

void printAccount(std::ostream& out, const api::AccountInfo& info, const std::optional<pseudonym::NameMap>& names) {
  Table table(out);
  table.rowf("Name:\t%s\n", info.name);
  if (names) {
    // The map is sorted by platform name: the first match is the smallest, the same on every run.
    for (const auto& [platformName, local] : names->Names) {
      if (local != info.name) continue;
      table.rowf("Platform name:\t%s\n", platformName);
      break;
    }
  }
  table.rowf("ID:\t%s\n", info.id);
  table.rowf("Issuer:\t%s\n", info.source);
  if (info.source == "platform" && info.platformAccount.empty() && names && names->Pseudonymous)
    table.text("Platform account:\tnone: no platform account's members reach it here any more\n");
  table.rowf("Created:\t%s ago\n", since(info.createdAt));
  go::Time now = go::now();
  for (const api::AccountName& prev : info.previousNames) {
    std::string state = now.After(prev.aliasUntil) ? "quarantined until " + dateUTC(prev.quarantinedUntil)
                                                   : "alias until " + dateUTC(prev.aliasUntil);
    table.rowf("Previous name:\t%s (renamed %s, %s)\n", prev.name, dateUTC(prev.renamedAt), state);
  }
  table.flush();
}

}  // namespace vost::cli
