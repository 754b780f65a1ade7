// The machine commands whose waits take several polls, run in process under a
// fake clock against a recording fake location: enroll's wait for its own
// compute deploy, install's two stages, and repaired.
#include "cli/internal/infra/machinelifecycle.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/root.h"
#include "cli/internal/core/services.h"
#include "cli/internal/core/wait_testing.h"
#include "cli/internal/infra/machine_testing.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

using testing::FakeServer;
using testsupport::FakeWaitClock;
using testsupport::kOperationEnded;
using testsupport::machineJSON;
using testsupport::ScopedEnv;

// The machine commands run through the root, as the program mounts them.
const bool withInfra = (setGroupServices(addInfraServices), true);

// Expected progress stamps count from here: a line stamped 02:00:03 was printed one three-second
// pause into the run.
const go::Time kStart = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");
constexpr const char* kPath = "/v1/location/machines/m1";

// What one run left behind. The pauses are the waits asked of the fake clock, in order, so a test
// can check the poll interval without real time passing.
struct Result {
  int code;
  std::string out, err;
  std::vector<go::Duration> pauses;
};

// The program in this process, against a location context on the fake, with
// the clock at kStart in UTC.
class MachineLifecycle : public ::testing::Test {
 protected:
  FakeServer server;
  testing::TempDir dir;

  Result run(const std::vector<std::string>& args) { return run(server, args); }
  // The context file is written on each call because the URL differs between servers. Environment,
  // idempotency keys and local zone belong to the whole process, so they are set or reset before
  // Run to keep one run from affecting the next.
  Result run(const FakeServer& s, const std::vector<std::string>& args) {
    dir.write("config.json",
              R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + s.url() +
                  R"(","token":"t","account":"acme"}}})",
              0600);
    ScopedEnv config("VOST_CONFIG", dir.file("config.json"));
    ScopedEnv key("VOST_IDEMPOTENCY_KEY", "K");
    ScopedEnv tz("TZ", "UTC");
    resetIdempotencyKeys();
    // Comes after TZ is set, so that the stamps are in UTC whatever zone the host has.
    go::resetLocal();
    FakeWaitClock clock(kStart);
    std::ostringstream out, err;
    int code = cli::Run(args, out, err);
    go::resetLocal();
    return {code, out.str(), err.str(), clock.pauses()};
  }
  // Covers the fixture's own server only; requests to a server passed to run don't show up here.
  std::vector<std::string> sequence() const {
    std::vector<std::string> s;
    for (const auto& r : server.requests()) s.push_back(r.method + " " + r.target);
    return s;
  }
};

// The machine already shows a finished compute deploy, op0, when the enroll starts. Taking that
// for the result would end the wait at once, so the command has to pass over it until op1 appears.
TEST_F(MachineLifecycle, EnrollComputeWaitsForItsOwnDeploy) {
  const std::string earlier =
      std::string(R"("id":"op0","kind":"deploy","phase":"done","role":"compute",)") + kOperationEnded;
  const std::string mine = R"("id":"op1","kind":"deploy","phase":"writing","role":"compute")";
  // The machine as the location has it: a spec member this build doesn't know, labels, and a status.
  server.on("GET", kPath)
      .json(200, R"({"apiVersion":"infra.example/v1","kind":"Machine",)"
                 R"("metadata":{"name":"m1","labels":{"rack":"r1"},"resourceVersion":7,"generation":2},)"
                 R"("spec":{"role":"none","bootInterface":{"mac":"aa:bb:cc:00:00:01","network":"boot"},)"
                 R"("zFuture":{"ratio":1.50,"big":12345678901234567890}},)"
                 R"("status":{"state":"available","lastOperation":{)" +
                     earlier + "}}}")
      .json(200, machineJSON("available", earlier))
      .json(200, machineJSON("deploying", mine))
      .json(200, machineJSON("deploying", mine))
      .json(200,
            machineJSON("deployed",
                        std::string(R"("id":"op1","kind":"deploy","phase":"done","role":"compute",)") + kOperationEnded,
                        R"("rootDevice":"/dev/nvme0n1","ip":"10.0.0.7")"));
  // The reply names no operation, so op1 can be learned only from the later GETs.
  server.on("POST", "/v1/apply").json(200, "{}");
  auto r = run({"machine", "enroll", "m1", "--role", "compute", "--wait"});
  ASSERT_EQ(r.code, 0) << r.err;
  // After the apply, the poll at 0 seconds still shows op0 and prints nothing. The one at 3
  // seconds finds op1, and following it begins with another poll in the same second, which is why
  // the "deploying" reply is queued twice but printed once. The poll at 6 seconds sees the end.
  EXPECT_EQ(r.out,
            "machine/m1 role compute\n"
            "02:00:03  deploying writing: \n"
            "02:00:06  deployed done: \n"
            "machine/m1 deployed to /dev/nvme0n1, address 10.0.0.7\n");
  EXPECT_EQ(sequence(), (std::vector<std::string>{"GET /v1/location/machines/m1", "POST /v1/apply",
                                                  "GET /v1/location/machines/m1", "GET /v1/location/machines/m1",
                                                  "GET /v1/location/machines/m1", "GET /v1/location/machines/m1"}));
  const auto apply = server.requests()[1];
  EXPECT_EQ(apply.header("Content-Type"), "application/yaml");
  // A key is set in the environment by run(), so this shows that the apply doesn't send it, not
  // merely that there was none.
  EXPECT_FALSE(apply.has("Idempotency-Key"));
  // Only the role changed; numbers as the location wrote them; no status, no resource version.
  EXPECT_EQ(apply.body,
            R"({"apiVersion":"infra.example/v1","kind":"Machine","metadata":{"name":"m1","labels":{"rack":"r1"}},)"
            R"("spec":{"bootInterface":{"mac":"aa:bb:cc:00:00:01","network":"boot"},"role":"compute",)"
            R"("zFuture":{"ratio":1.50,"big":12345678901234567890}}})");
}

TEST_F(MachineLifecycle, EnrollComputeWaitBounds) {
  const std::string running = R"("id":"op0","kind":"deploy","phase":"writing","role":"compute")";
  const std::string waiting = machineJSON("available", "", R"("message":"waiting for power")");
  struct Case {
    std::string name;
    std::vector<std::string> replies;  // the machine before the enroll, then its polls
    std::vector<std::string> flags;
    std::string err;  // "" for a success
    size_t pauses;
  } cases[] = {
      // A compute deploy still running when the enroll came is the one to follow.
      {"a running deploy counts",
       {machineJSON("deploying", running), machineJSON("deploying", running),
        machineJSON("deployed",
                    std::string(R"("id":"op0","kind":"deploy","phase":"done","role":"compute",)") + kOperationEnded)},
       {},
       "",
       0},
      // Polls at 0, 3 and 6 seconds are within the 6; the one at 9 is past.
      {"no deploy starts",
       {machineJSON("available", ""), waiting},
       {"--timeout", "6s"},
       "error: machine m1: no compute deploy started (state available: waiting for power)\n",
       3},
  };
  // In the first case the replies serve the GET before the apply, the search that finds op0 still
  // running, and the first poll that follows it and sees it done, so nothing pauses. In the
  // second, two replies cover five GETs, one before the apply and four polls, because the last
  // queued reply repeats.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that no reply queued for the previous one is served here.
    FakeServer s;
    auto& get = s.on("GET", kPath);
    for (const std::string& reply : c.replies) get.json(200, reply);
    s.on("POST", "/v1/apply").json(200, "{}");
    std::vector<std::string> args = {"machine", "enroll", "m1", "--role", "compute", "--wait"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(s, args);
    EXPECT_EQ(r.code, c.err.empty() ? 0 : 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.pauses, std::vector<go::Duration>(c.pauses, 3 * go::kSecond));
  }
}

// Stage one follows op5 every 3 seconds until the machine is available; stage two polls every 5
// seconds for the report. Each stage opens with a poll at once, so the "reported back" case asks
// at 0, 3, 3 and 8 seconds and pauses for 3, then 5.
TEST_F(MachineLifecycle, InstallWaitsForTheDeployThenTheReportBack) {
  const std::string install =
      R"("install":{"location":"lab2","operation":"op5","address":"10.1.0.50/24","api":"https://10.1.0.50:6443"})";
  const std::string ended = std::string(R"("id":"op5","kind":"install","phase":"done",)") + kOperationEnded;
  struct Case {
    std::string name;
    std::vector<std::string> polls;  // the GETs after the action
    std::string timeout;
    std::string out, err;
    std::vector<go::Duration> pauses;
  } cases[] = {
      {"reported back",
       {machineJSON("installing", R"("id":"op5","kind":"install","phase":"writing")", install),
        machineJSON("available", ended, install), machineJSON("available", ended, install),
        machineJSON("released", ended,
                    R"("install":{"location":"lab2","api":"https://10.1.0.50:6443","caFingerprint":"sha256:ab12"})")},
       "1h",
       "machine/lab-m1 installing new location lab2 at https://10.1.0.50:6443 (operation op5)\n"
       "02:00:00  installing writing: \n"
       "02:00:03  available done: \n"
       "machine/lab-m1 available\n"
       "location lab2 reported back (CA sha256:ab12); machine/lab-m1 released. `vost machine get lab-m1` shows its "
       "setup code once.\n",
       "",
       {3 * go::kSecond, 5 * go::kSecond}},
      // Each stage has the whole time-out: 10 seconds from the end of the first.
      {"not reported back",
       {machineJSON("installing", R"("id":"op5","kind":"install","phase":"writing")", install),
        machineJSON("available", ended, install), machineJSON("released", ended, R"("message":"no report yet")")},
       "10s",
       "machine/lab-m1 installing new location lab2 at https://10.1.0.50:6443 (operation op5)\n"
       "02:00:00  installing writing: \n"
       "02:00:03  available done: \n"
       "machine/lab-m1 available\n",
       "error: machine lab-m1: location lab2 hasn't reported back (released: no report yet)\n",
       {3 * go::kSecond, 5 * go::kSecond, 5 * go::kSecond, 5 * go::kSecond}},
  };
  // In the second case stage one ends at 3 seconds, so stage two's 10 seconds run to 13. Its polls
  // at 3, 8 and 13 are within that and the one at 18 is past, hence three pauses of 5. The machine
  // is released there too, so that state alone doesn't end the wait; the first case also has a
  // caFingerprint.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer s;
    // The reply is the machine itself, so no extra GET uses up the first queued poll. Its phase
    // "booting" is in no expected output, because progress lines come from the polls.
    s.on("POST", "/v1/location/machines/lab-m1:install")
        .json(200, machineJSON("installing", R"("id":"op5","kind":"install","phase":"booting")", install));
    auto& get = s.on("GET", "/v1/location/machines/lab-m1");
    for (const std::string& p : c.polls) get.json(200, p);
    auto r = run(s, {"machine", "install", "lab-m1", "--new-location", "lab2", "--wait", "--timeout", c.timeout});
    EXPECT_EQ(r.code, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.pauses, c.pauses);
  }
}

// The wait ends on a hardwareHealth object without repairRequestedAt. The first reply still has
// the request, the second has no such object and the third has null; each costs a 3-second pause,
// and the fourth, at 9 seconds, ends the wait.
TEST_F(MachineLifecycle, RepairedWaitsUntilTheRepairRequestIsGone) {
  const std::string requested = R"("hardwareHealth":{"verdict":"fault","repairRequestedAt":"2026-11-09T01:59:00Z"})";
  server.on("POST", "/v1/location/machines/m1:markRepaired").json(200, "{}");
  server.on("GET", kPath)
      .json(200, machineJSON("failed", "", requested))
      .json(200, machineJSON("testing", "", R"("message":"burn-in")"))  // no hardware health: not done
      .json(200, machineJSON("testing", "", R"("hardwareHealth":null,"message":"burn-in")"))
      .json(200, machineJSON("testing", "", R"("hardwareHealth":{"verdict":"ok"},"message":"burn-in quick")"));
  auto r = run({"machine", "repaired", "m1", "--wait"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "machine/m1 repair requested\nmachine/m1 testing: burn-in quick\n");
  EXPECT_EQ(r.pauses, std::vector<go::Duration>(3, 3 * go::kSecond));

  // A separate server, since the other one's queue has run down to its finished reply. The single
  // reply here repeats: polls at 0 and 3 seconds are within the 5 and the one at 6 is past, so two
  // pauses precede the error.
  FakeServer stuck;
  stuck.on("POST", "/v1/location/machines/m1:markRepaired").json(200, "{}");
  stuck.on("GET", kPath).json(200, machineJSON("failed", "", requested + R"(,"message":"waiting for the BMC")"));
  r = run(stuck, {"machine", "repaired", "m1", "--wait", "--timeout", "5s"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: machine m1: repair not done after 5s: waiting for the BMC\n");
  EXPECT_EQ(r.pauses, std::vector<go::Duration>(2, 3 * go::kSecond));
}

}  // namespace
}  // namespace vost::cli
