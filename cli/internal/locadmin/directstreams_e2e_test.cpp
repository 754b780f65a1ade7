// `location direct-streams settings` as the built binary runs it against a
// recording fake location.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

class DirectStreamsE2E : public testing::FakeLocationTest {};

TEST_F(DirectStreamsE2E, DirectStreamSettings) {
  constexpr const char* kPath = "/v1/location/settings/direct-streams";
  server.on("GET", kPath).json(200, R"({"policy":"allow","maxStreams":4})");
  server.on("PUT", kPath).json(200, R"({"policy":"allow","maxStreams":8})");
  // The replies are fixed per method, which shows where the output comes from: the last case sends
  // deny and 0 but must print allow and 8, the values of the PUT's answer. A flag that wasn't
  // given goes out as "" or 0.
  struct Case {
    std::vector<std::string> flags;
    std::string method, body, want;
  } cases[] = {
      {{}, "GET", "", "Policy:\tallow\nOpen at once (per API replica):\t4\n"},
      {{"--max-streams", "8"},
       "PUT",
       R"({"policy":"","maxStreams":8})",
       "Policy:\tallow\nOpen at once (per API replica):\t8\n"},
      {{"--policy", "deny"},
       "PUT",
       R"({"policy":"deny","maxStreams":0})",
       "Policy:\tallow\nOpen at once (per API replica):\t8\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"location", "direct-streams", "settings"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // The server's count runs on across the cases, so each one compares with the count before its
    // own run and must add exactly one request.
    auto before = server.requestCount();
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
    ASSERT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(last().method, c.method);
    EXPECT_EQ(last().body, c.body);
    // Neither the GET nor the PUT is a keyed call, unlike the rotation or the making of an invite.
    EXPECT_FALSE(last().has("Idempotency-Key"));
  }
  // Run bare, the group shows its help.
  auto r = vost.run({"location", "direct-streams"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("settings"), std::string::npos);
}

}  // namespace
}  // namespace vost::cli
