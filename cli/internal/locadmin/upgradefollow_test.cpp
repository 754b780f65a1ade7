// Following an upgrade under a fake clock against a scripted location, and
// the operations hook's choice of kind.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/wait_testing.h"
#include "cli/internal/locadmin/operation.h"
#include "cli/internal/locadmin/upgrade.h"
#include "sdk/client.h"
#include "testing/errors.h"
#include "testing/fake_server.h"

namespace vost::cli {
namespace {

using testing::FakeServer;
using testsupport::FakeWaitClock;

const go::Time kStart = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");

// The steps go in as raw JSON, so pass a whole array, "[]" for none.
std::string upgradeWith(const std::string& state, const std::string& steps) {
  return R"({"id":"u1","state":")" + state + R"(","message":"","steps":)" + steps + "}";
}

// Holds the id u1, so it only fits tests that follow that upgrade.
constexpr const char* kTimeout = "timed out; the upgrade continues: `vost location upgrades u1` shows its progress";

// Runs followUpgrade against scripted replies with a clock that starts at kStart. The pauses move
// that clock on, so the tests can expect exact times without waiting.
class FollowUpgrade : public ::testing::Test {
 protected:
  // The members are built before SetUp runs, so TZ is already UTC when the local zone is reset.
  void SetUp() override { go::resetLocal(); }
  void TearDown() override { go::resetLocal(); }

  // followUpgrade prints local times, so the zone has to be fixed for the expected lines to hold
  // everywhere.
  testsupport::ScopedEnv tz{"TZ", "UTC"};
  FakeWaitClock clock{kStart};
  FakeServer server;
  sdk::Client client = sdk::New({.Server = server.url(), .Token = "t"});
  std::ostringstream out;
};

// The replies come at 0, 2, 4 and so on up to 12 seconds. At 0 only n2 is shown, as n1 is pending
// without a message. At 4 the error repeats and adds no line. At 6 n1 is still pending but has a
// message now. At 12 n2 is unchanged and verify is quietly pending, which leaves the line for n1.
TEST_F(FollowUpgrade, PrintsEachChangeOnceAndEachNewPollErrorOnce) {
  server.on("GET", "/v1/location/upgrades/u1")
      .json(200, upgradeWith("running", R"([{"kind":"member","node":"n1","state":"pending"},
                                           {"kind":"member","node":"n2","state":"running"}])"))
      .json(500, R"({"code":"internal","message":"database down"})")
      .json(500, R"({"code":"internal","message":"database down"})")
      .json(200, upgradeWith("running", R"([{"kind":"member","node":"n1","state":"pending","message":"after n2"},
                                           {"kind":"member","node":"n2","state":"running"}])"))
      .json(500, R"({"code":"internal","message":"locald restarting"})")
      .json(500, R"({"code":"internal","message":"database down"})")
      .json(200, upgradeWith("succeeded", R"([{"kind":"member","node":"n1","state":"succeeded"},
                                             {"kind":"member","node":"n2","state":"running"},
                                             {"kind":"verify","state":"pending"}])"));
  upgrade u = followUpgrade(out, client, "u1", go::kHour, true);
  EXPECT_EQ(u.state, "succeeded");
  EXPECT_EQ(out.str(),
            "02:00:00  member n2 running\n"
            "02:00:02  (database down)\n"
            "02:00:06  member n1 pending: after n2\n"
            "02:00:08  (locald restarting)\n"
            "02:00:10  (database down)\n"
            "02:00:12  member n1 succeeded\n");
  // Seven fetches have six pauses between them: the last reply ends the loop before another pause.
  EXPECT_EQ(clock.pauses(), std::vector<go::Duration>(6, 2 * go::kSecond));
  EXPECT_EQ(server.requestCount(), 7u);
}

// Covers both kinds of line, a poll error and a changed step. The upgrade's own failure comes back
// as its state, not as an exception.
TEST_F(FollowUpgrade, WithoutPrintingNothingIsWritten) {
  server.on("GET", "/v1/location/upgrades/u1")
      .json(500, R"({"code":"internal","message":"database down"})")
      .json(200, upgradeWith("failed", R"([{"kind":"member","node":"n1","state":"failed"}])"));
  upgrade u = followUpgrade(out, client, "u1", go::kHour, false);
  EXPECT_EQ(u.state, "failed");
  EXPECT_EQ(out.str(), "");
}

TEST_F(FollowUpgrade, TheDeadlineEndsTheFollowing) {
  // This one reply answers all eight fetches of the cases below.
  server.on("GET", "/v1/location/upgrades/u1").json(200, upgradeWith("running", "[]"));
  // A limit of zero or less is reached right after the first fetch. With 4 seconds the third fetch
  // falls exactly on the deadline, which counts as reached, so it makes as many fetches as 3
  // seconds.
  struct Case {
    go::Duration limit;
    size_t fetches;
  } cases[] = {
      {go::Duration(0), 1},
      {-go::kMinute, 1},
      {3 * go::kSecond, 3},  // at 0s, 2s and 4s: the last is past the deadline
      {4 * go::kSecond, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit.String());
    // The server counts over all cases, so each one compares the difference.
    size_t before = server.requestCount();
    EXPECT_EQ(testing::errorOf([&] { followUpgrade(out, client, "u1", c.limit, true); }), kTimeout);
    EXPECT_EQ(server.requestCount() - before, c.fetches);
  }
  // A failing location can't hold the wait past its deadline either.
  server.on("GET", "/v1/location/upgrades/u1").json(500, R"({"message":"down"})");
  // What is thrown is the timeout, not the last poll error.
  EXPECT_EQ(testing::errorOf([&] { followUpgrade(out, client, "u1", go::kMinute, true); }), kTimeout);
}

TEST_F(FollowUpgrade, CtrlCEndsTheFollowingAtOnce) {
  server.on("GET", "/v1/location/upgrades/u1").json(200, upgradeWith("running", "[]"));
  // Ctrl-C during the pause between two fetches: the pause would last an hour.
  pollSleep() = [](const httpx::Context& ctx, go::Duration) {
    ::raise(SIGINT);
    // Returns early only because the signal cancels ctx; otherwise the test would hang here.
    ctx.sleep(go::kHour);
  };
  // The interrupt has its own message, different from the timeout's, and no second fetch follows
  // it.
  EXPECT_EQ(testing::errorOf([&] { followUpgrade(out, client, "u1", go::kHour, true); }),
            "stopped waiting: it goes on at the location");
  EXPECT_EQ(server.requestCount(), 1u);
}

// The slash is sent as %2F, so it can't split the path. An id of ".." has no such escape and is
// refused before sending, which is why the count stays at 1.
TEST_F(FollowUpgrade, TheIDIsOnePathSegment) {
  server.on("GET", "/v1/location/upgrades/a%2Fb").json(200, upgradeWith("succeeded", "[]"));
  EXPECT_EQ(followUpgrade(out, client, "a/b", go::kMinute, true).state, "succeeded");
  EXPECT_EQ(testing::errorOf([&] { followUpgrade(out, client, "..", go::kMinute, true); }), "invalid name \"..\"");
  EXPECT_EQ(server.requestCount(), 1u);
}

// By time: f at 1, c and e both at 2, b at 5, then a and d, which have no time. The tie keeps c
// before e, as in the input. For c the end time stands in for the missing start; for f the start
// counts, although its end is earlier.
TEST(StepsTaken, TimedStepsFirstByTimeThenTheRestInTheLocationsOrder) {
  auto at = [](int minute) { return std::optional<go::Time>(kStart.Add(minute * go::kMinute)); };
  std::vector<upgradeStep> steps = {
      {.kind = "a"},
      {.kind = "b", .startedAt = at(5)},
      {.kind = "c", .finishedAt = at(2)},
      {.kind = "d"},
      {.kind = "e", .startedAt = at(2), .finishedAt = at(9)},
      {.kind = "f", .startedAt = at(1), .finishedAt = at(0)},
  };
  std::string order;
  for (const upgradeStep& s : stepsTaken(steps)) order += s.kind;
  EXPECT_EQ(order, "fcebad");
}

TEST(PrintOperations, OnlyTheKindOperation) {
  // One item is enough: if a wrong kind were accepted, there would be something to print.
  std::vector<api::Object> items(1);
  items[0].metadata.name = "u1";
  // The match is exact: a plural, a lower-case letter or a trailing space is enough to be turned
  // down, and then nothing may be written to the table.
  for (std::string kind : {"Operations", "operation", "Operation "}) {
    std::ostringstream out;
    Table table(out);
    EXPECT_FALSE(printOperations(table, kind, items)) << kind;
    table.flush();
    EXPECT_EQ(out.str(), "");
  }
  std::ostringstream out;
  Table table(out);
  EXPECT_TRUE(printOperations(table, "Operation", items));
}

}  // namespace
}  // namespace vost::cli
