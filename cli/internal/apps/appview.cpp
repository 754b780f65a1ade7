// The reading subcommands of `app`: list, get and outputs. They change
// nothing; outputs prints what one location's install of an app gives the
// same app's install at another location (--input, --inputs-file).
#include "cli/internal/apps/app.h"
#include "cli/internal/core/errors.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/httpx/context.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;

// Fetches apps from a location and shows them as text, a table or JSON. The get and outputs
// commands go through this function for one app, while list walks the project's apps itself. Each
// command resolves the globals into a client, account and project when it runs, not when it is
// built. Statuses are then read through appStatus, so the views agree on what a missing field
// means. Errors are thrown before anything is written to standard output, which leaves no
// half-printed result.
api::Object getApp(sdk::Client& client, std::string_view account, std::string_view project, std::string_view name) {
  api::Object app;
  client.DoContext(bg(), "GET", sdk::paths::apps(account, project, name), {}, &app);
  return app;
}

std::string outputsLong() {
  return "Print an app's outputs: what each of its roles gives other roles and other locations. Each output\n"
         "is a value or, for a secret, a reference to copy, never the secret's contents.\n\n"
         "Outputs are given to the same app's install at another location with --input ROLE.INPUT=VALUE,\n"
         "or all at once: print them with -o json into a file and install with --inputs-file.";
}

}  // namespace

// Collects the whole view in one string and writes it at the end. Name, Source and Phase are
// always there; the other lines appear when the status has something for them, so a new app with
// no status prints just those three.
void printApp(std::ostream& out, const api::Object& app) {
  const auto spec = decodeLoose<api::AppSpec>(app.spec);
  const api::AppStatus st = appStatus(app.status);
  const std::string& name = app.metadata.name;
  std::string s;
  s += textf("Name:     %s\n", name);
  s += textf("Source:   %s\n", spec.source);
  if (st.kit) s += textf("Kit:      %s %s (%s)\n", st.kit->name, st.kit->version, st.kit->digest);
  s += textf("Phase:    %s\n", firstNonEmptyStr({st.phase, "Pending"}));
  if (!st.message.empty()) s += textf("Message:  %s\n", st.message);
  if (!st.available.empty()) s += textf("Available: %s (vost app upgrade %s)\n", st.available, name);
  if (st.previous) s += textf("Kept:     %s (vost app rollback %s)\n", st.previous->version, name);
  if (!st.identity.empty()) s += textf("Identity: %s (%s)\n", st.identity, st.identityRole);
  if (!st.grants.empty()) s += "Grants:\n" + grantsText(st.grants);
  if (!st.waiting.empty()) s += textf("Waiting:  %s (their inputs)\n", join(st.waiting, ", "));
  // The reference is bound and tested in one step, so the block is skipped when no upgrade is in
  // the status. The same fields serve both directions; for example "Rollback: 1.1 → 1.0, restore".
  if (const auto& up = st.upgrade) {
    s += textf("%s: %s → %s, %s", up->rollback ? "Rollback" : "Upgrade", up->from, up->to, up->step);
    if (!up->message.empty()) s += textf(" (%s)", up->message);
    s += "\n";
    for (const auto& b : up->backups) {
      // A skip reason comes first, then the backup's name. A volume with neither has a backup
      // still under way, shown as "running".
      if (!b.skipped.empty())
        s += textf("  volume %s: no backup (%s)\n", b.volume, b.skipped);
      else
        s += textf("  volume %s: backup %s\n", b.volume, firstNonEmptyStr({b.backup, "running"}));
    }
  }
  if (!st.resources.empty()) {
    s += "Resources:\n";
    for (const auto& r : st.resources)
      s += textf("  %s/%s%s\n", go::toLower(r.kind), r.name, r.role.empty() ? "" : " (" + r.role + ")");
  }
  // Reason and message keep their places even when empty, so a condition with neither ends in two
  // spaces: "Condition Healthy: True  ".
  for (const auto& c : st.conditions) s += textf("Condition %s: %s %s %s\n", c.type, c.status, c.reason, c.message);
  out << s;
}

// The run function keeps a reference to the globals, so they must outlive the command returned
// here. The same holds for the two commands below.
CommandPtr appListCmd(globals& g) {
  auto cmd = std::make_unique<Command>("list", "List the project's apps");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // Every page is read before anything is printed: a list that fails
    // part-way prints only the error.
    Table table(c.outOrStdout());
    table.header("NAME\tKIT\tVERSION\tPHASE\tAVAILABLE");
    try {
      r.client->ListEach(bg(), sdk::paths::apps(r.account, r.project), [&table](api::Object& app) {
        api::AppStatus st = appStatus(app.status);
        table.rowf("%s\t%s\t%s\t%s\t%s\n", app.metadata.name, st.kit ? st.kit->name : "-",
                   st.kit ? st.kit->version : "-", firstNonEmptyStr({st.phase, "Pending"}), st.available);
      });
    } catch (const go::Error& e) {
      // When the location has no such path, notOnOlder puts its own message in place of the error.
      // If it returns instead, the error that was caught goes on unchanged.
      notOnOlder(e, "has no apps");
      throw;
    }
    table.flush();
  };
  return cmd;
}

CommandPtr appGetCmd(globals& g) {
  // Shared, because the flag is defined on the command here but read by the run function after
  // this function has returned.
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("get NAME", "Show an app: its kit, phase, resources and upgrade");
  cmd->args = command::exactArgs(1);
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [&g, output](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    api::Object app = getApp(*r.client, r.account, r.project, args[0]);
    // Just json changes the form; other values of the flag give the text view. The object is
    // printed as JSON with the status fields this program doesn't know still in it.
    if (output->json())
      printJSON(c, app);
    else
      printApp(c.outOrStdout(), app);
  };
  return cmd;
}

CommandPtr appOutputsCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("outputs NAME [ROLE]",
                                       "Print an app's outputs: what its roles give other roles and other locations");
  cmd->longHelp = outputsLong();
  cmd->example =
      "  vost app outputs blog db\n"
      "  vost app outputs blog db -o json > blog-db.json";
  cmd->args = command::rangeArgs(1, 2);
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [&g, output](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    Resolved r = g.resolve();
    auto outputs = appStatus(getApp(*r.client, r.account, r.project, name).status).outputs;
    // Cuts the map down to the one role asked for, so the printing below is the same with or
    // without ROLE, and the JSON still has the role's name as its top key.
    if (args.size() == 2) {
      const std::string& role = args[1];
      auto found = outputs.find(role);
      // The error names the roles that would work. A role that is in the map with no outputs isn't
      // an error: it gives the table's header alone.
      if (found == outputs.end()) {
        std::vector<std::string> roles;
        for (const auto& [withOutputs, _] : outputs) roles.push_back(withOutputs);
        throw go::errorf("app %s's role %s has no outputs (its roles with outputs: %s)", name, role, join(roles, ", "));
      }
      // The value is moved out first because clear() destroys the entry that found points to. The
      // name is still good afterwards, as role refers to the argument and not to the map's key.
      auto one = std::move(found->second);
      outputs.clear();
      outputs.emplace(role, std::move(one));
    }
    if (output->json()) {
      printJSON(c, outputs);
      return;
    }
    // Values are shown as their JSON bytes, so a string keeps its quotes and can be told from a
    // number: "blog-db:5432" but 8080.
    Table table(c.outOrStdout());
    table.header("ROLE\tOUTPUT\tVALUE");
    // std::map keeps roles and outputs sorted.
    for (const auto& [role, values] : outputs)
      for (const auto& [key, value] : values) table.rowf("%s\t%s\t%s\n", role, key, value.bytes());
    table.flush();
  };
  return cmd;
}

}  // namespace vost::cli
