// The control plane's pieces in process: the OVN role cell, and the wait
// that follows a membership change under a fake clock against a recording
// fake location (its lines, the errors it shows once, its end, its deadline).
#include "cli/internal/infra/controlplane.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/wait_testing.h"
#include "sdk/client.h"
#include "testing/errors.h"
#include "testing/fake_server.h"

namespace vost::cli {
namespace {

using testsupport::FakeWaitClock;

// Two o'clock UTC is 11:00 in Tokyo, nine hours ahead, so the wait's lines start at 11:00:00.
const go::Time kStart = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");

// Pins the order of the checks: a missing server or an error first, then the connection, then the
// status. The no-break spaces check that words end at Unicode white space too, not just at ASCII
// blanks.
TEST(OVNRole, Cases) {
  struct Case {
    std::string name;
    std::optional<OVNServerStatus> server;
    std::string want;
  } cases[] = {
      {"missing", std::nullopt, "down"},
      {"an error, even connected", OVNServerStatus{.role = "leader", .connected = true, .error = "EOF"}, "down"},
      {"connected: the role as it is", OVNServerStatus{.status = "x", .role = "follower", .connected = true},
       "follower"},
      {"connected without a role", OVNServerStatus{.status = "active", .connected = true}, ""},
      {"no status", OVNServerStatus{}, "unknown"},
      {"blanks only", OVNServerStatus{.status = " \t\u00a0"}, "unknown"},
      {"several words: the first", OVNServerStatus{.status = "  catching up\u00a0(3 behind)"}, "catching"},
      {"a word ended by a no-break space", OVNServerStatus{.status = "joining\u00a0slowly"}, "joining"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ovnRole(c.server), c.want);
  }
}

// The member is not ready, so its Postgres, etcd and OVN cells stay "-". An empty message is left
// out of the JSON, which makes the wait print the state alone. The strings are pasted in
// unescaped.
std::string member(const std::string& node, const std::string& state, const std::string& message = "") {
  std::string m = R"({"node":")" + node + R"(","mode":"shared","state":")" + state +
                  R"(","updatedAt":"2026-11-09T01:00:00Z","ready":false)";
  if (!message.empty()) m += R"(,"message":")" + message + R"(")";
  return m + "}";
}

std::string plane(std::initializer_list<std::string> members) {
  std::string out = R"({"members":[)";
  bool first = true;
  for (const std::string& m : members) {
    if (!first) out += ",";
    out += m;
    first = false;
  }
  return out + "]}";
}

struct Reply {
  int status;
  std::string body;
};

// err stays empty when the wait returned normally. pauses holds the pauses asked of the fake
// clock, and gets counts the requests the server saw.
struct WaitResult {
  std::string out, err;
  std::vector<go::Duration> pauses;
  size_t gets = 0;
};

// waitControlPlane against these replies of GET /v1/location/control-plane,
// the last one repeated; local time is Tokyo's.
WaitResult wait(const std::vector<Reply>& replies, go::Duration timeout) {
  // TZ has to be set before resetLocal(), which makes the local time zone be read again; the other
  // way round the old zone would stay in use.
  testsupport::ScopedEnv tz("TZ", "Asia/Tokyo");
  go::resetLocal();
  FakeWaitClock clock(kStart);
  testing::FakeServer s;
  // A reference, so that the replies added in the loop queue up on this one route.
  auto& get = s.on("GET", "/v1/location/control-plane");
  for (const Reply& r : replies) get.json(r.status, r.body);
  sdk::Client client = sdk::New({.Server = s.url()});
  std::ostringstream out;
  WaitResult res;
  try {
    waitControlPlane(out, client, timeout);
  } catch (const std::exception& e) {
    // The error is kept rather than passed on, so the lines printed before a time-out can still be
    // checked.
    res.err = e.what();
  }
  res.out = out.str();
  res.pauses = clock.pauses();
  res.gets = s.requestCount();
  return res;
}

// Starts with the empty line that the wait prints before its final table.
const std::string kDoneTable =
    "\n"
    "NODE  ADDRESS  MODE    RESERVED  STATE   READY  POSTGRES  ETCD  OVN NB/SB  MESSAGE\n"
    "a     -        shared  -         active  false  -         -     -          -\n"
    "b     -        shared  -         active  false  -         -     -          -\n";

TEST(WaitControlPlane, PrintsEachMembersProgressOnceAndEndsWithTheTable) {
  const std::string done = plane({member("a", "active"), member("b", "active")});
  // Polls fall at 0, 2, 4, 6 and 8 seconds. Those at 2 and 6 repeat what was shown and print
  // nothing; at 4 both members have news, printed in the order of the reply. a has no message, so
  // its line ends with the state.
  auto r = wait(
      {
          {200, plane({member("a", "active"), member("b", "joining", "copying etcd")})},
          {200, plane({member("a", "active"), member("b", "joining", "copying etcd")})},
          {200, plane({member("a", "leaving"), member("b", "joining", "starting patroni")})},
          {200, plane({member("a", "leaving"), member("b", "joining", "starting patroni")})},
          {200, done},
      },
      30 * go::kMinute);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "11:00:00  b joining: copying etcd\n"
            "11:00:04  a leaving\n"
            "11:00:04  b joining: starting patroni\n" +
                kDoneTable);
  // The first poll at once, then one every 2 seconds.
  EXPECT_EQ(r.pauses, std::vector<go::Duration>(4, 2 * go::kSecond));
  // Five polls but four pauses: the last poll finds the end and returns without another pause.
  EXPECT_EQ(r.gets, 5u);
}

TEST(WaitControlPlane, ShowsAnErrorOnlyWhenItsTextChanges) {
  const std::string joining = plane({member("a", "active"), member("b", "joining")});
  // The polls run from 0 to 10 seconds. "no leader" is silent at 4, being the last error printed,
  // but shows again at 8 because "etcd timed out" was printed in between. The last poll, at 10,
  // ends with the table.
  auto r = wait(
      {
          {502, R"({"message":"no leader"})"},
          {200, joining},
          // A success in between doesn't make the same error new.
          {502, R"({"message":"no leader"})"},
          {500, R"({"message":"etcd timed out"})"},
          {502, R"({"message":"no leader"})"},
          {200, plane({member("a", "active"), member("b", "active")})},
      },
      30 * go::kMinute);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "11:00:00  (no leader)\n"
            "11:00:02  b joining\n"
            "11:00:06  (etcd timed out)\n"
            "11:00:08  (no leader)\n" +
                kDoneTable);
  EXPECT_EQ(r.gets, 6u);
}

TEST(WaitControlPlane, NothingUnderWay) {
  auto r = wait({{200, plane({member("a", "active"), member("b", "active")})}}, 30 * go::kMinute);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kDoneTable);
  // The first poll already finds the end, so a finished change costs no delay.
  EXPECT_TRUE(r.pauses.empty());
}

TEST(WaitControlPlane, Deadline) {
  const char* timedOut = "timed out; the change continues: `vost location control-plane` shows its progress";
  const std::string joining = plane({member("a", "active"), member("b", "joining", "waiting for etcd")});
  // The last reply is repeated, so a single joining reply stands for a change that doesn't end
  // within the time-out.
  struct Case {
    std::string name;
    go::Duration timeout;
    std::vector<Reply> replies;
    std::string out;
    size_t gets;
  } cases[] = {
      {"0s: one poll", go::Duration(0), {{200, joining}}, "11:00:00  b joining: waiting for etcd\n", 1},
      {"0s, a failed poll", go::Duration(0), {{500, R"({"message":"boom"})"}}, "11:00:00  (boom)\n", 1},
      // Polls at 0, 2 and 4 seconds; the third is past the deadline.
      {"3s", 3 * go::kSecond, {{200, joining}}, "11:00:00  b joining: waiting for etcd\n", 3},
      // An end found on the last poll is still the end.
      {"3s, done on the last poll",
       3 * go::kSecond,
       {{200, joining}, {200, joining}, {200, plane({member("a", "active"), member("b", "active")})}},
       "11:00:00  b joining: waiting for etcd\n" + kDoneTable,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = wait(c.replies, c.timeout);
    EXPECT_EQ(r.out, c.out);
    // The outcome follows from the expected output: a case that ends with the table must succeed,
    // and the others must time out.
    EXPECT_EQ(r.err, c.out.ends_with(kDoneTable) ? "" : timedOut);
    EXPECT_EQ(r.gets, c.gets);
  }
}

TEST(WaitControlPlane, CtrlCEndsItAtOnce) {
  // Keeps the wait's time off the real clock; the sleep replaced below stands in for the pause
  // between polls.
  FakeWaitClock clock(kStart);
  testing::FakeServer s;
  s.on("GET", "/v1/location/control-plane").json(200, plane({member("b", "joining")}));
  sdk::Client client = sdk::New({.Server = s.url()});
  // Ctrl-C during the pause between two polls: the pause would last an hour.
  pollSleep() = [](const httpx::Context& ctx, go::Duration) {
    ::raise(SIGINT);
    // The raised signal cancels ctx, so this returns at once instead of after an hour. The wait
    // must be handling SIGINT by then, as its default action would end the test process.
    ctx.sleep(go::kHour);
  };
  std::ostringstream out;
  EXPECT_EQ(testing::errorOf([&] { waitControlPlane(out, client, go::kHour); }),
            "stopped waiting: it goes on at the location");
  // No poll follows the signal: the request made before the pause is the only one.
  EXPECT_EQ(s.requestCount(), 1u);
}

TEST(PrintControlPlane, AFailingWriterFails) {
  std::ostringstream out;
  // With badbit set, writes to the stream fail from the start. A control plane without members is
  // enough, since the header alone has to be written.
  out.setstate(std::ios::badbit);
  try {
    printControlPlane(out, ControlPlane{});
    // Reached only if nothing was thrown; without it a silent loss of output would pass the test.
    FAIL() << "no error";
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "write: output failed");
  }
}

}  // namespace
}  // namespace vost::cli
