// Machines that wait, run as the built binary against a recording fake
// machine or location: setup of a new location on one (piped input and a
// terminal, the clock refusal, Ctrl-C during the wait), `node waiting` and
// `node adopt`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/gocompat/time.h"
#include "testing/fake_location.h"
#include "testing/fake_server.h"
#include "testing/pty.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

using testing::FakeServer;
using testing::RecordedRequest;

// The fakes answer POST /v1/setup with this. It is the last step of a setup that works, and the
// saved context is made after it.
constexpr const char* kSetupReply =
    R"({"token":"t-admin","account":"acme","project":"default","locationKeyID":"lk1","recoveryKey":"VSTK1-AAAA",)"
    R"("consoleCode":"1234-5678"})";
// The refusal is told apart from other conflicts by details.reason. The message is what the tests
// look for on standard error, so the two serve different checks.
constexpr const char* kClockDiffers =
    R"({"code":"conflict","message":"the machine's clock is 7 minutes from yours","details":{"reason":"clock_differs"}})";

// s goes into the JSON as it stands, so it must hold no quote or backslash. setupRequired stays
// true even for the empty state: the state alone tells a waiting machine from one that is ready
// for setup.
std::string state(const std::string& s) {
  return R"({"setupRequired":true,"state":")" + s + "\"}";
}

// "METHOD PATH" of every request, in order.
std::vector<std::string> sequence(const FakeServer& s) {
  // The tests compare this list as a whole, so an extra request, a missing one or a changed order
  // fails them.
  std::vector<std::string> out;
  for (const RecordedRequest& r : s.requests()) out.push_back(r.method + " " + r.path);
  return out;
}

// Matches method and path exactly and keeps the order of arrival, so index 0 is the first such
// request and the size says how often it was sent.
std::vector<RecordedRequest> named(const FakeServer& s, const std::string& method, const std::string& path) {
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : s.requests())
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

// A machine whose setup states are scripted (the last one stays), and the
// CLI without any context yet.
struct Machine {
  FakeServer s;
  testing::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialized in the order of
  // their declaration and destroyed in reverse.
  testing::VostRunner vost{dir};

  // states become the replies to GET /v1/setup, one per request. setupAnswers are the statuses of
  // POST /v1/waiting/setup in the same way; by default the first attempt is accepted.
  explicit Machine(const std::vector<std::string>& states, std::vector<int> setupAnswers = {200}) {
    // The password comes from the environment because run() gives an empty standard input that
    // can't answer a prompt.
    vost.env["VOST_PASSWORD"] = "admin-pw";
    auto& get = s.on("GET", "/v1/setup");
    for (const std::string& st : states) get.json(200, state(st));
    auto& setup = s.on("POST", "/v1/waiting/setup");
    // Any status but 200 carries the clock refusal, so a 409 in setupAnswers stands for a clock
    // that differs.
    for (int status : setupAnswers) setup.json(status, status == 200 ? R"({"state":"starting"})" : kClockDiffers);
    // The step is negative and has a fraction on purpose: the output has to show both the sign and
    // whole seconds. The empty fingerprint goes with a machine that keeps its CA.
    s.on("POST", "/v1/waiting/clock").json(200, R"({"stepSeconds":-423.4,"caFingerprint":""})");
    s.on("POST", "/v1/setup").json(200, kSetupReply);
    s.on("GET", "/v1/location").json(200, R"({"endpoints":[]})");
  }

  // extra follows the common flags. Tests that leave out --location-name rely on it not being
  // among the common ones.
  std::vector<std::string> args(const std::vector<std::string>& extra) const {
    std::vector<std::string> a = {"setup", "--server", s.url(), "--code", "KMPT-RWQX"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // Standard input is piped and empty.
  testing::RunResult run(const std::vector<std::string>& extra) { return vost.run(args(extra), ""); }
  // The same arguments and environment as run(), for tests that start the program on a terminal
  // and so can answer prompts or press Ctrl-C.
  testing::RunSpec spec(const std::vector<std::string>& extra) const {
    return {.program = testing::vostBinary(), .args = args(extra), .env = vost.environment()};
  }
};

TEST(Setup, NamesTheLocationStartsItAndWaits) {
  struct Case {
    std::vector<std::string> flags;
    // Compared as text, so the order of the fields counts. An option that isn't given has to be
    // absent from the body, not null or false.
    std::string body;  // the waiting setup request without clientTime
  } cases[] = {
      {{"--location-name", "lab"}, R"({"code":"KMPT-RWQX","locationName":"lab"})"},
      // A name given by flag is the user's to choose: the machine judges it.
      {{"--location-name", "Lab_1", "--node-name", "n1", "--keep-clock"},
       R"({"code":"KMPT-RWQX","locationName":"Lab_1","nodeName":"n1","keepClock":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Machine m({"waiting", ""});
    // Taken before the program starts, to compare with the time that the program sends.
    go::Time sent = go::now();
    auto r = m.run(c.flags);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Starting the location's control plane on the machine...\n");
    EXPECT_EQ(sequence(m.s), (std::vector<std::string>{"GET /v1/setup", "POST /v1/waiting/setup", "GET /v1/setup",
                                                       "POST /v1/setup", "GET /v1/location"}));
    auto reqs = m.s.requests();
    // The waiting setup request goes without the key that the adoption request carries.
    EXPECT_FALSE(reqs[1].has("Idempotency-Key"));
    // ordered_json keeps the fields as they were sent; plain nlohmann::json would sort them by
    // name and the comparison with c.body would no longer show their order.
    auto body = nlohmann::ordered_json::parse(reqs[1].body);
    go::Time client = go::parse(go::kRFC3339, body["clientTime"].get<std::string>());
    // Abs allows for a sent time on either side of ours, as one written in whole seconds can read
    // slightly earlier. A minute leaves room for a slow start of the program.
    EXPECT_LT(client.Sub(sent).Abs(), 60 * go::kSecond);
    body.erase("clientTime");
    EXPECT_EQ(body.dump(), c.body);
    // flags[1] is the value after --location-name, so that flag has to come first in each case.
    // The name goes to the machine twice: in the waiting setup request and again in the setup
    // itself.
    EXPECT_EQ(nlohmann::json::parse(reqs[3].body)["locationName"], c.flags[1]);
    // The new context takes the location's name and becomes the current one. The file is parsed as
    // JSON in spite of its extension.
    EXPECT_EQ(nlohmann::json::parse(m.dir.read("config.yaml"))["current"], c.flags[1]);
  }
}

TEST(Setup, MachinesThatDontWaitOrCantBeSetUp) {
  struct Case {
    std::string state;
    std::vector<std::string> flags;
    std::string err;  // the start of standard error; "" for a success
    // The complete list of requests. For a refused setup it ends at the first look, which shows
    // that nothing was asked of the machine.
    std::vector<std::string> sequence;
  } cases[] = {
      // Not in the waiting flow: one look, then setup as usual.
      {"", {}, "", {"GET /v1/setup", "POST /v1/setup", "GET /v1/location"}},
      // Already starting: no setup request, straight to the wait.
      {"starting-control-plane", {}, "", {"GET /v1/setup", "GET /v1/setup", "POST /v1/setup", "GET /v1/location"}},
      {"closed",
       {"--location-name", "lab"},
       "error: the machine stopped waiting after 24 hours: open it again at its console (O), then run this again\n",
       {"GET /v1/setup"}},
      {"waiting",
       {},
       "error: the machine waits to be set up as a new location: name it with --location-name NAME\nUsage:",
       {"GET /v1/setup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // The second state is reached only by a run that polls: with "starting-control-plane" the
    // second GET finds "" and the wait ends, while the other cases stop asking after the first
    // GET.
    Machine m({c.state, ""});
    auto r = m.run(c.flags);
    EXPECT_EQ(r.exitCode, c.err.empty() ? 0 : 1) << r.err;
    // An empty err matches any text, so for a success this line checks nothing; the exit code and
    // the sequence do.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(sequence(m.s), c.sequence);
    // The configuration appears exactly when the setup succeeded, so a refused one leaves no
    // context behind.
    EXPECT_EQ(m.dir.exists("config.yaml"), c.err.empty());
  }
}

TEST(Setup, SetClockSetsTheMachinesClockOnceAndTriesAgain) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    // The number of entries is also the number of attempts expected: {409, 200} means one refusal,
    // then one more try that is accepted.
    std::vector<int> setupAnswers;  // statuses of POST /v1/waiting/setup, in order
    size_t clockPosts;
  } cases[] = {
      {"set once", {"--set-clock"}, {409, 200}, 1},
      {"refused again after the clock was set", {"--set-clock"}, {409, 409}, 1},
      {"without --set-clock the refusal stands", {}, {409}, 0},
      {"--keep-clock doesn't set it either", {"--keep-clock"}, {409}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m({"waiting", ""}, c.setupAnswers);
    std::vector<std::string> flags = {"--location-name", "lab"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    auto r = m.run(flags);
    // The last answer decides the outcome, since it is the one the program is left with after its
    // retry.
    bool ok = c.setupAnswers.back() == 200;
    EXPECT_EQ(r.exitCode, ok ? 0 : 1) << r.err;
    auto clock = named(m.s, "POST", "/v1/waiting/clock");
    // Has to stop the test on a mismatch, because clock[0] is read below.
    ASSERT_EQ(clock.size(), c.clockPosts);
    auto setups = named(m.s, "POST", "/v1/waiting/setup");
    // With {409, 409} this proves that there is no third attempt: a second refusal ends the setup
    // instead of setting the clock in a loop.
    EXPECT_EQ(setups.size(), c.setupAnswers.size());
    if (c.clockPosts) {
      auto body = nlohmann::json::parse(clock[0].body);
      EXPECT_EQ(body["code"], "KMPT-RWQX");
      EXPECT_TRUE(body["time"].is_string());
      // The machine reports -423.4 seconds: 423 is 7 times 60 plus 3, hence -7m3s with the
      // fraction gone.
      EXPECT_NE(r.err.find("Set the machine's clock from this computer's (a step of -7m3s).\n"), std::string::npos)
          << r.err;
      // Each request says what this computer's clock read when it was sent.
      EXPECT_TRUE(nlohmann::json::parse(setups[1].body)["clientTime"].is_string());
    }
    if (!ok) {
      EXPECT_NE(r.err.find("the machine's clock is 7 minutes from yours"), std::string::npos) << r.err;
      // The real setup must not start after a refusal, as the location's control plane was never
      // started.
      EXPECT_TRUE(named(m.s, "POST", "/v1/setup").empty());
    }
  }
}

TEST(Setup, ATypedNameIsCheckedAtTheTerminal) {
  // The same prompt with a name that the program refuses and one that it accepts. Unlike a name
  // given by flag, a typed one is judged before it is sent.
  for (std::string typed : {"Lab", "lab"}) {
    SCOPED_TRACE(typed);
    Machine m({"waiting", ""});
    // No flags, so the name is missing. On a terminal the program asks for it, where with piped
    // input it ends with an error.
    testing::PtyProcess p(m.spec({}));
    ASSERT_TRUE(p.expect("Location name: ")) << p.screen();
    p.write(typed + "\n");
    auto r = p.wait();
    if (typed == "Lab") {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find("error: location name \"Lab\": lowercase letters, digits and '-'"), std::string::npos)
          << r.err;
      // Nothing follows the first look: the bad name never reached the machine.
      EXPECT_EQ(sequence(m.s), std::vector<std::string>{"GET /v1/setup"});
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      auto posts = named(m.s, "POST", "/v1/waiting/setup");
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_EQ(nlohmann::json::parse(posts[0].body)["locationName"], "lab");
      // The typed name has to be carried on to the second request too, just like one from a flag.
      EXPECT_EQ(nlohmann::json::parse(named(m.s, "POST", "/v1/setup")[0].body)["locationName"], "lab");
    }
  }
}

TEST(Setup, CtrlCStopsTheWaitAndSavesNothing) {
  // The last state repeats and is never "", so the wait can't end by itself and Ctrl-C is what
  // stops it.
  Machine m({"waiting", "starting"});
  testing::PtyProcess p(m.spec({"--location-name", "lab"}));
  ASSERT_TRUE(p.expect("Starting the location's control plane on the machine...")) << p.screen();
  // The three are the first look, the waiting setup request and the first poll. Interrupting
  // earlier could hit the program before its wait.
  ASSERT_TRUE(m.s.waitForRequests(3));  // the first poll came
  p.interrupt();
  // Ten seconds is far below the ten minutes that the wait may last, so an exit within them comes
  // from the interrupt and not from the deadline.
  auto r = p.wait(std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("error: stopped waiting: it goes on at the location"), std::string::npos) << r.err;
  EXPECT_TRUE(named(m.s, "POST", "/v1/setup").empty());
  EXPECT_FALSE(m.dir.exists("config.yaml"));
}

// ---------------------------------------------------------------------------
// node waiting and node adopt, against a location context.

class NodeTest : public testing::FakeLocationTest {};

TEST_F(NodeTest, WaitingListsWhatTheNodesHear) {
  // 89.75 seconds rounds to 1m30s as long as the command reads the clock within 0.75 seconds; from
  // 90.5 on it would show 1m31s. The replacement below evens out such delays.
  std::string seen = go::now().Add(-89750 * go::kMillisecond).Format(go::kRFC3339Nano);
  // Two entries share one ID. The second is marked as a duplicate and lacks the other details, so
  // it shows how the table fills gaps: "-" for missing fields and for the zero time.
  server.on("GET", "/v1/location/waitingmachines")
      .json(200, R"({"items":[)"
                 R"({"kind":"WaitingMachine","metadata":{"name":"w1"},)"
                 R"("spec":{"id":"3RXW","model":"NUC 13","serialSuffix":"4F2A","release":"2026.11"},)"
                 R"("status":{"addresses":["192.168.1.20","fe80::1"],"heardBy":["n1","n2"],"lastSeen":")" +
                     seen +
                     R"("}},)"
                     R"({"kind":"WaitingMachine","metadata":{"name":"w2"},"spec":{"id":"3RXW"},)"
                     R"("status":{"duplicate":true,"lastSeen":"0001-01-01T00:00:00Z"}}]})");
  auto r = vost.run({"node", "waiting"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // "Last seen" is measured against the real clock: a slow start of the
  // command (a busy machine, a sanitizer build) may make 1m30s into 1m39s.
  if (auto at = r.out.find("1m3"); at != std::string::npos && r.out.compare(at + 4, 5, "s ago") == 0)
    r.out.replace(at, 9, "1m30s ago");
  // The serial's "…" is one column wide.
  EXPECT_EQ(
      r.out,
      "ID                                                MODEL   SERIAL  ADDRESSES             RELEASE  HEARD BY  "
      "LAST SEEN\n"
      "3RXW                                              NUC 13  \u20264F2A   192.168.1.20 fe80::1  2026.11  "
      "n1 n2     1m30s ago\n"
      "3RXW (duplicate: one of them isn't what it says)  -       -                             -                  "
      "-\n");
}

TEST_F(NodeTest, WaitingWithNoneOrOnAnOlderLocation) {
  // The first run gets the empty list and the second the 405, in this order.
  server.on("GET", "/v1/location/waitingmachines").json(200, R"({"items":[]})").reply(405, "");
  auto r = vost.run({"node", "waiting"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The hint goes to standard error, so a script that reads standard output sees an empty list and
  // a successful exit.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "No machine waits where the location's nodes hear it. Not listed? vost node adopt CODE --address "
            "ADDRESS\n");
  r = vost.run({"node", "waiting"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: this location lists no waiting machines (it runs an earlier release)\n");
}

TEST_F(NodeTest, AdoptSendsTheCodeAndFollowsTheOperation) {
  constexpr const char* kAdopt = "/v1/location/waitingmachines:adopt";
  // The node's name in the output comes from this reply, which is why nuc-2 shows even in the
  // cases that send no --name.
  server.on("POST", kAdopt)
      .json(201, R"({"kind":"Operation","metadata":{"name":"op-1"},"spec":{"type":"adopt",)"
                 R"("target":{"kind":"Node","name":"nuc-2"}}})");
  // The first poll already finds the operation done, so a run that waits makes exactly one GET.
  server.on("GET", "/v1/location/operations/op-1")
      .json(200, R"({"kind":"Operation","metadata":{"name":"op-1"},"status":{"state":"succeeded"}})");
  struct Case {
    std::vector<std::string> flags;
    // The label case fixes the parsing: "a=b=c,d" splits at its first "=" and keeps the comma,
    // "k=" gives an empty value, and of two values for site the later one, roof, wins. The labels
    // are sent sorted by key.
    std::string body, out;
  } cases[] = {
      {{"--no-wait"}, R"({"code":"3RXW-P6HN-8CJD","node":{}})", "op-1\n"},
      {{"--name", "nuc-2", "--label", "site=attic", "--label", "k=", "--label", "a=b=c,d", "--label", "site=roof"},
       R"({"code":"3RXW-P6HN-8CJD","node":{"name":"nuc-2","labels":{"a":"b=c,d","k":"","site":"roof"}}})",
       "node nuc-2 joined\n"},
      {{"--address", "192.168.130.21"},
       R"({"code":"3RXW-P6HN-8CJD","address":"192.168.130.21","node":{}})",
       "node nuc-2 joined\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> args = {"node", "adopt", "3RXW-P6HN-8CJD"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // The cases share one server whose record keeps growing, so the requests of this run begin at
    // this index.
    auto before = server.requestCount();
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "Adopted: nuc-2 is joining (operation op-1).\n");
    auto reqs = server.requests();
    const RecordedRequest& post = reqs[before];
    EXPECT_EQ(post.target, kAdopt);
    EXPECT_EQ(post.body, c.body);
    EXPECT_EQ(post.header("Idempotency-Key"), "K");
    if (c.out == "op-1\n") {
      // With --no-wait the program asks nothing after the POST and prints the operation's name for
      // later use.
      EXPECT_EQ(reqs.size(), before + 1);
    } else {
      ASSERT_EQ(reqs.size(), before + 2);
      EXPECT_EQ(reqs.back().method, "GET");
      // The key belongs to the request that changes something; a poll just reads.
      EXPECT_FALSE(reqs.back().has("Idempotency-Key"));
    }
  }
}

TEST_F(NodeTest, AdoptRefusalsAndFailures) {
  // Two replies for the last two runs. The run with the bad label must use up neither, or the
  // later ones would get the wrong answer.
  server.on("POST", "/v1/location/waitingmachines:adopt")
      .json(201, R"({"kind":"Operation","metadata":{"name":"op-2"},"spec":{"target":{"name":"nuc-3"}}})")
      .reply(404, "");
  // The failure comes without a message, so nothing follows the colon in the error expected below.
  server.on("GET", "/v1/location/operations/op-2")
      .json(200, R"({"kind":"Operation","metadata":{"name":"op-2"},"status":{"state":"failed"}})");
  auto r = vost.run({"node", "adopt", "3RXW-P6HN-8CJD", "--label", "site"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: --label \"site\": KEY=VALUE\nUsage: vost node adopt")) << r.err;
  // The label is checked before the first request, so a typing mistake adopts nothing.
  EXPECT_EQ(server.requestCount(), 0u);

  r = vost.run({"node", "adopt", "3RXW-P6HN-8CJD"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The adoption was accepted before it failed, so both lines appear, in this order, and standard
  // output stays empty.
  EXPECT_EQ(r.err, "Adopted: nuc-3 is joining (operation op-2).\nerror: the adoption of nuc-3 failed: \n");

  // This run gets the 404, which is reported as a location that doesn't know the request rather
  // than as a missing machine.
  r = vost.run({"node", "adopt", "3RXW-P6HN-8CJD"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: this location doesn't adopt waiting machines (it runs an earlier release)\n");
}

}  // namespace
}  // namespace vost::cli
