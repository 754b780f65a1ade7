// node network: a node's plan and diff, every node's rollout status, keeping
// the network a node was installed with, and adding that network as a second
// underlay. Its static subcommand lives in nodeaddress.cpp.
#include "cli/internal/network/nodenetwork.h"

#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/network/commands.h"
#include "internal/gocompat/format.h"
#include "internal/yamlx/yamlx.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;

constexpr const char* kDiffHelp =
    "Show a node's merged configuration and how its networkd files would change.\n"
    "\n"
    "It shows what the NodeNetworkConfigs that match the node say, merged and rendered for the node's\n"
    "interfaces, and how that differs from what the node runs now. vost apply --dry-run shows the same for a\n"
    "change of the configs, on every node the change reaches.";

// The flag and the run lambda both need the OutputFlag after this function has returned, so it is
// held by a shared_ptr that the lambda copies. The same pattern keeps the --yes value alive in
// addUnderlayCmd.
CommandPtr diffCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("diff NODE",
                                       "Show a node's merged configuration and how its networkd files would change");
  cmd->longHelp = kDiffHelp;
  cmd->example = "  vost node network diff n1\n  vost node network diff n1 -o json";
  cmd->args = command::exactArgs(1);
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSON);
  cmd->run = [&g, output](Command& c, const std::vector<std::string>& args) {
    // The path is built first because that step checks the name: for ".." the command ends with an
    // invalid name error and no request is sent.
    std::string path = sdk::paths::node(args[0], "/network");
    Resolved r = g.resolve();
    api::NodeNetworkPlan plan;
    r.client->DoContext(bg(), "GET", path, {}, &plan);
    std::ostream& out = c.outOrStdout();
    // Only JSON shows the rendered files; any other format is the text.
    if (output->json()) {
      writeJSON(out, plan);
      return;
    }
    printNodeNetworkPlan(out, plan);
  };
  return cmd;
}

// The node argument is matched here, not by the location: the whole list is walked either way, and
// rows of other nodes are dropped. A name that no node has therefore gives a table with only its
// header, and no error.
CommandPtr statusCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "status [NODE]", "Show each node's network configuration: the generation it runs, its target and the rollout");
  cmd->example = "  vost node network status\n  vost node network status n1";
  cmd->args = command::maximumNArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    // The rows are kept until the last page is in: a list that fails part-way prints nothing.
    std::string rows;
    r.client->ListEach(bg(), sdk::paths::kNodes, [&](api::Object& node) {
      if (!args.empty() && node.metadata.name != args[0]) return;
      // Each row arrives finished from nodeNetworkStatusRow, with tabs between escaped cells and a
      // newline at its end, so the rows can simply be appended and handed to the table as one
      // text.
      rows += nodeNetworkStatusRow(node.metadata.name, decodeLoose<api::NodeStatus>(node.status));
    });
    std::ostream& out = c.outOrStdout();
    Table tw(out);
    tw.header("NODE\tRUNNING\tTARGET\tSTATE\tROLLOUT\tINSTALL\tMESSAGE");
    tw.text(rows);
    tw.flush();
  };
  return cmd;
}

constexpr const char* kKeepHelp =
    "Keep the network a node was installed with: pin its address and describe it in a config.\n"
    "\n"
    "locald does this by itself when a node that an administrator let join runs its day-0 configuration and\n"
    "no NodeNetworkConfig matches it: the install address is pinned, and the node is added to the nodes of\n"
    "the imported config (when it was installed like the first node) or gets a config of its own, named\n"
    "day0-NODE. This command serves nodes that joined without an administrator's join token, or before\n"
    "Vostrel kept install networks.";

// One POST without a body does the work; the command itself only chooses between two closing
// sentences. The reply's reason and message are decoded but not printed.
CommandPtr keepCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "keep NODE", "Keep the network a node was installed with: pin its address and describe it in a config");
  cmd->longHelp = kKeepHelp;
  cmd->example = "  vost node network keep n2";
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    std::string path = sdk::paths::node(args[0], ":keepNetwork");
    Resolved r = g.resolve();
    NodeNetworkKeepResult res;
    r.client->DoContext(bg(), "POST", path, {}, &res);
    std::ostream& out = c.outOrStdout();
    // Pinned addresses mean that this call did something. An empty list is read as "kept before",
    // and then only the config's name is reported.
    if (!res.pinned.empty())
      out << linef(
          "Node %s's install network is kept: %s pinned, NodeNetworkConfig %s describes it. Its configuration "
          "rolls out without a change on the node.\n",
          res.node, join(res.pinned, ", "), res.kept);
    else
      out << linef("Node %s's install network is kept by NodeNetworkConfig %s already.\n", res.node, res.kept);
  };
  return cmd;
}

constexpr const char* kAddUnderlayHelp =
    "Add the network a node was installed on as a second underlay of the location.\n"
    "\n"
    "This is for a node installed on another VLAN or subnet than the location's underlay (its\n"
    "api::InstalledNetwork condition is False with reason OtherNetwork). It writes that network as a second\n"
    "underlay, a Network with role underlay and its Subnet, from what the node reported; it shows them and\n"
    "asks first. Your router must route between the underlays and let the nodes' ports through both ways.\n"
    "The node joins once locald reaches it at its install address.";

// Prints the objects as YAML documents, in the order the location sent them. The separator goes
// before each object but the first, so two objects get one "---" between them.
void showProposal(std::ostream& out, const UnderlayProposal& p) {
  out << linef("Node %s's install network, as a second underlay of the location:\n\n", p.node);
  for (size_t i = 0; i < p.objects.size(); i++) {
    if (i > 0) out << "---\n";
    out << yamlx::fromJSON(rec::encodeCompact(p.objects[i]));
  }
  out << "\nYour router must route between the underlays, and let the nodes' ports through both ways.\n";
}

// Works in two steps on the same path: a dry run that returns the objects to show, then, after a
// yes or with --yes, the same POST without dryRun to write them.
CommandPtr addUnderlayCmd(globals& g) {
  auto yes = std::make_shared<bool>(false);
  auto cmd = std::make_unique<Command>("add-underlay NODE",
                                       "Add the network a node was installed on as a second underlay of the location");
  cmd->longHelp = kAddUnderlayHelp;
  cmd->example = "  vost node network add-underlay n3";
  cmd->args = command::exactArgs(1);
  cmd->flags().boolVar(yes.get(), "yes", "", false, "don't ask for confirmation");
  cmd->run = [&g, yes](Command& c, const std::vector<std::string>& args) {
    std::string path = sdk::paths::node(args[0], ":addUnderlay");
    Resolved r = g.resolve();
    std::ostream& out = c.outOrStdout();
    UnderlayProposal p;
    // The proposal is shown even with --yes, so the output records what was added.
    r.client->DoContext(bg(), "POST", path, UnderlayRequest{.dryRun = true}, &p);
    showProposal(out, p);
    // A location that did not take the dry run has added the network already:
    // asking now would offer a "no" that changes nothing.
    if (!p.written) {
      // Any answer but yes, also empty or absent input, ends the command here with the declined
      // text as its error. The writing POST below is then not reached.
      if (!*yes) confirmYes(out, {.question = "Add it? [y/N] ", .declined = "not added; nothing was changed"});
      // The second reply is decoded into a fresh record, so that nothing from the dry run's reply
      // can remain in it.
      p = UnderlayProposal{};
      // A default request leaves dryRun false, and false is omitted when encoding, so the body is
      // "{}".
      r.client->DoContext(bg(), "POST", path, UnderlayRequest{}, &p);
    }
    out << linef("Added. %s joins once locald reaches it there: vost node network status %s\n", p.node, p.node);
  };
  return cmd;
}

}  // namespace

// Prints from the general to the detailed: generations and rollout, the merged configs, error and
// note, then the diff. An error ends the text before the diff. The apply dry run gets the same
// text through printNodeNetworkPlanJSON, so a change here shows in both commands.
void printNodeNetworkPlan(std::ostream& out, const api::NodeNetworkPlan& p) {
  out << textf("Node %s: runs generation %d, target %d", p.node, p.running, p.target);
  if (p.rollout) {
    out << " (rollout: " << escapeText(p.rollout->state);
    if (!p.rollout->message.empty()) out << ", " << escapeText(p.rollout->message);
    out << ")";
  }
  out << "\n";
  // There are three cases: a merged config is listed, a plan without config or error means that no
  // config matches, and a plan without config but with an error leaves the explanation to the
  // Error line below.
  if (p.config) {
    out << textf("Configs: %s\n", join(p.config->sources, ", "));
    for (const api::ResolvedHostNetwork& hn : p.config->hostNetworks) {
      out << textf("  %s on link %s", hn.network, hn.link);
      if (hn.vlan != 0) out << textf(" (VLAN %d)", hn.vlan);
      // The address list is preferred. The single ipv4 value stands in when the list is empty,
      // which lets a network without listed addresses still show how it gets one.
      out << textf(": %s; services: %s\n", hn.addresses.empty() ? hn.ipv4 : join(hn.addresses, " "),
                   hn.services.empty() ? std::string("none") : join(hn.services, ", "));
    }
  } else if (p.error.empty()) {
    out << "No NodeNetworkConfig matches the node: it runs the node OS's defaults.\n";
  }
  if (!p.error.empty()) out << textf("Error: %s\n", p.error);
  if (!p.note.empty()) out << textf("Note: %s\n", p.note);
  // The note is printed before this return, so it also shows beside an error. What follows
  // describes a diff, which a failed plan should not claim to have: without the return, an error
  // could be followed by "No change."
  if (!p.error.empty()) return;
  // An empty diff has two meanings. With changed set, the configs differ but render to the same
  // files; without it, nothing differs at all.
  if (p.diff.empty()) {
    out << (p.changed ? "The configuration changed, but renders the same files: nothing changes on the node.\n"
                      : "No change.\n");
    return;
  }
  if (!p.gated.empty()) out << textf("Applied with a check and automatic revert: %s.\n", p.gated);
  out << escapeText(p.diff);
}

// Takes the plan undecoded, since the apply reply carries it as raw JSON.
void printNodeNetworkPlanJSON(std::ostream& out, const rec::RawJSON& plan) {
  printNodeNetworkPlan(out, decodeLoose<api::NodeNetworkPlan>(plan));
}

// Builds one row of seven cells, matching the header in statusCmd. The message cell has room for
// one text, so sources are tried in order: the rollout's message, the failure's reason, a render
// condition, and the install network's message, which can also replace the others.
std::string nodeNetworkStatusRow(const std::string& name, const api::NodeStatus& status) {
  // An absent and a null network are treated alike. Only the name and the closing message are
  // known then, and the five cells between them are dashes.
  if (status.network.empty() || status.network.isNull())
    return go::sprintf("%s\t-\t-\t-\t-\t-\tthe node's agent predates node network configuration\n", escapeCell(name));
  auto net = decodeLoose<api::NodeNetworkStatus>(status.network);

  std::string install = "-";
  std::string fallback;
  for (const api::MachineCondition& c : status.conditions) {
    if (c.type != "api::InstalledNetwork") continue;
    install = c.reason;
    // A later condition of the type speaks for the node, also when it clears the message.
    fallback = c.status != "True" ? c.message : "";
  }
  // A kept install network outranks the condition's reason: with kept set to day0-n1 the cell
  // reads "kept: day0-n1".
  if (net.installed && !net.installed->kept.empty()) install = "kept: " + net.installed->kept;

  std::string target = "-", rollout = "-", message;
  if (net.rollout) {
    target = go::sprintf("%d", net.rollout->target);
    rollout = net.rollout->state;
    message = net.rollout->message;
  }
  // The failure counts only while the state is failed or fallback. In another state it is left
  // out, so that an old reason is not shown for a node that has moved on.
  if (net.failure && (net.state == "failed" || net.state == "fallback") && message.empty())
    message = net.failure->reason;
  // Stops at once when a message is already set, and otherwise takes the first render condition
  // that qualifies. One with status True and message "no link" gives "NetworkRenderFailed True: no
  // link".
  for (const api::MachineCondition& c : net.conditions) {
    if (!message.empty()) break;
    if (c.type != "NetworkRenderFailed") continue;
    if (c.status == "True" || c.reason == "Rendered") {
      message = c.type + " " + c.status + ": " + c.message;
      break;
    }
  }
  // The install network's message normally fills an empty cell only. For a blocked rollout it
  // replaces whatever was found before. It is empty when the last matching condition is True, and
  // then changes nothing.
  if (!fallback.empty() && (message.empty() || rollout == "blocked")) message = fallback;
  return go::sprintf("%s\t%d\t%s\t%s\t%s\t%s\t%s\n", escapeCell(name), net.running, target, escapeCell(net.state),
                     escapeCell(rollout), escapeCell(install), escapeCell(message));
}

// The subcommands keep a reference to the globals in their run lambdas, so g must outlive the
// returned command.
CommandPtr nodeNetworkCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("network", "Nodes' own network configuration (NodeNetworkConfig): status and diffs");
  cmd->addCommand(diffCmd(g));
  cmd->addCommand(statusCmd(g));
  cmd->addCommand(keepCmd(g));
  cmd->addCommand(addUnderlayCmd(g));
  cmd->addCommand(nodeNetworkStaticCmd(g));
  return cmd;
}

}  // namespace vost::cli
