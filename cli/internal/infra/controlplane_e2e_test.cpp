// `location control-plane` run as the built binary against a recording fake
// location: the table, the membership changes with their older path and
// keys, set-mode, and the wait's end and deadline.
#include <gtest/gtest.h>

#include <regex>

#include "cli/internal/core/printer.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

constexpr const char* kPath = "/v1/location/control-plane";
constexpr const char* kChange = "/v1/location/controlplane:change";
// The older path, which the client turns to when kChange answers 404 or 405.
constexpr const char* kOldChange = "/v1/location/control-plane/changes";

// A ready member with everything the table reads, a member that isn't ready
// but still carries a status, and one without address, status or message.
constexpr const char* kPlane = R"({"lan":true,"members":[)"
                               R"({"node":"a","address":"10.0.0.1","mode":"shared",)"
                               R"("reserved":{"vcpus":2,"memoryMiB":4096},"state":"active",)"
                               R"("updatedAt":"2026-11-09T01:00:00Z","ready":true,"status":{"etcdHealthy":true,)"
                               R"("postgresRole":"leader","postgresState":"running","ovn":{)"
                               R"("northbound":{"status":"active","role":"leader","connected":true},)"
                               R"("southbound":{"status":"catching up fast","connected":false}}}},)"
                               R"({"node":"b","address":"10.0.0.2","mode":"dedicated","state":"joining",)"
                               R"("message":"copying etcd","updatedAt":"2026-11-09T01:00:00Z","ready":false,)"
                               R"("status":{"etcdHealthy":true,"postgresRole":"replica","postgresState":"streaming",)"
                               R"("ovn":{}}},)"
                               R"({"node":"c","mode":"","state":"active","updatedAt":"2026-11-09T01:00:00Z",)"
                               R"("ready":true,"status":{"etcdHealthy":false,"ovn":{"northbound":{"role":"leader",)"
                               R"("connected":true,"error":"EOF"}}}}]})";

// What kPlane must turn into. For a, 4096 MiB reads 4 GiB, and the unconnected southbound server
// shows the first word of its status. b isn't ready, so its replica role and etcd health are held
// back. For c, the northbound error outweighs its connection and role, the missing southbound
// server is down too, no Postgres role gives "-", and the empty mode leaves a blank cell.
constexpr const char* kTable =
    "NODE  ADDRESS   MODE       RESERVED        STATE    READY  POSTGRES        ETCD       OVN NB/SB        MESSAGE\n"
    "a     10.0.0.1  shared     2 vCPU / 4 GiB  active   true   leader/running  healthy    leader/catching  -\n"
    "b     10.0.0.2  dedicated  -               joining  false  -               -          -                copying "
    "etcd\n"
    "c     -                    -               active   true   -               unhealthy  down/down        -\n";

// Nobody is joining or leaving here, so a wait that gets this reply ends at its first poll.
constexpr const char* kSettled =
    R"({"members":[{"node":"a","mode":"shared","state":"active","updatedAt":"2026-11-09T01:00:00Z","ready":false}]})";
// The member isn't ready and has no address, reservation or message, so just its node, mode, state
// and readiness are filled in.
constexpr const char* kSettledTable =
    "NODE  ADDRESS  MODE    RESERVED  STATE   READY  POSTGRES  ETCD  OVN NB/SB  MESSAGE\n"
    "a     -        shared  -         active  false  -         -     -          -\n";

class ControlPlaneE2E : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    // Sets the local time zone of the binary under test, which the time in front of the wait's
    // lines depends on.
    vost.tz = "Asia/Tokyo";
  }
};

TEST_F(ControlPlaneE2E, ShowsTheMembers) {
  server.on("GET", kPath).json(200, kPlane);
  auto r = vost.run({"location", "control-plane"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kTable);
  // Without --all the query is left off altogether rather than sent as all=false.
  EXPECT_EQ(server.requests().back().target, kPath);

  r = vost.run({"location", "control-plane", "--all", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server.requests().back().target, std::string(kPath) + "?all=true");
  EXPECT_TRUE(r.out.starts_with("{\n  \"members\": [\n    {\n      \"node\": \"a\",\n")) << r.out;
  // b's empty ovn survives because the status is kept as raw JSON. It would be lost if the member
  // were rebuilt from the fields the table reads.
  EXPECT_NE(r.out.find("\"ovn\": {}"), std::string::npos) << r.out;
  // lan comes after members although the server sent it first: the order is that of ControlPlane's
  // fields, not of the reply.
  EXPECT_TRUE(r.out.ends_with("  ],\n  \"lan\": true\n}\n")) << r.out;

  // Only json is a format of its own.
  r = vost.run({"location", "control-plane", "-o", "yaml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // An unknown format isn't an error: the plain table is printed, the same as without -o.
  EXPECT_EQ(r.out, kTable);
}

TEST_F(ControlPlaneE2E, ChangesAreKeyedAndFallBackToTheOlderPath) {
  struct Case {
    // The exact body expected. Fields a change doesn't use are missing: remove carries no mode,
    // while add sends "shared" even when --mode wasn't typed, and an unknown mode such as "odd"
    // passes unchanged.
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      // One node to one: the location judges the count.
      {{"add", "b", "c"}, R"({"add":["b","c"],"mode":"shared"})"},
      {{"add", "b", "--mode", "odd"}, R"({"add":["b"],"mode":"odd"})"},
      {{"remove", "a"}, R"({"remove":["a"]})"},
      {{"replace", "a", "b", "--mode", "dedicated"}, R"({"add":["b"],"remove":["a"],"mode":"dedicated"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.args, " "));
    // 200 is a location that knows the newer path; 404 and 405 are the two replies that make the
    // client try the older one.
    for (int status : {200, 404, 405}) {
      // A new server for each status starts the request log at zero, so the counts and indexes
      // below hold for one run.
      testing::FakeServer s;
      s.on("POST", kChange).json(status, status == 200 ? kSettled : R"({"message":"no"})");
      s.on("POST", kOldChange).json(200, kSettled);
      s.on("GET", kPath).json(200, kSettled);
      pointAt(s);
      std::vector<std::string> args = {"location", "control-plane"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = vost.run(args);
      // The fallback is invisible to the user: exit code and output are the same for the three
      // statuses.
      ASSERT_EQ(r.exitCode, 0) << r.err;
      // Nothing under way at the first poll: an empty line and the table.
      EXPECT_EQ(r.out, std::string("\n") + kSettledTable);
      auto reqs = s.requests();
      // One POST if the first path accepts the change, else two, and then the wait's single GET:
      // two or three requests in all.
      size_t posts = status == 200 ? 1 : 2;
      ASSERT_EQ(reqs.size(), posts + 1);
      for (size_t i = 0; i < posts; i++) {
        EXPECT_EQ(reqs[i].method, "POST");
        // Both tries carry the same body; only the path and the key differ.
        EXPECT_EQ(reqs[i].body, c.body);
      }
      EXPECT_EQ(reqs[0].target, kChange);
      EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
      if (posts == 2) {
        EXPECT_EQ(reqs[1].target, kOldChange);
        // The second try doesn't reuse the first one's key but adds a suffix, so the two requests
        // can be told apart.
        EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K-2");
      }
      // The wait polls without a key.
      EXPECT_EQ(reqs.back().method + " " + reqs.back().target, std::string("GET ") + kPath);
      // A poll changes nothing, so it needs no key.
      EXPECT_FALSE(reqs.back().has("Idempotency-Key"));
    }
  }
}

TEST_F(ControlPlaneE2E, NoWaitPrintsTheReply) {
  server.on("POST", kChange).json(200, kPlane);
  auto r = vost.run({"location", "control-plane", "add", "b", "--no-wait"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The reply itself is printed, without the empty line that a finished wait puts before its
  // table.
  EXPECT_EQ(r.out, kTable);
  // b is still joining in kPlane, so a wait would have polled. A single request shows that
  // --no-wait skipped it.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ControlPlaneE2E, SetModePutsTheEscapedMember) {
  // The path is registered in its escaped form; with a bare slash the name would be two segments
  // and match no route here.
  server.on("PUT", "/v1/location/control-plane/members/a%2Fb").json(200, kSettled);
  auto r = vost.run({"location", "control-plane", "set-mode", "a/b", "shared"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kSettledTable);
  // The PUT is the last request, so no poll came after it: set-mode doesn't wait.
  RecordedRequest q = server.requests().back();
  EXPECT_EQ(q.method, "PUT");
  EXPECT_EQ(q.target, "/v1/location/control-plane/members/a%2Fb");
  EXPECT_EQ(q.body, R"({"mode":"shared"})");
  EXPECT_EQ(q.header("Idempotency-Key"), "K");
}

TEST_F(ControlPlaneE2E, AZeroTimeOutPollsOnce) {
  server.on("POST", kChange).json(200, kPlane);
  // b is joining in this reply too, so the wait can't end by success and must run into its
  // time-out.
  server.on("GET", kPath).json(200, kPlane);
  auto r = vost.run({"location", "control-plane", "add", "b", "--timeout", "0s"});
  EXPECT_EQ(r.exitCode, 1);
  // The progress line appears although no time was allowed, because the deadline is checked after
  // the poll. The pattern takes any time of day, as the binary runs on the real clock.
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(\d\d:\d\d:\d\d  b joining: copying etcd\n)"))) << r.out;
  EXPECT_EQ(r.err, "error: timed out; the change continues: `vost location control-plane` shows its progress\n");
  // The change and one poll.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(ControlPlaneE2E, ErrorsAndArguments) {
  server.on("POST", kChange).json(409, R"({"message":"the control plane must end up with 1 or 3 nodes"})");
  auto r = vost.run({"location", "control-plane", "remove", "a"});
  EXPECT_EQ(r.exitCode, 1);
  // A refused change prints nothing on standard output; the location's message goes to standard
  // error.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("the control plane must end up with 1 or 3 nodes"), std::string::npos) << r.err;
  // A 409 is a verdict on the change, not a sign of a missing path: there is no second try on the
  // older path and no wait.
  EXPECT_EQ(server.requestCount(), 1u);

  // The first element spells out its type because the loop deduces it from there. args is a copy,
  // since the elements are const and the loop inserts the command's name in front.
  for (std::vector<std::string> args : {std::vector<std::string>{"add"}, {"replace", "a"}, {"set-mode", "a"}}) {
    args.insert(args.begin(), {"location", "control-plane"});
    SCOPED_TRACE(join(args, " "));
    r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  }
  // Still the one request from above: commands with too few arguments are refused before anything
  // is sent.
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace vost::cli
