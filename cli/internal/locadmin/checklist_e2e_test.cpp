// `location checklist` and its skip, unskip and confirm as the built binary
// runs them against a recording fake location; the status line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/internal/locadmin/checklist.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

using nlohmann::ordered_json;

// Adds nothing to the shared fixture. The name only groups these tests.
class ChecklistE2E : public testing::FakeLocationTest {};

// A copy of its own, so a changed path in the program makes these tests fail instead of following
// along.
constexpr const char* kSettingsPath = "/v1/location/settings/checklist";

// Settings as the location keeps them, with a key this build doesn't know.
constexpr const char* kSettings =
    R"({"skipped":{"alert-channel":{"reason":"lab","by":"ana","at":"2026-11-01T10:00:00Z"}},
        "confirmed":{"recovery-material":{"locationKeyID":"lk-1","consoleCodeGeneration":3,"by":"ana"}},
        "notes":{"x":1}})";

TEST_F(ChecklistE2E, Table) {
  // Each item shows one rule of the table. Machines is done, so its prerequisite isn't shown, and
  // its empty message gives way to the title. Node-addresses is open but not ready, so it waits.
  // Power doesn't apply, so its DIRECT cell stays blank.
  server.on("GET", "/v1/location/checklist").json(200, R"({"checkedAt":"2026-11-09T02:00:00Z","items":[
    {"id":"machines","title":"Add machines","state":"done","after":["platform"],"direct":true,"message":""},
    {"id":"node-addresses","title":"Give nodes addresses","state":"open","ready":false,"direct":true,
     "after":["machines","address-ranges"],"message":"2 nodes without an address"},
    {"id":"platform","title":"Register on the platform","state":"open","ready":true,"direct":false,
     "warning":"the platform is not reachable"},
    {"id":"power","title":"Power control","state":"notApplicable","direct":true},
    {"id":"backups","title":"Back up the database","state":"skipped","message":"skipped: lab"},
    {"id":"offline-access","title":"Offline access","state":"open","ready":true,"direct":true,"message":"enable it"}],
    "summary":{"done":1,"open":3,"skipped":1,"notApplicable":1,"openDirect":2}})");
  auto r = vost.run({"location", "checklist"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The total is 5 and not 6, because a step that doesn't apply isn't counted: 1 done, 1 skipped
  // and 3 open. Node-addresses is among the direct steps although the table calls it waiting.
  EXPECT_EQ(r.out,
            "ITEM            STATE    DIRECT  WHAT\n"
            "machines        done     yes     Add machines\n"
            "node-addresses  waiting  yes     after machines, address-ranges: 2 nodes without an address\n"
            "platform        open             Register on the platform (warning: the platform is not reachable)\n"
            "power           n/a              Power control\n"
            "backups         skipped          skipped: lab\n"
            "offline-access  open     yes     enable it\n"
            "\n"
            "1 of 5 done, 1 skipped, 3 open. Needs a direct connection (on this location's network): node-addresses, "
            "offline-access.\n");

  // Without open direct steps the last line is the summary alone.
  server.on("GET", "/v1/location/checklist")
      .clear()
      .json(200, R"({"items":[{"id":"power","title":"Power control","state":"done","direct":true}],
                    "summary":{"done":1,"open":0,"skipped":0,"notApplicable":0,"openDirect":0}})");
  r = vost.run({"location", "checklist"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ITEM   STATE  DIRECT  WHAT\npower  done   yes     Power control\n\n1 of 1 done.\n");

  // The same answer as JSON: the record itself is printed, with no table and no summary line.
  r = vost.run({"location", "checklist", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ordered_json::parse(r.out)["items"][0]["id"], "power");
}

// An earlier release may answer 405 on one path and 404 on the other. Both must give the same
// message, for the plain listing and for a command that changes settings.
TEST_F(ChecklistE2E, EarlierRelease) {
  server.on("GET", "/v1/location/checklist").json(405, R"({"message":"method not allowed"})");
  server.on("GET", kSettingsPath).json(404, R"({"message":"not found"})");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"location", "checklist"}, {"location", "checklist", "unskip", "power"}}) {
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: this location has no setup checklist (it runs an earlier release)\n");
  }
  // The unskip stopped at its failed read, so no PUT followed.
  EXPECT_EQ(last().method, "GET");
}

TEST_F(ChecklistE2E, UsageErrorsSendNothing) {
  refused({"location", "checklist", "skip", "power", "--reason", "  "},
          "give a reason with --reason: the other administrators see it");
  refused({"location", "checklist", "skip", "pwr", "--reason", "x"},
          "\"pwr\" is not a step: machines, node-addresses, address-ranges, control-plane, platform, offline-access, "
          "upgrades, backups, alert-channel, recovery, power");
  // "recovery" is a real step, so this shows that confirm takes its one item and not just any
  // step.
  refused({"location", "checklist", "confirm", "recovery"}, "only recovery-material can be confirmed");
  // Only one step can be skipped at a time: the second name is reported, not ignored.
  auto r = vost.run({"location", "checklist", "skip", "power", "backups", "--reason", "x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: too many arguments: \"backups\"")) << r.err;
  // Covers all the commands above: none of them reached the location, not even to read.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ChecklistE2E, SkipAndUnskipKeepTheOtherKeys) {
  // The fake gives the same settings on every read whatever was written before, so the cases don't
  // build on each other.
  server.on("GET", kSettingsPath).json(200, kSettings);
  server.on("PUT", kSettingsPath).json(200, "{}");
  const ordered_json read = ordered_json::parse(kSettings);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    // Makes the same edit on the expected settings, so whatever it doesn't touch, "notes"
    // included, must come back as it was read.
    std::function<void(ordered_json&)> change;
  } cases[] = {
      {{"skip", "power", "--reason", " r "},
       "power skipped\n",
       [](ordered_json& s) {
         // The blanks around the reason are gone, and the author and the time aren't sent.
         s["skipped"]["power"] = {{"reason", "r"}};
       }},
      // An earlier skip is replaced whole.
      {{"skip", "alert-channel", "--reason", "no mail here"},
       "alert-channel skipped\n",
       [](ordered_json& s) {
         // The old entry's "by" and "at" must go with its reason, or the new reason would stand
         // under the earlier author and time.
         s["skipped"]["alert-channel"] = {{"reason", "no mail here"}};
       }},
      // The last skip taken back leaves no skipped map.
      {{"unskip", "alert-channel"}, "alert-channel no longer skipped\n", [](ordered_json& s) { s.erase("skipped"); }},
      // Written back even when there was nothing to take back.
      {{"unskip", "power"}, "power wasn't skipped\n", [](ordered_json&) {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"location", "checklist"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.out);
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Requests pile up over the cases, so only the last two belong to this one: the read and then
    // the write.
    auto reqs = server.requests();
    // Stops the test here if there are fewer than two, as the index below would otherwise wrap
    // around.
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[reqs.size() - 2].method, "GET");
    auto q = reqs.back();
    EXPECT_EQ(q.method, "PUT");
    EXPECT_EQ(q.target, kSettingsPath);
    // The write carries an idempotency key, with the fixed value these tests expect.
    EXPECT_EQ(q.header("Idempotency-Key"), "K");
    // A fresh copy for each case, so one case's edit can't leak into the next one's expectation.
    ordered_json want = read;
    c.change(want);
    // Both sides are parsed JSON, so spacing doesn't matter, but every key and value must agree.
    EXPECT_EQ(ordered_json::parse(q.body), want) << q.body;
  }
}

TEST_F(ChecklistE2E, ConfirmRecoveryMaterial) {
  // The key record holds more than its ID, and the extra fields must not end up in the
  // confirmation.
  server.on("GET", "/v1/location/key").json(200, R"({"keyID":"lk-2","createdAt":"2026-11-01T10:00:00Z","held":true})");
  server.on("GET", "/v1/location/console-code").json(200, R"({"generation":0,"nodes":3,"current":0})");
  server.on("GET", kSettingsPath).json(200, R"({"notes":{"x":1}})");
  server.on("PUT", kSettingsPath).json(200, "{}");

  // No code yet: refused before the settings are touched.
  auto r = vost.run({"location", "checklist", "confirm", "recovery-material"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "error: the location has no console recovery code yet: make one with vost location console-code rotate, "
            "save it, then confirm\n");
  // Two requests, the key and then the code. The command gave up before it read the settings.
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(last().target, "/v1/location/console-code");

  // Clears the answer with generation 0 first, so the second run sees a code that exists.
  server.on("GET", "/v1/location/console-code").clear().json(200, R"({"generation":7,"nodes":3,"current":3})");
  r = vost.run({"location", "checklist", "confirm", "recovery-material"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Recovery material confirmed: the recovery copy of location key lk-2 and console code 7\n");
  auto reqs = server.requests();
  // Two requests from the refused run and four from this one, which is why the checks below start
  // at index 2.
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[2].target, "/v1/location/key");
  EXPECT_EQ(reqs[3].target, "/v1/location/console-code");
  EXPECT_EQ(reqs[4].method, "GET");
  EXPECT_EQ(reqs[5].method, "PUT");
  // The settings had no "confirmed" map, so one is made, and "notes" stays. Of the code's status
  // only generation 7 is stored, not its node counts.
  EXPECT_EQ(
      ordered_json::parse(reqs[5].body),
      ordered_json::parse(
          R"({"notes":{"x":1},"confirmed":{"recovery-material":{"locationKeyID":"lk-2","consoleCodeGeneration":7}}})"));
}

TEST_F(ChecklistE2E, CompletionOffersTheSteps) {
  // The empty last word asks for every candidate. They come one to a line in the API's order, and
  // the line starting with a colon ends the list.
  auto r = vost.run({"__complete", "location", "checklist", "skip", ""});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(
      r.out.starts_with("machines\nnode-addresses\naddress-ranges\ncontrol-plane\nplatform\noffline-access\n"
                        "upgrades\nbackups\nalert-channel\nrecovery\npower\n:"))
      << r.out;
  // Confirm offers its single item and not the whole list of steps.
  r = vost.run({"__complete", "location", "checklist", "confirm", ""});
  EXPECT_TRUE(r.out.starts_with("recovery-material\n:")) << r.out;
}

TEST(ChecklistStatusLine, OnlyWithOpenSteps) {
  // The 6 is the sum of 3 done, 1 skipped and 2 open.
  EXPECT_EQ(checklistStatusLine(api::ChecklistSummary{.done = 3, .open = 2, .skipped = 1}),
            "Setup: 3 of 6 done, 1 skipped, 2 open (vost location checklist)");
  // A skipped step alone doesn't bring the line up, because only open steps count as work left.
  EXPECT_EQ(checklistStatusLine(api::ChecklistSummary{.done = 3, .open = 0, .skipped = 1}), "");
  EXPECT_EQ(checklistStatusLine(std::nullopt), "");
}

}  // namespace
}  // namespace vost::cli
