// What the account, platform and monitoring commands refuse before they send
// anything, run as the built binary: the misuses that print the command's
// usage after the error line, and the plain errors that print the line alone.
#include <gtest/gtest.h>

#include "cli/internal/platform/platform_testing.h"
#include "testing/refusals.h"

namespace vost::cli {
namespace {

using testing::kUsage;

class PlatformRefusals : public testsupport::PlatformCommandTest {};

TEST_F(PlatformRefusals, UsageErrorsAndPlainOnes) {
  testing::expectRefusals(
      vost, {&platform, &location},
      {
          // Flags the platform commands can't send, a platform context without an account, the parser's checks.
          {{"checks", "set", "web"}, "one of --http, --tls and --tcp", kUsage},
          {{"checks", "set", "web", "--http", "https://a.example", "--tcp", "a.example:25"},
           "one of --http, --tls and --tcp",
           kUsage},
          {{"checks", "set", "cert", "--tls", "a.example:x"}, "--tls a.example:x: HOST[:PORT]", kUsage},
          {{"platform", "users", "--limit", "0"}, "--limit must be a positive number", kUsage},
          {{"platform", "probe-sites", "add", "home"},
           "--token-file: the site's token (platformd --new-probe-token)",
           kUsage},
          {{"contacts", "add", "oncall", "--context", "anon"}, "name the account: --account", kUsage},
          {{"account", "rename", "a"}, "vost account rename needs NEW", kUsage},
          {{"alert", "silence", "disk"}, "required flag(s) \"for\" not set", kUsage},
          {{"audit", "acknowledge-break"}, "required flag(s) \"at\", \"reason\" not set", kUsage},
          {{"audit", "bogus"}, "vost audit takes no arguments (got \"bogus\")", kUsage},

          // Plain errors.
          {{"account", "show", "--context", "anon", "--location", "-"},
           "name the account (or set the context's with --account)"},
          {{"contacts", "add", "oncall", "--context", "lab"},
           "vost contacts runs against a platform context: vost login"},
          {{"metrics", "up", "--range", "1x", "--context", "lab"}, "--range is a duration (1h, 30m)"},
          {{"quota", "request", "vm", "--context", "lab"}, "\"vm\": want DIMENSION=VALUE, e.g. vm.vcpus=16"},
      });
}

}  // namespace
}  // namespace vost::cli
