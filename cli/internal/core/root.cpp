#include "cli/internal/core/root.h"

#include <algorithm>

#include "cli/internal/core/docs.h"
#include "cli/internal/core/errors.h"
#include "cli/internal/core/services.h"
#include "cli/internal/core/text.h"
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

// The root's commands as its help lists them, in the order they are added:
// the root's help is written from these lines alone, without building any
// command's tree. Each line is the Short its builder gives (the end-to-end
// tests compare this help with the one of the whole tree).
struct RootLine {
  std::string_view name;
  std::string_view shortHelp;
};
constexpr RootLine kRootLines[] = {
    {"setup", "Set up a new location with the one-time code shown on its console"},
    {"login", "Log in to the Vostrel platform, or to a location directly (--server)"},
    {"logout",
     "Sign out: end this context's session or token (at the location or the platform) and remove it from the "
     "context"},
    {"session", "List and revoke your sessions and tokens at a location (admins: anyone's)"},
    {"password", "Change your password (the platform's, or a local user's at a location); ends your other sessions"},
    {"signup", "Create a platform user and account, and log in"},
    {"context", "List and switch CLI contexts"},
    {"apply", "Create or update resources from YAML/JSON files (- for stdin)"},
    {"get", "List or show resources of a type: containers, vms, networks, nodes, ... (vost get alone lists the types)"},
    {"delete", "Delete resources"},
    {"set", "Change fields of a resource's spec"},
    {"label", "Set or remove a resource's labels"},
    {"logs", "Show a container's output"},
    {"console", "Show a VM's serial console, follow it (-f) or attach to it to type (-i)"},
    {"metrics", "Query the location's metrics (MetricsQL, a superset of PromQL)"},
    {"observability", "Your workloads' own metrics and logs"},
    {"audit", "Show the audit log"},
    {"location",
     "Locations: info and versions, upgrades, backups, maintenance; on the platform, registration and grants"},
    {"account", "Show and rename accounts"},
    {"user", "Manage local users of a location (location admins)"},
    {"node", "Manage the nodes of a location (location admins)"},
    {"storage", "The location's Ceph cluster: drives, status, read-only Ceph views (location admins)"},
    {"quota", "Show quotas and usage, request increases, decide requests (admins)"},
    {"usage",
     "Show the account's usage records at the location (instances, bare metal, storage, addresses, load balancers, "
     "metrics and logs)"},
    {"machine", "Manage bare metal machines (location admins)"},
    {"provisioningnetwork", "Provisioning networks (location admins): move them onto external networks"},
    {"fabric", "Switch fabrics: setup, the port map and managed ports (location admins)"},
    {"secret",
     "Manage secrets: a project's secret stores' (STORE/NAME), and location secrets such as BMC and registry "
     "credentials (NAME; location admins)"},
    {"image", "Import disk images (qcow2, raw, vhdx, vmdk, vhd) into a project"},
    {"volume", "Manage volumes: disks a project keeps apart from its instances"},
    {"app", "Install and manage apps: kits from any OCI registry"},
    {"kit", "Check and publish kits: what vost app installs"},
    {"object-store", "Manage the project's object stores (S3-compatible, path-style)"},
    {"bucket", "Manage the buckets of the project's object stores"},
    {"object-credential", "Manage S3 keys of the project's object stores"},
    {"endpoint", "Manage the project's private endpoints (object-storage on a network)"},
    {"backup-policy",
     "Manage backup policies: when a project's volumes and VMs are backed up, where to, how many are kept"},
    {"backup", "List the backups of the project's volumes and VMs"},
    {"vm", "VM actions"},
    {"registry", "The location's registry of VM disks and images (location administrators)"},
    {"nic", "Network interfaces: move them between instances, change their addresses"},
    {"lb", "Proxy load balancers: their connection log, metrics and certificates"},
    {"acme-account",
     "Manage the account's ACME accounts, which load balancers order certificates through (account admins)"},
    {"alert", "Alert rules, notification channels and alert history"},
    {"contacts", "The account's contacts at the platform: the addresses its checks and alerts email (platform)"},
    {"checks", "Endpoint checks of the account's verified hostnames, from the platform's probe sites (platform)"},
    {"operation",
     "The location's long-running work: upgrades, machine operations, key rotations, restores (location admins)"},
    {"installer", "USB sticks that install Vostrel (a new location, or a machine that joins one)"},
    {"platform", "Run the platform (platform operators)"},
    {"version", "Print the CLI version"},
};

// A root command as the root's help shows it: its name and Short, runnable
// so that it counts as available. It is made only for a command line that
// prints the root's help, so it never runs.
CommandPtr helpLine(std::string_view name) {
  for (const RootLine& l : kRootLines)
    if (l.name == name) {
      auto cmd = std::make_unique<Command>(std::string(name), std::string(l.shortHelp));
      cmd->run = [](Command&, const std::vector<std::string>&) {};
      return cmd;
    }
  return nullptr;
}

// How much of the tree a command line needs.
enum class Build {
  whole,  // every command's tree
  one,    // the tree of the root command named `only`
  lines,  // the root's help lines alone
  count,  // nothing built: a null entry for each command this build has
};

// The root's subcommands in the order they are added; with Build::one just
// the one named `only`. Commands of a subsystem that this build lacks are
// left out.
std::vector<CommandPtr> subcommands(globals& g, Build build, std::string_view only) {
  const Services& s = services();
  std::vector<CommandPtr> out;
  auto add = [&](std::string_view name, auto make) {
    if (build == Build::one && name != only) return;
    if (build == Build::count) return out.push_back(nullptr);
    if (CommandPtr c = build == Build::lines ? helpLine(name) : make()) out.push_back(std::move(c));
  };
  auto withG = [&](std::string_view name, Builder b) {
    if (b) add(name, [&] { return b(g); });
  };
  auto plain = [&](std::string_view name, PlainBuilder b) {
    if (b) add(name, [&] { return b(); });
  };
  plain("setup", s.setupCmd);
  withG("login", s.loginCmd);
  if (s.logoutRun) add("logout", [&] { return logoutCmd(g); });
  withG("session", s.sessionCmd);
  if (s.passwordRun) add("password", [&] { return passwordCmd(g); });
  plain("signup", s.signupCmd);
  withG("context", s.contextCmd);
  withG("apply", s.applyCmd);
  withG("get", s.getCmd);
  withG("delete", s.deleteCmd);
  withG("set", s.setCmd);
  withG("label", s.labelCmd);
  if (s.logsCmd) add("logs", [&] { return s.logsCmd(g, "logs", "Container", "logs"); });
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
  add("version", [] { return versionCmd(); });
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

bool onlyRootHelp(const std::vector<std::string>& args) {
  return std::all_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// The root's help is the same text on every run of a build that has all the
// root's commands: it is written as it stands (roothelp.cpp), without the
// template, which would cost more than the rest of the run.
bool rootHelpIsConstant() {
  globals g;
  return subcommands(g, Build::count, {}).size() == std::size(kRootLines);
}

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
  // one alone, and one that only asks for the root's help (no words, or
  // --help alone) gets the root's help lines. help, docs, completion,
  // aliases and unknown words (suggestions) take the whole tree.
  std::string word = args ? root.firstWord(*args) : "";
  std::vector<CommandPtr> subs;
  if (!word.empty()) {
    subs = subcommands(g, Build::one, word);
    if (subs.size() != 1 || subs[0]->name() != word) subs.clear();
  }
  bool whole = subs.empty();
  if (whole) subs = subcommands(g, args && onlyRootHelp(*args) ? Build::lines : Build::whole, {});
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
  if (onlyRootHelp(args) && rootHelpIsConstant()) {
    out << kRootHelp;
    out.flush();
  } else {
    Root r = newRoot(args);
    command::ExecResult res = r.cmd->executeC(args, out, err);
    out.flush();
    if (res.err) {
      printError(err, res.cmd, *res.err, r.g->used.get());
      return 1;
    }
  }
  // Output that never arrived is a failure, whatever the command did: the
  // last of it goes out only now.
  try {
    checkWritten(out);
  } catch (const go::Error& e) {
    printError(err, nullptr, e, nullptr);
    return 1;
  }
  return 0;
}

RouteFlags& routeFlags() {
  static RouteFlags flags;
  return flags;
}

void resetRouteFlags() {
  routeFlags() = RouteFlags{};
}

}  // namespace vost::cli
