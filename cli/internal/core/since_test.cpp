/*
 * Checks since() under a fixed clock with ages on both sides of each change of unit.
 */
#include "cli/internal/core/since.h"

#include <gtest/gtest.h>

namespace vost::cli {
namespace {

TEST(SinceTest, ShortUnitsTruncated) {
  go::Time now = go::parse(go::kRFC3339, "2026-11-09T12:00:00Z");
  go::ScopedClock clock(now);
  struct Case {
    go::Duration ago;
    std::string want;
  } cases[] = {
      {go::Duration(59900 * go::kMillisecond.Nanoseconds()), "59s"},
      {60 * go::kSecond, "1m"},
      {59 * go::kMinute + 59 * go::kSecond, "59m"},
      {go::kHour, "1h"},
      {47 * go::kHour + 59 * go::kMinute, "47h"},
      {48 * go::kHour, "2d"},
      {1000 * go::kHour, "41d"},
      {-go::Duration(500 * go::kMillisecond.Nanoseconds()), "0s"},
  };
  // Subtracting the age puts the negative case half a second ahead of the clock; 1000 hours
  // divided by 24 truncate to 41 days.
  for (const auto& c : cases) EXPECT_EQ(since(now.Add(-c.ago)), c.want) << c.want;
  EXPECT_EQ(since(std::nullopt), "-");
}

}  // namespace
}  // namespace vost::cli
