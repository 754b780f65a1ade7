// node network and node address as the built binary runs them against a
// recording fake location, and the node plans of an apply dry run.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Adds nothing to its base, which provides the server, the dir and the vost runner that the tests
// use.
class NodeNetworkE2E : public testing::FakeLocationTest {};

// ---------------------------------------------------------------- plans

TEST_F(NodeNetworkE2E, ApplyDryRunPrintsEachPlanAfterAnEmptyLine) {
  // The two plans take different ways through printNodeNetworkPlan. n1 has neither config nor
  // error, so it gets the "No NodeNetworkConfig matches" line and its diff. n2 has an error, which
  // suppresses both.
  server.on("POST", "/v1/apply")
      .json(200, R"({"Results":[{"Kind":"NodeNetworkConfig","Name":"base","Result":"configured"}],
        "NodeNetwork":[{"node":"n1","running":1,"target":2,"diff":"-a\n+b\n","changed":true},
                       {"node":"n2","running":1,"target":1,"error":"no link"}]})");
  auto r = vost.run({"apply", "-f", dir.write("net.yaml", "kind: NodeNetworkConfig\n"), "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The empty line stands before each plan, so it also separates the first plan from the apply
  // results above it.
  EXPECT_EQ(r.out,
            "nodenetworkconfig/base configured\n"
            "\n"
            "Node n1: runs generation 1, target 2\n"
            "No NodeNetworkConfig matches the node: it runs the node OS's defaults.\n"
            "-a\n+b\n"
            "\n"
            "Node n2: runs generation 1, target 1\n"
            "Error: no link\n");
}

// The files are given out of name order and "changed" is left out on purpose: the JSON test checks
// what becomes of both.
constexpr const char* kPlan =
    R"({"node":"n1","running":2,"target":3,"files":{"20-b.network":"B","10-a.network":"A"},"diff":"-x\n+y\n"})";

TEST_F(NodeNetworkE2E, DiffJSONOnlyForJSON) {
  server.on("GET", "/v1/location/nodes/n1/network").json(200, kPlan);
  auto r = vost.run({"node", "network", "diff", "n1", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The output is the decoded plan written again, not the reply passed through: files come out
  // sorted by name, with 10-a before 20-b, and "changed" appears with its default false.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"node\": \"n1\",\n"
            "  \"running\": 2,\n"
            "  \"target\": 3,\n"
            "  \"files\": {\n"
            "    \"10-a.network\": \"A\",\n"
            "    \"20-b.network\": \"B\"\n"
            "  },\n"
            "  \"diff\": \"-x\\n+y\\n\",\n"
            "  \"changed\": false\n"
            "}\n");
  // Neither an unknown format nor an empty one is refused; both fall back to the text. The
  // rendered files are not in it.
  for (std::string format : {"yaml", ""}) {
    r = vost.run({"node", "network", "diff", "n1", "-o", format});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Node n1: runs generation 2, target 3\n"
              "No NodeNetworkConfig matches the node: it runs the node OS's defaults.\n"
              "-x\n+y\n");
  }
  // A name is one path segment.
  r = vost.run({"node", "network", "diff", ".."});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: invalid name \"..\"\n");
  // The three requests are those of the json, yaml and empty formats. The run with ".." added
  // none.
  EXPECT_EQ(server.requestCount(), 3u);
}

// ---------------------------------------------------------------- status

std::string nodeJSON(const std::string& name, const std::string& status) {
  // The status is inserted as it is and must be valid JSON. The name is not escaped, so it can't
  // contain quotes.
  return R"({"kind":"Node","metadata":{"name":")" + name + R"("},"status":)" + status + "}";
}

// n1 has no rollout, node-two is in the middle of one, and n3 reports no network at all, which
// covers the dashes of a partly filled row and of a node without network status.
TEST_F(NodeNetworkE2E, StatusOverPagesAndOneNode) {
  std::string page1 = R"({"metadata":{"continue":"p2"},"items":[)" +
                      nodeJSON("n1", R"({"network":{"state":"applied","running":4}})") + "]}";
  std::string page2 =
      R"({"items":[)" +
      nodeJSON("node-two", R"({"network":{"state":"applying","running":4,"rollout":{"target":5,"state":"rolling"}}})") +
      "," + nodeJSON("n3", R"({"ready":true})") + "]}";
  // The page is chosen by the query: the first request has none and gets page1, whose continue
  // value leads to page2. The handler holds the pages by reference, so they are locals that live
  // as long as the test.
  server.on("GET", "/v1/location/nodes").handle([&](const testing::RecordedRequest& req) {
    return testing::Reply{
        .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = req.query.empty() ? page1 : page2};
  });
  auto r = vost.run({"node", "network", "status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The column widths come from both pages together: node-two arrives on the second page and still
  // widens n1's row. The spaces at the end of the first two rows are the separator before an empty
  // message.
  EXPECT_EQ(r.out,
            "NODE      RUNNING  TARGET  STATE     ROLLOUT  INSTALL  MESSAGE\n"
            "n1        4        -       applied   -        -        \n"
            "node-two  4        5       applying  rolling  -        \n"
            "n3        -        -       -         -        -        the node's agent predates node network "
            "configuration\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The continue value of the first reply must return unchanged as the query of the second
  // request.
  EXPECT_EQ(reqs[1].query, "continue=p2");

  // n3 is on the second page, so finding it needs the whole list. The columns are narrower now
  // because dropped rows don't count for the widths.
  r = vost.run({"node", "network", "status", "n3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "NODE  RUNNING  TARGET  STATE  ROLLOUT  INSTALL  MESSAGE\n"
            "n3    -        -       -      -        -        the node's agent predates node network configuration\n");
  r = vost.run({"node", "network", "status", "nowhere"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A name that matches nothing is an empty result, not an error: the header is printed and the
  // exit code stays 0.
  EXPECT_EQ(r.out, "NODE  RUNNING  TARGET  STATE  ROLLOUT  INSTALL  MESSAGE\n");
}

TEST_F(NodeNetworkE2E, StatusFailingPartWayPrintsNothing) {
  // Replies to one route are used in the order they are added. The first page is good and promises
  // another, and the request for that one fails.
  server.on("GET", "/v1/location/nodes")
      .json(200, R"({"metadata":{"continue":"p2"},"items":[{"metadata":{"name":"n1"},"status":{}}]})")
      .json(500, R"({"code":"internal","message":"database is down"})");
  auto r = vost.run({"node", "network", "status"});
  EXPECT_EQ(r.exitCode, 1);
  // n1's row was already built when the second page failed. Printing it, or even the header, would
  // make an incomplete list look complete.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("database is down"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- keep

TEST_F(NodeNetworkE2E, KeepBothMessages) {
  // The first reply has pinned addresses and the second has none, which is the one thing that
  // selects the sentence. The second also carries a message, to show that it stays out of the
  // output.
  server.on("POST", "/v1/location/nodes/n1:keepNetwork")
      .json(200, R"({"node":"n1","kept":"day0-n1","pinned":["10.3.0.11","fd00::11"]})")
      .json(200, R"({"node":"n1","kept":"imported","reason":"already","message":"not shown"})");
  auto r = vost.run({"node", "network", "keep", "n1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Node n1's install network is kept: 10.3.0.11, fd00::11 pinned, NodeNetworkConfig day0-n1 describes it. "
            "Its configuration rolls out without a change on the node.\n");
  r = vost.run({"node", "network", "keep", "n1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Node n1's install network is kept by NodeNetworkConfig imported already.\n");
  // Both runs send the same bare POST. It carries no Idempotency-Key, unlike the makeStatic
  // requests further down.
  for (const auto& req : server.requests()) {
    EXPECT_EQ(req.target, "/v1/location/nodes/n1:keepNetwork");
    EXPECT_EQ(req.body, "");
    EXPECT_EQ(req.header("Idempotency-Key"), "");
  }
}

// ---------------------------------------------------------------- add-underlay

constexpr const char* kAddUnderlay = "/v1/location/nodes/n3:addUnderlay";

// The dry run's reply and the written one differ only in the written flag, so the tests can tell
// which one steered the command.
std::string proposal(bool written) {
  return std::string(R"({"node":"n3","objects":[
      {"apiVersion":"v1","kind":"Network","metadata":{"name":"underlay-2"},"spec":{"role":"underlay","vlan":30}},
      {"apiVersion":"v1","kind":"Subnet","metadata":{"name":"underlay-2-v4"},"spec":{"network":"underlay-2","cidr":"10.9.0.0/24"}}],
      "written":)") +
         (written ? "true" : "false") + "}";
}

// The keys come out sorted: the Subnet's spec is sent with network before cidr and printed with
// cidr first. Two objects give a single "---".
constexpr const char* kProposalText =
    "Node n3's install network, as a second underlay of the location:\n"
    "\n"
    "apiVersion: v1\n"
    "kind: Network\n"
    "metadata:\n"
    "  name: underlay-2\n"
    "spec:\n"
    "  role: underlay\n"
    "  vlan: 30\n"
    "---\n"
    "apiVersion: v1\n"
    "kind: Subnet\n"
    "metadata:\n"
    "  name: underlay-2-v4\n"
    "spec:\n"
    "  cidr: 10.9.0.0/24\n"
    "  network: underlay-2\n"
    "\n"
    "Your router must route between the underlays, and let the nodes' ports through both ways.\n";
// The name appears twice because the closing line also spells out the status command to run next.
constexpr const char* kAdded = "Added. n3 joins once locald reaches it there: vost node network status n3\n";

// Each row sets what is typed and what the dry run replies, then checks the output, the exit code
// and the number of POSTs. A row with one POST has sent the dry run only.
TEST_F(NodeNetworkE2E, AddUnderlayAsksFirst) {
  struct Row {
    std::string name;
    std::vector<std::string> extra;
    // An empty string is an input that ends at once, and nullopt is no input at all. Both must
    // count as a no.
    std::optional<std::string> stdinText;
    bool written;  // the dry run's reply
    bool added;
    size_t posts;
  } rows[] = {
      {"no", {}, "no\n", false, false, 1},
      {"empty input", {}, "", false, false, 1},
      {"no input at all", {}, std::nullopt, false, false, 1},
      {"yes", {}, " YES \n", false, true, 2},
      {"--yes asks nothing", {"--yes"}, std::nullopt, false, true, 2},
      // A location that ignored the dry run has added the network: nothing to ask.
      {"written already", {}, "no\n", true, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own server, so its request count starts at zero and no reply is left over
    // from the row before.
    testing::FakeServer s;
    // Points the command at this row's server instead of the fixture's.
    dir.write("config.yaml",
              R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + s.url() +
                  R"(","token":"t","account":"acme"}}})",
              0600);
    // The second reply is consumed only by rows that get as far as writing. In the others it stays
    // unused.
    s.on("POST", kAddUnderlay).json(200, proposal(row.written)).json(200, proposal(true));
    std::vector<std::string> args = {"node", "network", "add-underlay", "n3"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    auto r = vost.run(args, row.stdinText);
    // The question is expected only when the dry run was respected and --yes is absent. In the
    // "written already" row the typed no is never read as an answer, and the command still
    // succeeds.
    bool asked = !row.written && row.extra.empty();
    std::string out = std::string(kProposalText) + (asked ? "Add it? [y/N] " : "") + (row.added ? kAdded : "");
    EXPECT_EQ(r.out, out);
    if (row.added) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "error: not added; nothing was changed\n");
    }
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), row.posts);
    // The first request must always be the dry run, also with --yes; sending "{}" first would
    // write before anything was shown.
    EXPECT_EQ(reqs[0].body, R"({"dryRun":true})");
    if (row.posts == 2) EXPECT_EQ(reqs[1].body, "{}");
  }
}

// ---------------------------------------------------------------- static

constexpr const char* kMakeStatic = "/v1/location/nodes/n2:makeStatic";
// The refusal that makes --keep ask. Its message becomes the first line of the question, and the
// reason in the details marks it as this kind of conflict.
constexpr const char* kNotConfirmed =
    R"({"code":"conflict","message":"10.3.0.21 is n2's DHCP lease","details":{"reason":"reservation_not_confirmed"}})";
constexpr const char* kKept =
    R"({"node":"n2","network":"underlay","address":"10.3.0.21","from":"lease","kept":"day0-n2","confirmed":true,
        "written":true})";
constexpr const char* kKeptText =
    "Node n2 keeps its lease's address 10.3.0.21 on underlay, static: NodeNetworkConfig day0-n2 describes it. Its "
    "configuration rolls out without moving it.\n";
// The location's message comes first, so that the user sees which address the question is about.
constexpr const char* kQuestion = "10.3.0.21 is n2's DHCP lease\nDoes your router reserve it for the node? [y/N] ";

// The first POST is refused with 409, the user is asked, and a yes repeats the request with
// reservationConfirmed. The answer " Yes  " shows that case and surrounding spaces don't matter.
TEST_F(NodeNetworkE2E, StaticKeepAsksForTheReservation) {
  server.on("POST", kMakeStatic).json(409, kNotConfirmed).json(200, kKept);
  auto r = vost.run({"node", "network", "static", "n2", "--keep"}, " Yes  \n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kQuestion) + kKeptText);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"keep":true})");
  EXPECT_EQ(reqs[1].body, R"({"keep":true,"reservationConfirmed":true})");
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
  // The repeated request has another body, so it goes out under a key of its own, K-2, instead of
  // reusing K.
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K-2");
}

TEST_F(NodeNetworkE2E, StaticKeepDeclined) {
  // This one reply answers both runs below: the last reply of a route keeps being served.
  server.on("POST", kMakeStatic).json(409, kNotConfirmed);
  for (std::optional<std::string> answer : {std::optional<std::string>("no\n"), std::optional<std::string>("")}) {
    auto r = vost.run({"node", "network", "static", "n2", "--keep"}, answer);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kQuestion);
    EXPECT_EQ(r.err, "error: not confirmed; nothing was changed\n");
  }
  // One request for each run: after a no or an empty input the command does not try again.
  EXPECT_EQ(server.requestCount(), 2u);
}

// Every run has a yes waiting on its input, so a question asked by mistake would be answered and
// would show in the output and in the request count.
TEST_F(NodeNetworkE2E, StaticNeverAsksOutsideKeepWithoutReserved) {
  server.on("POST", kMakeStatic).json(409, kNotConfirmed);
  // --reserved confirms up front; without --keep the refusal is the location's.
  for (std::vector<std::string> extra : {std::vector<std::string>{"--keep", "--reserved"}, {"--reserved"}, {}}) {
    std::vector<std::string> args = {"node", "network", "static", "n2"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = vost.run(args, "yes\n");
    EXPECT_EQ(r.exitCode, 1);
    // The empty output proves that nothing was asked. The location's refusal is reported as the
    // error instead.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("10.3.0.21 is n2's DHCP lease"), std::string::npos) << r.err;
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // --reserved sends the confirmation with the first request, with or without --keep. Without
  // either flag the body is empty, since false fields are omitted.
  EXPECT_EQ(reqs[0].body, R"({"keep":true,"reservationConfirmed":true})");
  EXPECT_EQ(reqs[1].body, R"({"reservationConfirmed":true})");
  EXPECT_EQ(reqs[2].body, "{}");
}

TEST_F(NodeNetworkE2E, StaticRefusalsAndOlderLocations) {
  auto r = vost.run({"node", "network", "static", "n2", "--keep", "--address", "10.3.0.40"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: give --address or --keep, not both\n");
  // Refused before the configuration is read.
  dir.write("config.yaml", "not: [valid", 0600);
  // The same flags with a configuration that can't be parsed: the error is still about the flags,
  // so their check comes before the configuration is loaded.
  r = vost.run({"node", "network", "static", "n2", "--keep", "--address", "10.3.0.40"});
  EXPECT_EQ(r.err, "error: give --address or --keep, not both\n");
  EXPECT_EQ(server.requestCount(), 0u);
  // The configuration was just overwritten with broken text, and the next run needs a working one
  // again.
  SetUp();

  // A 405 is taken to mean that the location doesn't know the request. The user gets that
  // explanation instead of the server's own text.
  server.on("POST", kMakeStatic).json(405, R"({"message":"method not allowed"})");
  r = vost.run({"node", "network", "static", "n2"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: this location can't make a node's address static (it runs an earlier release)\n");
}

// Three runs take the three replies in order: a dry run with skipped addresses, a written move to
// a new address, and a dry run that keeps the lease.
TEST_F(NodeNetworkE2E, StaticSkippedAndClosingMessages) {
  server.on("POST", kMakeStatic)
      .json(200, R"({"node":"n2","network":"underlay","address":"10.3.100.22","from":"ranges","kept":"day0-n2",
          "lease":"10.3.0.21","checked":"nothing answered ARP for it","written":false,
          "skipped":[{"address":"10.3.100.20","macs":["52:54:00:00:00:01","52:54:00:00:00:02"]},
                     {"address":"10.3.100.21","macs":["52:54:00:00:00:03"]}]})")
      .json(200, R"({"node":"n2","network":"underlay","address":"10.3.100.22","from":"ranges","kept":"day0-n2",
          "lease":"10.3.0.21","checked":"nothing answered ARP for it","written":true})")
      .json(200, R"({"node":"n2","network":"underlay","address":"10.3.0.21","from":"lease","written":false})");
  auto r = vost.run({"node", "network", "static", "n2", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each skipped address has its own line, with all the MACs that answered, before the result. As
  // nothing was written, the sentence says "would get".
  EXPECT_EQ(r.out,
            "Skipped 10.3.100.20: it answers ARP (52:54:00:00:00:01, 52:54:00:00:00:02).\n"
            "Skipped 10.3.100.21: it answers ARP (52:54:00:00:00:03).\n"
            "Node n2 would get 10.3.100.22 on underlay (from its subnet's ranges; NodeNetworkConfig day0-n2). "
            "nothing answered ARP for it.\n");
  r = vost.run({"node", "network", "static", "n2", "--address", "10.3.100.22"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Node n2 gets 10.3.100.22 on underlay (from its subnet's ranges; nothing answered ARP for it). "
            "NodeNetworkConfig day0-n2 describes it, and its rollout moves it from 10.3.0.21 once:\n"
            "  vost node network status n2\n");
  r = vost.run({"node", "network", "static", "n2", "--keep", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The reply has written false and no confirmed field, which gives the short form: it names no
  // config and says that the reservation was not confirmed.
  EXPECT_EQ(r.out, "Node n2 keeps 10.3.0.21 (not confirmed: a dry run).\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The bodies contain only what the flags set. In the third, keep stands before dryRun because
  // fields are encoded in the order the record lists them.
  EXPECT_EQ(reqs[0].body, R"({"dryRun":true})");
  EXPECT_EQ(reqs[1].body, R"({"address":"10.3.100.22"})");
  EXPECT_EQ(reqs[2].body, R"({"keep":true,"dryRun":true})");
}

// ---------------------------------------------------------------- node address

TEST_F(NodeNetworkE2E, AddressForms) {
  // The same command covers four forms, told apart by its arguments: no argument lists every node,
  // one lists that node, three pin an address, and --release with a node gives a network's
  // addresses up.
  std::string list =
      R"([{"node":"n1","network":"underlay","subnet":"underlay-v4","address":"10.3.0.11","source":"ipam"},
          {"node":"node-two","network":"storage","subnet":"storage-v4","address":"10.4.0.12","source":"pinned"}])";
  server.on("GET", "/v1/location/node-addresses").json(200, list);
  server.on("GET", "/v1/location/nodes/n1/addresses").json(200, "[]");
  server.on("PUT", "/v1/location/nodes/n1/addresses/underlay")
      .json(200,
            R"({"node":"n1","network":"underlay","subnet":"underlay-v4","address":"10.3.0.40","source":"pinned"})");
  server.on("DELETE", "/v1/location/nodes/n1/addresses/storage").json(200, "{}");

  auto r = vost.run({"node", "address"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "NODE      NETWORK   SUBNET       ADDRESS    SOURCE\n"
            "n1        underlay  underlay-v4  10.3.0.11  ipam\n"
            "node-two  storage   storage-v4   10.4.0.12  pinned\n");
  r = vost.run({"node", "address", "n1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // An empty array still prints the header, as the status table does for an unknown node.
  EXPECT_EQ(r.out, "NODE  NETWORK  SUBNET  ADDRESS  SOURCE\n");
  r = vost.run({"node", "address", "n1", "underlay", "10.3.0.40"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Node n1 has 10.3.0.40 on underlay; its configuration rolls out with it.\n");
  r = vost.run({"node", "address", "n1", "--release", "storage"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Released n1's addresses on storage.\n");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].method, "PUT");
  // The node and the network are in the path, so the body holds only the address. The release
  // below needs no body at all.
  EXPECT_EQ(reqs[2].body, R"({"address":"10.3.0.40"})");
  EXPECT_EQ(reqs[3].method, "DELETE");
  EXPECT_EQ(reqs[3].body, "");

  // The two refusals send nothing.
  struct Refusal {
    // --release needs exactly one argument, the node, so both none and two are refused. A node and
    // a network without an address are refused too, because that form is neither a list nor a pin.
    std::vector<std::string> args;
    std::string err;
  } refusals[] = {
      {{"node", "address", "--release", "storage"},
       "error: --release needs the node: vost node address NODE --release NETWORK\n"},
      {{"node", "address", "n1", "n2", "--release", "storage"},
       "error: --release needs the node: vost node address NODE --release NETWORK\n"},
      {{"node", "address", "n1", "underlay"}, "error: give the address too: vost node address NODE NETWORK ADDRESS\n"},
  };
  for (const Refusal& f : refusals) {
    r = vost.run(f.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, f.err);
  }
  // The count is still that of the four successful runs, so each refusal came before a request.
  EXPECT_EQ(server.requestCount(), 4u);
}

}  // namespace
}  // namespace vost::cli
