/*
 * Feeds JSON to the node network printers and compares the whole output with expected text. Plans
 * go through printNodeNetworkPlanJSON, node statuses through decodeLoose into
 * nodeNetworkStatusRow, and closing messages through nodeStaticMessage from a struct built in
 * place. The cases sit in tables whose rows share no state, so a row can be added or moved freely.
 * Since the comparison is exact, a changed space, tab or final newline in a printer fails here.
 */
#include "cli/internal/network/nodenetwork.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/core/printer.h"
#include "internal/record/record.h"

namespace vost::cli {
namespace {

// Passes the JSON on as raw text, so the decoding inside printNodeNetworkPlanJSON is tested along
// with the wording. That is what lets a row hold a field of the wrong type.
std::string planText(const std::string& json) {
  std::ostringstream out;
  printNodeNetworkPlanJSON(out, rec::RawJSON(json));
  return out.str();
}

// The rows fix which parts of a plan suppress others. With an error set, the first plan's diff,
// gated and changed members leave no trace, and only the note follows the error. Without an error,
// the gate's line comes before the diff.
TEST(NodeNetworkPlanTest, Text) {
  struct Row {
    // The name is used only to label a failure. In the last row running is the string "two", which
    // leaves generation 0, yet the target after it still decodes to 2.
    std::string name, json, text;
  } rows[] = {
      {"error plan: header, configs, error, note, nothing more",
       R"({"node":"n1","running":3,"target":4,"rollout":{"target":4,"state":"blocked","message":"n2 is down"},
           "config":{"links":[],"hostNetworks":[{"network":"underlay","link":"eth0","ipv4":"dhcp","ipv6":"off",
             "addresses":["10.3.0.11/16","fd00::11/64"],"services":["api","cluster"]}],"sources":["base","rack1"]},
           "diff":"--- a\n+++ b\n","gated":"reach the location","changed":true,"error":"link bond0 has no members",
           "note":"n1 is cordoned"})",
       "Node n1: runs generation 3, target 4 (rollout: blocked, n2 is down)\n"
       "Configs: base, rack1\n"
       "  underlay on link eth0: 10.3.0.11/16 fd00::11/64; services: api, cluster\n"
       "Error: link bond0 has no members\n"
       "Note: n1 is cordoned\n"},
      {"neither config nor error", R"({"node":"n2","running":1,"target":1,"changed":false})",
       "Node n2: runs generation 1, target 1\n"
       "No NodeNetworkConfig matches the node: it runs the node OS's defaults.\n"
       "No change.\n"},
      {"empty diff, changed", R"({"node":"n2","running":1,"target":2,"changed":true,"note":"n"})",
       "Node n2: runs generation 1, target 2\n"
       "No NodeNetworkConfig matches the node: it runs the node OS's defaults.\n"
       "Note: n\n"
       "The configuration changed, but renders the same files: nothing changes on the node.\n"},
      {"gated, then the diff unchanged; no address: the ipv4 mode; no services; VLAN 0 and 20",
       R"({"node":"n3","running":5,"target":6,"rollout":{"target":6,"state":"rolling"},
           "config":{"links":[{"name":"eth0"}],"hostNetworks":[
             {"network":"storage","link":"bond0","vlan":20,"ipv4":"static","ipv6":"off","services":["storage"]},
             {"network":"mgmt","link":"eth0","vlan":0,"ipv4":"dhcp","ipv6":"off","services":[]}],
           "sources":["base"]},
           "files":{"10-eth0.network":"[Match]\n"},"diff":"-a\n+b","gated":"the node reaches the location",
           "changed":true})",
       "Node n3: runs generation 5, target 6 (rollout: rolling)\n"
       "Configs: base\n"
       "  storage on link bond0 (VLAN 20): static; services: storage\n"
       "  mgmt on link eth0: dhcp; services: none\n"
       "Applied with a check and automatic revert: the node reaches the location.\n"
       "-a\n+b"},
      {"a plan that decodes in part prints what decoded", R"({"node":"n4","running":"two","target":2,"changed":false})",
       "Node n4: runs generation 0, target 2\n"
       "No NodeNetworkConfig matches the node: it runs the node OS's defaults.\n"
       "No change.\n"},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so one wrong row does not hide the results of those after it.
  for (const Row& row : rows) EXPECT_EQ(planText(row.json), row.text) << row.name;
}

// Guards the encoded form that readers of the JSON output depend on: changed is written even when
// false, and the files come in key order whatever order they arrived in.
TEST(NodeNetworkPlanTest, JSONAlwaysHasChangedAndSortedFiles) {
  api::NodeNetworkPlan plan;
  // The input has no changed member and lists file b before a, so both properties must come from
  // the plan type and its encoder, not from the input.
  rec::decodeInto(R"({"node":"n1","running":1,"target":1,"files":{"b":"2","a":"1"}})", plan);
  EXPECT_EQ(rec::encodeCompact(plan),
            R"({"node":"n1","running":1,"target":1,"files":{"a":"1","b":"2"},"changed":false})");
}

// The node name is fixed, which is why the expected rows all begin with n1. Decoding is loose, so
// a status with a bad member still yields a row.
std::string row(const std::string& status) {
  return nodeNetworkStatusRow("n1", decodeLoose<api::NodeStatus>(rec::RawJSON(status)));
}

// A row has seven tab-separated cells: node, running generation, rollout target, state, rollout
// state, installed network and message. The cases mostly settle which source fills the message: a
// rollout's message stays unless the rollout is blocked and api::InstalledNetwork is failing, then
// comes a failure's reason in state failed or fallback, then NetworkRenderFailed.
TEST(NodeNetworkStatusTest, Rows) {
  // The sixth cell tells two absences apart. It is "-" when no api::InstalledNetwork condition
  // exists, but empty when the last such condition has an empty reason. For NetworkRenderFailed
  // the first match counts instead: False with reason Fine is skipped, True with BadLink is taken,
  // and the later Rendered one is ignored.
  struct Row {
    // In the last row both ready and running have the wrong type. Running becomes 0, and the
    // rollout behind it still supplies target 4 and state rolling.
    std::string name, status, row;
  } rows[] = {
      {"no network member", R"({"ready":true})",
       "n1\t-\t-\t-\t-\t-\tthe node's agent predates node network configuration\n"},
      {"no rollout", R"({"network":{"generation":3,"state":"applied","running":3}})", "n1\t3\t-\tapplied\t-\t-\t\n"},
      {"rollout with its message",
       R"({"network":{"state":"applying","running":3,"rollout":{"target":4,"state":"rolling","message":"1 of 3"}}})",
       "n1\t3\t4\tapplying\trolling\t-\t1 of 3\n"},
      {"a failing api::InstalledNetwork message beats a blocked rollout's",
       R"({"conditions":[{"type":"api::InstalledNetwork","status":"False","reason":"OtherNetwork","message":"on 10.9.0.0/24"}],
           "network":{"state":"day0","running":1,"rollout":{"target":2,"state":"blocked","message":"waits"}}})",
       "n1\t1\t2\tday0\tblocked\tOtherNetwork\ton 10.9.0.0/24\n"},
      {"an unblocked rollout's message stays",
       R"({"conditions":[{"type":"api::InstalledNetwork","status":"False","reason":"OtherNetwork","message":"on 10.9"}],
           "network":{"state":"day0","running":1,"rollout":{"target":2,"state":"rolling","message":"waits"}}})",
       "n1\t1\t2\tday0\trolling\tOtherNetwork\twaits\n"},
      {"a later api::InstalledNetwork condition overrides; a true one has no message",
       R"({"conditions":[{"type":"api::InstalledNetwork","status":"False","reason":"A","message":"m"},
                         {"type":"api::InstalledNetwork","status":"True","reason":"","message":"fine"}],
           "network":{"state":"applied","running":2}})",
       "n1\t2\t-\tapplied\t-\t\t\n"},
      {"kept",
       R"({"conditions":[{"type":"api::InstalledNetwork","status":"True","reason":"Kept"}],
           "network":{"state":"applied","running":2,"installed":{"kept":"day0-n1","links":[]}}})",
       "n1\t2\t-\tapplied\t-\tkept: day0-n1\t\n"},
      {"a failure's reason when failed",
       R"({"network":{"state":"failed","running":2,"failure":{"generation":3,"reason":"lost the location"}}})",
       "n1\t2\t-\tfailed\t-\t-\tlost the location\n"},
      {"a failure's reason when fallback", R"({"network":{"state":"fallback","running":2,"failure":{"reason":"r"}}})",
       "n1\t2\t-\tfallback\t-\t-\tr\n"},
      {"no failure's reason in another state",
       R"({"network":{"state":"applied","running":2,"failure":{"reason":"old"}}})", "n1\t2\t-\tapplied\t-\t-\t\n"},
      {"a failure's reason does not replace a rollout's message",
       R"({"network":{"state":"failed","running":2,"failure":{"reason":"r"},"rollout":{"target":3,"state":"paused","message":"m"}}})",
       "n1\t2\t3\tfailed\tpaused\t-\tm\n"},
      {"NetworkRenderFailed: the first true or Rendered one",
       R"({"network":{"state":"applied","running":2,"conditions":[
           {"type":"Other","status":"True","message":"x"},
           {"type":"NetworkRenderFailed","status":"False","reason":"Fine","message":"no"},
           {"type":"NetworkRenderFailed","status":"True","reason":"BadLink","message":"no link eth9"},
           {"type":"NetworkRenderFailed","status":"False","reason":"Rendered","message":"later"}]}})",
       "n1\t2\t-\tapplied\t-\t-\tNetworkRenderFailed True: no link eth9\n"},
      {"NetworkRenderFailed with reason Rendered",
       R"({"network":{"state":"applied","running":2,"conditions":[
           {"type":"NetworkRenderFailed","status":"False","reason":"Rendered","message":"ok"}]}})",
       "n1\t2\t-\tapplied\t-\t-\tNetworkRenderFailed False: ok\n"},
      {"NetworkRenderFailed does not replace a failure's reason",
       R"({"network":{"state":"failed","running":2,"failure":{"reason":"r"},"conditions":[
           {"type":"NetworkRenderFailed","status":"True","message":"m"}]}})",
       "n1\t2\t-\tfailed\t-\t-\tr\n"},
      {"a status that decodes in part is used as far as it went",
       R"({"ready":"yes","network":{"state":"applied","running":"x","rollout":{"target":4,"state":"rolling"}}})",
       "n1\t0\t4\tapplied\trolling\t-\t\n"},
  };
  // The free function row builds the actual text and the member r.row holds the expected one; the
  // shared name is not a conflict, because the member is reached only through r.
  for (const Row& r : rows) EXPECT_EQ(row(r.status), r.row) << r.name;
}

// Three flags and strings choose the sentence. Without kept, confirmed decides between the
// router's reservation and the dry run. With kept but not written, the text says "would get". Once
// written, from "lease" means the address stays, and other sources announce one move away from the
// lease's address.
TEST(NodeStaticMessageTest, ClosingMessages) {
  struct Row {
    // Members not named in an initializer keep their defaults, so each row lists only what matters
    // to it. Designated initializers must follow the declaration order of NodeStaticResult;
    // reordering its members stops these rows from compiling.
    NodeStaticResult res;
    // The checked text is inserted unchanged, as "c" shows. The caller therefore picks its
    // capital: "Nothing answered" opens a sentence in the dry run, "nothing answered" sits inside
    // parentheses once written. An empty from reads as "its DHCP lease".
    std::string text;
  } rows[] = {
      {{.node = "n2", .address = "10.3.0.21", .from = "lease", .confirmed = true},
       "Node n2 keeps 10.3.0.21, which your router reserves for it.\n"},
      {{.node = "n2", .address = "10.3.0.21", .from = "lease"},
       "Node n2 keeps 10.3.0.21 (not confirmed: a dry run).\n"},
      {{.node = "n2",
        .network = "underlay",
        .address = "10.3.100.20",
        .from = "ranges",
        .kept = "day0-n2",
        .checked = "Nothing answered ARP for it"},
       "Node n2 would get 10.3.100.20 on underlay (from its subnet's ranges; NodeNetworkConfig day0-n2). Nothing "
       "answered ARP for it.\n"},
      {{.node = "n2", .network = "u", .address = "a", .from = "address", .kept = "k", .checked = "c"},
       "Node n2 would get a on u (from its address given; NodeNetworkConfig k). c.\n"},
      {{.node = "n2",
        .network = "underlay",
        .address = "10.3.0.21",
        .from = "lease",
        .kept = "day0-n2",
        .written = true},
       "Node n2 keeps its lease's address 10.3.0.21 on underlay, static: NodeNetworkConfig day0-n2 describes it. Its "
       "configuration rolls out without moving it.\n"},
      {{.node = "n2",
        .network = "underlay",
        .address = "10.3.100.20",
        .from = "ranges",
        .lease = "10.3.0.21",
        .kept = "day0-n2",
        .checked = "nothing answered ARP",
        .written = true},
       "Node n2 gets 10.3.100.20 on underlay (from its subnet's ranges; nothing answered ARP). NodeNetworkConfig "
       "day0-n2 describes it, and its rollout moves it from 10.3.0.21 once:\n  vost node network status n2\n"},
      {{.node = "n2",
        .network = "u",
        .address = "a",
        .from = "",
        .lease = "l",
        .kept = "k",
        .checked = "c",
        .written = true},
       "Node n2 gets a on u (from its DHCP lease; c). NodeNetworkConfig k describes it, and its rollout moves it from "
       "l once:\n  vost node network status n2\n"},
  };
  // The rows carry no name; the differing texts themselves identify the failing one.
  for (const Row& r : rows) EXPECT_EQ(nodeStaticMessage(r.res), r.text);
}

}  // namespace
}  // namespace vost::cli
