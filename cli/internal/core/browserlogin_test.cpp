/*
 * Runs the device-code sign-in against a scripted HTTP server and checks the messages, requests,
 * tokens and error texts that come out. A sign-in test builds a Platform, queues the replies to
 * the first request and to the polls, then calls run(), which turns an exception into its text.
 * The browser opener factory is shared by the whole process, so Platform swaps it for one that
 * records URLs and puts the default back when it ends. The last tests call the URL check and the
 * client description directly.
 */
#include "cli/internal/core/browserlogin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sstream>
#include <thread>

#include "cli/internal/core/wait_testing.h"
#include "testing/fake_server.h"

namespace vost::cli {
namespace {

// An interval of 5 in a reply becomes 5 ms, which lets a test go through several polls quickly.
const go::Duration kTick = go::kMillisecond;  // one protocol second in these tests

// The factory set here captures this, so a Platform must stay where it was built, and two must not
// be alive at once: the later one would take over the factory.
struct Platform {
  testing::FakeServer server;
  // Declared after server, because its initializer needs the URL of a server that is already
  // built.
  sdk::Client client = sdk::New({.Server = server.url()});
  std::vector<std::string> opened;
  Platform() {
    browserOpenerFactory() = [this]() -> std::optional<BrowserOpener> {
      return BrowserOpener([this](const std::string& url) { opened.push_back(url); });
    };
  }
  // Without this the factory would keep a pointer to a destroyed Platform for the next test that
  // asks for an opener.
  ~Platform() { browserOpenerFactory() = defaultBrowserOpener; }
  // The uri is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  void start(int expiresIn, int interval, std::string uri = "https://platform.example/device") {
    server.on("POST", "/v1/device-sign-ins")
        .json(200, R"({"deviceCode":"dc1","userCode":"WDJB-MJHT","verificationURI":")" + uri + R"(","expiresIn":)" +
                       std::to_string(expiresIn) + R"(,"interval":)" + std::to_string(interval) + "}");
  }
  // Returns the exception's text, or an empty string on success. The result is copied to out only
  // on success, so a failed run leaves the caller's struct as it was.
  std::string run(std::ostringstream& msg, BrowserLoginResult* out = nullptr) {
    try {
      auto r = browserLogin(client, msg, true, kTick);
      if (out) *out = r;
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

TEST(BrowserLogin, ApprovedAfterSlowDown) {
  Platform p;
  p.start(600, 5);
  p.server.on("POST", "/v1/device-sign-ins:poll")
      .json(400, R"({"code":"bad_request","message":"slow down","details":{"reason":"slow_down"}})")
      .json(400, R"({"code":"bad_request","message":"slow down","details":{"reason":"slow_down"}})")
      .json(200, R"({"state":"pending","interval":2})")
      .json(200, R"({"state":"approved","token":"t1","refreshToken":"r1"})");
  std::ostringstream msg;
  BrowserLoginResult r;
  EXPECT_EQ(p.run(msg, &r), "");
  EXPECT_EQ(r.token, "t1");
  EXPECT_EQ(r.refreshToken, "r1");
  EXPECT_EQ(msg.str(),
            "To sign in, open this page in a browser on any device:\n\n    https://platform.example/device\n\n"
            "and enter the code   WDJB-MJHT\n\nOpened it in your browser. Waiting for you to approve it there.\n"
            "The code works for 10 minutes. Ctrl-C to stop.\n");
  EXPECT_EQ(p.opened, std::vector<std::string>{"https://platform.example/device"});
  auto reqs = p.server.requests();
  // One start and four polls: two slow_down errors, one pending and the approval. A 400 with
  // reason slow_down therefore keeps the sign-in going.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_NE(reqs[0].body.find(R"("name":"vost")"), std::string::npos);
  EXPECT_EQ(reqs[1].body, R"({"deviceCode":"dc1"})");
}

TEST(BrowserLogin, MinutesRoundedUp) {
  Platform p;
  // 30 seconds is half a minute, which rounding down would announce as 0 minutes.
  p.start(30, 1);
  p.server.on("POST", "/v1/device-sign-ins:poll").json(200, R"({"state":"approved","token":"t"})");
  std::ostringstream msg;
  EXPECT_EQ(p.run(msg), "");
  EXPECT_NE(msg.str().find("The code works for 1 minutes. Ctrl-C to stop.\n"), std::string::npos);
}

TEST(BrowserLogin, Outcomes) {
  struct Case {
    std::string poll;
    int status;
    int expiresIn;
    std::string want;
  };
  // An expiry reported by the platform and a deadline that passes locally give the same text,
  // while a plain server error keeps its own message.
  const Case cases[] = {
      {R"({"state":"denied"})", 200, 600, "the sign-in was denied in the browser"},
      {R"({"code":"bad_request","message":"expired","details":{"reason":"sign_in_expired"}})", 400, 600,
       "the code expired: run vost login again"},
      // The deadline passes while the platform still says "pending".
      {R"({"state":"pending"})", 200, 3, "the code expired: run vost login again"},
      {R"({"code":"internal","message":"boom"})", 500, 600, "boom"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so replies queued for one case can't answer the next.
    Platform p;
    p.start(c.expiresIn, 1);
    p.server.on("POST", "/v1/device-sign-ins:poll").json(c.status, c.poll);
    std::ostringstream msg;
    EXPECT_EQ(p.run(msg), c.want) << c.poll;
  }
}

// A poll whose reply stops coming ends the sign-in once the poll limit (here
// made short) passed, not when the code expires.
TEST(BrowserLogin, APollThatStallsEndsWithinThePollLimit) {
  Platform p;
  p.start(600, 1);
  // Sends the headers and the start of a JSON object, then holds the connection open, so the
  // client is left waiting for the rest of the body.
  p.server.on("POST", "/v1/device-sign-ins:poll").handle([](const testing::RecordedRequest&) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    r.chunks = {R"({"state":)"};
    r.chunked = true;
    r.holdOpen = true;
    return r;
  });
  // Has to stay in scope during run(), which makes the poll it shortens.
  testsupport::ShortPollRequests limit(std::chrono::milliseconds(200));
  std::ostringstream msg;
  auto began = std::chrono::steady_clock::now();
  // The text tells this end from an expired code, which would read "the code expired: run vost
  // login again".
  EXPECT_EQ(p.run(msg), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  // The start and a single poll: a stalled poll isn't tried again.
  EXPECT_EQ(p.server.requests().size(), 2u);
}

TEST(BrowserLogin, NoBrowserSignIn) {
  // Both cases get the same 404, code and message, so the reason in the details alone picks the
  // text.
  for (auto [reason, want] :
       {std::pair{"no_console", "this platform has no console to sign in at: use vost login --password"},
        {"", "this platform doesn't offer sign-in in the browser: use vost login --password"}}) {
    Platform p;
    p.server.on("POST", "/v1/device-sign-ins")
        .json(404, std::string(R"({"code":"not_found","message":"x","details":{"reason":")") + reason + "\"}}");
    std::ostringstream msg;
    EXPECT_EQ(p.run(msg), want);
  }
}

TEST(BrowserLogin, CtrlCCancelsTheCode) {
  Platform p;
  p.start(600, 1000);  // a poll period of one (test) second: the interrupt comes first
  p.server.on("POST", "/v1/device-sign-ins:cancel").json(200, "{}");
  std::ostringstream msg;
  // Ctrl-C until the wait ends; one that comes before the wait began is ignored.
  auto previous = std::signal(SIGINT, SIG_IGN);
  std::atomic<bool> done = false;
  // SIGINT is already ignored when this thread starts, since under the default action an early
  // raise would end the test process.
  std::thread interrupter([&done] {
    while (!done) {
      std::raise(SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_EQ(p.run(msg), "stopped: the sign-in code was cancelled");
  done = true;
  // Joined before the previous handler returns, or a last SIGINT could reach that handler.
  interrupter.join();
  std::signal(SIGINT, previous);
  auto reqs = p.server.requests();
  // The start and the cancel, with no poll between them, as the interval of 1000 is a full second
  // here.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/v1/device-sign-ins:cancel");
  EXPECT_EQ(reqs[1].body, R"({"deviceCode":"dc1"})");
}

TEST(BrowserLogin, UnsafePagesAndSSHAreNotOpened) {
  Platform p;
  p.start(600, 1, "http://evil.example/device");
  p.server.on("POST", "/v1/device-sign-ins:poll").json(200, R"({"state":"approved","token":"t"})");
  std::ostringstream msg;
  EXPECT_EQ(p.run(msg), "");
  // The sign-in still succeeds with a page that isn't opened; just the message about waiting
  // differs.
  EXPECT_TRUE(p.opened.empty());
  EXPECT_NE(msg.str().find("Waiting for you to approve it in the browser.\n"), std::string::npos);

  setenv("SSH_TTY", "/dev/pts/1", 1);
  // Called directly, because Platform has replaced the factory that would normally lead here.
  EXPECT_FALSE(defaultBrowserOpener().has_value());
  unsetenv("SSH_TTY");
}

TEST(SafeToOpen, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"https://platform.example/device", true},
      {"http://localhost/device", true},
      {"http://localhost:8080/device", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://[::1]/x", true},
      {"http://platform.example/device", false},
      {"https://user@platform.example/x", false},
      {"https://-oProxyCommand=x/", false},
      {"file:///etc/passwd", false},
      {"https:///nohost", false},
      {"javascript:alert(1)", false},
      {"https://a b/", false},
  };
  for (auto [url, want] : cases) EXPECT_EQ(safeToOpen(url), want) << url;
}

TEST(DeviceClient, Describes) {
  auto c = deviceClient();
  EXPECT_EQ(c["name"], "vost");
  EXPECT_EQ(c["os"], "linux");
  // Indexing a map with a missing key yields an empty string, so this also fails when no version
  // is set.
  EXPECT_FALSE(c["version"].empty());
}

}  // namespace
}  // namespace vost::cli
