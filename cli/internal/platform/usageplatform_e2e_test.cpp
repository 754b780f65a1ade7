// usage platform, run as the built binary under `usage` against a recording
// fake platform.
#include <gtest/gtest.h>

#include "cli/internal/platform/platform_testing.h"

namespace vost::cli {
namespace {

// Checks the table, the JSON and the queries of the command, then the refusals that come before a
// request and the error the platform itself returns. The canned replies are registered on the fake
// platform, not on a location.
class PlatformUsageTest : public testsupport::PlatformCommandTest {};

TEST_F(PlatformUsageTest, HourlyRecordsOfTheAccount) {
  // The first record's 09:00+02:00 is 07:00 in UTC and 16:00 in Tokyo, so using the local zone
  // would show.
  vost.tz = "Asia/Tokyo";
  // The three records have an allowance, an empty one and no dimensions at all; the last two must
  // look the same in the table.
  platform.on("GET", "/v1/accounts/acme/platform-usage")
      .json(200, R"({"items":[{"meter":"platform.notify.email","dimensions":{"allowance":"included"},)"
                 R"("quantity":"12","unit":"message","windowStart":"2026-06-15T09:00:00+02:00","x":1},)"
                 R"({"meter":"platform.checks.endpoint","dimensions":{"allowance":""},"quantity":"0.5",)"
                 R"("unit":"check-hour","windowStart":"2026-06-15T08:00:00Z"},)"
                 R"({"meter":"platform.checks.endpoint","quantity":"1","unit":"check-hour",)"
                 R"("windowStart":"2026-06-15T09:00:00Z"}]})");
  // Hours are UTC whatever the local zone.
  EXPECT_EQ(ok({"usage", "platform"}),
            "HOUR (UTC)        METER                     QUANTITY  UNIT        ALLOWANCE\n"
            "2026-06-15 07:00  platform.notify.email     12        message     included\n"
            "2026-06-15 08:00  platform.checks.endpoint  0.5       check-hour  -\n"
            "2026-06-15 09:00  platform.checks.endpoint  1         check-hour  -\n");
  EXPECT_EQ(last().target, "/v1/accounts/acme/platform-usage?");

  // The flags are given as to, then from, but the query is sorted by name. The plus of the offset
  // is sent as %2B, since a bare plus in a query stands for a space.
  std::string json =
      ok({"usage", "platform", "--to", "2026-06-15T00:00:00+02:00", "--from", "yesterday & today", "-o", "json"});
  EXPECT_EQ(last().target,
            "/v1/accounts/acme/platform-usage?from=yesterday+%26+today&to=2026-06-15T00%3A00%3A00%2B02%3A00");
  // JSON shows the reply object with its items key, keeps the time's offset and drops the
  // undeclared x.
  EXPECT_TRUE(json.starts_with(R"({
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
)")) << json;
}

TEST_F(PlatformUsageTest, GoesThroughThePlatformGate) {
  // The gate refuses a context that is not of the platform, and its message names the command with
  // the text passed to platformAccount.
  EXPECT_EQ(fail({"usage", "platform", "--context", "lab"}),
            "error: vost usage platform runs against a platform context: vost login\n");
  EXPECT_TRUE(fail({"usage", "platform", "--context", "anon"})
                  .starts_with("error: name the account: --account\nUsage: vost usage platform"));
  // Both refusals above happened before any request reached the platform.
  EXPECT_EQ(sent(), 0u);

  platform.on("GET", "/v1/accounts/acme/platform-usage").json(403, R"({"code":"forbidden","message":"not yours"})");
  // The message is the one from the reply's body, followed by where it came from.
  EXPECT_EQ(fail({"usage", "platform"}), "error: not yours (the platform, context plat).\n");
}

}  // namespace
}  // namespace vost::cli
