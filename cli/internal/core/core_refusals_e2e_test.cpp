// What the core's own commands refuse before they send anything, run as the
// built binary: flag and argument errors print the command's usage after the
// error line; the commands' own refusals are plain errors, the line alone.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/refusals.h"

namespace vost::cli {
namespace {

using testing::kUsage;

class CoreRefusals : public testing::FakeLocationTest {};

TEST_F(CoreRefusals, UsageErrorsAndPlainOnes) {
  vost.env["VOST_PASSWORD"] = "admin-pw";
  testing::expectRefusals(
      vost, {&server},
      {
          // The parser's flag rules and argument checks.
          {{"apply"}, "required flag(s) \"filename\" not set", kUsage},
          {{"setup", "--server", server.url()}, "required flag(s) \"code\" not set", kUsage},
          {{"get"}, "vost get needs TYPE", kUsage},
          {{"get", "--bogus"}, "unknown flag: --bogus", kUsage},
          {{"version", "x"}, "vost version takes no arguments (got \"x\")", kUsage},

          // Plain errors: an unknown word after a group, and the commands' own checks.
          {{"context", "bogus"}, "unknown command \"bogus\" for \"vost context\". Commands: vost context --help"},
          {{"context", "refresh", "--server", "http://x"}, "--server \"http://x\": want https://host[:port]"},
          {{"context", "set-via", "lab"}, "name the platform context to go through, or --none"},
          {{"session", "revoke"}, "give one of a session ID, --user or --all"},
          {{"label", "vm", "web", "bad"}, "\"bad\": want KEY=VALUE, or KEY- to remove it"},
          {{"set", "vm", "web", "nokey"}, "\"nokey\": want FIELD=VALUE"},
          {{"setup", "--server", server.url(), "--code", "KMPT-RWQX", "--keep-clock", "--set-clock"},
           "--keep-clock or --set-clock, not both"},
      });
}

}  // namespace
}  // namespace vost::cli
