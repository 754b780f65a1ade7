// `location upgrade` (plan, start, follow, cancel) and `location upgrades`.
#include "cli/internal/locadmin/upgrade.h"

#include <memory>
#include <optional>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/text.h"
#include "cli/internal/locadmin/operation.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"
#include "sdk/paths.h"
#include "vost_constants.h"

namespace vost::cli {

using command::Command;

namespace {

// How long `location upgrades ID --follow` follows.
constexpr go::Duration kFollowLimit = 2 * go::kHour;

// The plan and the start are the same POST, told apart by dryRun in the body. Both requests pass
// both paths, so a change to one path holds for the two of them.
constexpr const char* kUpgradePath = "/v1/location:upgrade";
constexpr const char* kUpgradeOlderPath = "/v1/location/upgrade";

// Only the first paragraph and --cancel are about what this command does. The steps, their order
// and the rollbacks are the location's and its agents' work, so the text has to follow changes
// made there. The line breaks are part of the text.
constexpr const char* kUpgradeHelp =
    "Upgrade the location to a release. The location carries the upgrade out by itself; this command asks for\n"
    "a plan, starts the upgrade and follows it (Ctrl-C or --timeout stop the following, not the upgrade).\n"
    "\n"
    "The location pulls the release manifest with its own registry credentials (its registry:<host>\n"
    "secrets). The control-plane members are upgraded one at a time, the member that holds the Postgres\n"
    "primary last, after a Patroni switchover of the primary to another member: each member's agent recreates\n"
    "etcd, Patroni and locald with the release's images, and the next member follows once it is healthy.\n"
    "Agents of release N and N+1 work with locald of either. A member not healthy within --step-timeout stops\n"
    "the upgrade, and the members after it keep their release: running the upgrade again continues it,\n"
    "upgrading to the previous release goes back.\n"
    "\n"
    "Then each node's agent, one node at a time and the control-plane members last, installs the release's\n"
    "agent and sandbox image by digest and restarts; workloads keep running. An agent not healthy within\n"
    "--agent-health-timeout rolls itself back and the upgrade stops. Nodes whose agent predates agent\n"
    "releases keep it until a node OS update.\n"
    "\n"
    "Then, where the release changes the node OS, each node with an A/B layout gets the release's root file\n"
    "system written into its inactive slot, is cordoned, boots that slot once (UEFI BootNext, or the boot\n"
    "script of a machine that boots from the network first) and commits it when healthy within\n"
    "--node-os-health-timeout; otherwise it is rebooted or power-cycled back into the committed slot and the\n"
    "upgrade stops. Nodes installed with a single root keep their node OS until re-imaged. --nodes limits the\n"
    "agent and node OS steps to the nodes named; such an upgrade does not become the location's release.\n"
    "\n"
    "Last, a verify step checks that every control-plane member runs all of the release's control-plane\n"
    "images and is healthy, taking a member's steps again when the release added a control-plane component.\n"
    "A member not healthy by then fails the upgrade, and the location's release stays the previous one.\n"
    "\n"
    "--cancel stops the running upgrade after the step that runs, which is left as it was; a node OS step\n"
    "can't be cancelled while its node is in a trial boot.\n"
    "\n"
    "API writes may fail for a few seconds while a member's locald restarts; a location with one\n"
    "control-plane member has no API while that member restarts. The upgrade is recorded in the audit log\n"
    "and in `vost location upgrades`.";

// The body of an upgrade request: a plan (dry run) or the start.
struct upgradeRequest {
  // The plan sends the reference as the user typed it, the start the digest reference from the
  // plan's answer.
  std::string to;
  bool dryRun = false;
  // Whole seconds; sent with the start only.
  std::optional<int64_t> stepTimeoutSeconds;
  // The plan leaves the three timeouts unset, so its body has no keys for them. The start sets all
  // three, to 0 where the flag wasn't given.
  std::optional<int64_t> agentHealthTimeoutSeconds;
  std::optional<int64_t> nodeOSHealthTimeoutSeconds;
  std::optional<std::vector<std::string>> nodes;  // null: every node

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("to", s.to);
    v("dryRun", s.dryRun);
    v("stepTimeoutSeconds", s.stepTimeoutSeconds, rec::Omit::Empty);
    v("agentHealthTimeoutSeconds", s.agentHealthTimeoutSeconds, rec::Omit::Empty);
    v("nodeOSHealthTimeoutSeconds", s.nodeOSHealthTimeoutSeconds, rec::Omit::Empty);
    // Written without Omit, unlike the timeouts, because null has a meaning of its own here: every
    // node. It must not be confused with an empty list.
    v("nodes", s.nodes);
  }
};

// What tells the start's answer apart: an operation that records the upgrade.
struct startedOperation {
  // The start's answer is decoded both as this and as a plan; the kind "Operation" decides which
  // of the two is used. The name in the metadata then serves as the upgrade's ID.
  std::string kind;
  api::ObjectMeta metadata;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("metadata", s.metadata);
  }
};

// The values that the flags are bound to. The two hours of timeout are given here and again where
// the flag is defined, so change both together. The other three durations are zero when not given:
// the 10m and 5m that the flags' help names are not filled in by this command.
struct upgradeFlags {
  std::string to;
  bool dryRun = false;
  bool noWait = false;
  go::Duration timeout = 2 * go::kHour;
  go::Duration stepTimeout{}, agentHealthTimeout{}, nodeOSHealthTimeout{};
  std::vector<std::string> nodes;
  OutputFlag output;
  bool cancel = false;
  std::string reason;
};

// Cuts off the fraction instead of rounding: 90s gives 90, 1500ms gives 1, and 900ms gives 0, the
// same as a flag that wasn't given.
int64_t wholeSeconds(go::Duration d) {
  return d / go::kSecond;
}

// False also for an error that isn't an answer of the API, so callers can test for one status and
// rethrow the rest.
bool isAPIStatus(const go::Error& e, int status) {
  const auto* api = go::as<sdk::APIError>(e);
  return api && api->Status == status;
}

// Cancels the running upgrade (or the one named) and shows where it stands.
void cancelUpgrade(std::ostream& out, sdk::Client& client, const std::vector<std::string>& args,
                   const std::string& reason, bool json) {
  // An ID from the command line is used as it is, without a look at the upgrade's state; without
  // one, the newest upgrade is looked up and must be running.
  std::string id;
  if (!args.empty()) {
    id = args[0];
  } else {
    upgradeList newest;
    // One item is enough as long as the list starts with the newest upgrade. An older one that is
    // still marked as running would not be found this way.
    client.DoContext(bg(), "GET", std::string(sdk::paths::kUpgrades) + "?limit=1", {}, &newest);
    // A null list, an empty list and a newest upgrade that has ended all come to the same: there
    // is nothing to cancel.
    if (!newest.items || newest.items->empty() || newest.items->front().state != "running")
      throw go::Error("no upgrade is running");
    id = newest.items->front().id;
  }
  try {
    cancelOperation(client, id, api::OperationCancelRequest{reason, false});
  } catch (const go::Error& e) {
    // Only 405 gets the explanation about the release. Every other error goes on unchanged, with
    // its own type and text.
    if (isAPIStatus(e, 405))
      throw go::Error(
          "the location's release can't cancel upgrades (it predates operations): wait for the upgrade to end");
    throw;
  }
  // Read again after the cancel, so the output shows what the location says now. The step that
  // runs isn't broken off, so the state may not be final yet; the command succeeds whatever the
  // state is.
  upgrade u = fetchUpgrade(client, id);
  if (json) {
    writeJSON(out, u);
    return;
  }
  out << linef("upgrade %s %s: %s\n", u.id, u.state, u.message);
  // An upgrade without a list of steps prints its first line only.
  for (const upgradeStep& s : u.steps.value_or(std::vector<upgradeStep>{}))
    out << linef("  %s %s\n", stepKey(s), stateText(s));
}

// Asks for the plan, shows it, starts exactly the release that was planned, takes the upgrade's ID
// from the answer and follows it to its end. One request object serves both calls: the start
// changes the release, dryRun and the timeouts, and keeps the nodes.
void runUpgrade(Command& c, globals& g, const upgradeFlags& f, const std::vector<std::string>& args) {
  std::ostream& out = c.outOrStdout();
  Resolved r = g.resolve();
  sdk::Client& client = *r.client;
  const bool json = f.output.json();
  // Cancelling comes before the checks on --to and the argument, as it needs no release and is the
  // one form that takes an ID.
  if (f.cancel) {
    cancelUpgrade(out, client, args, f.reason, json);
    return;
  }
  // The command accepts one argument for the sake of --cancel, so a release given without --to
  // gets this far and is refused here, before any request to upgrade.
  if (!args.empty()) throw go::Error("an upgrade ID goes with --cancel");
  if (f.to.empty()) throw go::Error("--to is required: the release to upgrade to");

  upgradeRequest req;
  req.to = f.to;
  req.dryRun = true;
  // Asks whether the flag was given, not whether the list is empty: without the flag, nodes stays
  // null and the upgrade covers every node.
  if (c.flags().changed("nodes")) req.nodes = f.nodes;
  upgradePlan plan;
  // The plan is asked for even when the upgrade is to start at once: it tells whether there is
  // anything to do, and it names the digest that the start needs.
  client.Action(bg(), "POST", kUpgradePath, kUpgradeOlderPath, req, &plan);

  if (json) {
    if (f.dryRun) {
      writeJSON(out, plan);
      return;
    }
  } else {
    // A copy, so that only the printed plan loses its message. The message is kept when the
    // command ends with the plan, on a dry run or when the location is up to date, and dropped
    // when the start follows.
    upgradePlan shown = plan;
    if (!f.dryRun && !plan.upToDate) shown.message.clear();
    printPlan(out, shown);
  }
  if (f.dryRun || plan.upToDate) return;
  // A plan that names no release can't be started: the start names the release by digest.
  if (!plan.to) throw go::Error("the location's plan names no release to upgrade to");

  // A tag such as :stable can be moved between the two requests. The digest from the plan makes
  // sure that the release started is the one just shown.
  req.to = plan.to->PinnedRef();
  req.dryRun = false;
  req.stepTimeoutSeconds = wholeSeconds(f.stepTimeout);
  req.agentHealthTimeoutSeconds = wholeSeconds(f.agentHealthTimeout);
  req.nodeOSHealthTimeoutSeconds = wholeSeconds(f.nodeOSHealthTimeout);
  // Kept raw, because the answer may be an operation or a plan with the upgrade in it, and which
  // one is known only after decoding.
  rec::RawJSON answer;
  client.Keyed().Action(bg(), "POST", kUpgradePath, kUpgradeOlderPath, req, &answer);
  // An empty body is read as an empty object. Both decodes then give default values, and the
  // branches below find no ID.
  auto started = rec::decodeLenient<upgradePlan>(answer.empty() ? "{}" : answer.bytes());
  auto op = rec::decodeLenient<startedOperation>(answer.empty() ? "{}" : answer.bytes());

  std::string id;
  // The operation is tried first, then the upgrade inside a plan. Whichever gives the ID, the code
  // below works the same with it.
  if (op.kind == "Operation") {
    id = op.metadata.name;
  } else if (started.upgrade) {
    id = started.upgrade->id;
  } else {
    // Without an ID there is nothing to show or follow, so the location's own message is the
    // result. It is printed directly and not through linef, hence the explicit escaping.
    out << escapeLine(started.message) << "\n";
    return;
  }

  // The upgrade is already running on the location at this point; --no-wait only skips the
  // following.
  if (f.noWait) {
    if (json)
      writeJSON(out, fetchUpgrade(client, id));
    else
      out << linef("upgrading to %s: `vost location upgrades %s` shows its progress\n", plan.to->Manifest.Version, id);
    return;
  }
  out << linef("\nupgrade %s\n", id);
  upgrade u = followUpgrade(out, client, id, f.timeout, !json);
  if (json)
    writeJSON(out, u);
  else
    out << linef("\n%s: %s\n", u.state, u.message);
  // Checked after the state and message are printed, so the user sees why. Any end other than
  // "succeeded" makes the command fail, and a script can go by the exit status.
  if (u.state != "succeeded") throw go::errorf("upgrade %s %s", u.id, u.state);
}

// Every upgrade the location lists, page by page.
std::optional<std::vector<upgrade>> listUpgrades(sdk::Client& client) {
  // The result stays optional, so the caller can tell a null list from an empty one.
  return client.ListItems<upgrade>(bg(), sdk::paths::kUpgrades);
}

}  // namespace

// The flags are bound to plain pointers into f, and the run function holds a shared reference to
// it, which keeps those pointers valid for as long as the command exists. g is captured by
// reference and must outlive the command.
CommandPtr locationUpgradeCmd(globals& g) {
  auto f = std::make_shared<upgradeFlags>();
  auto cmd = std::make_unique<Command>(
      "upgrade --to RELEASE | --cancel [ID]",
      "Upgrade the location to a release, one control-plane member at a time (location admins)");
  cmd->longHelp = kUpgradeHelp;
  // The repository and the digest only fill in the examples and the help. They are no default:
  // without --to, runUpgrade refuses to go on.
  const std::string repo = build::kDefaultReleaseRepository;
  const std::string digest = "sha256:4f1c0e8d2b7a9c3e5f6a1b2c3d4e5f60718293a4b5c6d7e8f9a0b1c2d3e4f5a6";
  cmd->example = "  vost location upgrade --to " + repo + ":stable --dry-run\n" + "  vost location upgrade --to " +
                 repo + "@" + digest + "\n" + "  vost location upgrade --to " + repo +
                 ":stable --nodes x10-1   # one node's agent and node OS\n" +
                 "  vost location upgrade --cancel --reason \"wrong release\"";
  cmd->args = command::maximumNArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->to, "to", "", "", "release manifest, e.g. " + repo + ":stable or " + repo + "@" + digest);
  fl.boolVar(&f->dryRun, "dry-run", "", false, "only validate the release and show what would change");
  fl.boolVar(&f->noWait, "no-wait", "", false,
             "return once the upgrade started; 'vost location upgrades ID' shows its progress");
  fl.durationVar(&f->timeout, "timeout", "", 2 * go::kHour,
                 "how long to follow the upgrade (it continues on the location either way)");
  fl.durationVar(&f->stepTimeout, "step-timeout", "", go::Duration(0),
                 "how long one member may take to be healthy on the new release (default 10m)");
  fl.durationVar(&f->agentHealthTimeout, "agent-health-timeout", "", go::Duration(0),
                 "how long a node's new agent has to become healthy before it rolls itself back (default 5m)");
  fl.durationVar(&f->nodeOSHealthTimeout, "node-os-health-timeout", "", go::Duration(0),
                 "how long a node has to be healthy after booting a new node OS slot before it is rolled back "
                 "(default 10m)");
  fl.stringSliceVar(&f->nodes, "nodes", "", {},
                    "take the agent and node OS steps on these nodes only (the others keep what they run)");
  f->output.define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  fl.boolVar(&f->cancel, "cancel", "", false, "cancel the running upgrade (or upgrade ID)");
  fl.stringVar(&f->reason, "reason", "", "", "with --cancel: why, for the upgrade's message and the audit log");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) { runUpgrade(c, g, *f, args); };
  return cmd;
}

// Without an argument this lists the upgrades; with an ID it shows that one, or follows it with
// -f. Its flags are shared with the run function in the same way as those of `location upgrade`.
CommandPtr locationUpgradesCmd(globals& g) {
  struct Flags {
    bool follow = false;
    OutputFlag output;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("upgrades [ID]", "List the location's upgrades, or show one");
  cmd->example =
      "  vost location upgrades\n"
      "  vost location upgrades u-20261109-0200 -f";
  cmd->args = command::maximumNArgs(1);
  cmd->flags().boolVar(&f->follow, "follow", "f", false, "follow a running upgrade until it ends");
  f->output.define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    std::ostream& out = c.outOrStdout();
    Resolved r = g.resolve();
    const bool json = f->output.json();
    // The list is handled first and returns, so --follow counts only together with an ID.
    if (args.empty()) {
      // A null list is passed on to the JSON as it came, while the table treats it as empty.
      auto items = listUpgrades(*r.client);
      if (json)
        writeJSON(out, items);
      else
        printUpgrades(out, items.value_or(std::vector<upgrade>{}));
      return;
    }
    if (f->follow) {
      // The end state is the upgrade's, not this command's: following it succeeded.
      upgrade u = followUpgrade(out, *r.client, args[0], kFollowLimit, !json);
      if (json)
        writeJSON(out, u);
      else
        out << linef("\n%s: %s\n", u.state, u.message);
      return;
    }
    // Without --follow the upgrade is read once and shown as it stands, running or not.
    upgrade u = fetchUpgrade(*r.client, args[0]);
    if (json)
      writeJSON(out, u);
    else
      printUpgrade(out, u);
  };
  return cmd;
}

}  // namespace vost::cli
