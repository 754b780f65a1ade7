// The wait for an app to settle, in process, against a fake location whose
// app moves through scripted states; the pause between polls moves a fake
// clock on, so that no test waits for real.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "cli/internal/apps/app.h"
#include "cli/internal/core/wait_testing.h"
#include "testing/fake_server.h"

namespace vost::cli {
namespace {

// Queues a fake app's answers, runs waitAppAt against them in this process, and checks the error
// text, the progress lines on standard error and, where it tells something, the number of
// requests. The request count shows which answer ended the wait. The replies and the fake clock
// are in place before the call, because waitAppAt starts polling at once and returns only when the
// wait is over.
constexpr const char* kBlog = "/v1/projects/acme/default/apps/blog";

// The app at generation gen, with the status members given.
std::string app(int gen, const std::string& status) {
  // The status text is the inside of the object, without its braces, so "" gives an empty status,
  // which waitAppAt shows as Pending.
  return R"({"kind":"App","metadata":{"name":"blog","generation":)" + std::to_string(gen) + R"(},"status":{)" + status +
         "}}";
}

const go::Time kStart = go::Time::unix(1'800'000'000);

TEST(WaitApp, FollowsTheNewestGeneration) {
  // The answer that ends every successful case: the phase is Installed, the observed generation 3
  // equals the app's, and the digest is the one the rollback case asks for.
  const std::string installed3 =
      app(3, R"("phase":"Installed","observedGeneration":3,"kit":{"name":"b","version":"1","digest":"sha256:new"})");
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    // The kit digest to wait for; empty accepts whatever kit is installed.
    std::string digest;
    std::string err;      // "" for success
    std::string stderr_;  // the progress lines
  } cases[] = {
      {"each phase once",
       {app(3, ""), app(3, R"("phase":"Installing","message":"pulling")"),
        app(3, R"("phase":"Installing","message":"pulling")"), app(3, R"("phase":"Installing","message":"pulling")"),
        installed3},
       "",
       "",
       "Pending\nInstalling: pulling\nInstalled\n"},
      {"a lagging generation is waited for",
       {app(3, R"("phase":"Installed","observedGeneration":2)"), installed3},
       "",
       "",
       "Installed\n"},
      {"an older generation's failure is no answer",
       {app(3, R"("phase":"Failed","message":"old","observedGeneration":2)"), installed3},
       "",
       "",
       "Failed: old\nInstalled\n"},
      {"a current failure ends it",
       {app(3, R"("phase":"Installing","observedGeneration":3)"),
        app(3, R"("phase":"Failed","message":"image pull failed","observedGeneration":3)")},
       "",
       "app blog failed: image pull failed",
       "Installing\nFailed: image pull failed\n"},
      {"a rollback waits for the kept kit",
       {app(3, R"("phase":"Installed","observedGeneration":3,"kit":{"name":"b","version":"2","digest":"sha256:old"})"),
        app(3, R"("phase":"Installed","observedGeneration":3)"), installed3},
       "sha256:new",
       "",
       "Installed\n"},
      {"a status this build can't read is waited past",
       {app(3, R"("phase":7)"), installed3},
       "",
       "",
       "Pending\nInstalled\n"},
      {"the time-out",
       {app(3, R"("phase":"Installing","observedGeneration":3)")},
       "",
       "app blog isn't installed after 15m0s (Installing)",
       "Installing\n"},
  };
  // In the rollback case the first answer has the wrong digest and the second has no kit, so only
  // the third ends the wait; the text is the same each time and is printed once. The time-out case
  // has a single reply, which every poll gets.
  for (const auto& c : cases) {
    testing::FakeServer server;
    auto& script = server.on("GET", kBlog);
    for (const auto& reply : c.replies) script.json(200, reply);
    testsupport::FakeWaitClock clock(kStart);
    sdk::Client client = sdk::New({.Server = server.url()});
    command::Command cmd("rollback");
    std::ostringstream out, err;
    cmd.setOut(&out);
    cmd.setErr(&err);
    std::string got;
    try {
      // The limit shows up as 15m0s in the time-out case's message.
      waitAppAt(cmd, client, "acme", "default", "blog", 15 * go::kMinute, c.digest);
    } catch (const go::Error& e) {
      // On success got stays empty, so one comparison covers both outcomes.
      got = e.what();
    }
    EXPECT_EQ(got, c.err) << c.name;
    EXPECT_EQ(err.str(), c.stderr_) << c.name;
    EXPECT_EQ(out.str(), "") << c.name;
    if (c.err.empty()) {
      // One request per reply means that the wait neither stopped at an earlier answer nor polled
      // again after the last.
      EXPECT_EQ(server.requestCount(), c.replies.size()) << c.name;
    }
  }
}

TEST(WaitApp, ARequestErrorEndsIt) {
  testing::FakeServer server;
  // The empty status of the first answer keeps the wait going, so that the 404 meets a wait
  // already under way.
  server.on("GET", kBlog).json(200, app(1, "")).json(404, R"({"code":"not_found","message":"app blog not found"})");
  testsupport::FakeWaitClock clock(kStart);
  sdk::Client client = sdk::New({.Server = server.url()});
  command::Command cmd("install");
  std::ostringstream err;
  cmd.setErr(&err);
  // The location's own error type must come through, not a time-out message.
  EXPECT_THROW(waitAppAt(cmd, client, "acme", "default", "blog", go::kMinute, ""), sdk::APIError);
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST(WaitApp, APollThatStallsEndsWithinItsLimit) {
  // The location answers the first poll, then sends the head of an answer
  // and nothing more.
  testing::FakeServer server;
  server.on("GET", kBlog)
      .json(200, app(1, R"("phase":"Installing")"))
      .then({.status = 200, .chunks = {R"({"kind":"App")"}, .chunked = true, .holdOpen = true});
  testsupport::FakeWaitClock clock(kStart);
  // The limit on one request runs in real time. The fake clock moves only between polls, so the
  // hour given below could never end a read that hangs.
  testsupport::ShortPollRequests limit(std::chrono::milliseconds(200));
  sdk::Client client = sdk::New({.Server = server.url()});
  command::Command cmd("install");
  std::ostringstream err;
  cmd.setErr(&err);
  auto began = std::chrono::steady_clock::now();
  EXPECT_THROW(waitAppAt(cmd, client, "acme", "default", "blog", go::kHour, ""), go::Error);
  // Measured on the real clock, with plenty of room above the 200 ms limit for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(err.str(), "Installing\n");
  // The stalled poll is the second and last: it ends the wait and isn't tried again.
  EXPECT_EQ(server.requestCount(), 2u);
}

}  // namespace
}  // namespace vost::cli
