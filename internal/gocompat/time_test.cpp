/*
 * Checks the Go-style time code against expected texts and instants: parsing and formatting, zones
 * read from TZ, calendar arithmetic, the replaceable clock and randomly damaged input. The local
 * zone and the clock are process-wide state, so tests change them through scoped objects whose
 * destructors put the former value back. Most cases parse a text, move the result through a zone
 * or an operation and compare the formatted text, so a fault in parse() or Format() can surface in
 * tests of other features.
 */
#include "internal/gocompat/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "internal/gocompat/format.h"
#include "testing/mutate.h"

namespace vost::go {
namespace {

// Sets TZ for one test and reads the local zone again.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // The old value is copied before setenv, because the pointer from getenv may no longer hold it
    // once the environment changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    if (tz) setenv("TZ", tz, 1);
    else unsetenv("TZ");
    // The local zone is read once and kept, so changing TZ has no effect on local() until this
    // call.
    resetLocal();
  }
  ~ScopedTZ() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    resetLocal();
  }

 private:
  // Empty means TZ was not set. That differs from TZ="", which selects UTC, so the destructor has
  // to unset the variable rather than set it to "".
  std::optional<std::string> old_;
};

TEST(Time, ZeroTime) {
  Time z;
  EXPECT_TRUE(z.IsZero());
  EXPECT_EQ(z.Format(kRFC3339), "0001-01-01T00:00:00Z");
  // The nines in the nano layout drop trailing zeros, and the point with them, so a whole second
  // prints the same in both layouts.
  EXPECT_EQ(z.Format(kRFC3339Nano), "0001-01-01T00:00:00Z");
  EXPECT_EQ(z.String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(z.Unix(), -62135596800);
  EXPECT_TRUE(parse(kRFC3339, "0001-01-01T00:00:00Z").IsZero());
  // The zero time is in year 1, not at the Unix epoch, so Unix second 0 is an ordinary time.
  EXPECT_FALSE(Time::unix(0).IsZero());
}

TEST(Time, RFC3339RoundTrips) {
  ScopedTZ tz("UTC");
  struct Case { std::string in, rfc3339, nano; };
  // The tenth digit of .1234567891 is cut off, and .000100 comes back as .0001. An offset of
  // +00:00 prints as Z, so the text may change while the instant stays.
  const Case cases[] = {
      {"2026-11-09T02:00:00Z", "2026-11-09T02:00:00Z", "2026-11-09T02:00:00Z"},
      {"2026-11-09T02:00:00+00:00", "2026-11-09T02:00:00Z", "2026-11-09T02:00:00Z"},
      {"2026-11-09T02:00:00.5+02:00", "2026-11-09T02:00:00+02:00", "2026-11-09T02:00:00.5+02:00"},
      {"2026-11-09T02:00:00.123456789-07:30", "2026-11-09T02:00:00-07:30", "2026-11-09T02:00:00.123456789-07:30"},
      {"2026-11-09T02:00:00.1234567891Z", "2026-11-09T02:00:00Z", "2026-11-09T02:00:00.123456789Z"},
      {"2024-02-29T23:59:59.000100Z", "2024-02-29T23:59:59Z", "2024-02-29T23:59:59.0001Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Time t = parse(kRFC3339, c.in);
    EXPECT_EQ(t.Format(kRFC3339), c.rfc3339);
    EXPECT_EQ(t.Format(kRFC3339Nano), c.nano);
    EXPECT_TRUE(parse(kRFC3339Nano, c.nano).Equal(t));
  }
  // The two RFC 3339 layouts are written without reading the layout; any
  // other text after them takes the general path, which must agree.
  const LocationPtr zones[] = {utc(), fixedZone("", -(7 * 3600 + 30 * 60)), fixedZone("", 45), fixedZone("", -45),
                               fixedZone("far", 120 * 3600)};
  // The seconds are the zero time, the epoch, 2026-11-09T00:00:00Z and the last second of 9999.
  // With the zones above, the ends leave the four-digit years: the first falls in year 0 at
  // -07:30, the last in year 10000 at +120 hours. The 45-second offsets are not whole minutes.
  for (int64_t sec : {int64_t(-62135596800), int64_t(0), int64_t(1794182400), int64_t(253402300799)})
    for (int nsec : {0, 5, 120000000, 999999999})
      for (const LocationPtr& z : zones)
        for (const char* layout : {kRFC3339, kRFC3339Nano}) {
          Time t = Time::unix(sec, nsec).In(z);
          // The bar makes the layout differ from the two known ones. It is copied through as a
          // literal last character, which the next line cuts off again.
          std::string general = t.Format(std::string(layout) + "|");
          EXPECT_EQ(t.Format(layout), general.substr(0, general.size() - 1)) << sec << " " << nsec;
        }
  Time a = parse(kRFC3339, "2026-11-09T02:00:00+02:00");
  Time b = parse(kRFC3339, "2026-11-09T00:00:00Z");
  EXPECT_TRUE(a.Equal(b));
  // 02:00 at +02:00 is 00:00Z, so both texts give this one number of Unix seconds while Hour()
  // differs with the location.
  EXPECT_EQ(a.Unix(), 1794182400);
  EXPECT_EQ(a.Hour(), 2);
  EXPECT_EQ(b.Hour(), 0);
}

TEST(Time, ParseErrors) {
  struct Case { std::string layout, in, want; };
  // Two forms of message are covered. A text that does not fit the layout names the layout, the
  // rest of the value and the element expected there; a field out of range, or extra text, names
  // just the value and the reason.
  const Case cases[] = {
      {kRFC3339, "x", R"(parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006")"},
      {kRFC3339, "2026-13-01T00:00:00Z", R"(parsing time "2026-13-01T00:00:00Z": month out of range)"},
      {kRFC3339, "2026-02-30T00:00:00Z", R"(parsing time "2026-02-30T00:00:00Z": day out of range)"},
      {kRFC3339, "2026-01-01T00:00:00", R"(parsing time "2026-01-01T00:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {kRFC3339, "2026-01-01T00:00:00Zjunk", R"(parsing time "2026-01-01T00:00:00Zjunk": extra text: "junk")"},
      {kRFC3339, "2026-01-01 00:00:00Z", R"(parsing time "2026-01-01 00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 00:00:00Z" as "T")"},
      {kDateOnly, "2026-1-01", R"(parsing time "2026-1-01" as "2006-01-02": cannot parse "1-01" as "01")"},
      {kDateTime, "2026-01-01 25:00:00", R"(parsing time "2026-01-01 25:00:00": hour out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    try {
      parse(c.layout, c.in);
      ADD_FAILURE() << "accepted";
    } catch (const ParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}

TEST(Time, LayoutsFollowTheLocalZone) {
  ScopedTZ tz("Europe/Paris");
  Time t = parse(kRFC3339, "2026-07-01T12:30:05.250Z");
  struct Case { std::string layout, want; };
  // 12:30:05.250Z is 14:30:05 in Paris summer time. July 1 is day 182 of 2026 (181 days in January
  // to June, plus one), and _2 pads the day with a blank.
  const Case cases[] = {
      {kRFC3339, "2026-07-01T14:30:05+02:00"},
      {kRFC1123, "Wed, 01 Jul 2026 14:30:05 CEST"},
      {kRFC1123Z, "Wed, 01 Jul 2026 14:30:05 +0200"},
      {kDateTime, "2026-07-01 14:30:05"},
      {"2006-01-02 15:04", "2026-07-01 14:30"},
      {"15:04 Jan 2", "14:30 Jul 1"},
      {"01-02 15:04", "07-01 14:30"},
      {"2006-01-02T15:04:05.000", "2026-07-01T14:30:05.250"},
      {"3:04PM Monday January _2 '06 002 __2", "2:30PM Wednesday July  1 '26 182 182"},
      {"2006-01-02 15:04 MST", "2026-07-01 14:30 CEST"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.Local().Format(c.layout), c.want) << c.layout;
  // Daylight saving past the end of the zone file's list of transitions.
  EXPECT_EQ(parse(kRFC3339, "2061-07-01T00:00:00Z").Local().Format(kRFC1123), "Fri, 01 Jul 2061 02:00:00 CEST");
  EXPECT_EQ(parse(kRFC3339, "2061-12-01T00:00:00Z").Local().Format(kRFC1123), "Thu, 01 Dec 2061 01:00:00 CET");
  // 02:30 does not exist on this night, as clocks jump from 02:00 to 03:00. It is read with the
  // winter offset, giving 01:30Z, which shows as 03:30 at +02:00.
  EXPECT_EQ(parseInLocation(kDateTime, "2040-03-25 02:30:00", local()).Format(kRFC3339), "2040-03-25T03:30:00+02:00");
  // Winter time in the same zone.
  EXPECT_EQ(parse(kRFC3339, "2026-01-15T12:00:00Z").Local().Format(kRFC1123), "Thu, 15 Jan 2026 13:00:00 CET");
  // A text with the local offset gets the local zone (and its abbreviation).
  EXPECT_EQ(parse(kRFC3339, "2026-07-01T14:30:05+02:00").Format(kRFC1123), "Wed, 01 Jul 2026 14:30:05 CEST");
  // Another offset keeps an unnamed zone.
  EXPECT_EQ(parse(kRFC3339, "2026-07-01T14:30:05+03:00").Format(kRFC1123), "Wed, 01 Jul 2026 14:30:05 +0300");
  // Wall times read in the local zone.
  Time w = parseInLocation("2006-01-02 15:04", "2026-10-11 12:05", local());
  EXPECT_EQ(w.Format(kRFC3339), "2026-10-11T12:05:00+02:00");
  // A date alone means midnight in loc. In December Paris is one hour ahead, so that is 23:00Z on
  // the day before.
  EXPECT_EQ(parseInLocation(kDateOnly, "2026-12-24", local()).UTC().Format(kRFC3339), "2026-12-23T23:00:00Z");
}

TEST(Time, LocalZoneFromTZ) {
  Time t = parse(kRFC3339, "2026-01-15T12:00:00Z");
  struct Case { const char* tz; std::string want; };
  // TZ may carry a leading colon or be an absolute path to a zone file. The empty value and an
  // unknown name both end in UTC.
  const Case cases[] = {
      {"America/Chicago", "2026-01-15T06:00:00-06:00 CST"},
      {":Asia/Kolkata", "2026-01-15T17:30:00+05:30 IST"},
      {"", "2026-01-15T12:00:00Z UTC"},
      {"Not/AZone", "2026-01-15T12:00:00Z UTC"},
      {"/usr/share/zoneinfo/Asia/Tokyo", "2026-01-15T21:00:00+09:00 JST"},
  };
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(t.Local().Format("2006-01-02T15:04:05Z07:00 MST"), c.want) << c.tz;
  }
}

TEST(Time, Arithmetic) {
  Time a = parse(kRFC3339, "2026-03-01T00:00:00Z");
  Time b = a.Add(-kHour * 24);
  EXPECT_EQ(b.Format(kDateOnly), "2026-02-28");
  EXPECT_EQ(a.Sub(b), kHour * 24);
  // The two times lie over 2000 years apart, more than a Duration can hold, so the result stops at
  // the limit instead of wrapping.
  EXPECT_EQ(Time().Sub(a), kMinDuration);
  EXPECT_EQ(a.Sub(Time()), kMaxDuration);
  EXPECT_TRUE(b.Before(a));
  EXPECT_TRUE(a.After(b));
  // The month is added first: March 1 becomes April 31, which normalises to May 1.
  EXPECT_EQ(a.AddDate(0, 1, 30).Format(kDateOnly), "2026-05-01");
  EXPECT_EQ(a.Add(Duration(1500000001)).Truncate(kSecond).Format(kRFC3339Nano), "2026-03-01T00:00:01Z");
  // The subtraction borrows from the seconds, so the nanosecond part stays within 0 to 999999999.
  EXPECT_EQ(a.Add(-Duration(1)).Format(kRFC3339Nano), "2026-02-28T23:59:59.999999999Z");
  EXPECT_EQ(a.Weekday(), Weekday::Sunday);
  EXPECT_EQ(a.Month(), Month::March);
  EXPECT_EQ(a.YearDay(), 60);
  // December 32 is January 1, and hour 25 carries one more day, hence January 2 at 01:00.
  Time d = Time::date(2026, Month::December, 32, 25, 0, 0, 0, utc());
  EXPECT_EQ(d.Format(kRFC3339), "2027-01-02T01:00:00Z");
  // One millisecond before the epoch is second -1 plus 999000000 ns, not second 0 with a negative
  // remainder.
  EXPECT_EQ(Time::unixMilli(-1).UTC().Format(kRFC3339Nano), "1969-12-31T23:59:59.999Z");
}

TEST(Clock, ScopedOverride) {
  Time fixed = parse(kRFC3339, "2026-11-09T02:00:00Z");
  {
    ScopedClock clock(fixed);
    EXPECT_TRUE(now().Equal(fixed));
    EXPECT_EQ(since(fixed.Add(-kMinute)), kMinute);
    {
      Time t = fixed;
      // The lambda moves t on before returning it, so the first reading is already fixed plus one
      // second. It holds t by reference, so t is declared first and outlives the clock.
      ScopedClock ticking([&t] { return t = t.Add(kSecond); });
      EXPECT_TRUE(now().Equal(fixed.Add(kSecond)));
      EXPECT_TRUE(now().Equal(fixed.Add(2 * kSecond)));
    }
    // The inner clock's destructor has put the outer one back.
    EXPECT_TRUE(now().Equal(fixed));
  }
  EXPECT_FALSE(now().Equal(fixed));
  EXPECT_GT(now().Year(), 2000);
}

namespace other {
// If go::since were a function, argument-dependent lookup would find it for a Time and prefer its
// exact match to the conversion to optional needed here. Such lookup ignores function objects.
std::string since(const std::optional<Time>&) { return "other"; }
TEST(Clock, SinceIsNotFoundThroughArguments) { EXPECT_EQ(since(Time()), "other"); }
}  // namespace other

TEST(Time, PrintsThroughSprintf) {
  Time t = parse(kRFC3339, "2026-11-09T02:00:00.5+01:00");
  EXPECT_EQ(go::sprintf("%v", t), "2026-11-09 02:00:00.5 +0100 +0100");
}

// Damaged RFC 3339 times are refused with one error; accepted ones print a text
// that reads back to the same instant.
TEST(Fuzz, DamagedTimes) {
  // A fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 rng(19);
  const std::string pieces[] = {
      "T",    "Z", "z", "+", "-", ":", ".", "0", "9", "99", "24", "60", "+99:99", "-00:00", ".999999999999",
      "9999", " ", "t"};
  const std::string seeds[] = {"2026-12-17T04:18:27Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999+14:00",
                               "2024-02-29T12:00:00.5-07:30"};
  for (int n = 0; n < 20000; n++) {
    std::string s = testing::mutate(rng, seeds[rng() % std::size(seeds)], pieces);
    try {
      Time t = parse(kRFC3339, s);
      // The nano layout is needed here: kRFC3339 would drop the fraction, and the instants would
      // differ.
      Time again = parse(kRFC3339Nano, t.Format(kRFC3339Nano));
      ASSERT_TRUE(again.Equal(t)) << s;
    } catch (const Error& e) {
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << s;
    }
  }
}

}  // namespace
}  // namespace vost::go
