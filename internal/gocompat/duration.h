// time.Duration: a signed count of nanoseconds that prints as Go prints it
// ("1m30s", "1.5ms", "0s") and reads Go's duration texts.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vost::go {

class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(int64_t ns) : ns_(ns) {}

  constexpr int64_t Nanoseconds() const { return ns_; }
  constexpr int64_t Microseconds() const { return ns_ / 1000; }
  constexpr int64_t Milliseconds() const { return ns_ / 1000000; }
  double Seconds() const;
  double Minutes() const;
  double Hours() const;
  // Go's Duration.String: "72h3m0.5s", "1.5ms", "0s".
  std::string String() const;
  // Rounding half away from zero to a multiple of m (m <= 0 leaves d as it is);
  // saturates instead of overflowing, as Go does.
  Duration Round(Duration m) const;
  Duration Truncate(Duration m) const;
  Duration Abs() const;

  friend constexpr auto operator<=>(Duration, Duration) = default;
  friend constexpr Duration operator+(Duration a, Duration b) { return Duration(a.ns_ + b.ns_); }
  friend constexpr Duration operator-(Duration a, Duration b) { return Duration(a.ns_ - b.ns_); }
  friend constexpr Duration operator-(Duration a) { return Duration(-a.ns_); }
  friend constexpr Duration operator*(Duration a, int64_t k) { return Duration(a.ns_ * k); }
  friend constexpr Duration operator*(int64_t k, Duration a) { return Duration(a.ns_ * k); }
  friend constexpr int64_t operator/(Duration a, Duration b) { return a.ns_ / b.ns_; }
  friend constexpr Duration operator/(Duration a, int64_t k) { return Duration(a.ns_ / k); }
  friend constexpr Duration operator%(Duration a, Duration b) { return Duration(a.ns_ % b.ns_); }
  constexpr Duration& operator+=(Duration b) { ns_ += b.ns_; return *this; }
  constexpr Duration& operator-=(Duration b) { ns_ -= b.ns_; return *this; }

 private:
  int64_t ns_ = 0;
};

inline constexpr Duration kNanosecond{1};
inline constexpr Duration kMicrosecond{1000};
inline constexpr Duration kMillisecond{1000000};
inline constexpr Duration kSecond{1000000000};
inline constexpr Duration kMinute{60 * kSecond.Nanoseconds()};
inline constexpr Duration kHour{60 * kMinute.Nanoseconds()};
inline constexpr Duration kMinDuration{std::numeric_limits<int64_t>::min()};
inline constexpr Duration kMaxDuration{std::numeric_limits<int64_t>::max()};

// time.ParseDuration: "1h30m", "-1.5h", ".5s", "300ms", "2h45m30.5s"; units
// ns us µs μs ms s m h. Throws go::Error with Go's texts
// (`time: invalid duration "x"`, `time: unknown unit "d" in duration "1d"`,
// `time: missing unit in duration "1"`).
Duration parseDuration(std::string_view s);

// The quoting the time package uses in its messages: bytes outside printable
// ASCII as \xNN (unlike strconv.Quote).
std::string timeQuote(std::string_view s);

}  // namespace vost::go
