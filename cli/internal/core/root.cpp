#include "cli/internal/core/root.h"

#include <algorithm>

#include "cli/internal/core/docs.h"
#include "cli/internal/core/errors.h"
#include "cli/internal/core/services.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"
#include "vost_constants.h"

namespace vost::cli {

using command::Command;

namespace {

constexpr std::string_view kGroupAnnotation = "vost/group";

// logout and password are built here; until their run functions are in this
// build they are left out, rather than shown as commands that do nothing.
CommandPtr logoutCmd(globals& g) {
  GlobalsRun run = services().logoutRun;
  if (!run) return nullptr;
  auto cmd = std::make_unique<Command>(
      "logout",
      "Sign out: end this context's session or token (at the location or the platform) and remove it from "
      "the context");
  cmd->args = command::noArgs();
  cmd->run = [&g, run](Command& c, const std::vector<std::string>& args) { run(g, c, args); };
  return cmd;
}

CommandPtr passwordCmd(globals& g) {
  GlobalsRun run = services().passwordRun;
  if (!run) return nullptr;
  auto cmd = std::make_unique<Command>(
      "password", "Change your password (the platform's, or a local user's at a location); ends your other sessions");
  cmd->args = command::noArgs();
  cmd->run = [&g, run](Command& c, const std::vector<std::string>& args) { run(g, c, args); };
  return cmd;
}

CommandPtr versionCmd() {
  auto cmd = std::make_unique<Command>("version", "Print the CLI version");
  cmd->run = [](Command& c, const std::vector<std::string>&) { c.outOrStdout() << build::kVersion << "\n"; };
  return cmd;
}

CommandPtr docsCmd() {
  auto cmd = std::make_unique<Command>("docs", "Print the command tree as JSON, for the CLI reference");
  cmd->hidden = true;
  cmd->args = command::noArgs();
  cmd->run = [](Command& c, const std::vector<std::string>&) {
    c.outOrStdout() << encodeDocs(BuildDocs(c.root())) << "\n";
  };
  return cmd;
}

// The root's subcommands in the order they are added, each under its name;
// with `only`, just the one of that name. Commands of a subsystem that this
// build lacks are left out.
std::vector<CommandPtr> subcommands(globals& g, std::string_view only) {
  const Services& s = services();
  std::vector<CommandPtr> out;
  auto wanted = [only](std::string_view name) { return only.empty() || name == only; };
  auto add = [&out](CommandPtr c) {
    if (c) out.push_back(std::move(c));
  };
  auto withG = [&](std::string_view name, Builder b) {
    if (b && wanted(name)) add(b(g));
  };
  auto plain = [&](std::string_view name, PlainBuilder b) {
    if (b && wanted(name)) add(b());
  };
  plain("setup", s.setupCmd);
  withG("login", s.loginCmd);
  if (wanted("logout")) add(logoutCmd(g));
  withG("session", s.sessionCmd);
  if (wanted("password")) add(passwordCmd(g));
  plain("signup", s.signupCmd);
  withG("context", s.contextCmd);
  withG("apply", s.applyCmd);
  withG("get", s.getCmd);
  withG("delete", s.deleteCmd);
  withG("set", s.setCmd);
  withG("label", s.labelCmd);
  if (s.logsCmd && wanted("logs")) add(s.logsCmd(g, "logs", "Container", "logs"));
  withG("console", s.consoleCmd);
  withG("metrics", s.metricsCmd);
  withG("observability", s.observabilityCmd);
  withG("audit", s.auditCmd);
  withG("location", s.locationCmd);
  withG("account", s.accountCmd);
  withG("user", s.userCmd);
  withG("node", s.nodeCmd);
  withG("storage", s.storageCmd);
  withG("quota", s.quotaCmd);
  withG("usage", s.usageCmd);
  withG("machine", s.machineCmd);
  withG("provisioningnetwork", s.provisioningNetworkCmd);
  withG("fabric", s.fabricCmd);
  withG("secret", s.secretCmd);
  withG("image", s.imageCmd);
  withG("volume", s.volumeCmd);
  withG("app", s.appCmd);
  plain("kit", s.kitCmd);
  withG("object-store", s.objectStoreCmd);
  withG("bucket", s.bucketCmd);
  withG("object-credential", s.objectCredentialCmd);
  withG("endpoint", s.endpointCmd);
  withG("backup-policy", s.volumeBackupPolicyCmd);
  withG("backup", s.volumeBackupListCmd);
  withG("vm", s.vmCmd);
  withG("registry", s.registryCmd);
  withG("nic", s.nicCmd);
  withG("lb", s.loadBalancerCmd);
  withG("acme-account", s.acmeAccountCmd);
  withG("alert", s.alertCmd);
  withG("contacts", s.contactsCmd);
  withG("checks", s.checksCmd);
  withG("operation", s.operationCmd);
  plain("installer", s.installerCmd);
  withG("platform", s.platformCmd);
  if (wanted("version")) add(versionCmd());
  return out;
}

bool isGroupCommand(const Command& c) {
  return c.annotations.count(std::string(kGroupAnnotation)) > 0;
}

// Children before their parent, each command's children in name order.
void polishTree(Command& cmd, bool isRoot) {
  for (Command* child : cmd.commands()) polishTree(*child, false);
  if (isRoot) return;
  if (!cmd.runnable() && cmd.hasSubCommands()) {
    cmd.annotations[std::string(kGroupAnnotation)] = "true";
    cmd.args = [](const Command& c, const std::vector<std::string>& args) { unknownSubcommand(c, args); };
    cmd.run = [](Command& c, const std::vector<std::string>&) { c.help(); };
    return;  // a group command's check is never wrapped
  }
  if (cmd.runnable() && !cmd.args) {
    UseArgs u = useArgs(cmd.use);
    if (u.required.empty() && u.optional.empty() && !u.repeats) cmd.args = command::noArgs();
  }
  if (cmd.args) {
    // A failed check blames the command line: the error printer adds the usage.
    cmd.args = [check = std::move(cmd.args)](const Command& c, const std::vector<std::string>& args) {
      try {
        check(c, args);
      } catch (const std::exception& e) {
        throw usageError(argsError(&c, args, *go::toError(e)));
      }
    };
  }
}

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

const std::vector<HelpGroup>& helpGroups() {
  static const std::vector<HelpGroup> groups = {
      {"resources",
       "Containers, VMs and other resources:",
       {"get",
        "apply",
        "delete",
        "set",
        "label",
        "logs",
        "metrics",
        "observability",
        "alert",
        "console",
        "image",
        "volume",
        "backup-policy",
        "backup",
        "object-store",
        "bucket",
        "object-credential",
        "vm",
        "nic",
        "lb",
        "acme-account",
        "endpoint",
        "operation"}},
      {"apps", "Apps:", {"app", "kit"}},
      {"signin", "Signing in and contexts:", {"setup", "login", "logout", "signup", "password", "session", "context"}},
      {"accounts", "Accounts, quotas and audit:", {"account", "user", "quota", "usage", "audit"}},
      {"notify", "The platform's checks and alerts (contacts, endpoint checks):", {"contacts", "checks"}},
      {"admin",
       "Running a location (location admins):",
       {"location", "node", "storage", "registry", "machine", "provisioningnetwork", "fabric", "secret", "installer"}},
      {"platform", "Running the platform (platform operators):", {"platform"}},
      {"other", "Other:", {"version"}},
  };
  return groups;
}

void unknownSubcommand(const Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) return;
  const std::string& word = args[0];
  std::vector<std::string> suggestions;
  for (Command* sub : cmd.commands()) {
    if (sub->hidden || !sub->deprecated.empty()) continue;
    std::string name = sub->name();
    if (name.size() >= word.size() && equalFold(std::string_view(name).substr(0, word.size()), word))
      suggestions.push_back(name);
  }
  std::string msg = go::sprintf("unknown command %q for %q", word, cmd.commandPath());
  if (suggestions.empty()) {
    msg += ".";
  } else {
    msg += "; did you mean ";
    for (size_t i = 0; i < suggestions.size(); i++) msg += (i ? " or " : "") + suggestions[i];
    msg += "?";
  }
  throw go::errorf("%s Commands: %s --help", msg, cmd.commandPath());
}

void polish(Command& root) {
  for (const HelpGroup& group : helpGroups()) {
    root.addGroup(std::string(group.id), std::string(group.title));
    for (std::string_view name : group.commands) {
      // One word: the parser's lookup of the next command (names, aliases),
      // without the suggestions its full path search works out for a miss.
      if (Command* found = root.findNext(name); found && found != &root) found->groupID = std::string(group.id);
    }
  }
  root.setHelpCommandGroupID("other");
  root.setCompletionCommandGroupID("other");
  root.setFlagErrorFunc([](Command&, const go::Error& err) { throw usageError(err); });
  root.addTemplateFunc("vostGroup", [](const Command& c) { return isGroupCommand(c); });
  std::string tmpl = root.usageTemplate();
  constexpr std::string_view from = "{{if .Runnable}}";
  if (size_t at = tmpl.find(from); at != std::string::npos)
    tmpl.replace(at, from.size(), "{{if and .Runnable (not (vostGroup .))}}");
  root.setUsageTemplate(std::move(tmpl));
  polishTree(root, true);
}

namespace {

// The tree for args, or the whole tree without them.
Root buildRoot(const std::vector<std::string>* args) {
  Root r;
  r.g = std::make_unique<globals>();
  globals& g = *r.g;
  r.cmd = std::make_unique<Command>("vost", "Vostrel CLI: manage containers, VMs and locations");
  Command& root = *r.cmd;
  root.silenceErrors = true;
  root.silenceUsage = true;
  command::FlagSet& pf = root.persistentFlags();
  pf.stringVar(&g.context, "context", "", "", "context to use (default: current)");
  pf.stringVar(&g.account, "account", "a", "", "account (default: context default)");
  pf.stringVar(&g.project, "project", "p", "", "project (default: context default, then \"default\")");
  pf.stringVar(&g.location, "location", "l", "", "location (platform contexts)");
  pf.boolVar(&routeFlags().viaPlatform, "via-platform", "", false,
             "location contexts with a platform to go through (vost context set-via): reach the location through "
             "the platform, end to end, without trying its own addresses");
  pf.boolVar(&routeFlags().direct, "direct", "", false,
             "location contexts: reach the location at its own addresses only, never through the platform");
  pf.boolVar(&g.asWorkload, "as-workload", "", false,
             "call the location as the container or VM vost runs in, with its service identity's token (no context)");
  // Building every group's tree is most of what a run costs before its
  // command starts, so a command line that names a root command gets that
  // one alone. The root's help, help, docs, completion, aliases and unknown
  // words (suggestions) take the whole tree.
  std::string word = args ? root.firstWord(*args) : "";
  std::vector<CommandPtr> subs;
  if (!word.empty()) {
    subs = subcommands(g, word);
    if (subs.size() != 1 || subs[0]->name() != word) subs.clear();
  }
  bool whole = subs.empty();
  if (whole) subs = subcommands(g, {});
  for (CommandPtr& c : subs) root.addCommand(std::move(c));
  if (whole) root.addCommand(docsCmd());
  polish(root);
  return r;
}

}  // namespace

Root newRoot() {
  return buildRoot(nullptr);
}

Root newRoot(const std::vector<std::string>& args) {
  return buildRoot(&args);
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Root r = newRoot(args);
  command::ExecResult res = r.cmd->executeC(args, out, err);
  if (!res.err) return 0;
  printError(err, res.cmd, *res.err, r.g->used.get());
  return 1;
}

RouteFlags& routeFlags() {
  static RouteFlags flags;
  return flags;
}

void resetRouteFlags() {
  routeFlags() = RouteFlags{};
}

}  // namespace vost::cli
