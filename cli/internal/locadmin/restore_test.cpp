// The restore's times and plan text, and the wait for the location to report
// the restore, under a fake clock against a scripted location.
#include "cli/internal/locadmin/restore.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/wait_testing.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"
#include "testing/errors.h"
#include "testing/fake_server.h"

namespace vost::cli {
namespace {

using testing::FakeServer;
using testsupport::FakeWaitClock;

// Pins the local zone to Berlin, so a time without an offset has one right answer on every
// machine. The fixture's members are built before SetUp runs, so TZ is already set when the first
// reset happens.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override { go::resetLocal(); }
  void TearDown() override { go::resetLocal(); }
  testsupport::ScopedEnv tz{"TZ", "Europe/Berlin"};
};

// A text that carries an offset keeps it, and its fraction too. One without an offset is read as
// local time, with the offset that holds on the date given and not today's: Berlin is at +02:00 on
// 11 October 2026 and at +01:00 on 11 December.
TEST_F(LocalTime, RestoreTimesInEveryForm) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"2026-10-11T12:05:00Z", "2026-10-11T12:05:00Z"},
      {"2026-10-11T12:05:00.25+05:30", "2026-10-11T12:05:00.25+05:30"},
      {"2026-10-11 12:05:07", "2026-10-11T12:05:07+02:00"},
      {"2026-10-11 12:05", "2026-10-11T12:05:00+02:00"},
      {"2026-10-11T12:05:07", "2026-10-11T12:05:07+02:00"},
      {"2026-12-11T12:05", "2026-12-11T12:05:00+01:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseRestoreTime(c.text).Format(go::kRFC3339Nano), c.want) << c.text;
  // A date alone, an hour without minutes, a time without a date and a trailing blank are all
  // refused. Nothing is trimmed, and %q quotes the text in the message, so a stray blank can be
  // seen there.
  for (std::string bad : {"yesterday", "2026-10-11", "2026-10-11 12", "12:05", "2026-10-11 12:05 "})
    EXPECT_EQ(testing::errorOf([&] { parseRestoreTime(bad); }),
              go::sprintf("--to %q: give RFC 3339 (2026-10-11T12:05:00Z) or YYYY-MM-DD HH:MM[:SS] (local time)", bad));
}

// The restore gains one field at a time to pin the precedence: a target time wins over a backup
// label, and with neither the restore runs to the end of the archived WAL. 10:05Z prints as
// 12:05+02:00.
TEST_F(LocalTime, TheTargetAndThePlan) {
  api::LocationRestore r;
  EXPECT_EQ(restoreTarget(r), "the end of the archived WAL");
  r.backup = "20261109-020000F";
  EXPECT_EQ(restoreTarget(r), "backup 20261109-020000F");
  r.target = go::parse(go::kRFC3339, "2026-10-11T10:05:00Z");
  EXPECT_EQ(restoreTarget(r), "2026-10-11T12:05:00+02:00");

  // The "Starting from" line comes from the plan's own backup, whose label differs on purpose from
  // the restore's backup field, here hidden by the target time. The leader n2 stays in the list of
  // members and is named again as the one that restores.
  RestorePlan plan;
  plan.restore = r;
  plan.restore->repository = "r1";
  plan.restore->members = {"n1", "n2", "n3"};
  plan.restore->leader = "n2";
  plan.backup = api::BackupInfo{.label = "20261011-020000F", .type = "full"};
  plan.backup->stop = go::parse(go::kRFC3339, "2026-10-11T00:10:00Z");
  plan.warnings = {"n4 joined since then and must join again", "two"};
  std::ostringstream out;
  printRestorePlan(out, plan);
  EXPECT_EQ(out.str(),
            "Restore from repository r1 to 2026-10-11T12:05:00+02:00.\n"
            "Starting from backup 20261011-020000F (full, ended 2026-10-11T02:10:00+02:00).\n"
            "Members: n1, n2, n3; n2 restores, the others clone it.\n"
            "WARNING: n4 joined since then and must join again\n"
            "WARNING: two\n");

  // A plan without its restore says what it has.
  plan.restore.reset();
  plan.backup.reset();
  std::ostringstream bare;
  printRestorePlan(bare, plan);
  EXPECT_EQ(bare.str(), "WARNING: n4 joined since then and must join again\nWARNING: two\n");
}

// The fake clock of each WaitRestore test starts here, so a timeout of 6s puts the deadline at
// 02:00:06Z.
const go::Time kStart = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");

// A status answer whose last restore has the given ID. The extra text is pasted in right after the
// timeline, so it has to begin with a comma and hold valid JSON members. An empty ID still gives a
// record, with "id":"".
std::string status(const std::string& id, const std::string& extra = "") {
  return R"({"phase":"Ready","lastRestore":{"id":")" + id +
         R"(","repository":"r1","target":"2026-11-08T20:00:00Z","leader":"n1","members":["n1"],"timeline":4)" + extra +
         "}}";
}

// UTC makes the restored-to time print with a Z. The client is declared after the server because
// it needs the server's URL. waitRestore isn't handed the clock: the fake acts by being alive for
// the length of the test.
class WaitRestore : public ::testing::Test {
 protected:
  void SetUp() override { go::resetLocal(); }
  void TearDown() override { go::resetLocal(); }
  testsupport::ScopedEnv tz{"TZ", "UTC"};
  FakeWaitClock clock{kStart};
  FakeServer server;
  sdk::Client client = sdk::New({.Server = server.url(), .Token = "t"});
  std::ostringstream out;
};

// Answers 503, 500 and an unreadable 200 all count as the API being down, and the notice is
// printed for the first alone. The fourth poll finds another restore's record and goes on waiting;
// the fifth finds r-1 and ends the wait.
TEST_F(WaitRestore, FailedPollsAreTheAPIBeingDownSaidOnce) {
  server.on("GET", "/v1/location/status")
      .json(503, R"({"message":"locald stopped"})")
      .json(500, R"({"message":"internal"})")
      .reply(200, "not json")
      .json(200, status("r-earlier"))
      .json(200, status("r-1"));
  waitRestore(out, client, "r-1", go::kHour);
  EXPECT_EQ(out.str(),
            "the API is down while the members restore the database...\n"
            "restored to 2026-11-08T20:00:00Z (recovered on timeline 4); the location runs again. Agents reconcile "
            "with the restored state now.\n");
  // Five polls and five pauses of 5s: the wait sleeps before each poll, the first included.
  EXPECT_EQ(clock.pauses(), std::vector<go::Duration>(5, 5 * go::kSecond));
}

// An error in the record with the awaited ID ends the wait at once with an exception, long before
// the hour is up.
TEST_F(WaitRestore, ARestoreThatFailed) {
  server.on("GET", "/v1/location/status").json(200, status("r-1", R"(,"error":"WAL missing")"));
  EXPECT_EQ(testing::errorOf([&] { waitRestore(out, client, "r-1", go::kHour); }),
            "restore r-1 failed, nothing was restored (the members run on the data they had): WAL missing");
}

// With 10s the polls come at 5s and 10s; at 10s the deadline is reached exactly, which already
// counts as over, so no third sleep starts. A timeout of zero or less ends before the first sleep,
// without one request.
TEST_F(WaitRestore, TheDeadlineIsTestedBeforeEachSleep) {
  server.on("GET", "/v1/location/status").json(200, status("r-earlier"));
  struct Case {
    std::string id;
    go::Duration timeout;
    size_t polls;
    std::string err;
  } cases[] = {
      {"r-1", go::Duration(0), 0,
       "restore r-1: the location did not report it within 0s; check vost location status and the members' agents"},
      {"r-1", -go::kMinute, 0,
       "restore r-1: the location did not report it within -1m0s; check vost location status and the members' "
       "agents"},
      // At 5s and 10s; the last poll comes after the deadline.
      {"r-1", 6 * go::kSecond, 2,
       "restore r-1: the location did not report it within 6s; check vost location status and the members' agents"},
      // An empty ID matches no restore, not even one without an ID.
      {"", 10 * go::kSecond, 2,
       "restore : the location did not report it within 10s; check vost location status and the members' agents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout.String());
    // The cases share one server, so each counts its polls as a difference.
    size_t before = server.requestCount();
    EXPECT_EQ(testing::errorOf([&] { waitRestore(out, client, c.id, c.timeout); }), c.err);
    EXPECT_EQ(server.requestCount() - before, c.polls);
  }
  // Another restore's record is a good answer, so the notice about the API being down must not
  // appear.
  EXPECT_EQ(out.str(), "");
}

// Here the record's ID is empty too, so a plain comparison would match and report success. The
// wait has to run out instead: one poll at 5s, which is also the deadline.
TEST_F(WaitRestore, AnEmptyIDMatchesNoRestore) {
  server.on("GET", "/v1/location/status").json(200, status(""));
  EXPECT_EQ(testing::errorOf([&] { waitRestore(out, client, "", 5 * go::kSecond); }),
            "restore : the location did not report it within 5s; check vost location status and the members' agents");
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace vost::cli
