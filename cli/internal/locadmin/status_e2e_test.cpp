// `location status` as the built binary runs it against a recording fake
// location: its sections, the JSON form, and --check.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/locadmin/status.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Runs the command with Berlin as its zone, so the November times that the location sends in UTC
// print one hour later, with +01:00.
class StatusE2E : public testing::FakeLocationTest {
 protected:
  // The base class's SetUp goes first, and the zone is set on what it has prepared.
  void SetUp() override {
    FakeLocationTest::SetUp();
    vost.tz = "Europe/Berlin";
  }
  // Health and checklist as an earlier release answers them.
  void noHealthNoChecklist() {
    // A 404 on these two paths means that the location doesn't serve them: the report then lacks
    // the section and the command goes on. Any other failure ends it, as FailuresPrintNothing
    // shows.
    server.on("GET", "/v1/location/health").json(404, R"({"message":"not found"})");
    server.on("GET", "/v1/location/checklist").json(404, R"({"message":"not found"})");
  }
};

// The second status is a lower-case "false" on purpose. It is printed as sent, but --check
// compares with the exact word "False" and passes over it.
constexpr const char* kConditions =
    R"([{"type":"Ready","status":"True","reason":"AllGood","message":"every member is up"},
        {"type":"Backups","status":"false","reason":"Late","message":"last backup 30h ago"}])";

// One set of answers with every section filled is read three ways: as text, with --check and as
// JSON. The ovn and integrity records must show up in the JSON alone.
TEST_F(StatusE2E, Full) {
  server.on("GET", "/v1/location/status").json(200, std::string(R"({"conditions":)") + kConditions + R"(,
        "lastRestore":{"id":"r-3","repository":"offsite","index":2,"target":"2026-11-01T09:00:00Z","leader":"n1",
          "members":["n1"],"resourceVersion":9,"requestedAt":"2026-11-02T10:00:00Z",
          "finishedAt":"2026-11-02T10:20:00Z","timeline":4},
        "ovn":{"leader":"n1"},
        "consoleCode":{"generation":7,"createdAt":"2026-11-09T02:00:00Z","nodes":3,"current":3},
        "underlay":{"underlayMTU":1500,"source":"probed","maxOverlayMTU":1442,"probed":1500,"probedNodes":3},
        "integrity":{"ok":true},
        "zones":{"declared":true,"zones":[{"name":"a","nodes":["n1","n2"],"ready":2,
          "capacity":{"vcpus":16,"memoryMiB":65536},"allocated":{"vcpus":4,"memoryMiB":8192}}]}})");
  // Each check takes its own path through the table. The members have both numbers, giving 3/3,
  // and their message is hidden because they are ok. The disks have a total alone, so no count,
  // and their single problem repeats the reason and is dropped. The certificates show 0/4, since 0
  // is a number and not a gap, and list both problems because there is more than one. The audit's
  // single problem differs from its reason, so it is listed even though the check is ok.
  server.on("GET", "/v1/location/health")
      .json(200, R"({"status":"degraded","checkedAt":"2026-11-09T03:00:00Z","checks":[
        {"name":"members","status":"ok","reason":"all members up","total":3,"ok":3,"message":"fine"},
        {"name":"disks","status":"degraded","reason":"SMART","total":12,"problems":[{"reason":"SMART","count":2}],
         "message":"replace disk sdb on n2"},
        {"name":"certificates","status":"warning","reason":"expiring","ok":0,"total":4,
         "problems":[{"reason":"expiring","count":2},{"reason":"expired","count":1}]},
        {"name":"audit","status":"ok","reason":"chain intact","problems":[{"reason":"gap","count":1}]}]})");
  // The setup line's 6 is 3 done, 2 open and 1 skipped.
  server.on("GET", "/v1/location/checklist")
      .json(200, R"({"items":[],"summary":{"done":3,"open":2,"skipped":1,"notApplicable":0,"openDirect":1}})");
  // The text ends after the heading of the zones, because another command group prints that
  // section. The runs below therefore compare the start of the output and look for the zone's row
  // separately.
  const std::string want =
      "Setup: 3 of 6 done, 1 skipped, 2 open (vost location checklist)\n"
      "\n"
      "Health: degraded (checked 2026-11-09T04:00:00+01:00)\n"
      "  CHECK         STATUS    COUNT  REASON\n"
      "  members       ok        3/3    all members up\n"
      "  disks         degraded         SMART\n"
      "  certificates  warning   0/4    expiring (expiring 2, expired 1)\n"
      "  audit         ok               chain intact (gap 1)\n"
      "  disks: replace disk sdb on n2\n"
      "\n"
      "CONDITION  STATUS  REASON   MESSAGE\n"
      "Ready      True    AllGood  every member is up\n"
      "Backups    false   Late     last backup 30h ago\n"
      "\n"
      "Last restore: r-3 from offsite to 2026-11-01T10:00:00+01:00, finished 2026-11-02T11:20:00+01:00 (recovered on "
      "timeline 4)\n"
      "\n"
      "Console recovery code: generation 7, made 2026-11-09T03:00:00+01:00\n"
      "Nodes with it: 3 of 3\n"
      "\n"
      "Underlay MTU: 1500 (the smallest path MTU 3 nodes probed); overlay networks up to 1442\n"
      "\n"
      "Zones (declared by the location's administrators):\n";
  auto r = vost.run({"location", "status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(want)) << r.out;
  EXPECT_NE(r.out.find("  a     2"), std::string::npos) << r.out;

  // The degraded check fails --check, after the whole output; "false" is no False.
  r = vost.run({"location", "status", "--check"});
  // The conditions are looked at first and none is exactly "False", so the health checks decide.
  // The certificates' "warning" is not "degraded" and wouldn't fail the command by itself.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.starts_with(want));
  EXPECT_EQ(r.err, "error: disks is degraded: SMART\n");

  // JSON: the status's keys, then the health and the summary.
  r = vost.run({"location", "status", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // ordered_json keeps the keys in the order they were printed; the plain json type would sort
  // them, and the comparison below could not see the order.
  auto doc = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"conditions", "lastRestore", "ovn", "consoleCode", "underlay", "integrity",
                                            "zones", "health", "checklist"}));
  EXPECT_EQ(doc["checklist"]["open"], 2);
  // An absent number stays absent and a 0 stays 0: the disks sent no "ok", the certificates sent
  // 0.
  EXPECT_FALSE(doc["health"]["checks"][1].contains("ok"));
  EXPECT_EQ(doc["health"]["checks"][2]["ok"], 0);
}

// A location that serves neither health nor checklist, and whose status has only conditions and a
// failed restore. Sections without data leave no heading and no blank line behind. The restore has
// no target time, so the backup's label stands in its place.
TEST_F(StatusE2E, EarlierReleaseAndCheck) {
  noHealthNoChecklist();
  server.on("GET", "/v1/location/status").json(200, std::string(R"({"conditions":)") + kConditions + R"(,
        "lastRestore":{"id":"r-4","repository":"local","backup":"20261101T0900","leader":"n1","members":[],
          "requestedAt":"2026-11-02T10:00:00Z","finishedAt":"2026-11-02T10:05:00Z","error":"WAL missing"}})");
  const std::string want =
      "CONDITION  STATUS  REASON   MESSAGE\n"
      "Ready      True    AllGood  every member is up\n"
      "Backups    false   Late     last backup 30h ago\n"
      "\n"
      "Last restore: r-4 from local to backup 20261101T0900 FAILED at 2026-11-02T11:05:00+01:00: WAL missing\n";
  // --check adds nothing to the output, so both runs must print the same text and exit with 0.
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--check"}}) {
    std::vector<std::string> args = {"location", "status"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;  // lower-case false doesn't count
    EXPECT_EQ(r.out, want);
  }
  auto r = vost.run({"location", "status", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto doc = nlohmann::ordered_json::parse(r.out);
  // A missing section has no key at all in the JSON, not a null one.
  EXPECT_FALSE(doc.contains("health"));
  EXPECT_FALSE(doc.contains("checklist"));
  EXPECT_FALSE(doc.contains("consoleCode"));
}

// Both conditions are False, and the error names the first in the order the location sent them.
// The report is still printed in full before the command fails.
TEST_F(StatusE2E, CheckFailsOnAFalseCondition) {
  noHealthNoChecklist();
  server.on("GET", "/v1/location/status")
      .json(200, R"({"conditions":[{"type":"Ready","status":"False","reason":"r","message":"m"},
                                   {"type":"Quorum","status":"False","reason":"q"}]})");
  auto r = vost.run({"location", "status", "--check"});
  EXPECT_EQ(r.exitCode, 1);
  // Quorum has no message, so its row ends in the padding of the REASON column: "q" filled up to
  // the column's width of 6, then the gap of 2.
  EXPECT_EQ(r.out, "CONDITION  STATUS  REASON  MESSAGE\nReady      False   r       m\nQuorum     False   q       \n");
  EXPECT_EQ(r.err, "error: Ready is False: r\n");

  // The JSON is printed, then the command fails.
  r = vost.run({"location", "status", "-o", "json", "--check"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out)["conditions"][0]["type"], "Ready");
  EXPECT_EQ(r.err, "error: Ready is False: r\n");

  // No conditions: the header still shows.
  server.on("GET", "/v1/location/status").clear().json(200, R"({"conditions":[]})");
  // Without conditions and without health there is nothing for --check to object to, so it passes.
  r = vost.run({"location", "status", "--check"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "CONDITION  STATUS  REASON  MESSAGE\n");
}

// The health request fails with 500 after the status was read. The report is written only once all
// the requests are done, so the status already fetched must not reach the output.
TEST_F(StatusE2E, FailuresPrintNothing) {
  server.on("GET", "/v1/location/status").json(200, R"({"conditions":[]})");
  server.on("GET", "/v1/location/health").json(500, R"({"message":"health store down"})");
  server.on("GET", "/v1/location/checklist").json(200, R"({"items":[],"summary":{"done":1,"open":0}})");
  auto r = vost.run({"location", "status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("health store down"), std::string::npos) << r.err;

  // The status is asked for first. One more request in the count shows that its failure ends the
  // command before health and checklist are asked for, and that the request isn't repeated.
  server.on("GET", "/v1/location/status").clear().json(503, R"({"message":"starting"})");
  auto before = server.requestCount();
  r = vost.run({"location", "status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(server.requestCount(), before + 1);
}

// Calls the printer directly, without the binary or a server. Check b lists R although it repeats
// the reason, because there is a second problem; check c shows 0/0, because both numbers are
// there.
TEST(ShowLocationHealth, CountsAndProblems) {
  LocationHealth h{.status = "ok", .checkedAt = go::Time::unix(0).UTC()};
  h.checks = {
      // A single problem that repeats the reason adds nothing; total alone gives no count.
      {.name = "a", .status = "ok", .reason = "R", .total = 5, .problems = {{"R", 2}}},
      {.name = "b", .status = "degraded", .reason = "R", .problems = {{"R", 2}, {"S", 1}}, .message = "see"},
      {.name = "c", .status = "ok", .reason = "R", .total = 0, .ok = 0, .message = "not shown: ok"},
  };
  std::ostringstream out;
  showLocationHealth(out, h);
  // Only the end is compared: the first line holds the time of the check in local time, and this
  // test sets no zone.
  EXPECT_TRUE(
      out.str().ends_with("  CHECK  STATUS    COUNT  REASON\n"
                          "  a      ok               R\n"
                          "  b      degraded         R (R 2, S 1)\n"
                          "  c      ok        0/0    R\n"
                          "  b: see\n"))
      << out.str();
}

}  // namespace
}  // namespace vost::cli
