// The cells of the usage and capacity tables, in process.
#include "cli/internal/platform/usage.h"

#include <gtest/gtest.h>

#include "testing/errors.h"

namespace vost::cli {
namespace {

// Pins the exact text of the quantity, allocation and key-value cells at their edges, then prints
// whole totals tables into a string. The cell tests run lists of inputs beside the wanted text.
// The last test builds its replies with totals and prints them with print, which lets the error
// for an unknown format through to the caller.
TEST(UsageText, Quantities) {
  // Zero is kept out of the short form and prints as 0.000. The bounds are strict, so 0.001 itself
  // has fixed decimals while 0.0004 has up to three significant digits. The double nearest to
  // 2.0005 lies just above it, hence 2.001.
  const std::pair<double, std::string> numbers[] = {
      {0, "0.000"},
      {0.0004, "0.0004"},
      {-0.0004, "-0.0004"},
      {0.000123456, "0.000123"},
      {0.001, "0.001"},
      {-0.001, "-0.001"},
      {12.5, "12.500"},
      {2.0005, "2.001"},
      {1e21, "1000000000000000000000.000"},
      {1e-20, "1e-20"},
  };
  for (const auto& [x, want] : numbers) EXPECT_EQ(readable(x), want) << x;

  struct Case {
    std::string quantity, unit, want;
  };
  // Only the exact unit GiB-hour gets the months, so GiB-hours does not. 0.5 / 730 is 0.00068493,
  // shown as 0.000685. Text that is no number is kept as it is, and an empty quantity leaves just
  // the space and the unit.
  const Case cases[] = {
      {"12.5", "GiB-hour", "12.500 GiB-hour (0.017 GiB-month)"},
      {"0.0004", "vCPU-hour", "0.0004 vCPU-hour"},
      {"0", "hour", "0.000 hour"},
      {"0.5", "GiB-hours", "0.500 GiB-hours"},
      {"0.5", "GiB-hour", "0.500 GiB-hour (0.000685 GiB-month)"},
      {"lots", "GiB-hour", "lots GiB-hour"},
      {"", "hour", " hour"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatQuantity(c.quantity, c.unit), c.want) << c.quantity;
}

TEST(UsageText, OfAllocatable) {
  struct Case {
    int64_t allocated, allocatable, capacity;
    std::string unit, want;
  };
  // The unit brings its own leading space. The dash needs both allocatable and capacity to be
  // zero: with 0 of 4 the zero is printed, and a capacity of 0 beside 40 is still named.
  const Case cases[] = {
      {2, 8, 8, "", "2 / 8"},         {2, 6, 8, "", "2 / 6 (of 8)"},         {0, 0, 0, " GiB", "0 GiB / -"},
      {3, 0, 0, " GiB", "3 GiB / -"}, {1, 0, 4, " GiB", "1 / 0 GiB (of 4)"}, {1, 40, 0, " GiB", "1 / 40 GiB (of 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ofAllocatable(c.allocated, c.allocatable, c.capacity, c.unit), c.want);
}

TEST(UsageText, KeyValues) {
  // Sorted as texts, not by key: "a.b=2" comes before "a=1".
  EXPECT_EQ(keyValues(std::map<std::string, std::string>{{"a", "1"}, {"a.b", "2"}, {"B", "x"}}), "B=x,a.b=2,a=1");
  EXPECT_EQ(keyValues(std::map<std::string, std::string>{}), "");
  // Counts are printed as plain decimals and sorted by the same rule as texts.
  EXPECT_EQ(keyValues(std::map<std::string, int64_t>{{"deployed", 2}, {"available", 10}}), "available=10,deployed=2");
}

// The start is 02:00 at +02:00, which is midnight UTC, so the heading comes out right only if the
// time is converted.
UsageTotals totals(std::vector<std::string> groupBy, std::vector<UsageTotal> items) {
  return {go::parse(go::kRFC3339, "2026-10-01T02:00:00+02:00"), go::parse(go::kRFC3339, "2026-10-15T13:45:00Z"),
          std::move(groupBy), std::move(items)};
}

// An empty output selects the table.
std::string print(const UsageTotals& t, std::string_view output = "") {
  std::ostringstream out;
  printUsageTotals(out, t, output);
  return out.str();
}

TEST(UsageText, TotalsColumnsFollowTheReply) {
  // clang-format off
  UsageTotal vm{"team-b", "acc_1", "", "prj_9", UsageResource{"VirtualMachine", "", "uid-7"}, "instance.vm",
                {{"profile", "small"}, {"family", "general"}}, "12", "hour", 12, true};
  // With neither name nor UID the resource shows its kind and a dash; the vm above has a UID to
  // fall back on.
  UsageTotal disk{"team-b", "", "web", "", UsageResource{"Volume", "", ""}, "storage.volume", {}, "12.5", "GiB-hour",
                  3, false};
  // No resource at all gives a bare dash, and the quantity x is not a number, so it is printed
  // unchanged.
  UsageTotal ip{"team-c", "", "", "", std::nullopt, "network.ip", {}, "x", "hour", 1, false};
  // Columns in their own order, whatever the order of the grouping.
  EXPECT_EQ(print(totals({"account", "dimensions", "resource", "project"}, {vm, disk, ip})),
            "Usage from 2026-10-01 00:00 to 2026-10-15 13:45 (UTC), at no price:\n"
            "ACCOUNT  PROJECT    RESOURCE                  METER           DIMENSIONS                    "
            "QUANTITY                           RECORDS\n"
            "team-b   uid:prj_9  VirtualMachine/uid:uid-7  instance.vm     family=general,profile=small  "
            "12.000 hour                        12\n"
            "team-b   web        Volume/-                  storage.volume                                "
            "12.500 GiB-hour (0.017 GiB-month)  3\n"
            "team-c   -          -                         network.ip                                    "
            "x hour                             1\n");
  // clang-format on
  EXPECT_EQ(print(totals({}, {disk})),
            "Usage from 2026-10-01 00:00 to 2026-10-15 13:45 (UTC), at no price:\n"
            "METER           QUANTITY                           RECORDS\n"
            "storage.volume  12.500 GiB-hour (0.017 GiB-month)  3\n");
  // The period line is still printed, but no table header, even though a grouping is given.
  EXPECT_EQ(print(totals({"project"}, {})),
            "Usage from 2026-10-01 00:00 to 2026-10-15 13:45 (UTC), at no price:\n"
            "No usage records in this period.\n");
  EXPECT_EQ(testing::errorOf([&] { print(totals({}, {disk}), "text"); }), R"(unknown output format "text")");
}

}  // namespace
}  // namespace vost::cli
