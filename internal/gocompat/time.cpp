/*
 * Keeps an instant as Unix seconds plus nanoseconds with an optional location, and converts it to
 * and from calendar fields and layout text. Reading fields asks the location for the offset in
 * force at that second, then does Gregorian day arithmetic. Parsing goes the other way: it
 * collects fields from the text and hands them to Time::date. Formatting and parsing share the
 * scanner nextStdChunk, so both recognise the same layout elements. A null location means UTC. The
 * cached local zone and the replaceable clock are shared state, each behind its own mutex.
 */
#include "internal/gocompat/time.h"

#include <date/tz.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace vost::go {

// ---------------------------------------------------------------- locations

namespace {

// One offset for all time. The zone spans the whole int64 range, so code that looks for a nearby
// transition does not find one.
class FixedLocation : public Location {
 public:
  FixedLocation(std::string name, std::string abbrev, int offset)
      : Location(std::move(name)), abbrev_(std::move(abbrev)), offset_(offset) {}
  Zone lookup(int64_t) const override {
    return {abbrev_, offset_, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  }

 private:
  std::string abbrev_;
  int offset_;
};

// tz_ points into the zone database of the date library and is not owned here, so the entry must
// outlive this object.
class DatabaseLocation : public Location {
 public:
  DatabaseLocation(std::string name, const date::time_zone* tz) : Location(std::move(name)), tz_(tz) {}
  Zone lookup(int64_t unixSec) const override {
    using namespace std::chrono;
    // The zone files list transitions up to 2037 only (the rule for later
    // years is a footer the date library does not read). Later instants are
    // looked up 28 years earlier, where weekdays and leap days repeat, so
    // daylight saving keeps its last rules as Go has it.
    constexpr int64_t kEndOfList = 2145916800;   // 2038-01-01T00:00:00Z
    constexpr int64_t kCycle = 883612800;        // 28 Gregorian years
    constexpr int64_t kLimit = int64_t(1) << 40;
    // Clamping keeps the sums below far away from int64 overflow, even for extreme instants.
    int64_t s = std::clamp(unixSec, -kLimit, kLimit);
    int64_t shift = 0;
    // Moves a late instant back by as many whole cycles as it takes to land in the last 28 years
    // before kEndOfList. For s equal to kEndOfList the shift is one cycle, and the lookup happens
    // at 1262304000, the start of 2010.
    if (s >= kEndOfList) shift = ((s - kEndOfList) / kCycle + 1) * kCycle;
    date::sys_info info = tz_->get_info(date::sys_seconds(seconds(s - shift)));
    int64_t start = info.begin.time_since_epoch().count();
    int64_t end = info.end.time_since_epoch().count();
    // The library marks an open beginning with a very early date. It becomes the int64 minimum,
    // the form FixedLocation uses too; a real beginning moves back to the caller's years.
    if (start <= -kLimit) start = std::numeric_limits<int64_t>::min();
    else start += shift;
    // An unshifted zone must end at kEndOfList, because later instants are answered by the shifted
    // lookup and may have another offset. Time::date relies on this range to decide whether its
    // guess holds.
    if (shift == 0) end = std::min(end, kEndOfList);
    else if (end >= kLimit) end = std::numeric_limits<int64_t>::max();
    else end += shift;
    return {info.abbrev, static_cast<int>(info.offset.count()), start, end};
  }

 private:
  const date::time_zone* tz_;
};

// Turns the exception for an unknown name into null, so that callers can choose between a fallback
// and their own error.
const date::time_zone* findZone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Guards localLoc, which is filled on first use and emptied by resetLocal.
std::mutex localMutex;
LocationPtr localLoc;

// Without TZ the system zone is used under the name "Local"; with TZ the location is named after
// the variable. An empty value, "UTC" or a zone that cannot be found ends at the UTC fallback, so
// the result is not null.
LocationPtr readLocal() {
  const char* tzEnv = std::getenv("TZ");
  if (!tzEnv) {
    try {
      if (const date::time_zone* z = date::current_zone()) return std::make_shared<DatabaseLocation>("Local", z);
    } catch (const std::exception&) {
    }
  } else {
    std::string_view tz = tzEnv;
    // A leading colon is dropped, so ":Europe/Paris" is read as "Europe/Paris".
    if (!tz.empty() && tz[0] == ':') tz.remove_prefix(1);
    if (!tz.empty() && tz[0] == '/') {
      // Only files of the system database can be read: use the name below it.
      auto pos = tz.find("/zoneinfo/");
      if (tz == "/etc/localtime") {
        try {
          if (const date::time_zone* z = date::current_zone()) return std::make_shared<DatabaseLocation>("Local", z);
        } catch (const std::exception&) {
        }
      } else if (pos != std::string_view::npos) {
        // "/zoneinfo/" has 10 characters. "/usr/share/zoneinfo/Asia/Tokyo" looks up "Asia/Tokyo",
        // while the location keeps the full path as its name.
        if (auto z = findZone(tz.substr(pos + 10))) return std::make_shared<DatabaseLocation>(std::string(tz), z);
      }
    } else if (!tz.empty() && tz != "UTC") {
      if (auto z = findZone(tz)) return std::make_shared<DatabaseLocation>(std::string(tz), z);
    }
  }
  // A new object and not the one from utc(). In and date compare pointers, so a time in this zone
  // keeps it as its location instead of going to null.
  return std::make_shared<FixedLocation>("UTC", "UTC", 0);
}

}  // namespace

// Returns the same object on each call. Other code recognises UTC by comparing this pointer, so it
// must stay a single instance.
LocationPtr utc() {
  static const LocationPtr u = std::make_shared<FixedLocation>("UTC", "UTC", 0);
  return u;
}

// The environment is read once, under the lock; a later change of TZ has no effect until
// resetLocal is called.
LocationPtr local() {
  std::lock_guard<std::mutex> lock(localMutex);
  if (!localLoc) localLoc = readLocal();
  return localLoc;
}

// Drops only the cached pointer. Times that already hold the old location share its ownership and
// go on using it.
void resetLocal() {
  std::lock_guard<std::mutex> lock(localMutex);
  localLoc.reset();
}

LocationPtr fixedZone(std::string name, int offsetSeconds) {
  // The name serves as abbreviation too, and it must be copied before it is moved into the call
  // below.
  std::string abbrev = name;
  return std::make_shared<FixedLocation>(std::move(name), std::move(abbrev), offsetSeconds);
}

LocationPtr loadLocation(std::string_view name) {
  // The empty name has to be handled first, since the check below reads name[0].
  if (name.empty() || name == "UTC") return utc();
  if (name == "Local") return local();
  // Go refuses names that would climb out of the database folder.
  if (name.find("..") != std::string_view::npos || name[0] == '/' || name.find('\\') != std::string_view::npos)
    throw Error("time: invalid location name");
  if (auto z = findZone(name)) return std::make_shared<DatabaseLocation>(std::string(name), z);
  throw Error("unknown time zone " + std::string(name));
}

namespace {

const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Days before each month in a common year. The thirteenth entry lets daysIn subtract neighbours
// for December as well.
const int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// C++ division rounds toward zero, but days before 1970 need rounding down: -1 / 86400 gives 0 and
// is corrected to -1.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Counts days from 1970-01-01. Years are taken to begin in March, which puts the leap day at the
// end and makes month lengths regular, and 400 years form an era of 146097 days. For 1970-01-01, y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // January and February belong to the preceding March-based year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t y;
  int m, d;
};

// The inverse of daysFromCivil, with the same March-based years. Day 0 gives era 4, doe 135080,
// yoe 369, doy 306 and mp 10, which is 1 January; the year then gains one and becomes 1970.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365; otherwise the last days of an era or of a
  // four-year group would round up into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, because it indexes the table directly. Callers check or replace a bad month
// first.
int daysIn(int m, int64_t y) {
  if (m == 2 && isLeap(y)) return 29;
  return kDaysBefore[m] - kDaysBefore[m - 1];
}

// Carries lo into hi until lo lies in [0, base). With base 60, lo -1 borrows one and becomes 59,
// and lo -60 borrows one and becomes 0.
void norm(int64_t& hi, int64_t& lo, int64_t base) {
  if (lo < 0) {
    int64_t n = (-lo - 1) / base + 1;
    hi -= n;
    lo += n * base;
  }
  if (lo >= base) {
    int64_t n = lo / base;
    hi += n;
    lo -= n * base;
  }
}

}  // namespace

std::string monthName(Month m) {
  int i = static_cast<int>(m);
  if (i >= 1 && i <= 12) return kLongMonths[i - 1];
  // A value outside the range yields text such as "%!Month(13)" instead of an error, so printing a
  // bad value cannot fail.
  return "%!Month(" + std::to_string(i) + ")";
}

std::string weekdayName(Weekday d) {
  int i = static_cast<int>(d);
  if (i >= 0 && i <= 6) return kLongDays[i];
  return "%!Weekday(" + std::to_string(i) + ")";
}

// -------------------------------------------------------------------- times

struct Time::Fields {
  int64_t year;
  // month, day and yday count from 1, the others from 0, with Sunday as wday 0.
  int month, day, hour, min, sec, yday, wday;
  go::Location::Zone zone;
};

// Adds the zone offset, then splits the sum into whole days and the rest. Rounding the days down
// keeps the rest in 0 to 86399 before 1970 as well: second -1 in UTC is day -1 with rest 86399, so
// 23:59:59.
Time::Fields Time::fields() const {
  Fields f;
  f.zone = Location()->lookup(sec_);
  int64_t s = sec_ + f.zone.offset;
  int64_t days = floorDiv(s, 86400);
  int64_t rem = s - days * 86400;
  Civil c = civilFromDays(days);
  f.year = c.y;
  f.month = c.m;
  f.day = c.d;
  f.hour = static_cast<int>(rem / 3600);
  f.min = static_cast<int>(rem / 60 % 60);
  f.sec = static_cast<int>(rem % 60);
  // The table describes common years, so dates after February gain a day in leap years: 1 March
  // 2024 is 59 + 1 + 1 = 61.
  f.yday = kDaysBefore[c.m - 1] + c.d + (c.m > 2 && isLeap(c.y) ? 1 : 0);
  // Adding 7 makes the negative remainders of days before 1970 positive. Day -1 gives (-1 + 7 + 4)
  // % 7 = 3, a Wednesday.
  f.wday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  return f;
}

int Time::Year() const { return static_cast<int>(fields().year); }
Month Time::Month() const { return static_cast<go::Month>(fields().month); }
int Time::Day() const { return fields().day; }
int Time::Hour() const { return fields().hour; }
int Time::Minute() const { return fields().min; }
int Time::Second() const { return fields().sec; }
int Time::YearDay() const { return fields().yday; }
Weekday Time::Weekday() const { return static_cast<go::Weekday>(fields().wday); }
Location::Zone Time::Zone() const { return Location()->lookup(sec_); }
LocationPtr Time::Location() const { return loc_ ? loc_ : utc(); }

Time Time::In(LocationPtr loc) const {
  Time t = *this;
  // UTC is stored as null, so times in UTC have one representation. A null argument ends up as UTC
  // too.
  t.loc_ = loc == utc() ? nullptr : std::move(loc);
  return t;
}

// The remainder has the sign of the duration, so the sum lies between -1000000000 and 2000000000
// and one carry is enough. Taking 1 ns from a full second gives nsec -1, which becomes 999999999
// in the second before.
Time Time::Add(Duration d) const {
  int64_t dsec = d.Nanoseconds() / 1000000000;
  int64_t nsec = nsec_ + d.Nanoseconds() % 1000000000;
  if (nsec >= 1000000000) {
    dsec++;
    nsec -= 1000000000;
  } else if (nsec < 0) {
    dsec--;
    nsec += 1000000000;
  }
  Time t = *this;
  t.sec_ += dsec;
  t.nsec_ = static_cast<int32_t>(nsec);
  return t;
}

Duration Time::Sub(const Time& u) const {
  // The product needs more than 64 bits once the times are about 292 years apart. Such differences
  // are held at kMaxDuration or kMinDuration instead of wrapping.
  __int128 d = static_cast<__int128>(sec_ - u.sec_) * 1000000000 + (nsec_ - u.nsec_);
  if (d > std::numeric_limits<int64_t>::max()) return kMaxDuration;
  if (d < std::numeric_limits<int64_t>::min()) return kMinDuration;
  return Duration(static_cast<int64_t>(d));
}

// Works on the wall clock, so the offset may change while the hour stays. date carries what
// overflows: 31 January 2023 plus one month is 31 February, which becomes 3 March.
Time Time::AddDate(int years, int months, int days) const {
  Fields f = fields();
  return date(static_cast<int>(f.year) + years, static_cast<go::Month>(f.month + months), f.day + days, f.hour, f.min,
              f.sec, nsec_, Location());
}

// Rounds down to a multiple of d counted from kZeroUnix and not from 1970, without regard to the
// location. A zero or negative d returns the time unchanged, which also prevents a division by
// zero.
Time Time::Truncate(Duration d) const {
  if (d.Nanoseconds() <= 0) return *this;
  __int128 total = static_cast<__int128>(sec_ - kZeroUnix) * 1000000000 + nsec_;
  __int128 r = total % d.Nanoseconds();
  // A negative remainder is made positive so that times before kZeroUnix are rounded down as well.
  if (r < 0) r += d.Nanoseconds();
  return Add(Duration(-static_cast<int64_t>(r)));
}

// Accepts nanoseconds of any size or sign and carries them into the seconds: (0, -1) becomes
// second -1 with 999999999 ns. The result is in the local zone.
Time Time::unix(int64_t sec, int64_t nsec) {
  if (nsec < 0 || nsec >= 1000000000) {
    int64_t n = nsec / 1000000000;
    sec += n;
    nsec -= n * 1000000000;
    if (nsec < 0) {
      nsec += 1000000000;
      sec--;
    }
  }
  Time t;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.loc_ = local();
  return t;
}

// Rounding down keeps the rest positive: -1 ms is second -1 plus 999 ms.
Time Time::unixMilli(int64_t ms) { return unix(floorDiv(ms, 1000), (ms - floorDiv(ms, 1000) * 1000) * 1000000); }

// Fields may lie outside their usual range and are carried upward. The order matters: a carry from
// nanoseconds has to reach the seconds before those are split, and so on up to days. Month 14 of
// 2023 becomes February 2024.
Time Time::date(int year, go::Month month, int day, int hour, int min, int sec, int nsec, LocationPtr loc) {
  if (!loc) loc = utc();
  int64_t y = year, m = static_cast<int>(month) - 1;
  norm(y, m, 12);
  int64_t s = sec, ns = nsec, mi = min, h = hour, d = day;
  norm(s, ns, 1000000000);
  norm(mi, s, 60);
  norm(h, mi, 60);
  norm(d, h, 24);
  // The day is added to the count for the first of the month, so it needs no range of its own: day
  // 0 is the last day of the month before.
  int64_t days = daysFromCivil(y, static_cast<int>(m) + 1, 1) + d - 1;
  int64_t unix = days * 86400 + h * 3600 + mi * 60 + s;
  // The offset of the wall time: guess with the wall time read as UTC, and look
  // again when the guess lies on the other side of a transition.
  auto z = loc->lookup(unix);
  if (z.offset != 0) {
    int64_t u = unix - z.offset;
    // Say the offset changes from 3600 to 7200 at 01:00 UTC. Wall time 01:30 read as UTC gives
    // 7200, but u is then 23:30 the day before, ahead of z.start. The second lookup gives 3600, so
    // the instant is 00:30 UTC.
    if (u < z.start || u >= z.end) z = loc->lookup(u);
    unix -= z.offset;
  }
  Time t;
  t.sec_ = unix;
  t.nsec_ = static_cast<int32_t>(ns);
  // The same rule as in In: UTC is kept as null.
  t.loc_ = loc == utc() ? nullptr : loc;
  return t;
}

// ------------------------------------------------------------------ layouts

namespace {

// The layout elements that nextStdChunk can report. Format and parseLayout each switch over them,
// so a new element needs a case in both.
enum Std {
  stdNone,
  stdLongMonth,
  stdMonth,
  stdNumMonth,
  stdZeroMonth,
  stdLongWeekDay,
  stdWeekDay,
  stdDay,
  stdUnderDay,
  stdZeroDay,
  stdUnderYearDay,
  stdZeroYearDay,
  stdHour,
  stdHour12,
  stdZeroHour12,
  stdMinute,
  stdZeroMinute,
  stdSecond,
  stdZeroSecond,
  stdLongYear,
  stdYear,
  stdPM,
  stdpm,
  stdTZ,
  stdISO8601TZ,
  stdISO8601SecondsTZ,
  stdISO8601ShortTZ,
  stdISO8601ColonTZ,
  stdISO8601ColonSecondsTZ,
  stdNumTZ,
  stdNumSecondsTz,
  stdNumShortTZ,
  stdNumColonTZ,
  stdNumColonSecondsTZ,
  stdFracSecond0,
  stdFracSecond9,
};

// One step through a layout: literal text, the element found and what is left. The views point
// into the layout string, which must outlive them. digits and sep are set only for fractional
// seconds.
struct Chunk {
  std::string_view prefix;
  Std std = stdNone;
  std::string_view suffix;
  int digits = 0;  // fractional seconds
  char sep = '.';
};

bool startsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool digitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Finds the leftmost element of the layout. Where one element is the beginning of another, the
// longer has to be tested first. If there is none, the whole text comes back as prefix with
// stdNone.
Chunk nextStdChunk(std::string_view layout) {
  auto at = [&](size_t i, size_t n, Std std) { return Chunk{layout.substr(0, i), std, layout.substr(i + n)}; };
  // substr is cut at the end of the layout, so a word that does not fit simply compares unequal.
  auto has = [&](size_t i, std::string_view w) { return layout.substr(i, w.size()) == w; };
  for (size_t i = 0; i < layout.size(); i++) {
    switch (layout[i]) {
      case 'J':
        if (has(i, "Jan")) {
          if (has(i, "January")) return at(i, 7, stdLongMonth);
          // A lowercase letter behind the abbreviation means an ordinary word, so "Janet" stays
          // literal text.
          if (!startsWithLower(layout.substr(i + 3))) return at(i, 3, stdMonth);
        }
        break;
      case 'M':
        if (has(i, "Mon")) {
          if (has(i, "Monday")) return at(i, 6, stdLongWeekDay);
          if (!startsWithLower(layout.substr(i + 3))) return at(i, 3, stdWeekDay);
        }
        if (has(i, "MST")) return at(i, 3, stdTZ);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          // Indexed by the second digit: "03" takes entry 2, the two-digit hour of the 12-hour
          // clock.
          static const Std std0x[] = {stdZeroMonth, stdZeroDay, stdZeroHour12, stdZeroMinute, stdZeroSecond, stdYear};
          return at(i, 2, std0x[layout[i + 1] - '1']);
        }
        if (has(i, "002")) return at(i, 3, stdZeroYearDay);
        break;
      case '1':
        if (has(i, "15")) return at(i, 2, stdHour);
        // A lone 1 matches in any case, so "15" has to be tried first. In "10" the 1 is the month
        // and the 0 stays literal.
        return at(i, 1, stdNumMonth);
      case '2':
        if (has(i, "2006")) return at(i, 4, stdLongYear);
        return at(i, 1, stdDay);
      case '_':
        if (has(i, "_2")) {
          // "_2006" is a literal underscore and the year.
          if (has(i, "_2006")) return Chunk{layout.substr(0, i + 1), stdLongYear, layout.substr(i + 5)};
          return at(i, 2, stdUnderDay);
        }
        if (has(i, "__2")) return at(i, 3, stdUnderYearDay);
        break;
      case '3': return at(i, 1, stdHour12);
      case '4': return at(i, 1, stdMinute);
      case '5': return at(i, 1, stdSecond);
      case 'P':
        if (has(i, "PM")) return at(i, 2, stdPM);
        break;
      case 'p':
        if (has(i, "pm")) return at(i, 2, stdpm);
        break;
      case '-':
        // "-07" begins all the other forms and comes last; "-0700" must likewise wait for
        // "-070000", and "-07:00" for "-07:00:00".
        if (has(i, "-070000")) return at(i, 7, stdNumSecondsTz);
        if (has(i, "-07:00:00")) return at(i, 9, stdNumColonSecondsTZ);
        if (has(i, "-0700")) return at(i, 5, stdNumTZ);
        if (has(i, "-07:00")) return at(i, 6, stdNumColonTZ);
        if (has(i, "-07")) return at(i, 3, stdNumShortTZ);
        break;
      case 'Z':
        if (has(i, "Z070000")) return at(i, 7, stdISO8601SecondsTZ);
        if (has(i, "Z07:00:00")) return at(i, 9, stdISO8601ColonSecondsTZ);
        if (has(i, "Z0700")) return at(i, 5, stdISO8601TZ);
        if (has(i, "Z07:00")) return at(i, 6, stdISO8601ColonTZ);
        if (has(i, "Z07")) return at(i, 3, stdISO8601ShortTZ);
        break;
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) j++;
          // The run of equal digits counts only if no other digit follows: ".000" is a fraction of
          // three digits, ".007" is not one.
          if (!digitAt(layout, j)) {
            Chunk c = at(i, j - i, ch == '0' ? stdFracSecond0 : stdFracSecond9);
            // Nanoseconds have nine digits, so a longer run is counted as nine.
            c.digits = static_cast<int>(std::min<size_t>(j - (i + 1), 9));
            c.sep = layout[i];
            return c;
          }
        }
        break;
    }
  }
  return Chunk{layout, stdNone, {}};
}

// width counts digits without the sign, so -5 at width 4 gives "-0005".
void appendInt(std::string& b, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    b += '-';
    // Negating the unsigned value also works for the smallest int64, whose positive counterpart
    // does not fit in int64_t.
    u = -u;
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  for (int i = n; i < width; i++) b += '0';
  while (n > 0) b += buf[--n];
}

// These forms write and accept "Z" for UTC; the plain numeric forms use digits even for a zero
// offset.
bool isISO(Std s) {
  return s == stdISO8601TZ || s == stdISO8601SecondsTZ || s == stdISO8601ShortTZ || s == stdISO8601ColonTZ ||
         s == stdISO8601ColonSecondsTZ;
}

}  // namespace

namespace {

// Writes exactly two digits, so v must be 0 to 99.
void put2(char* at, int v) {
  at[0] = static_cast<char>('0' + v / 10);
  at[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

std::string Time::Format(std::string_view layout) const {
  Fields f = fields();
  // RFC 3339, the form of every time in JSON, without reading the layout.
  const bool nano = layout == kRFC3339Nano;
  // put2 needs a year of four digits and offset hours of two: 360000 seconds are 100 hours. Other
  // values take the general path below, which can write wider numbers.
  if ((nano || layout == kRFC3339) && f.year >= 0 && f.year <= 9999 && f.zone.offset > -360000 &&
      f.zone.offset < 360000) {
    char b[40];
    put2(b, static_cast<int>(f.year / 100));
    put2(b + 2, static_cast<int>(f.year % 100));
    b[4] = '-';
    put2(b + 5, f.month);
    b[7] = '-';
    put2(b + 8, f.day);
    b[10] = 'T';
    put2(b + 11, f.hour);
    b[13] = ':';
    put2(b + 14, f.min);
    b[16] = ':';
    put2(b + 17, f.sec);
    size_t n = 19;
    if (nano && nsec_ != 0) {
      b[n++] = '.';
      int v = nsec_;
      // Fills nine digits from the right, then drops trailing zeros: 500000000 leaves ".5". The
      // trimming stops at a digit, since nsec_ is not zero here.
      for (int k = 8; k >= 0; k--, v /= 10) b[n + k] = static_cast<char>('0' + v % 10);
      n += 9;
      while (b[n - 1] == '0') n--;
    }
    // Seconds of the offset are dropped: 3630 is written as +01:00.
    int zone = f.zone.offset / 60;
    if (f.zone.offset == 0) {
      b[n++] = 'Z';
    } else {
      b[n++] = zone < 0 ? '-' : '+';
      zone = zone < 0 ? -zone : zone;
      put2(b + n, zone / 60);
      b[n + 2] = ':';
      put2(b + n + 3, zone % 60);
      n += 5;
    }
    return std::string(b, n);
  }
  std::string b;
  b.reserve(layout.size() + 10);
  while (!layout.empty()) {
    Chunk c = nextStdChunk(layout);
    b += c.prefix;
    // Without a further element the prefix was the whole rest of the layout, so everything has
    // been written.
    if (c.std == stdNone) break;
    layout = c.suffix;
    switch (c.std) {
      // Only the last two digits are written, and a negative year loses its sign.
      case stdYear: appendInt(b, (f.year < 0 ? -f.year : f.year) % 100, 2); break;
      case stdLongYear: appendInt(b, f.year, 4); break;
      case stdMonth: b += kShortMonths[f.month - 1]; break;
      case stdLongMonth: b += kLongMonths[f.month - 1]; break;
      case stdNumMonth: appendInt(b, f.month, 0); break;
      case stdZeroMonth: appendInt(b, f.month, 2); break;
      case stdWeekDay: b += kShortDays[f.wday]; break;
      case stdLongWeekDay: b += kLongDays[f.wday]; break;
      case stdDay: appendInt(b, f.day, 0); break;
      case stdUnderDay:
        // Padding with a space keeps the day two columns wide.
        if (f.day < 10) b += ' ';
        appendInt(b, f.day, 0);
        break;
      case stdZeroDay: appendInt(b, f.day, 2); break;
      case stdUnderYearDay:
        if (f.yday < 100) {
          b += ' ';
          if (f.yday < 10) b += ' ';
        }
        appendInt(b, f.yday, 0);
        break;
      case stdZeroYearDay: appendInt(b, f.yday, 3); break;
      case stdHour: appendInt(b, f.hour, 2); break;
      // Hours 0 and 12 are both written as 12, and 13 as 1.
      case stdHour12: appendInt(b, f.hour % 12 == 0 ? 12 : f.hour % 12, 0); break;
      case stdZeroHour12: appendInt(b, f.hour % 12 == 0 ? 12 : f.hour % 12, 2); break;
      case stdMinute: appendInt(b, f.min, 0); break;
      case stdZeroMinute: appendInt(b, f.min, 2); break;
      case stdSecond: appendInt(b, f.sec, 0); break;
      case stdZeroSecond: appendInt(b, f.sec, 2); break;
      case stdPM: b += f.hour >= 12 ? "PM" : "AM"; break;
      case stdpm: b += f.hour >= 12 ? "pm" : "am"; break;
      case stdISO8601TZ:
      case stdISO8601SecondsTZ:
      case stdISO8601ShortTZ:
      case stdISO8601ColonTZ:
      case stdISO8601ColonSecondsTZ:
      case stdNumTZ:
      case stdNumSecondsTz:
      case stdNumShortTZ:
      case stdNumColonTZ:
      case stdNumColonSecondsTZ: {
        int offset = f.zone.offset;
        if (offset == 0 && isISO(c.std)) {
          b += 'Z';
          break;
        }
        int zone = offset / 60;
        // zone holds minutes for the hour and minute digits, while absoffset keeps the full
        // seconds for the forms that show them. Offset -12600 gives zone -210, written as "-0330".
        int absoffset = offset;
        if (zone < 0) {
          b += '-';
          zone = -zone;
          absoffset = -absoffset;
        } else {
          b += '+';
        }
        appendInt(b, zone / 60, 2);
        bool colon = c.std == stdISO8601ColonTZ || c.std == stdNumColonTZ || c.std == stdISO8601ColonSecondsTZ ||
                     c.std == stdNumColonSecondsTZ;
        if (colon) b += ':';
        if (c.std != stdNumShortTZ && c.std != stdISO8601ShortTZ) appendInt(b, zone % 60, 2);
        if (c.std == stdISO8601SecondsTZ || c.std == stdNumSecondsTz || c.std == stdNumColonSecondsTZ ||
            c.std == stdISO8601ColonSecondsTZ) {
          if (c.std == stdNumColonSecondsTZ || c.std == stdISO8601ColonSecondsTZ) b += ':';
          appendInt(b, absoffset % 60, 2);
        }
        break;
      }
      case stdTZ:
        // A location from withOffset can have an empty abbreviation; the offset is then written
        // instead.
        if (!f.zone.name.empty()) {
          b += f.zone.name;
          break;
        }
        {
          // No abbreviation known: the -0700 form.
          int zone = f.zone.offset / 60;
          if (zone < 0) {
            b += '-';
            zone = -zone;
          } else {
            b += '+';
          }
          appendInt(b, zone / 60, 2);
          appendInt(b, zone % 60, 2);
        }
        break;
      case stdFracSecond0:
      case stdFracSecond9: {
        bool trim = c.std == stdFracSecond9;
        // A fraction made of nines is optional, so a zero leaves out the separator as well.
        if (trim && (c.digits == 0 || nsec_ == 0)) break;
        size_t start = b.size();
        b += c.sep;
        appendInt(b, nsec_, 9);
        // Nine digits were appended and the surplus is cut, so the fraction is truncated and not
        // rounded: 123456789 with three digits gives 123.
        b.resize(b.size() - 9 + c.digits);
        if (trim) {
          while (b.size() > start && b.back() == '0') b.pop_back();
          // If the kept digits were all zero, the separator goes too: 500 ns with three digits
          // writes nothing.
          if (b.size() > start && b.back() == c.sep) b.pop_back();
        }
        break;
      }
      case stdNone: break;
    }
  }
  return b;
}

std::string Time::String() const { return Format("2006-01-02 15:04:05.999999999 -0700 MST"); }

// ------------------------------------------------------------------ parsing

ParseError::ParseError(std::string layout_, std::string value_, std::string layoutElem_, std::string valueElem_,
                       std::string message)
    : layout(std::move(layout_)),
      value(std::move(value_)),
      layoutElem(std::move(layoutElem_)),
      valueElem(std::move(valueElem_)),
      detail(std::move(message)) {
  // The text is built from the members, because the parameters have been moved from. A non-empty
  // detail follows the quoted value directly and so must bring its own colon.
  if (detail.empty())
    message_ = "parsing time " + timeQuote(value) + " as " + timeQuote(layout) + ": cannot parse " +
               timeQuote(valueElem) + " as " + timeQuote(layoutElem);
  else
    message_ = "parsing time " + timeQuote(value) + detail;
}

namespace {

// Thrown by the reading helpers when the text does not fit. parseLayout catches it and adds the
// layout element and position that the helpers do not know.
struct Bad {};

// Go's leadingInt: digits up to overflow.
bool leadingInt(std::string_view s, uint64_t& x, std::string_view& rem) {
  // Reads digits up to 2^63 and leaves the rest in rem. Text without a leading digit succeeds with
  // x 0, so callers compare rem to see whether a digit was read. On failure rem is not set.
  x = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    // Tested before multiplying, so that x cannot wrap around.
    if (x > (uint64_t(1) << 63) / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > (uint64_t(1) << 63)) return false;
  }
  rem = s.substr(i);
  return true;
}

// After an optional sign the digits must reach the end of the text. Callers limit the length or
// the value, so the result fits an int.
int atoiOrBad(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t q;
  std::string_view rem;
  if (!leadingInt(s, q, rem) || !rem.empty()) throw Bad{};
  int x = static_cast<int>(q);
  return neg ? -x : x;
}

// Reads one or two digits, or exactly two when fixed is set. s moves forward only on success.
int getnum(std::string_view& s, bool fixed) {
  if (!digitAt(s, 0)) throw Bad{};
  if (!digitAt(s, 1)) {
    if (fixed) throw Bad{};
    int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

// For the day of the year: one to three digits, or exactly three when fixed is set.
int getnum3(std::string_view& s, bool fixed) {
  int n = 0, i = 0;
  for (; i < 3 && digitAt(s, i); i++) n = n * 10 + (s[i] - '0');
  if (i == 0 || (fixed && i != 3)) throw Bad{};
  s.remove_prefix(i);
  return n;
}

std::string_view cutspace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// A run of spaces in the layout matches one or more spaces, or the end of the value. On failure
// value stays at the mismatch, and parseLayout quotes it from there.
bool skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return false;
      prefix = cutspace(prefix);
      value = cutspace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// Returns the index from 0 and removes the name from val; months add one. Text that fits no name
// throws Bad.
int lookupName(const char* const* tab, int n, std::string_view& val) {
  for (int i = 0; i < n; i++) {
    std::string_view name = tab[i];
    if (val.size() >= name.size()) {
      bool ok = true;
      for (size_t k = 0; k < name.size() && ok; k++) {
        char a = name[k], b = val[k];
        if (a != b) {
          // Setting bit 0x20 turns ASCII capitals into small letters, and the range test limits
          // this to letters.
          a |= 0x20;
          b |= 0x20;
          ok = a == b && a >= 'a' && a <= 'z';
        }
      }
      if (ok) {
        val.remove_prefix(name.size());
        return i;
      }
    }
  }
  throw Bad{};
}

// Fraction digits value[1:nbytes] as nanoseconds; value[0] is the separator.
int parseNanoseconds(std::string_view value, size_t nbytes, std::string& rangeErr) {
  if (value[0] != '.' && value[0] != ',') throw Bad{};
  // nbytes includes the separator, so 10 means nine digits; further digits are ignored.
  if (nbytes > 10) {
    value = value.substr(0, 10);
    nbytes = 10;
  }
  int ns = atoiOrBad(value.substr(1, nbytes - 1));
  // A minus sign can stand among the bytes of a fixed-width fraction, as in ".-5", and is reported
  // as a range error.
  if (ns < 0) {
    rangeErr = "fractional second";
    return 0;
  }
  // Scales short fractions: ".25" has nbytes 3, so 25 is multiplied by ten seven times and gives
  // 250000000.
  for (size_t i = 0; i < 10 - nbytes; i++) ns *= 10;
  return ns;
}

// Returns how many bytes a signed hour offset takes, sign included, or 0 if there is none. A sign
// without digits or a value above 12 does not count.
size_t parseSignedOffset(std::string_view value) {
  if (value.empty() || (value[0] != '-' && value[0] != '+')) return 0;
  uint64_t x;
  std::string_view rem;
  if (!leadingInt(value.substr(1), x, rem) || rem.size() == value.size() - 1) return 0;
  if (x > 12) return 0;
  return value.size() - rem.size();
}

// Only measures the abbreviation and does not check that such a zone exists. Three capitals are
// accepted as they are, four or five must end in T, with WITA as an exception.
bool parseTimeZone(std::string_view value, size_t& n) {
  if (value.size() < 3) return false;
  if (value.size() >= 4 && (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST")) {
    n = 4;
    return true;
  }
  if (value.substr(0, 3) == "GMT") {
    n = 3 + (value.size() == 3 ? 0 : parseSignedOffset(value.substr(3)));
    return true;
  }
  if (value[0] == '+' || value[0] == '-') {
    n = parseSignedOffset(value);
    return n > 0;
  }
  size_t upper = 0;
  // Looks at up to six letters so that a word longer than five capitals is refused and not cut
  // short.
  for (; upper < 6 && upper < value.size(); upper++)
    if (value[upper] < 'A' || value[upper] > 'Z') break;
  switch (upper) {
    case 5:
      if (value[4] == 'T') {
        n = 5;
        return true;
      }
      return false;
    case 4:
      if (value[3] == 'T' || value.substr(0, 4) == "WITA") {
        n = 4;
        return true;
      }
      return false;
    case 3: n = 3; return true;
    default: return false;
  }
}

// The offset of an RFC 3339 text applied: the given location when it has that
// offset at that instant, else an unnamed fixed zone.
Time withOffset(Time t, int offset, const LocationPtr& loc) {
  // t holds the wall time as if it were UTC, so the offset is subtracted: 12:00 at +02:00 is 10:00
  // UTC.
  t = t.Add(Duration(-int64_t(offset) * 1000000000));
  if (loc->lookup(t.Unix()).offset == offset) return t.In(loc);
  return t.In(fixedZone("", offset));
}

// Reads the strict form without a layout. False only means that this form does not apply; the
// callers then go to parseLayout, which decides and words the error. out is written only on
// success.
bool parseRFC3339(std::string_view s, const LocationPtr& loc, Time& out) {
  bool ok = true;
  auto parseUint = [&](std::string_view d, int min, int max) {
    int x = 0;
    for (char c : d) {
      if (c < '0' || c > '9') {
        ok = false;
        // A bad number is noted in ok and replaced by the minimum, so the month passed to daysIn
        // below stays a valid index.
        return min;
      }
      x = x * 10 + (c - '0');
    }
    if (x < min || x > max) {
      ok = false;
      return min;
    }
    return x;
  };
  if (s.size() < 19) return false;
  int year = parseUint(s.substr(0, 4), 0, 9999);
  int month = parseUint(s.substr(5, 2), 1, 12);
  int day = parseUint(s.substr(8, 2), 1, daysIn(month, year));
  int hour = parseUint(s.substr(11, 2), 0, 23);
  int min = parseUint(s.substr(14, 2), 0, 59);
  int sec = parseUint(s.substr(17, 2), 0, 59);
  if (!ok || !(s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':')) return false;
  s.remove_prefix(19);
  int nsec = 0;
  if (s.size() >= 2 && s[0] == '.' && digitAt(s, 1)) {
    size_t n = 2;
    while (digitAt(s, n)) n++;
    std::string rangeErr;
    nsec = parseNanoseconds(s, n, rangeErr);
    s.remove_prefix(n);
  }
  Time t = Time::date(year, static_cast<Month>(month), day, hour, min, sec, nsec, utc());
  // After the optional fraction only "Z" or six characters such as "+02:00" may be left.
  if (s.size() != 1 || s[0] != 'Z') {
    if (s.size() != 6) return false;
    int hr = parseUint(s.substr(1, 2), 0, 23);
    int mm = parseUint(s.substr(4, 2), 0, 59);
    if (!ok || !((s[0] == '-' || s[0] == '+') && s[3] == ':')) return false;
    int offset = (hr * 60 + mm) * 60;
    if (s[0] == '-') offset = -offset;
    t = withOffset(t, offset, loc);
  }
  out = t;
  return true;
}

// Walks the layout and the value side by side, collects the fields and turns them into a time at
// the end, since elements may come in any order. defaultLoc applies when the text names no zone;
// localLoc is tried for offsets and abbreviations. alayout and avalue stay unchanged for error
// messages.
Time parseLayout(std::string_view alayout, std::string_view avalue, const LocationPtr& defaultLoc,
                 const LocationPtr& localLoc) {
  std::string_view layout = alayout, value = avalue;
  std::string rangeErr;
  bool amSet = false, pmSet = false;
  // For month, day and yday, -1 means that the text has not given them.
  int year = 0, month = -1, day = -1, yday = -1, hour = 0, min = 0, sec = 0, nsec = 0;
  LocationPtr z;
  int zoneOffset = -1;
  std::string zoneName;
  auto fail = [&](std::string_view layoutElem, std::string_view valueElem, std::string message) {
    return ParseError(std::string(alayout), std::string(avalue), std::string(layoutElem), std::string(valueElem),
                      std::move(message));
  };
  for (;;) {
    Chunk c = nextStdChunk(layout);
    // The element as it is spelled in the layout, for error messages.
    std::string_view stdstr = layout.substr(c.prefix.size(), layout.size() - c.prefix.size() - c.suffix.size());
    if (!skip(value, c.prefix)) throw fail(c.prefix, value, "");
    if (c.std == stdNone) {
      // The layout is used up here, so the value must be as well.
      if (!value.empty()) throw fail("", value, ": extra text: " + timeQuote(value));
      break;
    }
    layout = c.suffix;
    // Remembers where the element began, because the helpers may already have consumed part of it
    // when they throw.
    std::string_view hold = value;
    try {
      switch (c.std) {
        case stdYear: {
          if (value.size() < 2) throw Bad{};
          year = atoiOrBad(value.substr(0, 2));
          value.remove_prefix(2);
          // Two-digit years run from 1969 to 2068: 69 gives 1969 and 68 gives 2068.
          year += year >= 69 ? 1900 : 2000;
          break;
        }
        case stdLongYear:
          if (value.size() < 4 || !digitAt(value, 0)) throw Bad{};
          year = atoiOrBad(value.substr(0, 4));
          value.remove_prefix(4);
          break;
        case stdMonth: month = lookupName(kShortMonths, 12, value) + 1; break;
        case stdLongMonth: month = lookupName(kLongMonths, 12, value) + 1; break;
        case stdNumMonth:
        case stdZeroMonth:
          month = getnum(value, c.std == stdZeroMonth);
          if (month <= 0 || month > 12) rangeErr = "month";
          break;
        // The name must be a valid weekday, but it is not compared with the date.
        case stdWeekDay: lookupName(kShortDays, 7, value); break;
        case stdLongWeekDay: lookupName(kLongDays, 7, value); break;
        case stdDay:
        case stdUnderDay:
        case stdZeroDay:
          if (c.std == stdUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
          day = getnum(value, c.std == stdZeroDay);
          break;
        case stdUnderYearDay:
        case stdZeroYearDay:
          for (int i = 0; i < 2; i++)
            if (c.std == stdUnderYearDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
          yday = getnum3(value, c.std == stdZeroYearDay);
          break;
        case stdHour:
          hour = getnum(value, false);
          if (hour < 0 || hour >= 24) rangeErr = "hour";
          break;
        case stdHour12:
        case stdZeroHour12:
          hour = getnum(value, c.std == stdZeroHour12);
          if (hour < 0 || hour > 12) rangeErr = "hour";
          break;
        case stdMinute:
        case stdZeroMinute:
          min = getnum(value, c.std == stdZeroMinute);
          if (min < 0 || min >= 60) rangeErr = "minute";
          break;
        case stdSecond:
        case stdZeroSecond: {
          sec = getnum(value, c.std == stdZeroSecond);
          if (sec < 0 || sec >= 60) {
            rangeErr = "second";
            break;
          }
          // A fraction in the text that the layout does not ask for is read too.
          if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && digitAt(value, 1)) {
            // If the layout asks for a fraction next, the digits are left for that element to
            // read.
            Std next = nextStdChunk(layout).std;
            if (next == stdFracSecond0 || next == stdFracSecond9) break;
            size_t n = 2;
            while (digitAt(value, n)) n++;
            nsec = parseNanoseconds(value, n, rangeErr);
            value.remove_prefix(n);
          }
          break;
        }
        case stdPM:
        case stdpm: {
          if (value.size() < 2) throw Bad{};
          std::string_view p = value.substr(0, 2);
          value.remove_prefix(2);
          bool upper = c.std == stdPM;
          if (p == (upper ? "PM" : "pm")) pmSet = true;
          else if (p == (upper ? "AM" : "am")) amSet = true;
          else throw Bad{};
          break;
        }
        case stdISO8601TZ:
        case stdISO8601SecondsTZ:
        case stdISO8601ShortTZ:
        case stdISO8601ColonTZ:
        case stdISO8601ColonSecondsTZ:
        case stdNumTZ:
        case stdNumSecondsTz:
        case stdNumShortTZ:
        case stdNumColonTZ:
        case stdNumColonSecondsTZ: {
          if (isISO(c.std) && !value.empty() && value[0] == 'Z') {
            value.remove_prefix(1);
            z = utc();
            break;
          }
          // ss has a default because most forms carry no seconds; the branches differ only in
          // where the digits stand.
          std::string_view sign, hs, ms, ss = "00";
          if (c.std == stdISO8601ColonTZ || c.std == stdNumColonTZ) {
            if (value.size() < 6 || value[3] != ':') throw Bad{};
            sign = value.substr(0, 1), hs = value.substr(1, 2), ms = value.substr(4, 2);
            value.remove_prefix(6);
          } else if (c.std == stdNumShortTZ || c.std == stdISO8601ShortTZ) {
            if (value.size() < 3) throw Bad{};
            sign = value.substr(0, 1), hs = value.substr(1, 2), ms = "00";
            value.remove_prefix(3);
          } else if (c.std == stdISO8601ColonSecondsTZ || c.std == stdNumColonSecondsTZ) {
            if (value.size() < 9 || value[3] != ':' || value[6] != ':') throw Bad{};
            sign = value.substr(0, 1), hs = value.substr(1, 2), ms = value.substr(4, 2), ss = value.substr(7, 2);
            value.remove_prefix(9);
          } else if (c.std == stdISO8601SecondsTZ || c.std == stdNumSecondsTz) {
            if (value.size() < 7) throw Bad{};
            sign = value.substr(0, 1), hs = value.substr(1, 2), ms = value.substr(3, 2), ss = value.substr(5, 2);
            value.remove_prefix(7);
          } else {
            if (value.size() < 5) throw Bad{};
            sign = value.substr(0, 1), hs = value.substr(1, 2), ms = value.substr(3, 2);
            value.remove_prefix(5);
          }
          int hr = getnum(hs, true), mm = getnum(ms, true), sc = getnum(ss, true);
          if (hr > 24) rangeErr = "time zone offset hour";
          if (mm > 60) rangeErr = "time zone offset minute";
          if (sc > 60) rangeErr = "time zone offset second";
          zoneOffset = (hr * 60 + mm) * 60 + sc;
          if (sign[0] == '-') zoneOffset = -zoneOffset;
          else if (sign[0] != '+') throw Bad{};
          break;
        }
        case stdTZ: {
          // UTC is settled here, so it does not go through the search for an abbreviation below.
          if (value.substr(0, 3) == "UTC") {
            z = utc();
            value.remove_prefix(3);
            break;
          }
          size_t n = 0;
          if (!parseTimeZone(value, n)) throw Bad{};
          zoneName = std::string(value.substr(0, n));
          value.remove_prefix(n);
          break;
        }
        case stdFracSecond0: {
          // The separator and exactly the requested number of digits must be present.
          size_t ndigit = 1 + static_cast<size_t>(c.digits);
          if (value.size() < ndigit) throw Bad{};
          nsec = parseNanoseconds(value, ndigit, rangeErr);
          value.remove_prefix(ndigit);
          break;
        }
        case stdFracSecond9: {
          // This fraction is optional: without a separator and digit nothing is consumed and nsec
          // stays as it was.
          if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !digitAt(value, 1)) break;
          size_t i = 0;
          while (digitAt(value, i + 1)) i++;
          nsec = parseNanoseconds(value, 1 + i, rangeErr);
          value.remove_prefix(1 + i);
          break;
        }
        case stdNone: break;
      }
    } catch (const Bad&) {
      // A range error noted before the throw takes precedence, as with an offset whose hour is too
      // large and whose sign is wrong too.
      if (!rangeErr.empty()) throw fail(stdstr, value, ": " + rangeErr + " out of range");
      throw fail(stdstr, hold, "");
    }
    if (!rangeErr.empty()) throw fail(stdstr, value, ": " + rangeErr + " out of range");
  }
  // Done after the loop, since the marker may stand before the hour. 12 PM stays 12, and 12 AM
  // becomes 0.
  if (pmSet && hour < 12) hour += 12;
  else if (amSet && hour == 12) hour = 0;

  if (yday >= 0) {
    int d = 0, m = 0;
    if (isLeap(year)) {
      // Day 60 of a leap year is 29 February, which the table lacks. Later days move down by one
      // so that the table for common years fits.
      if (yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (yday > 31 + 29) {
        yday--;
      }
    }
    if (yday < 1 || yday > 365) throw fail("", value, ": day-of-year out of range");
    if (m == 0) {
      // Dividing by 31 gives the right month or the one before, and the table corrects it. Day 60
      // of a common year gives 2; 59 days lie before March, so it becomes month 3, day 1.
      m = (yday - 1) / 31 + 1;
      if (kDaysBefore[m] < yday) m++;
      d = yday - kDaysBefore[m - 1];
    }
    // A month or day that was also given must agree with the day of the year.
    if (month >= 0 && month != m) throw fail("", value, ": day-of-year does not match month");
    month = m;
    if (day >= 0 && day != d) throw fail("", value, ": day-of-year does not match day");
    day = d;
  } else {
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }
  // The day can be checked only now, because its limit depends on the month and the year.
  if (day < 1 || day > daysIn(month, year)) throw fail("", value, ": day out of range");

  if (z) return Time::date(year, static_cast<Month>(month), day, hour, min, sec, nsec, z);
  if (zoneOffset != -1) {
    Time t = Time::date(year, static_cast<Month>(month), day, hour, min, sec, nsec, utc());
    return withOffset(t, zoneOffset, localLoc);
  }
  if (!zoneName.empty()) {
    Time t = Time::date(year, static_cast<Month>(month), day, hour, min, sec, nsec, utc());
    // The local zone, when it uses that abbreviation around that time.
    for (int64_t guess : {t.Unix(), t.Unix() - 86400, t.Unix() + 86400}) {
      auto zone = localLoc->lookup(guess);
      if (zone.name == zoneName) {
        // The first lookup used the wall time as if it were UTC. Subtracting its offset gives the
        // likely instant, and the abbreviation must hold there too.
        auto at = localLoc->lookup(t.Unix() - zone.offset);
        if (at.name == zoneName) return t.Add(Duration(-int64_t(at.offset) * 1000000000)).In(localLoc);
      }
    }
    // An unknown abbreviation keeps its name with offset 0. Only the GMT form carries hours:
    // "GMT-3" gives -10800. parseTimeZone has checked those digits, so atoiOrBad does not throw
    // here.
    int offset = 0;
    if (zoneName.size() > 3 && zoneName.substr(0, 3) == "GMT") offset = atoiOrBad(zoneName.substr(3)) * 3600;
    return t.Add(Duration(-int64_t(offset) * 1000000000)).In(fixedZone(zoneName, offset));
  }
  return Time::date(year, static_cast<Month>(month), day, hour, min, sec, nsec, defaultLoc);
}

}  // namespace

// Text without a zone is read as UTC, while offsets and abbreviations are matched against the
// local zone.
Time parse(std::string_view layout, std::string_view value) {
  LocationPtr loc = local();
  if (layout == kRFC3339 || layout == kRFC3339Nano) {
    Time t;
    if (parseRFC3339(value, loc, t)) return t;
  }
  return parseLayout(layout, value, utc(), loc);
}

// Here loc plays both parts: it is the default zone and the one that offsets and abbreviations are
// matched against. Null means UTC.
Time parseInLocation(std::string_view layout, std::string_view value, LocationPtr loc) {
  if (!loc) loc = utc();
  if (layout == kRFC3339 || layout == kRFC3339Nano) {
    Time t;
    if (parseRFC3339(value, loc, t)) return t;
  }
  return parseLayout(layout, value, loc, loc);
}

// -------------------------------------------------------------------- clock

namespace {

std::mutex clockMutex;
std::function<Time()>& clockOverride() {
  // Created on first use, so the clock also works while other static objects are being
  // initialised.
  static std::function<Time()> f;
  return f;
}

}  // namespace

Time now() {
  std::function<Time()> f;
  {
    std::lock_guard<std::mutex> lock(clockMutex);
    // Copied under the lock and called outside it, so a replacement clock may itself use now or
    // ScopedClock without a deadlock.
    f = clockOverride();
  }
  if (f) return f();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // unix carries the nanoseconds into seconds and puts the result in the local zone.
  return Time::unix(0, ns);
}

Duration SinceFn::operator()(const Time& t) const { return now().Sub(t); }
Duration UntilFn::operator()(const Time& t) const { return t.Sub(now()); }

// Replaces the clock for all threads and keeps the one before it. Nested objects must end in
// reverse order, or an older clock comes back at the wrong time.
ScopedClock::ScopedClock(std::function<Time()> clock) {
  std::lock_guard<std::mutex> lock(clockMutex);
  previous_ = std::exchange(clockOverride(), std::move(clock));
}

// The time is captured by value, so now returns the same instant while this object is in force.
ScopedClock::ScopedClock(Time fixed) : ScopedClock(std::function<Time()>([fixed] { return fixed; })) {}

ScopedClock::~ScopedClock() {
  std::lock_guard<std::mutex> lock(clockMutex);
  clockOverride() = std::move(previous_);
}

}  // namespace vost::go
