/*
 * Formats, rounds and parses durations held as a signed 64-bit count of nanoseconds, following
 * Go's time package. Text is built from the end of a buffer towards its start, with each helper
 * returning the new start. Formatting and parsing work on an unsigned magnitude and apply the sign
 * last, because the most negative value has no positive int64 counterpart. Rounding and absolute
 * value saturate at the limits, while parsing throws when a value does not fit.
 */
#include "internal/gocompat/duration.h"

#include "internal/gocompat/errors.h"
#include "internal/gocompat/utf8.h"

namespace vost::go {

namespace {

// Writes the fraction v/10^prec into the end of buf, dropping trailing zeros
// (and the point when nothing is left); returns the new start and v/10^prec.
size_t fmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
  // Turns true at the first nonzero digit from the right. For v=1500 and prec=3 the two zeros are
  // skipped, ".5" is written and v is left at 1.
  bool print = false;
  for (int i = 0; i < prec; i++) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t fmtInt(char* buf, size_t w, uint64_t v) {
  // The loop below writes nothing for zero, so "0.5"-style results need this digit.
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

Error invalid(std::string_view orig) { return Error("time: invalid duration " + timeQuote(orig)); }

// 2^63 is the magnitude of the smallest int64, so it is allowed for a negative duration and one
// too many for a positive one.
constexpr uint64_t kOverflow = uint64_t(1) << 63;

}  // namespace

std::string timeQuote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto [r, w] = decodeRune(s.substr(i));
    if (r >= 0x80 || r < ' ') {
      size_t width = w;
      // decodeRune gives kRuneError both for a broken byte and for a real U+FFFD. The first is
      // escaped as one byte, the second as its three.
      if (r == kRuneError) {
        width = 1;
        if (s.substr(i, 3) == "\xef\xbf\xbd") width = 3;
      }
      for (size_t j = 0; j < width; j++) {
        out += "\\x";
        out += kHex[static_cast<unsigned char>(s[i + j]) >> 4];
        out += kHex[static_cast<unsigned char>(s[i + j]) & 0xF];
      }
      i += width;
      continue;
    }
    if (r == '"' || r == '\\') out += '\\';
    out += static_cast<char>(r);
    i += 1;
  }
  out += '"';
  return out;
}

// The longest result, "-2562047h47m16.854775808s", has 25 characters and fits the buffer.
std::string Duration::String() const {
  char buf[32];
  size_t w = sizeof buf;
  uint64_t u = static_cast<uint64_t>(ns_);
  bool neg = ns_ < 0;
  // Negating the unsigned value is defined even for the smallest int64, where it gives 2^63.
  if (neg) u = -u;
  if (u < static_cast<uint64_t>(kSecond.Nanoseconds())) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      // The buffer fills backwards, so the second byte of the UTF-8 pair is written first.
      buf[--w] = '\xb5';  // U+00B5 MICRO SIGN, as Go writes it
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // For 90.5 s this writes ".5" and leaves u at 90; the steps below add "30" and then "1m",
    // giving "1m30.5s".
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

double Duration::Seconds() const {
  // Whole seconds and the remainder are converted separately, because a large nanosecond count may
  // exceed what a double holds exactly.
  int64_t sec = ns_ / kSecond.Nanoseconds(), nsec = ns_ % kSecond.Nanoseconds();
  return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}
double Duration::Minutes() const {
  int64_t m = ns_ / kMinute.Nanoseconds(), nsec = ns_ % kMinute.Nanoseconds();
  return static_cast<double>(m) + static_cast<double>(nsec) / (60 * 1e9);
}
double Duration::Hours() const {
  int64_t h = ns_ / kHour.Nanoseconds(), nsec = ns_ % kHour.Nanoseconds();
  return static_cast<double>(h) + static_cast<double>(nsec) / (60 * 60 * 1e9);
}

Duration Duration::Truncate(Duration m) const {
  if (m.ns_ <= 0) return *this;
  // The remainder has the sign of ns_, so this cuts towards zero: -7 truncated to 5 gives -5.
  return Duration(ns_ - ns_ % m.ns_);
}

// Halves go away from zero: with m=10, 25 becomes 30 and -25 becomes -30. A result outside the
// range becomes the nearest limit.
Duration Duration::Round(Duration m) const {
  if (m.ns_ <= 0) return *this;
  int64_t r = ns_ % m.ns_;
  auto lessThanHalf = [](int64_t x, int64_t y) {
    // Doubling is done unsigned because twice the remainder may exceed int64.
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
  };
  if (ns_ < 0) {
    r = -r;
    if (lessThanHalf(r, m.ns_)) return Duration(ns_ + r);
    int64_t d1;
    if (!__builtin_sub_overflow(ns_, m.ns_ - r, &d1) && d1 < ns_) return Duration(d1);
    return kMinDuration;
  }
  if (lessThanHalf(r, m.ns_)) return Duration(ns_ - r);
  int64_t d1;
  if (!__builtin_add_overflow(ns_, m.ns_ - r, &d1) && d1 > ns_) return Duration(d1);
  return kMaxDuration;
}

Duration Duration::Abs() const {
  if (ns_ >= 0) return *this;
  if (ns_ == kMinDuration.ns_) return kMaxDuration;
  return Duration(-ns_);
}

Duration parseDuration(std::string_view orig) {
  std::string_view s = orig;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return Duration(0);
  if (s.empty()) throw invalid(orig);
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || isDigit(s[0]))) throw invalid(orig);
    // [0-9]*
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); i++) {
      // Checked before multiplying, so v * 10 plus a digit can't wrap around uint64.
      if (v > kOverflow / 10) throw invalid(orig);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kOverflow) throw invalid(orig);
    }
    bool pre = i != 0;
    s.remove_prefix(i);
    // (\.[0-9]*)?  Fraction digits past what fits only lose precision.
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && isDigit(s[j]); j++) {
        // Digits beyond the precision limit are still consumed, or they would be taken for the
        // start of a unit.
        if (overflow) continue;
        if (f > (kOverflow - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kOverflow) {
          overflow = true;
          continue;
        }
        f = y;
        // scale records how many digits f holds: "1.25s" gives f=25 and scale=100, which adds
        // 250000000 ns to the whole second.
        scale *= 10;
      }
      post = j != 0;
      s.remove_prefix(j);
    }
    // "1.s" and ".5s" are valid, but a point with no digit on either side is not.
    if (!pre && !post) throw invalid(orig);
    // The unit runs up to the next digit or point, which is how "1h30m" splits into two terms.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) u++;
    if (u == 0) throw Error("time: missing unit in duration " + timeQuote(orig));
    std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit;
    if (unitText == "ns") unit = 1;
    else if (unitText == "us" || unitText == "\xc2\xb5s" || unitText == "\xce\xbcs") unit = 1000;
    else if (unitText == "ms") unit = 1000000;
    else if (unitText == "s") unit = 1000000000;
    else if (unitText == "m") unit = 60ull * 1000000000;
    else if (unitText == "h") unit = 3600ull * 1000000000;
    else throw Error("time: unknown unit " + timeQuote(unitText) + " in duration " + timeQuote(orig));
    // Dividing the limit by the unit tests the product before it is computed.
    if (v > kOverflow / unit) throw invalid(orig);
    v *= unit;
    if (f > 0) {
      // A double is exact enough here: f*unit/scale is at most 3.6e12 (an hour).
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kOverflow) throw invalid(orig);
    }
    d += v;
    if (d > kOverflow) throw invalid(orig);
  }
  // A magnitude of exactly 2^63 becomes the smallest int64 here; the positive path below rejects
  // it.
  if (neg) return Duration(static_cast<int64_t>(-d));
  if (d > kOverflow - 1) throw invalid(orig);
  return Duration(static_cast<int64_t>(d));
}

}  // namespace vost::go
