// The claim-code wait under a fake clock against a scripted location, the
// claim code block, and storing a joined location's ID.
#include "cli/internal/locadmin/registration.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>

#include "cli/internal/core/config.h"
#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/wait_testing.h"
#include "sdk/client.h"
#include "testing/errors.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

using testing::FakeServer;
using testsupport::FakeWaitClock;

// The expiry in kStarted, 02:15, lies 15 minutes after this instant; the times and the 16-minute
// bound expected below follow from that.
const go::Time kStart = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");
constexpr const char* kStarted =
    R"({"state":"waiting","code":"ABCD-1234","claimURL":"https://p.example/claim?code=ABCD-1234",
        "caFingerprint":"sha256:0a1b2c3d4e5f6a7b8c9d","expiresAt":"2026-11-09T02:15:00Z","platformURL":"https://p.example"})";
// The scripted fingerprint has 20 hex digits; the block shows the first 16 in groups of four, so
// the closing 8c9d is left out. 02:15 is expiresAt in the local zone, here UTC.
const std::string kCodeBlock =
    "Claim code: ABCD-1234\n"
    "Open https://p.example/claim?code=ABCD-1234\n"
    "while signed in to the platform, and confirm the code there.\n"
    "The claim page shows this location's CA: sha256:0a1b 2c3d 4e5f 6a7b\n"
    "The code works until 02:15 (15 minutes). Waiting\u2026 (Ctrl-C cancels it)\n";

// Runs joinWithCode against a scripted server, with the pauses on a fake clock. Members are built
// in the order they are declared, so TZ is UTC before SetUp calls resetLocal, and the server must
// stand before the client, which takes its URL.
class JoinWithCode : public ::testing::Test {
 protected:
  void SetUp() override {
    go::resetLocal();
    cmd.setOut(&out);
    // Start and cancel get a plain success here; the polls at GET /v1/location/join are left to
    // the tests that reach them.
    server.on("POST", "/v1/location/join:start").json(200, kStarted);
    server.on("POST", "/v1/location/join:cancel").json(200, "{}");
  }
  void TearDown() override { go::resetLocal(); }

  // Method and target of the requests in the order the server lists them, so a test can also show
  // that no cancel was sent.
  std::vector<std::string> paths() const {
    std::vector<std::string> p;
    for (const auto& q : server.requests()) p.push_back(q.method + " " + q.target);
    return p;
  }

  testsupport::ScopedEnv tz{"TZ", "UTC"};
  FakeWaitClock clock{kStart};
  FakeServer server;
  sdk::Client client = sdk::New({.Server = server.url(), .Token = "t"});
  command::Command cmd{"join"};
  std::ostringstream out;
};

// A message is compared with the last one printed, not with all those seen before: A, A, none, B,
// A prints A, B, A.
TEST_F(JoinWithCode, PrintsEachNewMessageOnceThenTheJoinedLines) {
  server.on("GET", "/v1/location/join")
      .json(200, R"({"state":"waiting","message":"A"})")
      .json(200, R"({"state":"waiting","message":"A"})")
      .json(200, R"({"state":"waiting"})")  // the message left out stays A: not printed again
      .json(200, R"({"state":"waiting","message":"B"})")
      .json(200, R"({"state":"waiting","message":"A"})")
      .json(200, R"({"state":"joined","location":{"locationID":"loc_1","owner":"acme","name":"lab",
                     "partition":"eu","platformURL":"https://p.example"}})");
  EXPECT_EQ(joinWithCode(cmd, client, "https://p.example", false), "loc_1");
  // The platform URL comes from the start reply: the last poll left it out.
  EXPECT_EQ(out.str(), kCodeBlock +
                           "A\nB\nA\n"
                           "Joined the platform at https://p.example as acme/lab (loc_1).\n"
                           "Through the platform: vost context set-location acme/lab\n");
  // Six pauses for six polls: the wait pauses before each poll, the first one included.
  EXPECT_EQ(clock.pauses(), std::vector<go::Duration>(6, kJoinPollPeriod));
  // insecure was false, and the body then leaves it out.
  EXPECT_EQ(server.requests()[0].body, R"({"platformURL":"https://p.example"})");
}

// One poll settles each case: joined returns, the other states throw. The message of a failed join
// shows twice, once printed like any new message and once in the error.
TEST_F(JoinWithCode, EndStatesOfTheCode) {
  struct Case {
    std::string reply;
    std::string error;  // "" for success
    std::string printed;
  } cases[] = {
      {R"({"state":"joined"})", "", "Joined the platform at https://p.example.\n"},
      {R"({"state":"none"})", "the claim code was cancelled (in the location's console, or by another vost)", ""},
      {R"({"state":"expired"})", "the claim code expired before anyone confirmed it: run this again for a new one", ""},
      {R"({"state":"denied"})", "the claim code was refused in the platform's console: nothing joined", ""},
      {R"({"state":"failed","message":"the platform refused the CA"})", "joining failed: the platform refused the CA",
       "the platform refused the CA\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // The cases share the stream and the server, so the output and the poll reply of the case
    // before must go first.
    out.str("");
    server.on("GET", "/v1/location/join").clear().json(200, c.reply);
    if (c.error.empty()) {
      // A joined reply without a location gives an empty ID, and the printed line then names just
      // the platform URL from kStarted.
      EXPECT_EQ(joinWithCode(cmd, client, "", true), "");
    } else {
      EXPECT_EQ(testing::errorOf([&] { (void)joinWithCode(cmd, client, "", true); }), c.error);
    }
    EXPECT_EQ(out.str(), kCodeBlock + c.printed);
  }
  // An empty platform URL is left out of the start request; insecure is sent when true.
  EXPECT_EQ(server.requests()[0].body, R"({"insecure":true})");
}

// The error text is the reply's message, not its code, and the wait does not poll again after the
// failure.
TEST_F(JoinWithCode, APollErrorEndsTheWaitAndLeavesTheCode) {
  server.on("GET", "/v1/location/join")
      .json(200, R"({"state":"waiting"})")
      .json(500, R"({"code":"internal","message":"database down"})");
  EXPECT_EQ(testing::errorOf([&] { (void)joinWithCode(cmd, client, "", false); }), "database down");
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /v1/location/join:start", "GET /v1/location/join",
                                               "GET /v1/location/join"}));
}

// The held-open chunked body gives the client a status and half a JSON object but no end, so the
// request's own time limit has to stop it.
TEST_F(JoinWithCode, APollThatStallsEndsTheWaitWithinItsLimit) {
  // The location answers the first poll, then sends the head of an answer
  // and nothing more.
  server.on("GET", "/v1/location/join")
      .json(200, R"({"state":"waiting","message":"A"})")
      .then({.status = 200, .chunks = {R"({"state":)"}, .chunked = true, .holdOpen = true});
  // The fake clock moves the pauses along, but a request runs in real time; a limit of 200 ms
  // keeps the test quick.
  testsupport::ShortPollRequests limit(std::chrono::milliseconds(200));
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(testing::errorOf([&] { (void)joinWithCode(cmd, client, "", false); }), "context deadline exceeded");
  // Far above the 200 ms limit, to leave a slow machine room.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(out.str(), kCodeBlock + "A\n");
  // A failed poll leaves the code standing: no cancel.
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /v1/location/join:start", "GET /v1/location/join",
                                               "GET /v1/location/join"}));
}

// With an expiry the bound is 02:15 plus one minute, 16 minutes after kStart; without one it is
// kJoinWaitWithoutExpiry. The location answers "waiting" to the end, so it is the client's own
// bound that stops the wait.
TEST_F(JoinWithCode, TheWaitEndsAMinuteAfterTheCodesExpiryOrAfterTwentyMinutes) {
  struct Case {
    std::string started;
    go::Duration bound;
  } cases[] = {
      {kStarted, 16 * go::kMinute},
      {R"({"state":"waiting","code":"C"})", kJoinWaitWithoutExpiry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.started);
    // Each case has its own clock and server, so the elapsed time and the request count start from
    // zero.
    FakeWaitClock local(kStart);
    FakeServer s;
    s.on("POST", "/v1/location/join:start").json(200, c.started);
    s.on("GET", "/v1/location/join").json(200, R"({"state":"waiting"})");
    s.on("POST", "/v1/location/join:cancel").json(200, "{}");
    sdk::Client cl = sdk::New({.Server = s.url(), .Token = "t"});
    EXPECT_EQ(testing::errorOf([&] { (void)joinWithCode(cmd, cl, "", false); }),
              "the claim code expired before anyone confirmed it: run this again for a new one");
    EXPECT_EQ(local.now().Sub(kStart), c.bound);
    auto reqs = s.requests();
    // One start, one poll per period, and one cancel.
    EXPECT_EQ(reqs.size(), 2 + c.bound / kJoinPollPeriod);
    // Running out of time cancels the code, unlike a failed poll, which leaves it standing.
    EXPECT_EQ(reqs.back().target, "/v1/location/join:cancel");
  }
}

TEST_F(JoinWithCode, CtrlCCancelsTheCode) {
  // Ctrl-C comes during the pause; the pause then ends at once.
  PollSleep fake = pollSleep();
  // Raising the signal inside the pause makes it arrive at a known point. ctx.sleep must then
  // return early because the context was cancelled.
  pollSleep() = [](const httpx::Context& ctx, go::Duration d) {
    ::raise(SIGINT);
    ctx.sleep(d);
  };
  // The "Stopped" line needs a cancel that the location accepted. A 409 prints nothing, yet the
  // wait ends with the same error.
  struct Case {
    int cancelStatus;
    std::string printed;
  } cases[] = {
      {200, "Stopped: the claim code was cancelled.\n"},
      {409, ""},
  };
  for (const Case& c : cases) {
    out.str("");
    server.on("POST", "/v1/location/join:cancel").clear().json(c.cancelStatus, "{}");
    // Requests add up over the cases, so the new ones are counted: start and cancel, with no poll,
    // because the signal came in the pause before the first.
    size_t before = server.requestCount();
    EXPECT_EQ(testing::errorOf([&] { (void)joinWithCode(cmd, client, "", false); }), "context canceled");
    EXPECT_EQ(out.str(), kCodeBlock + c.printed);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size() - before, 2u);
    EXPECT_EQ(reqs.back().target, "/v1/location/join:cancel");
  }
  pollSleep() = fake;
  // The program's own handling of Ctrl-C is back once the wait is over.
  struct sigaction now {};
  // With a null new action, sigaction reads the current one and changes nothing.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// With 16 or more digits after the optional prefix, the first 16 are shown in fours behind
// "sha256:". Anything shorter is shown as given, with no prefix added.
TEST(PrintJoinCode, TheFingerprintAndTheExpiry) {
  testsupport::ScopedEnv tz("TZ", "Europe/Paris");
  go::resetLocal();
  // Dropping 16 of the 64 leaves 48, which make a full 64-digit SHA-256 with the 16 put in front.
  const std::string hex64(64, 'f');
  struct Case {
    std::string fingerprint;
    std::string shown;
  } cases[] = {
      {"sha256:0a1b2c3d4e5f6a7b" + hex64.substr(16), "sha256:0a1b 2c3d 4e5f 6a7b"},
      {"0a1b2c3d4e5f6a7b", "sha256:0a1b 2c3d 4e5f 6a7b"},  // no prefix, 16 digits
      {"0a1b2c3d4e5f6a7", "0a1b2c3d4e5f6a7"},              // 15 characters: as given
      {"sha256:0a1b", "sha256:0a1b"},
      {"", ""},
  };
  // expiresAt stays unset in these cases, and the line on how long the code works is then left
  // out.
  for (const Case& c : cases) {
    LocationJoinState st;
    st.code = "C";
    st.claimURL = "U";
    st.caFingerprint = c.fingerprint;
    std::ostringstream out;
    printJoinCode(out, st);
    EXPECT_EQ(out.str(),
              "Claim code: C\nOpen U\nwhile signed in to the platform, and confirm the code there.\n"
              "The claim page shows this location's CA: " +
                  c.shown + "\n");
  }
  LocationJoinState st;
  // 02:00 UTC is 03:00 in Paris in November. No fake clock runs here, so the printed 15 minutes
  // are not worked out from the time left.
  st.expiresAt = kStart;
  std::ostringstream out;
  printJoinCode(out, st);
  EXPECT_NE(out.str().find("The code works until 03:00 (15 minutes)."), std::string::npos) << out.str();
  go::resetLocal();
}

// An ID is stored when it is not empty and the named context exists with kind "location"; in the
// other cases both contexts stay without one.
TEST(RememberLocationID, OnlyALocationContextWithAnotherID) {
  testing::TempDir dir;
  // Points the configuration at the temporary directory, so the developer's own file is not
  // touched.
  testsupport::ScopedEnv config("VOST_CONFIG", (dir.path() / "config.json").string());
  const std::string text = R"({"current":"lab","contexts":{"lab":{"kind":"location","server":"https://l","token":"t"},)"
                           R"("plat":{"kind":"platform","server":"https://p","token":"t"}}})";
  struct Case {
    std::string context, id;
    std::string labID, platID;  // what the file then holds
  } cases[] = {
      {"lab", "loc_1", "loc_1", ""},
      {"lab", "", "", ""},
      {"plat", "loc_1", "", ""},
      {"gone", "loc_1", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context + " " + c.id);
    // Written anew each time, because the first case stores an ID in it.
    dir.write("config.json", text, 0600);
    rememberLocationID(c.context, c.id);
    Config cfg = LoadConfig();
    EXPECT_EQ(cfg.Contexts["lab"].LocationID, c.labID);
    EXPECT_EQ(cfg.Contexts["plat"].LocationID, c.platID);
  }
  // A configuration that can't be read is passed over.
  dir.write("config.json", "{", 0600);
  EXPECT_NO_THROW(rememberLocationID("lab", "loc_1"));
}

}  // namespace
}  // namespace vost::cli
