// `location restore`, run as the built binary against a recording fake
// location: the plan, the typed word, the start and the wait.
#include <gtest/gtest.h>

#include <chrono>

#include "testing/fake_location.h"
#include "testing/pty.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

// The target is 10:05 UTC, which is 12:05 in Berlin in October. There is no backup in the plan, so
// the "Starting from backup" line is not printed.
constexpr const char* kPlan = R"({"restore":{"id":"","repository":"r1","index":1,"target":"2026-10-11T10:05:00Z",
  "leader":"n2","members":["n1","n2"],"resourceVersion":9,"requestedAt":"2026-11-09T02:00:00Z"},
  "warnings":["machine m7 joined since then and must join again"],"dryRun":true})";

const std::string kPlanText =
    "Restore from repository r1 to 2026-10-11T12:05:00+02:00.\n"
    "Members: n1, n2; n2 restores, the others clone it.\n"
    "WARNING: machine m7 joined since then and must join again\n";

// The local time goes out with its offset, not converted to UTC.
const std::string kTo = R"("to":"2026-10-11T12:05:00+02:00")";

// Runs the binary in Berlin time against the fake location. The tests script the restore path
// through planAndStart, and targets shows which requests followed, in order.
class RestoreE2E : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    vost.tz = "Europe/Berlin";
  }

  // The plan for a dry run, the restore r-1 for the start.
  void planAndStart(const std::string& path = "/v1/location:restore", const std::string& started = "") {
    // The plan and the start share one path, so the handler tells them apart by the dryRun key in
    // the body. It runs after planAndStart has returned and so holds its own copy of started.
    server.on("POST", path).handle([started](const RecordedRequest& q) {
      testing::Reply r;
      r.headers = {{"Content-Type", "application/json"}};
      r.body = q.body.find(R"("dryRun":true)") != std::string::npos ? kPlan
               : started.empty()                                    ? R"({"restore":{"id":"r-1","repository":"r1"}})"
                                                                    : started;
      return r;
    });
  }

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

// The local 12:05 must reach the location as 12:05+02:00, and a dry run must end after one
// request.
TEST_F(RestoreE2E, ADryRunSendsTheLocalTimeWithItsOffset) {
  planAndStart();
  auto r = vost.run({"location", "restore", "--to", "2026-10-11 12:05", "--dry-run", "--repository", "r1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kPlanText);
  ASSERT_EQ(server.requestCount(), 1u);
  RecordedRequest q = server.requests()[0];
  EXPECT_EQ(q.body, R"({"repository":"r1",)" + kTo + R"(,"dryRun":true})");
  // A dry run changes nothing and carries no key; the start does.
  EXPECT_FALSE(q.has("Idempotency-Key"));

  // The bad time is refused before anything is sent, so the request count below stays at 1.
  r = vost.run({"location", "restore", "--to", "noon"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "error: --to \"noon\": give RFC 3339 (2026-10-11T12:05:00Z) or YYYY-MM-DD HH:MM[:SS] (local time)\n");
  EXPECT_EQ(server.requestCount(), 1u);
}

// Even the right word doesn't count when it comes through a pipe: the plan is printed, then the
// command stops and asks for --yes. The one request is the dry run.
TEST_F(RestoreE2E, PipedInputGetsThePlanThenNoRestore) {
  planAndStart();
  auto r = vost.run({"location", "restore", "--to", "2026-10-11 12:05"}, "restore\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kPlanText);
  EXPECT_EQ(r.err, "error: not a terminal: pass --yes to restore\n");
  EXPECT_EQ(server.requestCount(), 1u);
}

// Case matters, and an empty line is a refusal. Each case needs a pseudo-terminal, because the
// question is not put to piped input.
TEST_F(RestoreE2E, OnlyTheExactWordStartsTheRestore) {
  planAndStart();
  struct Case {
    std::string typed;
    int exit;
  } cases[] = {{"restore\n", 0}, {"Restore\n", 1}, {"\n", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The cases share one server, so each counts from here: one more request is the dry run alone,
    // two are the dry run and the start.
    size_t before = server.requestCount();
    testing::PtyProcess p({.program = testing::vostBinary(),
                           .args = {"location", "restore", "--to", "2026-10-11 12:05", "--no-wait"},
                           .env = vost.environment()});
    // The word is typed after the prompt has shown, when the command is ready to read it.
    ASSERT_TRUE(p.expectOut("Type \"restore\" to rewind the location: ")) << p.screen();
    p.write(c.typed);
    auto r = p.wait();
    ASSERT_EQ(r.exitCode, c.exit) << r.err;
    std::string asked = kPlanText + "\nType \"restore\" to rewind the location: ";
    auto reqs = server.requests();
    if (c.exit == 1) {
      EXPECT_EQ(r.out, asked);
      EXPECT_NE(r.err.find("error: not confirmed; nothing was changed"), std::string::npos) << r.err;
      EXPECT_EQ(reqs.size() - before, 1u);
      continue;
    }
    EXPECT_EQ(r.out, asked + "\nrestore r-1 started: locald stops on every member now\n");
    ASSERT_EQ(reqs.size() - before, 2u);
    // The same target as in the plan, now without dryRun.
    EXPECT_EQ(reqs.back().body, "{" + kTo + "}");
    EXPECT_EQ(reqs.back().header("Idempotency-Key"), "K");
  }
}

// A 405 at the newer path sends the client to the older one. That holds for the plan and the start
// alike, which makes four requests. The start's reply also has a restore with the ID "r-plan", but
// the operation's name is the one printed.
TEST_F(RestoreE2E, AnOlderLocationIsAskedAtTheOlderPath) {
  server.on("POST", "/v1/location:restore").json(405, R"({"code":"method_not_allowed","message":"no"})");
  // A location that records the restore as an operation: the operation's name is the ID.
  planAndStart("/v1/location/restore", R"({"kind":"Operation","metadata":{"name":"op-7"},"restore":{"id":"r-plan"}})");
  auto r = vost.run({"location", "restore", "--backup", "latest", "--yes", "--no-wait"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kPlanText + "\nrestore op-7 started: locald stops on every member now\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /v1/location:restore", "POST /v1/location/restore",
                                                 "POST /v1/location:restore", "POST /v1/location/restore"}));
  // Index 3 is the start at the older path: the body keeps the backup and has lost dryRun.
  EXPECT_EQ(server.requests()[3].body, R"({"backup":"latest"})");
}

// The restore still starts; the two requests are the plan and the start, with no status poll
// before the timeout error.
TEST_F(RestoreE2E, ATimeoutOfZeroPollsNothing) {
  planAndStart();
  auto r = vost.run({"location", "restore", "--yes", "--timeout", "0"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "error: restore r-1: the location did not report it within 0s; check vost location status and the "
            "members' agents\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /v1/location:restore", "POST /v1/location:restore"}));
}

// The one wait at the real pace: five seconds, then the status with the restore.
TEST_F(RestoreE2E, WaitsForTheLocationToReportTheRestore) {
  planAndStart();
  server.on("GET", "/v1/location/status")
      .json(200, R"({"lastRestore":{"id":"r-1","repository":"r1","target":"2026-10-11T10:05:00Z","timeline":3}})");
  auto start = std::chrono::steady_clock::now();
  auto r = vost.run({"location", "restore", "--yes"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kPlanText +
                       "\nrestore r-1 started: locald stops on every member now\n"
                       "restored to 2026-10-11T12:05:00+02:00 (recovered on timeline 3); the location runs again. "
                       "Agents reconcile with the restored state now.\n");
  // Holds because the wait pauses before its first poll; a poll straight after the start would
  // finish sooner.
  EXPECT_GE(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vost::cli
