// `location time` and `location vm-settings` run as the built binary against
// a recording fake location: when a PUT goes out and what it holds, the
// reports, and a location of an earlier release.
#include <gtest/gtest.h>

#include "cli/internal/core/printer.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

constexpr const char* kTime = "/v1/location/time-settings";
constexpr const char* kVM = "/v1/location/vm-settings";

class LocationSettingsE2E : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    vost.tz = "Asia/Tokyo";
  }
};

// The PUT answers with what it was sent, plus the pools.
testing::Reply echo(const RecordedRequest& q) {
  // Cuts the closing brace off so that another member can be added before it. {"isolated":true}
  // becomes {"isolated":true,"defaultPools":[...]}, while {} leaves a lone brace of size 1 and so
  // gets no comma.
  std::string body = q.body.substr(0, q.body.size() - 1);
  body += std::string(body.size() > 1 ? "," : "") + R"("defaultPools":["pool.ntp.org"]})";
  return testing::Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

// Every case starts from the same stored settings, one server and isolated true. So the expected
// body shows both what a flag changed and what was carried over from the GET; a member that is
// empty or false is missing from the body.
TEST_F(LocationSettingsE2E, TimeSendsOnlyWhatWasGiven) {
  constexpr const char* kIsolated = R"({"servers":["ntp.lab:123"],"isolated":true,"defaultPools":["pool.ntp.org"]})";
  // writes holds the requests expected after the GET, each as its method and body. An empty list
  // means that the command must only read.
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> writes;
    std::string out;
  } cases[] = {
      {{}, {}, "Upstream:  none: the location is isolated, its members agree among themselves\n"},
      {{"--isolated=false"}, {R"(PUT {"servers":["ntp.lab:123"]})"}, "Upstream:  ntp.lab:123\n"},
      {{"--default-servers"},
       {R"(PUT {"isolated":true})"},
       "Upstream:  none: the location is isolated, its members agree among themselves\n"},
      {{"--default-servers", "--isolated=false"},
       {R"(PUT {})"},
       "Upstream:  the servers the members' host networks name or learn from DHCP, else pool.ntp.org\n"},
      {{"--default-servers=false"},
       {},
       "Upstream:  none: the location is isolated, its members agree among themselves\n"},
      // Each value whole, in order; a comma doesn't split it.
      {{"--server", "time.example.net", "--server", "10.20.0.1:123,x"},
       {R"(PUT {"servers":["time.example.net","10.20.0.1:123,x"],"isolated":true})"},
       "Upstream:  none: the location is isolated, its members agree among themselves\n"},
      {{"--server", "a", "--isolated=false"}, {R"(PUT {"servers":["a"]})"}, "Upstream:  a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.flags, " "));
    // A server of its own for each case keeps the recorded requests apart; pointAt has to come
    // before the run, or the command would go to another server.
    testing::FakeServer s;
    s.on("GET", kTime).json(200, kIsolated);
    s.on("PUT", kTime).handle(echo);
    pointAt(s);
    std::vector<std::string> args = {"location", "time"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto reqs = s.requests();
    // The extra request is the GET that comes first in each run, whether or not a write follows.
    ASSERT_EQ(reqs.size(), c.writes.size() + 1);
    EXPECT_EQ(reqs[0].method + " " + reqs[0].target, std::string("GET ") + kTime);
    for (size_t i = 0; i < c.writes.size(); i++) {
      EXPECT_EQ(reqs[i + 1].method + " " + reqs[i + 1].body, c.writes[i]);
      // The key is checked on the writes only; the GET has no such expectation.
      EXPECT_EQ(reqs[i + 1].header("Idempotency-Key"), "K");
    }
  }
}

// Covers each way a member's row can look: a positive offset, a negative one, and x10-3, which has
// a source and an offset of 3 seconds in the reply but shows dashes because it isn't synchronized.
TEST_F(LocationSettingsE2E, TimeReportsTheMembers) {
  server.on("GET", kTime)
      .json(200, R"({"servers":["ntp.lab","10.20.0.1"],"defaultPools":["a.pool","b.pool"],"members":[)"
                 R"({"node":"x10-1","serving":true,"source":"ntp.lab","sourceKind":"server","offsetSeconds":0.0012,)"
                 R"("synchronized":true},)"
                 R"({"node":"x10-2","serving":false,"source":"x10-1","sourceKind":"peer","offsetSeconds":-0.0005,)"
                 R"("synchronized":true},)"
                 R"({"node":"x10-3","serving":true,"source":"x10-1","offsetSeconds":3,"synchronized":false}]})");
  auto r = vost.run({"location", "time"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Upstream:  ntp.lab, 10.20.0.1\n"
            "\n"
            "MEMBER  SERVING  SOURCE   KIND    OFFSET\n"
            "x10-1   true     ntp.lab  server  +1.200 ms\n"
            "x10-2   false    x10-1    peer    -0.500 ms\n"
            "x10-3   true     -        -       -\n");
  // Showing the settings with no flag costs a single read.
  EXPECT_EQ(server.requestCount(), 1u);
}

// Two refusals from different sides: the command itself rejects flags that contradict each other,
// and the location rejects a change that it was sent. Both must leave standard output empty.
TEST_F(LocationSettingsE2E, TimeRefusals) {
  server.on("GET", kTime).json(200, R"({"defaultPools":[]})");
  server.on("PUT", kTime).json(403, R"({"message":"changes need a local session or token"})");
  // The conflict is found after the GET, and nothing more is sent.
  auto r = vost.run({"location", "time", "--server", "a", "--default-servers"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: --server and --default-servers: give one or the other\nUsage:")) << r.err;
  EXPECT_EQ(server.requestCount(), 1u);

  // A refused PUT prints nothing but the error.
  r = vost.run({"location", "time", "--isolated"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("changes need a local session or token"), std::string::npos) << r.err;
  // The count runs on over both commands: one GET from the first, then a GET and the refused PUT
  // from the second.
  EXPECT_EQ(server.requestCount(), 3u);
}

// Both 405 and 404 on the read must give the message about an earlier release, not the bare HTTP
// error.
TEST_F(LocationSettingsE2E, AnEarlierReleaseHasNeither) {
  server.on("GET", kTime).reply(405, "");
  server.on("GET", kVM).reply(404, "");
  auto r = vost.run({"location", "time", "--isolated"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: this location has no time settings (it runs an earlier release)\n");
  r = vost.run({"location", "vm-settings", "--nested-virtualization"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: this location has no VM settings (it runs an earlier release)\n");
  // One GET for each command: although both were given a flag that asks for a change, no PUT
  // follows a failed read.
  EXPECT_EQ(server.requestCount(), 2u);
}

// Crosses the setting with the count of running VMs: the count line must show for a leftover VM or
// while allowed, and must be missing for 0 while not allowed and where the reply has no count.
TEST_F(LocationSettingsE2E, VMSettings) {
  constexpr const char* kAllowed = "Nested virtualization:  allowed: VMs may ask for it (spec.nestedVirtualization)\n";
  constexpr const char* kNotAllowed =
      "Nested virtualization:  not allowed: every VM starts with the CPU's virtualization extensions masked\n";
  struct Case {
    std::vector<std::string> flags;
    std::string reply;  // of the GET, or of the PUT when one goes out
    // The expected body of the PUT; empty when the command must not send one.
    std::string put;
    std::string out;
  } cases[] = {
      {{"--nested-virtualization=false"},
       R"({"nestedVirtualization":{"allowed":false},"nestedVirtualizationVMs":3})",
       R"({"nestedVirtualization":{"allowed":false}})",
       std::string(kNotAllowed) + "Running VMs with it:    3 (until they start again)\n"},
      {{}, R"({"nestedVirtualization":{"allowed":false},"nestedVirtualizationVMs":0})", "", kNotAllowed},
      {{"--nested-virtualization"},
       R"({"nestedVirtualization":{"allowed":true},"nestedVirtualizationVMs":0})",
       R"({"nestedVirtualization":{"allowed":true}})",
       std::string(kAllowed) + "Running VMs with it:    0\n"},
      // An ordinary user's view has no count.
      {{}, R"({"nestedVirtualization":{"allowed":true}})", "", kAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.flags, " ") + c.reply);
    testing::FakeServer s;
    // When a PUT is expected, the GET answers with something other than the case's reply: it has
    // no count, and it says allowed. A report made from the GET instead of the PUT's reply would
    // therefore fail both of those cases.
    s.on("GET", kVM).json(200, c.put.empty() ? c.reply : R"({"nestedVirtualization":{"allowed":true}})");
    s.on("PUT", kVM).json(200, c.reply);
    pointAt(s);
    std::vector<std::string> args = {"location", "vm-settings"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto reqs = s.requests();
    // With no body expected, a second request would be a write that nobody asked for.
    ASSERT_EQ(reqs.size(), c.put.empty() ? 1u : 2u);
    if (!c.put.empty()) {
      EXPECT_EQ(reqs[1].method, "PUT");
      EXPECT_EQ(reqs[1].body, c.put);
      EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K");
    }
  }
}

}  // namespace
}  // namespace vost::cli
