// time.Time as Go has it: an instant with nanoseconds and the location it is
// shown in. RFC 3339 texts keep the offset they were read with ("Z" for a zero
// offset), the zero time is 0001-01-01T00:00:00Z, Local follows TZ, and code
// that reads "now" goes through go::now() so tests can fix the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/errors.h"

namespace vost::go {

class Location;
using LocationPtr = std::shared_ptr<const Location>;

// A time zone: UTC, a fixed offset, or a zone of the system's tz database.
class Location {
 public:
  struct Zone {
    std::string name;  // abbreviation ("CET", "UTC"); empty for an unnamed fixed offset
    int offset = 0;    // seconds east of UTC
    int64_t start = 0, end = 0;  // Unix seconds during which it holds
  };
  virtual ~Location() = default;
  // The name the location was made with ("UTC", "Local", "Europe/Paris").
  const std::string& String() const { return name_; }
  virtual Zone lookup(int64_t unixSec) const = 0;

 protected:
  explicit Location(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

LocationPtr utc();
// The local zone: TZ unset means /etc/localtime, TZ="" or an unknown name UTC,
// as Go reads it. Read once; resetLocal() reads TZ again (for tests).
LocationPtr local();
void resetLocal();
LocationPtr fixedZone(std::string name, int offsetSeconds);
// time.LoadLocation: "" and "UTC" give UTC, "Local" the local zone; an unknown
// name throws `unknown time zone NAME`.
LocationPtr loadLocation(std::string_view name);

enum class Month { January = 1, February, March, April, May, June, July, August, September, October, November, December };
enum class Weekday { Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };
std::string monthName(Month m);
std::string weekdayName(Weekday d);

// Go's layouts, written with the reference time Mon Jan 2 15:04:05 MST 2006.
inline constexpr const char* kRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr const char* kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr const char* kRFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";
inline constexpr const char* kRFC1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";
inline constexpr const char* kDateTime = "2006-01-02 15:04:05";
inline constexpr const char* kDateOnly = "2006-01-02";
inline constexpr const char* kTimeOnly = "15:04:05";
inline constexpr const char* kKitchen = "3:04PM";

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  Time() = default;

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int64_t UnixMilli() const { return sec_ * 1000 + nsec_ / 1000000; }
  int64_t UnixNano() const { return sec_ * 1000000000 + nsec_; }
  int Nanosecond() const { return nsec_; }

  // The calendar fields in the time's location.
  int Year() const;
  go::Month Month() const;
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int YearDay() const;
  go::Weekday Weekday() const;
  // The zone in effect at this instant: abbreviation and offset in seconds.
  go::Location::Zone Zone() const;
  // The location the time is shown in (never null).
  LocationPtr Location() const;

  Time UTC() const { return In(utc()); }
  Time Local() const { return In(local()); }
  Time In(LocationPtr loc) const;

  Time Add(Duration d) const;
  // t - u, saturated to the largest or smallest Duration as Go does.
  Duration Sub(const Time& u) const;
  Time AddDate(int years, int months, int days) const;
  // Rounds down to a multiple of d since the zero time (d <= 0: unchanged).
  Time Truncate(Duration d) const;

  bool Before(const Time& u) const { return sec_ < u.sec_ || (sec_ == u.sec_ && nsec_ < u.nsec_); }
  bool After(const Time& u) const { return u.Before(*this); }
  // Same instant, whatever the locations.
  bool Equal(const Time& u) const { return sec_ == u.sec_ && nsec_ == u.nsec_; }
  int Compare(const Time& u) const { return Before(u) ? -1 : (After(u) ? 1 : 0); }

  // Go's Time.Format with a layout of the reference time.
  std::string Format(std::string_view layout) const;
  // "2006-01-02 15:04:05.999999999 -0700 MST", what %v prints.
  std::string String() const;

  // Unix time in the local zone, as Go's time.Unix.
  static Time unix(int64_t sec, int64_t nsec = 0);
  static Time unixMilli(int64_t ms);
  // time.Date: fields normalised (month 13 is January of the next year ...).
  static Time date(int year, go::Month month, int day, int hour, int min, int sec, int nsec, LocationPtr loc);

 private:
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  struct Fields;
  Fields fields() const;

  int64_t sec_ = kZeroUnix;  // Unix seconds
  int32_t nsec_ = 0;
  LocationPtr loc_;  // null: UTC
  friend struct TimeAccess;
};

// Go's ParseError: the text says what did not fit.
class ParseError : public ErrorBase<ParseError> {
 public:
  ParseError(std::string layout, std::string value, std::string layoutElem, std::string valueElem,
             std::string message);
  std::string layout, value, layoutElem, valueElem, detail;
};

// time.Parse: a text without zone is UTC. RFC 3339 texts keep their offset
// (the local zone when it has that offset at that instant, as Go does).
Time parse(std::string_view layout, std::string_view value);
// time.ParseInLocation: a text without zone is read in loc.
Time parseInLocation(std::string_view layout, std::string_view value, LocationPtr loc);

// The clock. now() is the local time; tests replace it for a scope:
//   go::ScopedClock fixed(go::parse(go::kRFC3339, "2026-11-09T02:00:00Z"));
Time now();
// time.Since and time.Until. Function objects rather than functions, so that
// argument-dependent lookup never prefers them to another namespace's own
// since(...) called with a go::Time.
inline constexpr struct SinceFn {
  Duration operator()(const Time& t) const;
} since{};
inline constexpr struct UntilFn {
  Duration operator()(const Time& t) const;
} until{};

class ScopedClock {
 public:
  explicit ScopedClock(std::function<Time()> clock);
  explicit ScopedClock(Time fixed);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::function<Time()> previous_;
};

}  // namespace vost::go
