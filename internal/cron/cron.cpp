/*
 * Turns schedule text into bit sets and searches them for the next matching UTC minute. Parse
 * swaps a macro for its five-field text, splits that and passes each part to field, which sets bit
 * N for value N. Next starts at the minute after the given time and jumps over months, days and
 * hours whose bit is clear. It keeps no state between calls. Bad text ends in a thrown go::Error,
 * while a schedule with no run in the search window gives an empty result.
 */
#include "internal/cron/cron.h"

#include <string>
#include <vector>

#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/unicode.h"
#include "internal/gocompat/utf8.h"

namespace vost::cron {
namespace {

using namespace std::chrono;

constexpr std::string_view kFiveFields = "a schedule has five fields: minute hour day-of-month month day-of-week";

// Splits at runs of Unicode white space, as strings.Fields does.
std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool in = false;
  while (i < s.size()) {
    auto r = go::decodeRune(s.substr(i));
    bool space = go::isSpace(r.rune) && !(r.rune == go::kRuneError && r.width == 1);
    if (space && in) {
      out.push_back(s.substr(start, i - start));
      in = false;
    } else if (!space && !in) {
      start = i;
      in = true;
    }
    i += r.width;
  }
  if (in) out.push_back(s.substr(start));
  return out;
}

// A decimal integer of digits only; out of range counts as not a number.
std::optional<int> number(std::string_view s) {
  // Nine digits keep v at 999999999 or less, which fits an int, so the sum below can't overflow.
  // Leading zeros count towards the nine.
  if (s.empty() || s.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool has(uint64_t set, unsigned v) {
  // Shifting a 64-bit value by 64 or more is undefined, so the bound is tested first.
  return v < 64 && (set >> v & 1) != 0;
}

}  // namespace

FieldSet field(std::string_view text, int low, int high) {
  FieldSet out;
  out.any = text == "*";
  size_t pos = 0;
  // Runs once even for empty text, and once more after a trailing comma, so "1," ends in a bad
  // value "" error.
  while (true) {
    size_t comma = text.find(',', pos);
    std::string_view part = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    std::string_view range = part;
    int step = 1;
    bool stepped = false;
    if (auto slash = part.find('/'); slash != std::string_view::npos) {
      std::string_view stepText = part.substr(slash + 1);
      auto s = number(stepText);
      if (!s || *s < 1 || *s > high) throw go::errorf("bad step %q", stepText);
      step = *s;
      stepped = true;
      range = part.substr(0, slash);
    }
    int start = 0, end = 0;
    if (range == "*") {
      start = low;
      end = high;
    } else if (auto dash = range.find('-'); dash == std::string_view::npos) {
      auto v = number(range);
      if (!v) throw go::errorf("bad value %q", range);
      start = *v;
      // A single value with a step runs to the top of the field: minute "5/20" gives 5, 25 and 45,
      // while "5" gives just 5.
      end = stepped ? high : *v;
    } else {
      auto a = number(range.substr(0, dash)), b = number(range.substr(dash + 1));
      if (!a || !b || *b < *a) throw go::errorf("bad range %q", range);
      start = *a;
      end = *b;
    }
    if (start < low || end > high) throw go::errorf("%q is outside %d-%d", part, low, high);
    for (int v = start; v <= end; v += step) out.set |= uint64_t{1} << v;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

Schedule Parse(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> kMacros[] = {
      {"@hourly", "0 * * * *"},  {"@daily", "0 0 * * *"},  {"@midnight", "0 0 * * *"}, {"@weekly", "0 0 * * 0"},
      {"@monthly", "0 0 1 * *"}, {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"},
  };
  text = go::trimSpace(text);
  // The match is exact and case-sensitive. No expansion is itself a macro name, so going on with
  // the loop changes nothing.
  for (const auto& [name, expansion] : kMacros)
    if (text == name) text = expansion;
  auto parts = splitFields(text);
  if (parts.size() != 5) throw go::errorf("%s", kFiveFields);

  struct Spec {
    const char* wrap;
    int low, high;
  };
  static const Spec kSpecs[5] = {
      {"minute: %w", 0, 59}, {"hour: %w", 0, 23},           {"day of the month: %w", 1, 31},
      {"month: %w", 1, 12},  {"day of the week: %w", 0, 7},
  };
  FieldSet sets[5];
  for (int i = 0; i < 5; i++) {
    try {
      sets[i] = field(parts[i], kSpecs[i].low, kSpecs[i].high);
    } catch (const go::Error& e) {
      throw go::errorf(kSpecs[i].wrap, e);
    }
  }
  Schedule s;
  s.min = sets[0].set;
  s.hour = sets[1].set;
  s.dom = sets[2].set;
  s.domAny = sets[2].any;
  s.month = sets[3].set;
  s.dow = sets[4].set;
  s.dowAny = sets[4].any;
  // Day 7 is folded onto 0 because weekday's c_encoding gives 0 to 6. Bit 7 stays set, so "7" and
  // "0" fire alike but don't compare equal.
  if (has(s.dow, 7)) s.dow |= 1;
  return s;
}

bool Schedule::dayMatches(sys_days day) const {
  year_month_day ymd{day};
  bool domMatch = has(dom, unsigned(ymd.day()));
  bool dowMatch = has(dow, weekday{day}.c_encoding());
  // A starred field matches every day, so the other one decides. With both restricted either is
  // enough: "0 0 13 * 5" fires on each 13th and each Friday.
  if (domAny || dowAny) return domMatch && dowMatch;
  return domMatch || dowMatch;
}

std::optional<TimePoint> Schedule::Next(TimePoint t) const {
  sys_time<minutes> cand = floor<minutes>(t) + minutes{1};
  // Five calendar years on, normalised as a calendar does (29 February
  // becomes 1 March).
  sys_days candDay = floor<days>(cand);
  year_month_day cd{candDay};
  year_month_day endDay = cd + years{5};
  sys_days endDays = sys_days{endDay.year() / endDay.month() / 1} + days{unsigned(endDay.day()) - 1};
  sys_time<minutes> end = endDays + (cand - candDay);

  // Tests go from month down to minute, and each jump lands on the start of the next unit, so no
  // matching minute is passed over. A jump may cross into a new day or month, hence all tests
  // start again.
  while (cand < end) {
    sys_days day = floor<days>(cand);
    year_month_day ymd{day};
    hh_mm_ss<minutes> hm{cand - day};
    if (!has(month, unsigned(ymd.month()))) {
      year_month_day first = ymd.year() / ymd.month() / 1;
      cand = sys_days{first + months{1}};
    } else if (!dayMatches(day)) {
      cand = day + days{1};
    } else if (!has(hour, unsigned(hm.hours().count()))) {
      cand = floor<hours>(cand) + hours{1};
    } else if (has(min, unsigned(hm.minutes().count()))) {
      return TimePoint{cand};
    } else {
      cand += minutes{1};
    }
  }
  return std::nullopt;
}

go::Time Schedule::Next(const go::Time& t) const {
  auto next = Next(TimePoint{seconds{t.Unix()} + nanoseconds{t.Nanosecond()}});
  if (!next) return go::Time();
  // The run is on a whole minute, so dividing nanoseconds down to seconds loses nothing.
  return go::Time::unix(next->time_since_epoch().count() / 1000000000, 0).UTC();
}

}  // namespace vost::cron
