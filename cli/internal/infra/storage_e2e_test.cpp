// The storage cluster's commands, run as the built binary against a
// recording fake location: status, enable with the confirmation of hardware
// warnings, object storage and its capacity tier, Ceph's views and destroy.
#include <gtest/gtest.h>

#include "api/v1/storagecluster.h"
#include "cli/internal/core/printer.h"
#include "testing/fake_location.h"
#include "testing/pty.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

// Every read and write of the cluster in these tests goes to this one path, because the object has
// a fixed name. Only destroy uses another target, the same path with :destroy behind it.
constexpr const char* kCluster = "/v1/location/cephclusters/ceph";

// Each test scripts the fake location's answers with server.on, runs the binary through vost and
// then checks its output and the requests the server recorded. Answers to one method and path are
// given out in the order they were scripted, and the last one repeats, so a single reply can serve
// many runs.
class StorageClusterTest : public testing::FakeLocationTest {
 protected:
  // The recorded PUTs in the order they arrived, from all runs of the test so far. The commands
  // read the cluster before they write it, so counting PUTs alone tells whether a change was sent,
  // and later checks must allow for those of earlier runs.
  std::vector<RecordedRequest> puts() const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& q : server.requests())
      if (q.method == "PUT") out.push_back(q);
    return out;
  }

  // For the tests that need a terminal: the same binary and environment as vost, started under a
  // PtyProcess instead of with piped input.
  testing::RunSpec spec(const std::vector<std::string>& args) const {
    return {.program = testing::vostBinary(), .args = args, .env = vost.environment()};
  }
};

// The CephCluster PUT with this metadata and spec.
std::string clusterJSON(const std::string& metadata, const std::string& spec) {
  // The tests compare bodies as text, so the order of these keys and the lack of spaces are part
  // of what is checked. The API group is put together from the build's domain, so the expected
  // body follows whatever domain the binary was built with.
  return R"({"apiVersion":"infra.)" + std::string(build::kAPIDomain) + R"(/v1","kind":"CephCluster","metadata":)" +
         metadata + R"(,"spec":)" + spec + "}";
}

// A cluster as GET answers it, without a spec, since the status view needs none. The status goes
// in as written, so a case can hold just the keys it is about.
std::string withStatus(const std::string& status) {
  return R"({"kind":"CephCluster","metadata":{"name":"ceph"},"status":)" + status + "}";
}

// ---------------------------------------------------------------- status

TEST_F(StorageClusterTest, StatusWithoutACluster) {
  // For status a 404 is an ordinary answer: the hint goes to standard output and the exit code is
  // 0. That holds for json too, so a script must expect this sentence where it otherwise gets an
  // object.
  server.on("GET", kCluster).json(404, R"({"code":"not_found","message":"cephcluster ceph not found"})");
  for (const char* output : {"", "json"}) {
    SCOPED_TRACE(output);
    auto r = vost.run({"storage", "status", "-o", output});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "No Ceph cluster: vost storage enable starts one (vost storage --help).\n");
  }
}

// Every line of the text view: a tier with stranded space, a CapacityTier
// condition (only the first counts), idle drives, a draining registry with
// nothing left to move, a muted check, and keys the view leaves out.
constexpr const char* kFullStatus = R"json({
  "phase": "Ready", "message": "all OSDs up",
  "fsid": "3f1c-aa", "version": "18.2.4", "health": "HEALTH_WARN",
  "checks": [{"name": "OSD_NEARFULL", "severity": "HEALTH_WARN", "summary": "1 nearfull osd(s)"},
             {"name": "POOL_APP", "severity": "HEALTH_WARN", "summary": "1 pool without application", "muted": true}],
  "monitors": {"members": ["n1", "n2", "n3"], "quorum": ["n1", "n2"]},
  "managers": {"active": "n1", "standby": []},
  "osds": {"total": 6, "up": 5, "in": 6},
  "pgs": {"total": 128, "activeClean": 120, "inactive": 2, "degraded": 6},
  "recovery": {"profile": "high_recovery_ops", "setBy": "vostrel", "since": "2026-10-01T13:14:15Z",
               "overrides": ["osd.3", "osd.4"]},
  "capacity": {"rawGiB": 24000, "usedGiB": 1200, "usableGiB": 8000, "tiers": [
    {"name": "standard", "deviceClass": "ssd", "nodes": 3, "osds": 3, "rawGiB": 8000, "usedGiB": 800,
     "usableGiB": 2666, "strandedGiB": 0, "objects": 9},
    {"name": "capacity", "deviceClass": "hdd", "nodes": 2, "osds": 3, "rawGiB": 16000, "usedGiB": 400,
     "usableGiB": 4000, "strandedGiB": 4000}]},
  "flags": ["noout"], "requireOSDRelease": "reef",
  "conditions": [{"type": "Ready", "status": "True", "reason": "Bootstrapped", "message": "cluster up"},
                 {"type": "CapacityTier", "status": "False", "reason": "TooFewNodes",
                  "message": "HDD OSDs on 2 of 3 nodes"},
                 {"type": "CapacityTier", "status": "True", "reason": "Later", "message": "only the first counts"}],
  "idleDrives": [{"node": "n1", "device": "sdc", "sizeGiB": 4000}, {"node": "n2", "device": "sdc", "sizeGiB": 4000},
                 {"node": "n3", "device": "sdd", "sizeGiB": 8000}],
  "gateways": {"total": 3, "ready": 2, "nodes": ["n1", "n2"]},
  "registry": {"blobs": 12, "bytes": 1610612736, "moving": 0, "draining": true}
})json";

// Compares the whole text, so a changed label, column width or line order fails here. flags,
// requireOSDRelease and the tier's objects count are the keys that leave no trace in the output.
TEST_F(StorageClusterTest, StatusFullView) {
  // Fixes the zone that times are shown in: 13:14:15Z on 1 October is 08:14:15 in Chicago, five
  // hours behind UTC. Without it the Recovery line would depend on the machine running the test.
  vost.tz = "America/Chicago";
  server.on("GET", kCluster).json(200, withStatus(kFullStatus));
  auto r = vost.run({"storage", "status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Derived values to check when this changes: the idle drives add up to 4000 + 4000 + 8000 =
  // 16000 GiB, and 1610612736 bytes are 1.5 times 1024 cubed, so 1.5 GiB. The standard tier
  // strands 0 GiB and so gets no bracket, while the capacity tier does with 4000. A draining
  // registry keeps its bracket even at 0 moving, and the muted check is listed like the other one.
  EXPECT_EQ(r.out,
            "Phase:     Ready\n"
            "           all OSDs up\n"
            "Ceph:      18.2.4 HEALTH_WARN (fsid 3f1c-aa)\n"
            "Monitors:  3, in quorum n1, n2\n"
            "Managers:  active n1, standby -\n"
            "OSDs:      6, 5 up, 6 in\n"
            "PGs:       128, 120 active+clean, 6 degraded, 2 inactive\n"
            "Recovery:  high_recovery_ops, faster while PGs are degraded, since 2026-10-01 08:14:15; for some OSDs: "
            "osd.3, osd.4\n"
            "Capacity:  24000 GiB raw, 1200 GiB used, 8000 GiB usable at 3 copies\n"
            "  standard ssd on 3 nodes, 3 OSDs: 8000 GiB raw, 800 GiB used, 2666 GiB usable\n"
            "  capacity hdd on 2 nodes, 3 OSDs: 16000 GiB raw, 400 GiB used, 4000 GiB usable (4000 GiB unusable at 3 "
            "copies on different nodes)\n"
            "Capacity tier: False TooFewNodes: HDD OSDs on 2 of 3 nodes\n"
            "Idle HDDs: 3 (16000 GiB), about 15 W spinning unclaimed: claim them or pull them\n"
            "Gateways:  2 of 3 ready (n1, n2)\n"
            "Registry:  12 blobs, 1.5 GiB in object storage (object storage turned off: 0 moving back onto nodes)\n"
            "Check:     HEALTH_WARN OSD_NEARFULL: 1 nearfull osd(s)\n"
            "Check:     HEALTH_WARN POOL_APP: 1 pool without application\n"
            "Conditions:\n"
            "  Ready         True   Bootstrapped  cluster up\n"
            "  CapacityTier  False  TooFewNodes   HDD OSDs on 2 of 3 nodes\n"
            "  CapacityTier  True   Later         only the first counts\n");
}

// A line is shown when the status holds what it is made from. The Phase line, Pending when no
// phase was sent, and the Conditions heading appear even for an empty status. Present but empty
// values still give a line, with a dash, a question mark or a zero in the gaps. The registry sizes
// sit on unit borders: 1023 stays in bytes and 1048576, which is 1024 squared, becomes 1.0 MiB.
TEST_F(StorageClusterTest, StatusLinesAppearByTheirSources) {
  struct Case {
    std::string status, out;
  } cases[] = {
      {"{}", "Phase:     Pending\nConditions:\n"},
      {R"({"fsid":"f","managers":{"active":"","standby":["n2","n3"]},"monitors":{"members":[],"quorum":[]}})",
       "Phase:     Pending\nCeph:      ? ? (fsid f)\nMonitors:  0, in quorum \n"
       "Managers:  active -, standby n2, n3\nConditions:\n"},
      // A recovery profile nobody set is the default: no line.
      {R"({"recovery":{"profile":"balanced","setBy":""}})", "Phase:     Pending\nConditions:\n"},
      {R"({"recovery":{"profile":"balanced","setBy":"administrator"}})",
       "Phase:     Pending\nRecovery:  balanced, an administrator's\nConditions:\n"},
      {R"({"recovery":{"profile":"balanced","overrides":["osd.1"]}})",
       "Phase:     Pending\nRecovery:  balanced; for some OSDs: osd.1\nConditions:\n"},
      {R"({"conditions":[{"type":"CapacityTier","status":"True","reason":"Ready"}],)"
       R"("gateways":{"total":0,"ready":0,"nodes":[]},"registry":{"blobs":1,"bytes":1023,"moving":0}})",
       "Phase:     Pending\nCapacity tier: on, Ready\nGateways:  0 of 0 ready (-)\n"
       "Registry:  1 blobs, 1023 B in object storage\nConditions:\n  CapacityTier  True  Ready  \n"},
      {R"({"registry":{"blobs":3,"bytes":1048576,"moving":3}})",
       "Phase:     Pending\nRegistry:  3 blobs, 1.0 MiB in object storage (3 more on their way)\nConditions:\n"},
  };
  // One read per case, in their order.
  testing::Script& reads = server.on("GET", kCluster);
  // All answers are queued before the first run, so this works only while one status command makes
  // exactly one read. A second read would take the next case's answer and shift all cases after
  // it.
  for (const Case& c : cases) reads.json(200, withStatus(c.status));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Asking for yaml gives the same text view as asking for nothing, so these cases cover that
    // too.
    auto r = vost.run({"storage", "status", "-o", "yaml"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(StorageClusterTest, StatusJSONIsTheObjectAsSent) {
  // One answer for each of the two runs below: the object first, then the failure.
  server.on("GET", kCluster)
      .json(200, R"({"status":{"phase":"Ready","ratio":12.50,"big":1e3},"kind":"CephCluster",)"
                 R"("metadata":{"name":"ceph","future":"<x>"}})")
      .json(500, R"({"code":"internal","message":"boom"})");
  auto r = vost.run({"storage", "status", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"status\": {\n"
            "    \"phase\": \"Ready\",\n"
            "    \"ratio\": 12.50,\n"
            "    \"big\": 1e3\n"
            "  },\n"
            "  \"kind\": \"CephCluster\",\n"
            "  \"metadata\": {\n"
            "    \"name\": \"ceph\",\n"
            "    \"future\": \"\\u003cx\\u003e\"\n"
            "  }\n"
            "}\n");
  // Any other failure is the location's, printed as its error record.
  r = vost.run({"storage", "status", "-o", "json"});
  EXPECT_EQ(r.exitCode, 1);
  // On a failure standard output stays empty, and the record goes to the error output alone.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\"message\": \"boom\""), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- enable

constexpr const char* kStored =
    R"({"kind":"CephCluster","metadata":{"name":"ceph","resourceVersion":7},"spec":{"enabled":false,)"
    R"("encryption":"location","monitors":"5","future":{"x":1.50},"osdMemoryTargetMiB":2048}})";

// enable changes the stored spec in place and sends the whole of it back. Values it has no reason
// to touch, such as the string "5" and the number 1.50, must return exactly as they were read.
TEST_F(StorageClusterTest, EnableEditsTheStoredSpec) {
  // The reads line up with the three cases: the stored cluster for the first two and no cluster
  // for the third.
  server.on("GET", kCluster)
      .json(200, kStored)
      .json(200, kStored)
      .json(404, R"({"code":"not_found","message":"cephcluster ceph not found"})");
  server.on("PUT", kCluster).json(200, "{}");
  const std::string meta = R"({"name":"ceph"})";
  // The second case shows two rules. A memory target of 0 takes osdMemoryTargetMiB out of the spec
  // instead of writing 0, and a key that wasn't there before, objectStorage, is added at the end.
  // The expected order of keys follows from that.
  struct Case {
    std::vector<std::string> flags;
    std::string spec;
  } cases[] = {
      // No resourceVersion: enable writes whatever the cluster holds now.
      {{}, R"({"enabled":true,"encryption":"location","monitors":"5","future":{"x":1.50},"osdMemoryTargetMiB":2048})"},
      {{"--object-storage", "--osd-memory-target-mib", "0"},
       R"({"enabled":true,"encryption":"location","monitors":"5","future":{"x":1.50},)"
       R"("objectStorage":{"enabled":true}})"},
      // No cluster yet: an empty spec.
      {{"--osd-memory-target-mib", "1024"}, R"({"enabled":true,"osdMemoryTargetMiB":1024})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    std::vector<std::string> args = {"storage", "enable"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "cephcluster ceph enabled: vost storage status follows its bootstrap\n");
    // The PUT is the last thing enable sends, so the latest recorded request is the one to look
    // at.
    RecordedRequest q = last();
    EXPECT_EQ(q.method, "PUT");
    // Comparing the full body also proves that the stored resourceVersion 7 was left out of the
    // metadata.
    EXPECT_EQ(q.body, clusterJSON(meta, c.spec));
    EXPECT_EQ(q.header("Idempotency-Key"), "");
  }
}

// Only a 404 may count as having no cluster yet. If another failed read were taken the same way,
// enable would start from an empty spec and overwrite the stored settings, so it has to stop
// before the PUT, with or without --accept-warnings.
TEST_F(StorageClusterTest, EnableSendsNothingWhenTheClusterCantBeRead) {
  server.on("GET", kCluster).json(500, R"({"code":"internal","message":"store unavailable"})");
  auto r = vost.run({"storage", "enable", "--accept-warnings"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: the server failed: store unavailable (context lab).\n");
  EXPECT_TRUE(puts().empty());
}

// The refusal that can be answered by accepting: the reason ceph_warnings with a list that isn't
// empty. Two entries share the kind network, which shows that each message is displayed but the
// kind is accepted once.
constexpr const char* kWarnings =
    R"({"code":"failed_precondition","message":"Ceph's requirements have warnings","details":{)"
    R"("reason":"ceph_warnings","warnings":[)"
    R"({"warning":"network","reason":"Link1G","message":"n1's storage link is 1 GbE"},)"
    R"({"warning":"sharedHost","reason":"SameMachine","message":"n2 and n3 share machine m1"},)"
    R"({"warning":"network","reason":"Link1G","message":"n2's storage link is 1 GbE"}]}})";

// What confirmCephWarnings writes first, whichever way the answer is given: the location's
// message, one line for each warning with its reason in brackets, an empty line and the notices.
const std::string kWarningsShown = std::string(
                                       "Ceph's requirements have warnings:\n"
                                       "  - n1's storage link is 1 GbE (Link1G)\n"
                                       "  - n2 and n3 share machine m1 (SameMachine)\n"
                                       "  - n2's storage link is 1 GbE (Link1G)\n"
                                       "\n") +
                                   std::string(api::kCephHardwareNotice) + " " +
                                   std::string(api::kCephSharedHostNotice) + "\n";

// A cluster that already accepted two kinds earlier. memory isn't among the warnings of the new
// refusal, yet it has to stay in the list.
constexpr const char* kAccepting = R"({"kind":"CephCluster","metadata":{"name":"ceph"},)"
                                   R"("spec":{"enabled":false,"acceptWarnings":["sharedHost","memory"]}})";
// The list after accepting kWarnings on top of kAccepting: the old entries keep their order,
// sharedHost isn't repeated, and network is added once although two warnings carry it.
constexpr const char* kAccepted = R"({"enabled":true,"acceptWarnings":["sharedHost","memory","network"]})";

// Even with the flag, enable first sends the spec as it stands and adds kinds only after the
// location has named them. What ends up accepted is therefore what was shown.
TEST_F(StorageClusterTest, EnableAcceptsWarningsWithTheFlag) {
  server.on("GET", kCluster).json(200, kAccepting);
  // The first run takes the 409 and the 200. The second run gets the last 409 for both of its
  // PUTs.
  server.on("PUT", kCluster).json(409, kWarnings).json(200, "{}").json(409, kWarnings);
  auto r = vost.run({"storage", "enable", "--accept-warnings"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, kWarningsShown + "\nAccepted (--accept-warnings).\n");
  EXPECT_EQ(r.out, "cephcluster ceph enabled: vost storage status follows its bootstrap\n");
  auto sent = puts();
  ASSERT_EQ(sent.size(), 2u);
  // The first PUT carries just the kinds accepted earlier; network appears only in the retry.
  EXPECT_EQ(sent[0].body,
            clusterJSON(R"({"name":"ceph"})", R"({"enabled":true,"acceptWarnings":["sharedHost","memory"]})"));
  EXPECT_EQ(sent[1].body, clusterJSON(R"({"name":"ceph"})", kAccepted));

  // A second refusal is the location's answer, not asked again.
  r = vost.run({"storage", "enable", "--accept-warnings"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with("error: Ceph's requirements have warnings (context lab).\n")) << r.err;
  // Two PUTs from each run: the second one stops after its single retry instead of looping on the
  // refusal.
  EXPECT_EQ(puts().size(), 4u);
}

// Two ways to end without a retry. A refusal whose warnings list is empty offers nothing to
// accept, whatever its reason says, and is printed as a plain error. A list that does have
// warnings needs either the flag or a console.
TEST_F(StorageClusterTest, EnableRefusalsWithoutWarningsOrConsole) {
  server.on("GET", kCluster).json(200, kAccepting);
  server.on("PUT", kCluster)
      .json(409, R"({"code":"failed_precondition","message":"needs 3 storage nodes",)"
                 R"("details":{"reason":"ceph_warnings","warnings":[]}})")
      .json(409, kWarnings);
  auto r = vost.run({"storage", "enable"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: needs 3 storage nodes (context lab).\n");
  EXPECT_EQ(puts().size(), 1u);

  // Piped input is never read as an answer.
  r = vost.run({"storage", "enable"}, "accept\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kWarningsShown +
                       "error: the warnings weren't accepted, so Ceph wasn't enabled: pass --accept-warnings to "
                       "accept them\n");
  // One PUT from each of the two runs, so neither refusal led to a second attempt.
  EXPECT_EQ(puts().size(), 2u);
}

// Runs enable on a pseudo-terminal, where the question may be asked, and types one answer for each
// case.
TEST_F(StorageClusterTest, EnableAsksAtAConsole) {
  server.on("GET", kCluster).json(200, kAccepting);
  // The answers fix the order of the cases: the accepted one must come first, since it uses up the
  // 409 and the 200. The refused ones after it each get the repeated 409.
  server.on("PUT", kCluster).json(409, kWarnings).json(200, "{}").json(409, kWarnings);
  // Spaces around the word are ignored, but its case counts, so Accept is a refusal. An empty line
  // refuses as well, and so does \x04, the Ctrl-D that ends input at a terminal.
  struct Case {
    std::string typed;
    bool accepted;
  } cases[] = {{" accept \n", true}, {"Accept\n", false}, {"\n", false}, {"\x04", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The server keeps the requests of earlier cases, so each case is measured from its own
    // starting count.
    auto before = puts().size();
    testing::PtyProcess p(spec({"storage", "enable"}));
    // The answer is typed only once the question is on the screen, which also proves that it was
    // asked.
    ASSERT_TRUE(p.expect("Type \"accept\" to accept the warnings and enable Ceph on this hardware: ")) << p.screen();
    p.write(c.typed);
    // Waiting for the process to end comes before counting, or a PUT still on its way could be
    // missed.
    auto r = p.wait();
    auto sent = puts();
    if (c.accepted) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      ASSERT_EQ(sent.size(), before + 2);
      EXPECT_EQ(sent.back().body, clusterJSON(R"({"name":"ceph"})", kAccepted));
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find("error: not accepted: Ceph wasn't enabled"), std::string::npos) << r.err;
      // Just the PUT that was refused; without consent nothing follows it.
      EXPECT_EQ(sent.size(), before + 1);
    }
  }
}

// ---------------------------------------------------------------- object storage and capacity

TEST_F(StorageClusterTest, ObjectStorageAndCapacityRewriteTheSpec) {
  // A cluster with labels, a resourceVersion and a filled objectStorage record, to show what a
  // rewrite leaves alone.
  const std::string stored =
      R"({"kind":"CephCluster","metadata":{"name":"ceph","resourceVersion":42,"labels":{"team":"infra"}},)"
      R"("spec":{"enabled":true,"encryption":"off","objectStorage":{"enabled":false,"gateways":"3",)"
      R"("tenantHostnames":true,"capacityTier":{"enabled":true,"protection":"replicated"}}}})";
  // A cluster without an objectStorage record, so that the commands have to create it.
  const std::string bare =
      R"({"kind":"CephCluster","metadata":{"name":"ceph","resourceVersion":43},"spec":{"enabled":true}})";
  server.on("PUT", kCluster).json(200, "{}");
  // These commands send back the resourceVersion they read, unlike enable, so the write names the
  // version it was based on. The metadata is written in its own key order, with resourceVersion
  // after the labels although it was stored before them; the spec keeps its stored order.
  const std::string meta42 = R"({"name":"ceph","labels":{"team":"infra"},"resourceVersion":42})";
  const std::string meta43 = R"({"name":"ceph","resourceVersion":43})";
  // Each command changes its own switch and no other. Enabling the capacity tier on the bare
  // cluster creates objectStorage with enabled false, so it doesn't turn object storage on by
  // itself, and it fills in the protection replicated. Turning object storage off leaves the
  // capacity tier's record enabled.
  struct Case {
    std::vector<std::string> args;
    std::string read, metadata, spec, out;
  } cases[] = {
      {{"storage", "object-storage", "enable", "--tenant-hostnames=false"},
       stored,
       meta42,
       R"({"enabled":true,"encryption":"off","objectStorage":{"enabled":true,"gateways":"3",)"
       R"("tenantHostnames":false,"capacityTier":{"enabled":true,"protection":"replicated"}}})",
       "object storage on: vost storage status shows its gateways\n"},
      // Flags not given leave their keys as they are.
      {{"storage", "object-storage", "enable"},
       stored,
       meta42,
       R"({"enabled":true,"encryption":"off","objectStorage":{"enabled":true,"gateways":"3",)"
       R"("tenantHostnames":true,"capacityTier":{"enabled":true,"protection":"replicated"}}})",
       "object storage on: vost storage status shows its gateways\n"},
      {{"storage", "object-storage", "enable", "--gateways", "auto"},
       bare,
       meta43,
       R"({"enabled":true,"objectStorage":{"enabled":true,"gateways":"auto"}})",
       "object storage on: vost storage status shows its gateways\n"},
      {{"storage", "object-storage", "disable"},
       stored,
       meta42,
       R"({"enabled":true,"encryption":"off","objectStorage":{"enabled":false,"gateways":"3",)"
       R"("tenantHostnames":true,"capacityTier":{"enabled":true,"protection":"replicated"}}})",
       "object storage off: the location registry's copies there move back onto nodes before its gateways stop "
       "(vost storage status)\n"},
      {{"storage", "capacity", "enable"},
       bare,
       meta43,
       R"({"enabled":true,"objectStorage":{"enabled":false,"capacityTier":{"enabled":true,"protection":"replicated"}}})",
       "capacity tier on: vost storage status shows it (CapacityTier)\n"},
      {{"storage", "capacity", "disable"},
       stored,
       meta42,
       R"({"enabled":true,"encryption":"off","objectStorage":{"enabled":false,"gateways":"3",)"
       R"("tenantHostnames":true,"capacityTier":{"enabled":false,"protection":"replicated"}}})",
       "capacity tier off: its storage class leaves object storage; its empty pool stays\n"},
  };
  // One read per case, in their order; then no cluster.
  testing::Script& reads = server.on("GET", kCluster);
  for (const Case& c : cases) reads.json(200, c.read);
  // For the run after the loop, which must find no cluster.
  reads.json(404, R"({"code":"not_found","message":"cephcluster ceph not found"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.args, " "));
    auto r = vost.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    RecordedRequest q = last();
    EXPECT_EQ(q.method, "PUT");
    EXPECT_EQ(q.body, clusterJSON(c.metadata, c.spec));
  }

  // Without a cluster there is nothing to change.
  auto before = puts().size();
  auto r = vost.run({"storage", "object-storage", "enable"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(puts().size(), before);
}

// A newer location's cluster: a spec key this build doesn't know, and keys it
// doesn't know inside the object storage and capacity tier records it does.
TEST_F(StorageClusterTest, RewritesKeepWhatThisBuildDoesNotKnow) {
  // Unknown keys at three depths: mgrModules in the spec, replicas in objectStorage and hotDays in
  // capacityTier. A rewrite that decoded any of these records into known fields only would drop
  // them without an error.
  const std::string stored =
      R"({"kind":"CephCluster","metadata":{"name":"ceph","resourceVersion":7},"spec":{"enabled":false,)"
      R"("mgrModules":{"balancer":{"mode":"upmap"}},"objectStorage":{"enabled":false,"replicas":{"zone":"a"},)"
      R"("capacityTier":{"enabled":true,"protection":"replicated","hotDays":{"min":30}}}}})";
  // The fake doesn't apply the PUTs, so each case starts from this same cluster, not from the
  // result of the one before.
  server.on("GET", kCluster).json(200, stored);
  server.on("PUT", kCluster).json(200, "{}");
  const std::string meta7 = R"({"name":"ceph","resourceVersion":7})";
  // A known key that was missing, gateways, goes behind the unknown ones instead of moving them.
  // The last case enables a tier that is already on, and the PUT is sent all the same with an
  // unchanged spec.
  struct Case {
    std::vector<std::string> args;
    std::string metadata, spec;
  } cases[] = {
      {{"storage", "enable"},
       R"({"name":"ceph"})",
       R"({"enabled":true,"mgrModules":{"balancer":{"mode":"upmap"}},"objectStorage":{"enabled":false,)"
       R"("replicas":{"zone":"a"},"capacityTier":{"enabled":true,"protection":"replicated","hotDays":{"min":30}}}})"},
      {{"storage", "object-storage", "enable", "--gateways", "2"},
       meta7,
       R"({"enabled":false,"mgrModules":{"balancer":{"mode":"upmap"}},"objectStorage":{"enabled":true,)"
       R"("replicas":{"zone":"a"},"capacityTier":{"enabled":true,"protection":"replicated","hotDays":{"min":30}},)"
       R"("gateways":"2"}})"},
      {{"storage", "object-storage", "disable"},
       meta7,
       R"({"enabled":false,"mgrModules":{"balancer":{"mode":"upmap"}},"objectStorage":{"enabled":false,)"
       R"("replicas":{"zone":"a"},"capacityTier":{"enabled":true,"protection":"replicated","hotDays":{"min":30}}}})"},
      {{"storage", "capacity", "disable"},
       meta7,
       R"({"enabled":false,"mgrModules":{"balancer":{"mode":"upmap"}},"objectStorage":{"enabled":false,)"
       R"("replicas":{"zone":"a"},"capacityTier":{"enabled":false,"protection":"replicated","hotDays":{"min":30}}}})"},
      {{"storage", "capacity", "enable"},
       meta7,
       R"({"enabled":false,"mgrModules":{"balancer":{"mode":"upmap"}},"objectStorage":{"enabled":false,)"
       R"("replicas":{"zone":"a"},"capacityTier":{"enabled":true,"protection":"replicated","hotDays":{"min":30}}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.args, " "));
    auto r = vost.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    RecordedRequest q = last();
    EXPECT_EQ(q.method, "PUT");
    EXPECT_EQ(q.body, clusterJSON(c.metadata, c.spec));
  }
}

// ---------------------------------------------------------------- ceph and destroy

TEST_F(StorageClusterTest, CephViews) {
  // The view's JSON is passed on with new indentation only: 1.0e12 keeps its spelling.
  server.on("GET", "/v1/location/ceph/df").json(200, R"({"stats":{"total_bytes":1.0e12},"pools":[]})");
  auto r = vost.run({"storage", "ceph", "df"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"stats\": {\n    \"total_bytes\": 1.0e12\n  },\n  \"pools\": []\n}\n");
  refused({"storage", "ceph", "foo"}, R"("foo" isn't a view: status, health, osd-tree, df or pg-stuck)");
  // Completion offers the views in the same order as the error above lists them. Only the start of
  // the output is compared, so what follows the names is left open.
  r = vost.run({"__complete", "storage", "ceph", ""});
  EXPECT_TRUE(r.out.starts_with("status\nhealth\nosd-tree\ndf\npg-stuck\n")) << r.out;
}

// Without the flag the command ends in an error that names it. The POST is scripted only after
// that first check.
TEST_F(StorageClusterTest, DestroyNeedsItsFlag) {
  refused({"storage", "destroy"}, "destroying the cluster erases every OSD's drive: add --i-understand-data-is-lost");
  server.on("POST", "/v1/location/cephclusters/ceph:destroy").json(202, "{}");
  auto r = vost.run({"storage", "destroy", "--i-understand-data-is-lost"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The 202 means the work has been taken on, not finished, and the message is worded to match.
  EXPECT_EQ(r.out, "the cluster is being destroyed: its nodes stop Ceph and erase its drives\n");
  RecordedRequest q = last();
  EXPECT_EQ(q.target, "/v1/location/cephclusters/ceph:destroy");
  // The flag reaches the location as this confirmation in the body, so the request itself carries
  // the consent.
  EXPECT_EQ(q.body, R"({"confirm":"data-is-lost"})");
  EXPECT_EQ(q.header("Idempotency-Key"), "");
}

}  // namespace
}  // namespace vost::cli
