// The wait that follows a machine's operation, run in process under a fake
// clock against a recording fake location: its lines, its outcomes, its
// deadline (also an outcome found past it), and an operation that goes away.
#include "cli/internal/infra/machineops.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/wait_testing.h"
#include "cli/internal/infra/machine_testing.h"
#include "sdk/client.h"
#include "testing/fake_server.h"

namespace vost::cli {
namespace {

using testing::FakeServer;
using testsupport::FakeWaitClock;
using testsupport::kOperationEnded;
using testsupport::machineJSON;

// The fake clock starts here, so a line printed on the first poll begins with 02:00:00 and one
// printed on the third poll with 02:00:06.
const go::Time kStart = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");
constexpr const char* kPath = "/v1/location/machines/m1";

struct WaitResult {
  std::string out, err;
  // The pauses asked of the fake clock, in order; the polling interval is checked from these, not
  // from real time.
  std::vector<go::Duration> pauses;
  // Counts every request that reached the server, so a stray extra request would fail the checks
  // as well as an extra poll.
  size_t gets = 0;
};

// waitMachine for operation op1 against the machine's scripted replies.
WaitResult wait(const std::vector<std::string>& replies, go::Duration timeout, const std::string& id = "op1") {
  // The lines show local clock time. The zone is set to UTC, and the local zone that was already
  // read is reset, before anything is printed; otherwise the expected times would depend on where
  // the test runs.
  testsupport::ScopedEnv tz("TZ", "UTC");
  go::resetLocal();
  FakeWaitClock clock(kStart);
  FakeServer s;
  auto& get = s.on("GET", kPath);
  // Replies are served in order, and the last one is repeated once the list is used up. A single
  // "still running" reply therefore stands for a machine that never finishes, however often it is
  // polled.
  for (const std::string& r : replies) get.json(200, r);
  sdk::Client client = sdk::New({.Server = s.url()});
  std::ostringstream out;
  WaitResult res;
  // The exception becomes text, so that a test can compare both the error and the lines printed
  // before it.
  try {
    waitMachine(out, client, "m1", id, timeout, api::LookupKind("Machine").info);
  } catch (const std::exception& e) {
    res.err = e.what();
  }
  res.out = out.str();
  res.pauses = clock.pauses();
  res.gets = s.requestCount();
  return res;
}

TEST(WaitMachine, PrintsALineForEachChangeAndTheOutcome) {
  // Two progress values, each served twice below: the polls at 0 and 6 seconds bring something new
  // and print a line, while those at 3 and 9 seconds repeat the last reply and print none. The
  // fifth poll, at 12 seconds, finds the operation ended.
  std::string running10 = R"("id":"op1","kind":"deploy","phase":"writing","progress":"10%")";
  std::string running50 = R"("id":"op1","kind":"deploy","phase":"writing","progress":"50%")";
  auto r = wait({machineJSON("deploying", running10), machineJSON("deploying", running10),
                 machineJSON("deploying", running50), machineJSON("deploying", running50),
                 machineJSON("deployed", std::string(R"("id":"op1","kind":"deploy","phase":"done",)") + kOperationEnded,
                             R"("rootDevice":"/dev/sda","ip":"10.0.0.5")")},
                35 * go::kMinute);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "02:00:00  deploying writing: 10%\n"
            "02:00:06  deploying writing: 50%\n"
            "02:00:12  deployed done: \n"
            "machine/m1 deployed to /dev/sda, address 10.0.0.5\n");
  // The first poll at once, then one every 3 seconds.
  EXPECT_EQ(r.pauses, std::vector<go::Duration>(4, 3 * go::kSecond));
  // Five polls with four pauses between them: the wait returns as soon as it sees the end, without
  // a last pause.
  EXPECT_EQ(r.gets, 5u);
}

TEST(WaitMachine, Outcomes) {
  // This ended deploy carries an error, and two cases use it. With the machine deployed the wait
  // still succeeds, because the state decides the outcome; with the machine available the same
  // error becomes the reason given.
  const std::string deployEnded =
      std::string(R"("id":"op1","kind":"deploy","phase":"done","error":"ERROR",)") + kOperationEnded;
  // A test operation has its own success state: available is success here but a failure for a
  // deploy, and deployed is the reverse.
  const std::string testEnded = std::string(R"("id":"op1","kind":"test","phase":"done",)") + kOperationEnded;
  // The report names op1, the operation waited for, so it is printed. The case whose report names
  // op0 shows that a report left by another operation is not.
  const std::string burnIn =
      R"("burnIn":{"profile":"quick","result":"failed","verdict":"fault","operation":"op1",)"
      R"("tests":[{"name":"memory","result":"failed","seconds":61,"message":"EDAC: 3 errors"}]})";
  // Each case is one reply in which the operation has already ended. The expected output keeps the
  // order of printing: the change line, then a burn-in report if it belongs to the operation, then
  // the success line; on failure the reason is in the error instead.
  struct Case {
    std::string name, reply, out, err;
  } cases[] = {
      {"deployed, no root device", machineJSON("deployed", deployEnded, R"("ip":"10.0.0.5")"),
       "02:00:00  deployed done: \nmachine/m1 deployed to ?, address 10.0.0.5\n", ""},
      {"a deploy that leaves the machine available", machineJSON("available", deployEnded, R"("message":"MSG")"),
       "02:00:00  available done: \n", "machine m1: available: ERROR"},
      {"no error: the machine's message",
       machineJSON("failed", std::string(R"("id":"op1","kind":"deploy","phase":"done",)") + kOperationEnded,
                   R"("message":"no disk")"),
       "02:00:00  failed done: \n", "machine m1: failed: no disk"},
      {"a test: available", machineJSON("available", testEnded), "02:00:00  available done: \nmachine/m1 available\n",
       ""},
      {"a failed burn-in: its report first",
       machineJSON("failed", testEnded, burnIn + R"(,"message":"burn-in failed")"),
       "02:00:00  failed done: \n"
       "burn-in quick failed (hardware health fault)\n"
       "  memory  failed  61s  EDAC: 3 errors\n",
       "machine m1: failed: burn-in failed"},
      {"another operation's report stays out",
       machineJSON("available", testEnded,
                   R"("burnIn":{"profile":"full","result":"passed","verdict":"ok","operation":"op0"})"),
       "02:00:00  available done: \nmachine/m1 available\n", ""},
      {"deployed is no success for a test", machineJSON("deployed", testEnded), "02:00:00  deployed done: \n",
       "machine m1: deployed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = wait({c.reply}, go::kMinute);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // An operation that has ended by the first poll costs no pause.
    EXPECT_TRUE(r.pauses.empty());
  }
}

// The deadline is judged after a reply has been read, not before the request. An operation found
// ended on a poll past the deadline is therefore a success, and only one still running there is a
// timeout.
TEST(WaitMachine, Deadline) {
  const std::string running = R"("id":"op1","kind":"clean","phase":"wiping","progress":"sda")";
  const std::string ended = std::string(R"("id":"op1","kind":"clean","phase":"done",)") + kOperationEnded;
  struct Case {
    std::string name;
    go::Duration timeout;
    std::vector<std::string> replies;
    std::string err;
    // With a 10 second timeout the polls fall at 0, 3, 6, 9 and 12 seconds, which makes 4 pauses.
    // With a timeout of 0 the poll at 0 is not yet past the deadline, so one pause of 3 seconds
    // follows before the wait gives up.
    size_t pauses;
  } cases[] = {
      // Polls at 0, 3, 6 and 9 seconds are within 10 seconds; the one at 12 is past them.
      {"still running", 10 * go::kSecond, {machineJSON("cleaning", running)}, "machine m1: still wiping after 10s", 4},
      {"ended on the first poll past the deadline",
       10 * go::kSecond,
       {machineJSON("cleaning", running), machineJSON("cleaning", running), machineJSON("cleaning", running),
        machineJSON("cleaning", running), machineJSON("available", ended)},
       "",
       4},
      {"no time at all: one look, and one more once the moment has passed",
       go::Duration(0),
       {machineJSON("cleaning", running)},
       "machine m1: still wiping after 0s",
       1},
      {"no time at all, ended", go::Duration(0), {machineJSON("available", ended)}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = wait(c.replies, c.timeout);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.pauses.size(), c.pauses);
    // One request comes before the first pause and one after each pause, so 4 pauses mean 5
    // requests.
    EXPECT_EQ(r.gets, c.pauses + 1);
  }
}

// Whatever hides the operation, be it another id, no operation at all or a status that can't be
// read, ends the wait with the same error, since its outcome can no longer be known.
TEST(WaitMachine, GoneOrUnreadable) {
  const std::string running = R"("id":"op1","kind":"test","phase":"booting")";
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    // Lines printed while the operation was still there stay in the output; a reply without it
    // adds none.
    std::string out;
  } cases[] = {
      {"another operation",
       {machineJSON("testing", running), machineJSON("testing", R"("id":"op2","kind":"test")")},
       "02:00:00  testing booting: \n"},
      {"no operation", {machineJSON("available", "")}, ""},
      // A member of the wrong type: the status reads as empty.
      {"a status that doesn't decode", {R"({"status":{"state":5,"lastOperation":{"id":"op1"}}})"}, ""},
      {"a status that isn't JSON", {R"({"status":"x"})"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = wait(c.replies, go::kMinute);
    EXPECT_EQ(r.err, "machine m1: operation op1 is gone");
    EXPECT_EQ(r.out, c.out);
  }
}

// Sets up its own server because wait() scripts only replies with status 200.
TEST(WaitMachine, AFailedPollEndsTheWait) {
  FakeWaitClock clock(kStart);
  FakeServer s;
  s.on("GET", kPath)
      .json(200, machineJSON("testing", R"("id":"op1","kind":"test","phase":"booting")"))
      .json(503, R"({"code":"unavailable","message":"the controller is restarting"})");
  sdk::Client client = sdk::New({.Server = s.url()});
  std::ostringstream out;
  try {
    waitMachine(out, client, "m1", "op1", go::kHour, api::LookupKind("Machine").info);
    // Reached only if waitMachine returns normally, which would mean that the 503 was swallowed.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // The location's own message comes through as it is, without the "machine m1:" prefix of the
    // wait's own errors.
    EXPECT_EQ(std::string(e.what()), "the controller is restarting");
  }
  // The second request is the failed one: nothing is retried, although nearly the whole hour is
  // left.
  EXPECT_EQ(s.requestCount(), 2u);
}

}  // namespace
}  // namespace vost::cli
