// usage platform, run in process under a `usage` command of the tree against
// a recording fake platform: the `usage` command itself mounts it.
#include "cli/internal/platform/platformusage.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/errors.h"
#include "cli/internal/core/root.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

using testsupport::ScopedEnv;

// Runs `usage platform` through the whole command tree and checks the exit code, both output
// streams and the requests the fake platform recorded. The fixture writes a config with three
// contexts, and run() builds a fresh tree for each call, so no flag value carries over between two
// runs in one test. A test registers the fake's reply first, then calls run(), then reads the
// recorded requests.
struct Outcome {
  int code = 0;
  std::string out, err;
};

class PlatformUsageTest : public ::testing::Test {
 protected:
  testing::FakeServer platform;
  testing::TempDir dir;
  // Has to stay below dir: members are built in declaration order, and this initialiser already
  // asks dir for a file path.
  ScopedEnv config{"VOST_CONFIG", dir.file("config.json")};
  // Tokyo is nine hours ahead of UTC, so a table printed in local time would show 16:00 where
  // 07:00 is expected.
  ScopedEnv tz{"TZ", "Asia/Tokyo"};

  void SetUp() override {
    go::resetLocal();
    // Left without its closing brace on purpose: the plat context goes on with an account, while
    // anon is closed at once and so has none.
    std::string plat = R"({"kind":"platform","server":")" + platform.url() + R"(","token":")" +
                       testsupport::jwt(std::time(nullptr) + 3600) + R"(","refreshToken":"r1")";
    dir.write("config.json",
              R"({"current":"plat","contexts":{"plat":)" + plat + R"(,"account":"acme"},"anon":)" + plat +
                  R"(},"lab":{"kind":"location","server":"https://127.0.0.1:1","token":"t","account":"acme"}}})",
              0600);
  }
  void TearDown() override { go::resetLocal(); }

  // The command line run through the whole tree, with `usage platform`
  // mounted under the tree's `usage` command (a bare one while the tree has
  // none).
  Outcome run(const std::vector<std::string>& args) {
    Root root = newRoot();
    command::Command* usage = nullptr;
    for (command::Command* c : root.cmd->commands())
      if (c->name() == "usage") usage = c;
    if (!usage) usage = root.cmd->addCommand(std::make_unique<command::Command>("usage", "usage"));
    bool mounted = false;
    // Keeps a second `platform` from being added once the tree's own `usage` command brings one.
    for (command::Command* c : usage->commands()) mounted = mounted || c->name() == "platform";
    if (!mounted) usage->addCommand(platformUsageCmd(*root.g));
    std::ostringstream out, err;
    Outcome o;
    command::ExecResult res = root.cmd->executeC(args, out, err);
    if (res.err) {
      // The failing command is passed along, which lets a usage error end with that command's
      // usage line.
      printError(err, res.cmd, *res.err, root.g->used.get());
      o.code = 1;
    }
    o.out = out.str();
    o.err = err.str();
    return o;
  }
};

TEST_F(PlatformUsageTest, HourlyRecordsOfTheAccount) {
  // 09:00 at +02:00 is 07:00 UTC. The second record has an empty allowance and the third has no
  // dimensions at all; both must show "-".
  platform.on("GET", "/v1/accounts/acme/platform-usage")
      .json(200, R"({"items":[{"meter":"platform.notify.email","dimensions":{"allowance":"included"},)"
                 R"("quantity":"12","unit":"message","windowStart":"2026-06-15T09:00:00+02:00","x":1},)"
                 R"({"meter":"platform.checks.endpoint","dimensions":{"allowance":""},"quantity":"0.5",)"
                 R"("unit":"check-hour","windowStart":"2026-06-15T08:00:00Z"},)"
                 R"({"meter":"platform.checks.endpoint","quantity":"1","unit":"check-hour",)"
                 R"("windowStart":"2026-06-15T09:00:00Z"}]})");
  Outcome o = run({"usage", "platform"});
  ASSERT_EQ(o.code, 0) << o.err;
  // Hours are UTC whatever the local zone.
  EXPECT_EQ(o.out,
            "HOUR (UTC)        METER                     QUANTITY  UNIT        ALLOWANCE\n"
            "2026-06-15 07:00  platform.notify.email     12        message     included\n"
            "2026-06-15 08:00  platform.checks.endpoint  0.5       check-hour  -\n"
            "2026-06-15 09:00  platform.checks.endpoint  1         check-hour  -\n");
  EXPECT_EQ(platform.requests().back().target, "/v1/accounts/acme/platform-usage?");

  // Neither value is checked as a time: both reach the query as typed, only escaped, and from
  // comes before to whatever the order of the flags.
  o = run({"usage", "platform", "--to", "2026-06-15T00:00:00+02:00", "--from", "yesterday & today", "-o", "json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(platform.requests().back().target,
            "/v1/accounts/acme/platform-usage?from=yesterday+%26+today&to=2026-06-15T00%3A00%3A00%2B02%3A00");
  // JSON keeps the +02:00 offset that the table converts, and the undeclared key x is gone.
  EXPECT_TRUE(o.out.starts_with(R"({
  "items": [
    {
      "meter": "platform.notify.email",
      "dimensions": {
        "allowance": "included"
      },
      "quantity": "12",
      "unit": "message",
      "windowStart": "2026-06-15T09:00:00+02:00"
    },
)")) << o.out;
}

TEST_F(PlatformUsageTest, GoesThroughThePlatformGate) {
  Outcome o = run({"usage", "platform", "--context", "lab"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "error: vost usage platform runs against a platform context: vost login\n");
  o = run({"usage", "platform", "--context", "anon"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.err.starts_with("error: name the account: --account\nUsage: vost usage platform")) << o.err;
  // Still zero after both failing runs, so the gate refuses before anything is sent.
  EXPECT_EQ(platform.requestCount(), 0u);

  platform.on("GET", "/v1/accounts/acme/platform-usage").json(403, R"({"code":"forbidden","message":"not yours"})");
  o = run({"usage", "platform"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("not yours"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace vost::cli
