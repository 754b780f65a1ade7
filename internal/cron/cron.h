// Five-field schedules ("minute hour day-of-month month day-of-week") and the
// next time one fires. Everything is computed in UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/gocompat/time.h"

namespace vost::cron {

// A point in time at nanosecond resolution, UTC based.
using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

struct Schedule {
  // Bit N of a set stands for the value N.
  uint64_t min = 0;     // 0-59
  uint64_t hour = 0;    // 0-23
  uint64_t dom = 0;     // 1-31
  uint64_t month = 0;   // 1-12
  uint64_t dow = 0;     // 0-6, 0 is Sunday (7 in the text also sets 0)
  bool domAny = false;  // the day-of-month field was exactly "*"
  bool dowAny = false;  // the day-of-week field was exactly "*"

  // The first firing minute strictly after t, or nullopt when the schedule
  // doesn't fire within five years of it.
  std::optional<TimePoint> Next(TimePoint t) const;
  // The same for a time in any zone: the next run in UTC, or the zero time.
  go::Time Next(const go::Time& t) const;
  // Whether the day of t (UTC) is one the schedule fires on.
  bool dayMatches(std::chrono::sys_days day) const;

  bool operator==(const Schedule&) const = default;
};

// Parses a schedule or one of the macros (@hourly, @daily, @midnight,
// @weekly, @monthly, @yearly, @annually). Throws go::Error.
Schedule Parse(std::string_view text);

struct FieldSet {
  uint64_t set = 0;
  bool any = false;
};
// One field with values from low to high (exposed for tests).
FieldSet field(std::string_view text, int low, int high);

}  // namespace vost::cron
