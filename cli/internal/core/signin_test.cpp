// In-process checks of the sign-in pieces whose waits tests shorten (the
// browser sign-in) and of the session table's time columns under a fixed clock.
#include "cli/internal/core/signin.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/internal/core/browserlogin.h"
#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/root.h"
#include "cli/internal/core/session.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

// The second poll answer hands out this token and the saved context must hold the same one, so
// both places use the one constant.
constexpr const char* kToken = "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.sig";

// Runs the login command against a fake platform: it finds the partition, starts a device sign-in,
// opens the verification page, polls until approved, then reads whoami. The saved context is named
// by the server's host without its port, which changes with the fake server.
TEST(LoginInBrowser, SignsInAtAPlatformNamedByServerAndSavesTheContext) {
  testing::TempDir dir;
  testsupport::ScopedEnv config("VOST_CONFIG", dir.file("config.json"));
  testsupport::ScopedEnv password("VOST_PASSWORD", std::nullopt);
  // One protocol second lasts a millisecond here, and the browser is a list.
  struct Hooks {
    std::vector<std::string> opened;
    // Both hooks are global, so they must be set before cli::Run. The opener captures this object,
    // which therefore has to outlive the run.
    Hooks() {
      browserLoginSecond() = go::kMillisecond;
      browserOpenerFactory() = [this]() -> std::optional<BrowserOpener> {
        return BrowserOpener([this](const std::string& url) { opened.push_back(url); });
      };
    }
    // Puts the defaults back even when ASSERT_EQ leaves the test early; otherwise later tests
    // would call an opener holding a dead pointer.
    ~Hooks() {
      browserOpenerFactory() = defaultBrowserOpener;
      browserLoginSecond() = go::kSecond;
    }
  } hooks;
  testing::FakeServer platform;
  platform.on("GET", "/.well-known/vostrel-platform").json(200, R"({"partition":"eu-1"})");
  // At a millisecond per protocol second, the interval of 1 is 1 ms and the expiry of 60 is 60 ms.
  platform.on("POST", "/v1/device-sign-ins")
      .json(200, R"({"deviceCode":"dc","userCode":"WDJB-MJHT","verificationURI":"https://p.example/device",)"
                 R"("expiresIn":60,"interval":1})");
  // The pending answer comes first, so the sign-in has to poll again before it gets its tokens.
  platform.on("POST", "/v1/device-sign-ins:poll")
      .json(200, R"({"state":"pending"})")
      .json(200, std::string(R"({"state":"approved","token":")") + kToken + R"(","refreshToken":"r1"})");
  platform.on("GET", "/v1/whoami").json(200, R"({"name":"me@example.com","accounts":{"solo":"member"}})");

  std::ostringstream out, err;
  int rc = cli::Run({"login", "--server", platform.url()}, out, err);
  // Stops here on failure, since the checks below read a config file that a failed login may not
  // have written.
  ASSERT_EQ(rc, 0) << err.str();
  EXPECT_EQ(out.str(), "Context \"127.0.0.1\" saved and selected (platform " + platform.url() +
                           ").\nSigned in as me@example.com.\n");
  EXPECT_EQ(hooks.opened, std::vector<std::string>{"https://p.example/device"});
  // The user code belongs on standard error; the exact comparison of standard output above would
  // fail if it appeared there.
  EXPECT_NE(err.str().find("WDJB-MJHT"), std::string::npos) << err.str();
  auto cfg = nlohmann::json::parse(dir.read("config.json"));
  const auto& c = cfg["contexts"]["127.0.0.1"];
  EXPECT_EQ(c["kind"], "platform");
  EXPECT_EQ(c["token"], kToken);
  EXPECT_EQ(c["refreshToken"], "r1");
  EXPECT_EQ(c["partition"], "eu-1");
  EXPECT_EQ(c["account"], "solo");  // the only account
}

TEST(Trust, InsecureHTTPServerPinsNothing) {
  Context ctx;
  ctx.Kind = "location";
  ctx.Server = "http://127.0.0.1:1";
  ctx.Insecure = true;
  command::Command cmd("x");
  std::ostringstream err;
  cmd.setErr(&err);
  // With no fingerprint typed, a plain HTTP server leaves Insecure set and both pin fields empty.
  trust(cmd, ctx, "", true);
  EXPECT_TRUE(ctx.Insecure);
  EXPECT_EQ(ctx.CAFingerprint, "");
  EXPECT_EQ(ctx.CAPinSource, "");
  // A typed fingerprint contacts nothing, even with --insecure.
  std::string typed = "sha256:" + std::string(16, 'a');
  // Reuses the context with Insecure still true, so this also shows that a typed fingerprint turns
  // it off.
  trust(cmd, ctx, typed, true);
  EXPECT_FALSE(ctx.Insecure);
  EXPECT_EQ(ctx.CAFingerprint, typed);
  EXPECT_EQ(ctx.CAPinSource, "direct");
  EXPECT_EQ(err.str(), "");
  // Three characters after the prefix are too few, where the 16 above were accepted.
  EXPECT_THROW(trust(cmd, ctx, "sha256:abc", false), go::Error);
}

TEST(SessionTable, TimeColumns) {
  go::Time now = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");
  go::ScopedClock fixed(now);
  struct Case {
    go::Duration left;
    std::string want;
  };
  // Cases sit on both sides of the changes of unit: 47h59m is still 47h while 48h becomes 2d, and
  // 59m59s truncates to 59m. A time already past keeps its sign, so 30 seconds ago reads -30s.
  for (const Case& c : std::vector<Case>{{48 * go::kHour, "2d"},
                                         {47 * go::kHour + 59 * go::kMinute, "47h"},
                                         {go::kHour, "1h"},
                                         {59 * go::kMinute + 59 * go::kSecond, "59m"},
                                         {go::kMinute, "1m"},
                                         {45 * go::kSecond, "45s"},
                                         {go::Duration(0), "0s"},
                                         {-30 * go::kSecond, "-30s"}}) {
    EXPECT_EQ(until(now.Add(c.left)), c.want) << c.want;
  }
  api::Session s;
  EXPECT_EQ(expires(s), "never");
  s.expiresAt = now.Add(10 * go::kHour);
  EXPECT_EQ(expires(s), "in 10h");
  s.idleExpiresAt = now.Add(5 * go::kMinute);
  EXPECT_EQ(expires(s), "in 5m");  // the earlier one
  // With the fixed expiry gone, the idle one alone must still count.
  s.expiresAt.reset();
  EXPECT_EQ(expires(s), "in 5m");
}

TEST(SessionTable, Cells) {
  go::Time now = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");
  go::ScopedClock fixed(now);
  api::Session a;
  a.id = "s1";
  a.type = "session";
  a.user = "u";
  a.createdAt = now.Add(-2 * go::kMinute);
  a.signIn = "browser";
  a.client = "vost on lab";
  a.userAgent = "vost/1";
  api::Session b = a;
  b.id = "s2";
  // Without a client name, the CLIENT cell falls back to the user agent after the sign-in method.
  b.client.reset();
  api::Session c = a;
  c.id = "s3";
  // The client copied from the first session stays set, yet the expected cell is a dash once
  // sign-in and user agent are both gone.
  c.signIn.reset();
  c.userAgent.reset();
  std::ostringstream out;
  printSessions(out, {a, b, c});
  EXPECT_EQ(out.str(),
            "ID  TYPE     USER  CREATED  LAST USED  EXPIRES  FROM  CLIENT\n"
            "s1  session  u     2m ago   -          never    -     browser sign-in: vost on lab\n"
            "s2  session  u     2m ago   -          never    -     browser sign-in: vost/1\n"
            "s3  session  u     2m ago   -          never    -     -\n");
}

}  // namespace
}  // namespace vost::cli
