// The waits of setup and adoption, run in process under a fake clock against
// recording fakes: their bounds, their messages, the clock warning and a
// machine that makes its CA again.
#include "cli/internal/infra/waiting.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/root.h"
#include "cli/internal/core/services.h"
#include "cli/internal/core/wait_testing.h"
#include "internal/tlsx/tlsx.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

using testing::FakeServer;
using testsupport::FakeWaitClock;
using testsupport::ScopedEnv;

// The waiting commands run through the root, as the program mounts them.
const bool withInfra = (setGroupServices(addInfraServices), true);

// The fake clocks start here, so times in replies can be written as offsets from it and durations
// come out exact.
const go::Time kStart = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");

constexpr const char* kSetupReply = R"({"token":"t-admin","account":"acme","project":"default"})";

// s isn't escaped. The reply has no clock field; the clock warning test writes its own reply for
// that.
std::string state(const std::string& s) {
  return R"({"setupRequired":true,"state":")" + s + "\"}";
}

struct Result {
  int code;
  std::string out, err;
};

// One run of the program in this process, with its configuration in dir.
Result run(const testing::TempDir& dir, const std::vector<std::string>& args) {
  // These three objects have to outlive the call of cli::Run, which reads its configuration path,
  // password and idempotency key from the environment.
  ScopedEnv config("VOST_CONFIG", dir.file("config.json"));
  ScopedEnv password("VOST_PASSWORD", "admin-pw");
  ScopedEnv key("VOST_IDEMPOTENCY_KEY", "K");
  std::ostringstream out, err;
  // Running in this process is what lets a test's fake clock govern the waits; a child process
  // would wait in real time.
  int code = cli::Run(args, out, err);
  return {code, out.str(), err.str()};
}

size_t count(const FakeServer& s, const std::string& method, const std::string& path) {
  size_t n = 0;
  // The comparison yields a bool that adds 0 or 1.
  for (const auto& r : s.requests()) n += r.method == method && r.path == path;
  return n;
}

TEST(WaitingSetup, KeepClockWarnsOnlyOfAClockMoreThanFiveMinutesAhead) {
  struct Case {
    // 300 seconds is still within the limit and 301 is past it. The warning gives whole minutes:
    // 301 seconds reads 5m0s, and 449 seconds, which is 7m29s, reads 7m0s.
    int aheadSeconds;
    std::string warning;
  } cases[] = {
      {300, ""},
      {301,
       "warning: kept the machine's clock, 5m0s ahead of this computer's: this computer trusts the location's "
       "certificates only once its clock reaches theirs\n"},
      {449,
       "warning: kept the machine's clock, 7m0s ahead of this computer's: this computer trusts the location's "
       "certificates only once its clock reaches theirs\n"},
      {-3600, ""},  // behind ours: our clock is past its certificates' start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aheadSeconds);
    // Our clock stands at kStart, so the machine's time below is ahead by exactly aheadSeconds.
    // With the real clock the case at the limit would waver.
    FakeWaitClock clock(kStart);
    FakeServer m;
    // The first reply brings the machine's clock, from which the difference is taken; the second
    // ends the wait at its first poll.
    m.on("GET", "/v1/setup")
        .json(200, R"({"state":"waiting","clock":{"time":")" +
                       kStart.Add(c.aheadSeconds * go::kSecond).Format(go::kRFC3339) + R"("}})")
        .json(200, state(""));
    m.on("POST", "/v1/waiting/setup").json(200, R"({"state":"starting"})");
    m.on("POST", "/v1/setup").json(200, kSetupReply);
    testing::TempDir dir;
    auto r = run(dir, {"setup", "--server", m.url(), "--code", "C", "--location-name", "lab", "--keep-clock"});
    ASSERT_EQ(r.code, 0) << r.err;
    // For an empty warning the text must begin with the "Starting" line, so an unwanted warning in
    // front of it fails the case too.
    EXPECT_TRUE(r.err.starts_with(c.warning + "Starting the location's control plane on the machine...\n")) << r.err;
  }
}

TEST(WaitingSetup, WaitsTenMinutesForTheLocation) {
  // The lambdas below refer to this string, so it has to outlive the loop that calls them.
  const std::string kDown = R"({"code":"unavailable","message":"the control plane is starting"})";
  struct Case {
    std::string name;
    std::function<void(testing::Script&)> polls;  // the replies after the first GET
    std::string err;                              // "" for a success
    // Counted at 3 seconds each. 180 pauses are 540 seconds, or nine minutes. 200 reach exactly
    // ten minutes, which isn't past the deadline yet, so it takes 201, or 603 seconds, to give up.
    size_t pauses;
  } cases[] = {
      {"up after nine minutes of failed polls",
       [&](testing::Script& s) {
         for (int i = 0; i < 180; i++) s.json(503, kDown);
         s.json(200, state(""));
       },
       "", 180},
      {"still starting", [](testing::Script& s) { s.json(200, state("starting-control-plane")); },
       "error: the location didn't start within 10m0s: it is still starting-control-plane\n", 201},
      {"unreachable to the end", [&](testing::Script& s) { s.json(503, kDown); },
       "error: the location didn't start within 10m0s: the control plane is starting", 201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWaitClock clock(kStart);
    FakeServer m;
    // The machine is already starting, so no name is needed and no waiting setup request is sent:
    // the run goes straight to the wait.
    auto& get = m.on("GET", "/v1/setup").json(200, state("starting"));
    // Adds to the same script. Its last reply repeats, so a single reply is enough for a case that
    // lasts to the deadline.
    c.polls(get);
    m.on("POST", "/v1/setup").json(200, kSetupReply);
    testing::TempDir dir;
    auto r = run(dir, {"setup", "--server", m.url(), "--code", "C"});
    EXPECT_EQ(r.code, c.err.empty() ? 0 : 1) << r.err;
    if (!c.err.empty()) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      // A wait that ran out must not go on to the setup itself.
      EXPECT_EQ(count(m, "POST", "/v1/setup"), 0u);
    }
    // A poll at once, then every 3 seconds; the last one is the first past the deadline.
    auto pauses = clock.pauses();
    EXPECT_EQ(pauses.size(), c.pauses);
    // Stops at the first wrong pause instead of reporting up to 201 of them.
    for (go::Duration d : pauses) ASSERT_EQ(d, 3 * go::kSecond);
    // One GET is the first look and one is the poll before the first pause; after that each pause
    // is followed by a poll. 180 pauses thus make 182 requests.
    EXPECT_EQ(count(m, "GET", "/v1/setup"), c.pauses + 2);
  }
}

// A location serving with a certificate of its own CA, as locald does.
testing::TLSChain locationChain(const testing::Cert& ca) {
  // The CA follows the leaf in the chain, so a client that knows just the CA's fingerprint gets
  // the certificate to compare it with. The address is the one that the fake server is reached at.
  return {ca.issue({.commonName = "locald",
                    .dnsNames = {tlsx::PinnedServerName("example")},
                    .ips = {"127.0.0.1"},
                    .ekus = {"serverAuth"},
                    .policies = {tlsx::kRoleLocaldServing}}),
          {ca}};
}

TEST(WaitingSetup, AMachineThatMakesItsCAAgainIsPinnedAnew) {
  FakeWaitClock clock(kStart);
  // Both authorities have the same name, so the fingerprint is what tells the old one from the
  // new.
  testing::Cert oldCA = testing::Cert::authority("Location CA");
  testing::Cert newCA = testing::Cert::authority("Location CA");
  FakeServer m({.tls = locationChain(oldCA)});
  m.on("GET", "/v1/setup").json(200, state("waiting")).json(200, state(""));
  // The refusal leads to the clock request, and the second attempt, made after the CA changed, is
  // accepted.
  m.on("POST", "/v1/waiting/setup")
      .json(409, R"({"code":"conflict","message":"clocks differ","details":{"reason":"clock_differs"}})")
      .json(200, R"({"state":"starting"})");
  // The handler refers to m and newCA, which live until the test ends. This request arrives over a
  // connection made under the old CA, so the fingerprint in its reply comes from a machine that
  // the pinned CA vouches for.
  m.on("POST", "/v1/waiting/clock").handle([&](const testing::RecordedRequest&) {
    // From now on the machine presents its new CA.
    m.useTLS(locationChain(newCA));
    return testing::Reply{
        .status = 200,
        .headers = {{"Content-Type", "application/json"}},
        .body = R"({"stepSeconds":3600.2,"caRenewed":true,"caFingerprint":")" + newCA.fingerprint() + "\"}"};
  });
  m.on("POST", "/v1/setup").json(200, kSetupReply);
  testing::TempDir dir;
  // The old CA is pinned from the start. Without pinning the new one, the requests after the clock
  // was set would be refused.
  auto r = run(dir, {"setup", "--server", m.url(), "--code", "C", "--location-name", "lab", "--fingerprint",
                     oldCA.fingerprint(), "--set-clock"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(
      r.err.starts_with("Set the machine's clock from this computer's (a step of 1h0m0s).\n"
                        "The machine made its location CA again with the right time: " +
                        newCA.fingerprint() + " (its screen shows it too).\n"))
      << r.err;
  // The machine restarts its API with the new CA: a pause, then the first poll.
  ASSERT_FALSE(clock.pauses().empty());
  // This pause of 2 seconds differs from the 3 seconds between polls, so the check can't mistake
  // one for the other.
  EXPECT_EQ(clock.pauses()[0], 2 * go::kSecond);
  auto ctx = nlohmann::json::parse(dir.read("config.json"))["contexts"]["lab"];
  // The flag named the old CA; what is saved must be the new one, or later commands couldn't
  // connect with this context.
  EXPECT_EQ(ctx["caFingerprint"], newCA.fingerprint());
  EXPECT_EQ(ctx["token"], "t-admin");
  // What came after the clock went over connections that presented the new CA.
  auto reqs = m.requests();
  int clockConn = 0;
  for (const auto& q : reqs)
    if (q.path == "/v1/waiting/clock") clockConn = q.connection;
  // A later connection number shows that the last request didn't reuse the connection made under
  // the old CA.
  EXPECT_GT(reqs.back().connection, clockConn);
}

TEST(WaitingSetup, AMachineThatNamesNoNewFingerprintIsNotTrusted) {
  FakeWaitClock clock(kStart);
  FakeServer m;
  m.on("GET", "/v1/setup").json(200, state("waiting"));
  m.on("POST", "/v1/waiting/setup")
      .json(409, R"({"code":"conflict","message":"clocks differ","details":{"reason":"clock_differs"}})");
  // The machine says that it renewed its CA but gives no fingerprint, so there is nothing to pin
  // and the setup has to end here.
  m.on("POST", "/v1/waiting/clock").json(200, R"({"stepSeconds":1,"caRenewed":true,"caFingerprint":""})");
  testing::TempDir dir;
  auto r = run(dir, {"setup", "--server", m.url(), "--code", "C", "--location-name", "lab", "--set-clock"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("error: the machine made its location CA again, but its fingerprint \"\": "), std::string::npos)
      << r.err;
  // The one request is the refused attempt. No second one follows, so the code isn't sent to a
  // machine whose new CA is unknown.
  EXPECT_EQ(count(m, "POST", "/v1/waiting/setup"), 1u);
  EXPECT_FALSE(dir.exists("config.json"));
}

TEST(Adoption, PassesFailedPollsOverAndGivesUpAfterAnHour) {
  struct Case {
    std::string name;
    // Adds the replies to the polls of the operation; the last one repeats, which lets a single
    // "running" reply fill the whole hour.
    std::function<void(testing::Script&)> polls;
    int code;
    std::string out, err;
    // The number of polls made. 1200 of them in 3600 seconds come to one every 3 seconds. In the
    // first case the 500 counts as a poll but doesn't end the wait.
    size_t gets;
  } cases[] = {
      {"joined after failed and running polls",
       [](testing::Script& s) {
         s.json(500, R"({"code":"internal","message":"boom"})")
             .json(200, R"({"kind":"Operation","status":{"state":"running"}})")
             .json(200, R"({"kind":"Operation","status":{"state":"succeeded"}})");
       },
       0, "node nuc-2 joined\n", "", 3},
      {"cancelled",
       [](testing::Script& s) {
         s.json(200, R"({"kind":"Operation","status":{"state":"cancelled","message":"by admin"}})");
       },
       1, "", "error: the adoption of nuc-2 cancelled: by admin\n", 1},
      {"an hour of running",
       [](testing::Script& s) { s.json(200, R"({"kind":"Operation","status":{"state":"running"}})"); }, 1, "",
       "error: nuc-2 hasn't joined after an hour: see vost get operations op-1\n", 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWaitClock clock(kStart);
    FakeServer loc;
    loc.on("POST", "/v1/location/waitingmachines:adopt")
        .json(201, R"({"kind":"Operation","metadata":{"name":"op-1"},"spec":{"target":{"name":"nuc-2"}}})");
    // The lambda gets the script of this one path, so the adoption request keeps its own reply.
    c.polls(loc.on("GET", "/v1/location/operations/op-1"));
    testing::TempDir dir;
    // Adoption needs a location to talk to, so the context is written in advance and made the
    // current one.
    dir.write("config.json",
              R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + loc.url() +
                  R"(","token":"t","account":"acme"}}})",
              0600);
    auto r = run(dir, {"node", "adopt", "3RXW-P6HN-8CJD"});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    // The "Adopted" line comes before the wait, so it is there in the failing cases too; c.err
    // holds just what follows it.
    EXPECT_EQ(r.err, "Adopted: nuc-2 is joining (operation op-1).\n" + c.err);
    EXPECT_EQ(count(loc, "GET", "/v1/location/operations/op-1"), c.gets);
  }
}

TEST(Waiting, Texts) {
  // seenAgo measures against the current time, so the clock is held at kStart to make the texts
  // exact.
  go::ScopedClock fixed(kStart);
  EXPECT_EQ(seenAgo(go::Time()), "-");
  // 423.6 seconds rounds up to 424, which is 7m4s. The 2.499 seconds below rounds down to 2s.
  EXPECT_EQ(seenAgo(kStart.Add(-(423 * go::kSecond + 600 * go::kMillisecond))), "7m4s ago");
  EXPECT_EQ(seenAgo(kStart.Add(-(2 * go::kSecond + 499 * go::kMillisecond))), "2s ago");
  // A time ahead of our clock, as from a node whose clock runs fast, gives a negative duration and
  // isn't cut to zero.
  EXPECT_EQ(seenAgo(kStart.Add(90 * go::kSecond)), "-1m30s ago");
  EXPECT_EQ(prefixedSerial(""), "");
  EXPECT_EQ(prefixedSerial("4F2A"), "\u20264F2A");
  EXPECT_EQ(reason(sdk::APIError(409, "conflict", "x", rec::RawJSON(R"({"reason":"clock_differs"})"))),
            "clock_differs");
  // The message equals a known reason, yet the result is empty: the reason is read from the
  // details of an API error, never from its text.
  EXPECT_EQ(reason(go::Error("clock_differs")), "");
}

}  // namespace
}  // namespace vost::cli
