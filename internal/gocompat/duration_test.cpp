/*
 * Checks Duration and parseDuration against tables of expected results: texts to nanoseconds,
 * refusals by exact message, printing, rounding and conversion. A failed comparison in a table
 * doesn't end its loop, so the other rows are still compared. The last test feeds randomly altered
 * texts to the parser and uses String() as its inverse, so parsing and printing check each other.
 */
#include "internal/gocompat/duration.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/gocompat/format.h"
#include "testing/mutate.h"

namespace vost::go {
namespace {

TEST(ParseDuration, GoOutputs) {
  struct Case { std::string in; int64_t want; };
  // Units may repeat and add up, so "1h1h" is two hours, and "2h45m30.5s" is 7200 + 2700 + 30.5 =
  // 9930.5 seconds. The INT64_MIN row has a magnitude one above INT64_MAX, which fits only with
  // its sign taken into account.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"5s", 5000000000},
      {"1.5h", 5400000000000},
      {".5s", 500000000},
      {"1.s", 1000000000},
      {"+1h", 3600000000000},
      {"-1.5h", -5400000000000},
      {"1µs", 1000},        // U+00B5
      {"1μs", 1000},        // U+03BC
      {"1us", 1000},
      {"300ms", 300000000},
      {"2h45m30.5s", 9930500000000},
      {"1h1h", 7200000000000},
      {"0.0000000001s", 0},  // below a nanosecond
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"0.100000000000000000000h", 360000000000},  // long fractions lose precision only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseDuration(c.in).Nanoseconds(), c.want);
  }
}

TEST(ParseDuration, Errors) {
  struct Case { std::string in, want; };
  // 3000000h is about 1.08e19 nanoseconds, above the int64_t limit of about 9.22e18, and
  // 9223372036854775808ns misses that limit by one. In "1h-1m" the minus isn't a second sign but
  // part of the unit "h-".
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"µs", R"(time: invalid duration "\xc2\xb5s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {".s", R"(time: invalid duration ".s")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {"1h-1m", R"(time: unknown unit "h-" in duration "1h-1m")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"1\"x", R"(time: unknown unit "\"x" in duration "1\"x")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    try {
      parseDuration(c.in);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}

TEST(Duration, String) {
  struct Case { int64_t ns; std::string want; };
  // From one second up, the units below the largest are printed even when zero ("1m0s"). INT64_MIN
  // can't be negated in an int64_t, so its row guards how String() handles the sign.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1µs"},
      {1000, "1µs"},
      {1500000, "1.5ms"},
      {500000000, "500ms"},
      {1500000000, "1.5s"},
      {90000000000, "1m30s"},
      {60000000000, "1m0s"},
      {168 * 3600000000000, "168h0m0s"},
      {-5 * 3600000000000, "-5h0m0s"},
      {3600000000001, "1h0m0.000000001s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration(c.ns).String(), c.want) << c.ns;
  // A Duration becomes an Arg of kind Stringer, so %v and %s print String() while %d prints the
  // nanosecond count.
  EXPECT_EQ(go::sprintf("%v|%d|%s", kMinute * 90, kSecond, kMillisecond * 3), "1h30m0s|1000000000|3ms");
}

TEST(Duration, RoundTruncate) {
  struct Case { Duration d, m, round, trunc; };
  // kMaxDuration is a little over 2562047h47m, so the nearest hour, 2562048h, doesn't fit and
  // Round saturates. Truncate moves toward zero and can't overflow, so its expected value is plain
  // arithmetic.
  const Case cases[] = {
      {Duration(1500) * 1000000, kSecond, 2 * kSecond, kSecond},  // half away from zero
      {-Duration(1500) * 1000000, kSecond, -2 * kSecond, -kSecond},
      {Duration(1499) * 1000000, kSecond, kSecond, kSecond},
      {kHour + 29 * kMinute, kHour, kHour, kHour},
      {kHour + 30 * kMinute, kHour, 2 * kHour, kHour},
      {kMaxDuration, kHour, kMaxDuration, kMaxDuration - kMaxDuration % kHour},
      {kMinDuration, kHour, kMinDuration, kMinDuration - kMinDuration % kHour},
      {kSecond, Duration(0), kSecond, kSecond},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.d.Round(c.m), c.round) << c.d.String();
    EXPECT_EQ(c.d.Truncate(c.m), c.trunc) << c.d.String();
  }
  // The magnitude of kMinDuration is one more than an int64_t can hold, so Abs saturates.
  EXPECT_EQ(kMinDuration.Abs(), kMaxDuration);
  EXPECT_DOUBLE_EQ((90 * kMinute).Hours(), 1.5);
  EXPECT_DOUBLE_EQ(Duration(1500000000).Seconds(), 1.5);
}

// Damaged durations are refused with one error; accepted ones print a text
// that reads back to the same duration.
TEST(Fuzz, DamagedDurations) {
  // A fixed seed gives the same numbers on each run, so a failing input can be reproduced.
  std::mt19937 rng(17);
  const std::string pieces[] = {"h",
                                "m",
                                "s",
                                "ms",
                                "us",
                                "\xc2\xb5s",
                                "ns",
                                ".",
                                "-",
                                "+",
                                "0",
                                "9",
                                "e",
                                "9223372036854775807",
                                "99999999999999999999",
                                ".000000000001",
                                " "};
  const std::string seeds[] = {"1h30m", "-1.5s", "2562047h47m16.854775807s", "0", "100ms", "1.000000001s"};
  for (int n = 0; n < 20000; n++) {
    std::string s = testing::mutate(rng, seeds[rng() % std::size(seeds)], pieces);
    try {
      Duration d = parseDuration(s);
      // Durations are compared, not texts, since the text may change on the way: "90m" prints as
      // "1h30m0s".
      ASSERT_EQ(parseDuration(d.String()), d) << s;
    } catch (const Error& e) {
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << s;
    }
  }
}

}  // namespace
}  // namespace vost::go
