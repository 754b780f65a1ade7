/*
 * Checks parsing by exact error texts and bit sets, and the search for the next run by fixed
 * dates, by a slow minute-by-minute search and by randomly damaged text. The helper at builds UTC
 * time points, and errorOf turns a parse failure into its message so that a table can list the
 * cases. The tests share no state, and the random one has a fixed seed, so its sequence of numbers
 * repeats from run to run.
 */
#include "internal/cron/cron.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/gocompat/errors.h"
#include "testing/mutate.h"

namespace vost::cron {
namespace {

using namespace std::chrono;

TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return TimePoint{sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}};
}

// An empty result means the text was accepted. Exceptions other than go::Error pass through and
// fail the calling test.
std::string errorOf(std::string_view text) {
  try {
    Parse(text);
  } catch (const go::Error& e) {
    return e.what();
  }
  return "";
}

TEST(Parse, Errors) {
  // The messages are compared word for word, so rewording one in the parser means changing it
  // here. "-5" is a bad range because its dash has nothing before it, while "+5" has no dash and
  // is a bad value. "1/2/3" is cut at the first slash, which leaves "2/3" as the step.
  const std::pair<const char*, const char*> cases[] = {
      {"@reboot", "a schedule has five fields: minute hour day-of-month month day-of-week"},
      {"@DAILY", "a schedule has five fields: minute hour day-of-month month day-of-week"},
      {"* * * *", "a schedule has five fields: minute hour day-of-month month day-of-week"},
      {"* * * * * *", "a schedule has five fields: minute hour day-of-month month day-of-week"},
      {"", "a schedule has five fields: minute hour day-of-month month day-of-week"},
      {"*/60 * * * *", "minute: bad step \"60\""},
      {"*/0 * * * *", "minute: bad step \"0\""},
      {"1/2/3 * * * *", "minute: bad step \"2/3\""},
      {"60 * * * *", "minute: \"60\" is outside 0-59"},
      {"10-5 * * * *", "minute: bad range \"10-5\""},
      {"1,,2 * * * *", "minute: bad value \"\""},
      {"1, * * * *", "minute: bad value \"\""},
      {"x * * * *", "minute: bad value \"x\""},
      {"+5 * * * *", "minute: bad value \"+5\""},
      {"-5 * * * *", "minute: bad range \"-5\""},
      {"99999999999999999999 * * * *", "minute: bad value \"99999999999999999999\""},
      {"0 24 * * *", "hour: \"24\" is outside 0-23"},
      {"0 0 0 * *", "day of the month: \"0\" is outside 1-31"},
      {"0 0 1-32/2 * *", "day of the month: \"1-32/2\" is outside 1-31"},
      {"0 0 * 13 *", "month: \"13\" is outside 1-12"},
      {"0 0 * jan *", "month: bad value \"jan\""},
      {"0 0 * * 8", "day of the week: \"8\" is outside 0-7"},
      {"0 0 * * */8", "day of the week: bad step \"8\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(errorOf(text), want) << text;
}

TEST(Parse, SetsAndMacros) {
  // Equality covers the two star flags as well as the sets, so a macro must match its long form in
  // both.
  EXPECT_EQ(Parse("@daily"), Parse("0 0 * * *"));
  EXPECT_EQ(Parse("  @hourly\t"), Parse("0 * * * *"));
  EXPECT_EQ(Parse("@annually"), Parse("0 0 1 1 *"));
  EXPECT_EQ(Parse(" 0\t 0  1 * *\n"), Parse("@monthly"));

  auto s = Parse("*/15 * * * *");
  EXPECT_EQ(s.min, (1ull << 0) | (1ull << 15) | (1ull << 30) | (1ull << 45));
  EXPECT_TRUE(s.domAny && s.dowAny);
  EXPECT_EQ(Parse("5/20 * * * *").min, (1ull << 5) | (1ull << 25) | (1ull << 45));
  // Both bits are expected: 7 is kept as written and 0 is added for the weekday lookup.
  EXPECT_EQ(Parse("* * * * 7").dow, (1ull << 0) | (1ull << 7));
  EXPECT_EQ(Parse("0 0 * * 0,7").dow, (1ull << 0) | (1ull << 7));
  EXPECT_EQ(Parse("0 0 1-10/3 * *").dom, (1ull << 1) | (1ull << 4) | (1ull << 7) | (1ull << 10));
  // A stepped star isn't a bare one, so both day fields count as restricted and either may pick
  // the day.
  auto r = Parse("0 0 */2 * 5");
  EXPECT_FALSE(r.domAny);
  EXPECT_FALSE(r.dowAny);
}

TEST(Next, Days) {
  // 2027-08-13 is a Friday.
  auto fri13 = Parse("0 0 13 * 5");
  EXPECT_EQ(fri13.Next(at(2027, 8, 1, 0, 0)), at(2027, 8, 6, 0, 0));    // a Friday
  EXPECT_EQ(fri13.Next(at(2027, 8, 12, 0, 0)), at(2027, 8, 13, 0, 0));  // the 13th
  // With the weekday starred only the date counts, so Friday the 6th is passed over, unlike in the
  // case above.
  auto the13th = Parse("0 0 13 * *");
  EXPECT_EQ(the13th.Next(at(2027, 8, 1, 0, 0)), at(2027, 8, 13, 0, 0));
  auto odd = Parse("0 0 */2 * 5");
  EXPECT_EQ(odd.Next(at(2027, 8, 1, 0, 0)), at(2027, 8, 3, 0, 0));  // odd day
  EXPECT_EQ(odd.Next(at(2027, 8, 5, 0, 0)), at(2027, 8, 6, 0, 0));  // 6th: a Friday
  auto sundays = Parse("* * * * 7");
  EXPECT_EQ(sundays.Next(at(2027, 8, 1, 23, 59)), at(2027, 8, 8, 0, 0));  // 1 August 2027 is a Sunday
}

TEST(Next, StrictlyAfterAndUTC) {
  auto s = Parse("*/15 * * * *");
  // A time exactly on a firing minute gives the following run, not itself.
  EXPECT_EQ(s.Next(at(2027, 1, 1, 10, 15)), at(2027, 1, 1, 10, 30));
  // The seconds and nanoseconds are cut to 10:14 before one minute is added, so 10:15 is still
  // found.
  EXPECT_EQ(s.Next(at(2027, 1, 1, 10, 14, 59) + nanoseconds{999}), at(2027, 1, 1, 10, 15));
  EXPECT_EQ(s.Next(at(2027, 12, 31, 23, 59, 30)), at(2028, 1, 1, 0, 0));
  // Before 1970 too: minutes are cut down, not towards zero.
  EXPECT_EQ(s.Next(at(1969, 12, 31, 23, 44, 30)), at(1969, 12, 31, 23, 45));
}

TEST(Next, NeverOrFarAway) {
  // No February has a 30th, so the search runs to the end of its window and comes back empty.
  EXPECT_EQ(Parse("0 0 30 2 *").Next(at(2027, 1, 1, 0, 0)), std::nullopt);
  EXPECT_EQ(Parse("0 0 31 4,6,9,11 *").Next(at(2027, 1, 1, 0, 0)), std::nullopt);
  // 29 February comes within five years, from any start.
  EXPECT_EQ(Parse("0 0 29 2 *").Next(at(2028, 2, 29, 0, 0)), at(2032, 2, 29, 0, 0));
  // The window is five calendar years from the first candidate.
  EXPECT_EQ(Parse("0 0 29 2 *").Next(at(2027, 3, 1, 0, 0)), at(2028, 2, 29, 0, 0));
}

// The next run found by the schedule's jumps agrees with a minute-by-minute
// search over a year, from many starting points.
TEST(Next, AgreesWithMinuteByMinuteSearch) {
  const char* schedules[] = {"*/15 * * * *",  "5/20 * * * *",   "0 0 13 * 5",          "0 0 */2 * 5",
                             "30 4 1,15 * *", "0 12 * 3-5 1-5", "0 0 29 2 *",          "@weekly",
                             "15 10 * * 7",   "59 23 31 * *",   "7 */5 10-20/3 2,8 *", "0 0 1 1 *"};
  const sys_time<minutes> from = floor<minutes>(at(2027, 6, 1, 0, 0));
  // 366 days from 1 June 2027 reach 1 June 2028. The span takes in 29 February 2028, so the
  // leap-day schedule has a run to find.
  const sys_time<minutes> to = from + days{366};
  for (const char* text : schedules) {
    auto s = Parse(text);
    // States the day rule again instead of calling dayMatches, so a mistake in one shows up
    // against the other. The sets still come from Parse, so parsing errors don't show here.
    auto day = [&](sys_days d) {
      bool domMatch = s.dom >> unsigned(year_month_day{d}.day()) & 1;
      bool dowMatch = s.dow >> weekday{d}.c_encoding() & 1;
      return s.domAny || s.dowAny ? domMatch && dowMatch : domMatch || dowMatch;
    };
    auto fires = [&](sys_time<minutes> m) {
      sys_days d = floor<days>(m);
      hh_mm_ss<minutes> hm{m - d};
      year_month_day ymd{d};
      return (s.min >> hm.minutes().count() & 1) && (s.hour >> hm.hours().count() & 1) &&
             (s.month >> unsigned(ymd.month()) & 1) && day(d);
    };
    // Walk backwards so that the next firing minute after each point is known.
    std::optional<sys_time<minutes>> nextFire;
    int checked = 0;
    for (auto m = to; m >= from; m -= minutes{1}) {
      // The comparison must come before nextFire is updated with m, since Next looks strictly
      // after its argument. 37 shares no factor with 60, so the sampled points fall on all minutes
      // of the hour. Points after the last run in the span have no known answer and are skipped.
      if (nextFire && (m - from).count() % 37 == 0) {
        EXPECT_EQ(s.Next(TimePoint{m} + seconds{17}), TimePoint{*nextFire}) << text;
        checked++;
      }
      if (fires(m)) nextFire = m;
    }
    // Without this, a schedule with no run in the span would pass with nothing compared.
    EXPECT_GT(checked, 0) << text;
  }
}

}  // namespace
}  // namespace vost::cron

namespace vost::cron {
namespace {

TEST(Next, TimeInAnyZone) {
  auto s = Parse("0 0 * * *");
  // 23:30 on the 1st at +02:00 is 21:30 UTC: the next UTC midnight is the 2nd.
  go::Time t = go::parse(go::kRFC3339, "2027-05-01T23:30:00+02:00");
  go::Time next = s.Next(t);
  EXPECT_EQ(next.Format(go::kRFC3339), "2027-05-02T00:00:00Z");
  t = go::parse(go::kRFC3339, "2027-05-02T01:30:00+02:00");  // 23:30 UTC on the 1st
  // The local date is already the 2nd, but in UTC it is still the 1st, so the run is the same as
  // before.
  EXPECT_EQ(s.Next(t).Format(go::kRFC3339), "2027-05-02T00:00:00Z");
  // An empty search result becomes the zero time in this overload, so callers test for it with
  // IsZero.
  EXPECT_TRUE(Parse("0 0 30 2 *").Next(t).IsZero());
}

// Damaged schedules are refused with one error; accepted ones always give a
// next run after now, or none.
TEST(Fuzz, DamagedSchedules) {
  std::mt19937 rng(9);
  const std::string pieces[] = {"*",      "/",  "-",   ",",       " ", "0", "59", "60", "99999999999999999999",
                                "-1",     "7",  "JAN", "sun",     "?", "L", "W",  "#",  "@",
                                "@every", "\t", "\n",  "\xc3\xa9"};
  // The seed with month and weekday names is refused even undamaged, as fields take digits only.
  // The others parse as they stand.
  const std::string seeds[] = {"*/5 * * * *", "0 0 1,15 * 1-5", "30 2 * JAN-MAR sun", "@daily",
                               "0-59/7 0-23/3 1-31 1-12 0-7"};
  for (int n = 0; n < 5000; n++) {
    std::string s = testing::mutate(rng, seeds[rng() % std::size(seeds)], pieces);
    try {
      Schedule sch = Parse(s);
      TimePoint from = at(2026, 2, 28, 23, 59);
      // Having no next run is a valid outcome, since damage can leave a date that doesn't occur.
      if (auto next = sch.Next(from)) {
        ASSERT_GT(*next, from) << s;
      }
    } catch (const go::Error& e) {
      // A line break in the text separates fields, so it never ends up in the part a message
      // quotes.
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << s;
    }
  }
}

}  // namespace
}  // namespace vost::cron
