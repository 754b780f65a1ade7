/*
 * Formats text by Go's fmt rules, and also quotes strings, escapes control characters and prints
 * floats. format() walks the format string, reads each verb into a Spec and hands it with the next
 * Arg to formatArg, which picks a formatter by the argument's kind; these build the text and
 * mostly leave the width to pad(). Misuse, such as a wrong verb or a missing argument, doesn't
 * throw but leaves a note like "%!d(MISSING)" in the output. vsprintf and verrorf share this path,
 * and verrorf also collects the positions of %w arguments to make them causes.
 */
#include "internal/gocompat/format.h"

#include <charconv>
#include <cmath>

#include "internal/gocompat/escape.h"
#include "internal/gocompat/unicode.h"
#include "internal/gocompat/utf8.h"

namespace vost::go {

namespace {

const char kHexLower[] = "0123456789abcdef";

// A rune that %q does not print as itself, as %q writes it: \a and its
// kind, \xNN below ' ' and for DEL, \uNNNN or \UNNNNNNNN above.
void appendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  // Writes v from its highest hex digit down, with leading zeros: 0x1B with 2 digits gives "1b".
  auto hex = [&](char32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) out += kHexLower[(v >> (4 * i)) & 0xF];
  };
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    hex(r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    hex(r, 4);
  } else {
    out += "\\U";
    hex(r, 8);
  }
}

// Only the quote character in use is escaped, so a ' stays bare between double quotes. With
// asciiOnly, printable runes from 0x80 up are escaped too.
void quoteWith(std::string& out, std::string_view s, char q, bool asciiOnly) {
  out += q;
  while (!s.empty()) {
    auto [r, w] = decodeRune(s);
    // Width 1 together with kRuneError marks a byte that didn't decode. It is written by its value
    // (0xFF as \xff), while the same rune properly encoded is wider and goes on below.
    if (w == 1 && r == kRuneError) {
      out += "\\x";
      out += kHexLower[static_cast<unsigned char>(s[0]) >> 4];
      out += kHexLower[static_cast<unsigned char>(s[0]) & 0xF];
      s.remove_prefix(1);
      continue;
    }
    std::string_view raw = s.substr(0, w);
    s.remove_prefix(w);
    if (r == static_cast<char32_t>(q) || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (asciiOnly ? (r < 0x80 && isPrint(r)) : isPrint(r)) {
      out += raw;
      continue;
    }
    appendEscapedRune(out, r);
  }
  out += q;
}

// Text between backquotes has no escapes, so whatever couldn't stand there as itself rules it out:
// a backquote, a control character other than tab, an invalid byte or U+FEFF. An empty string
// passes.
bool canBackquote(std::string_view s) {
  while (!s.empty()) {
    auto [r, w] = decodeRune(s);
    s.remove_prefix(w);
    if (w > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// A decimal number 0.d * 10^dp with no trailing zeros in d.
struct Digits {
  // Empty for zero, a case fmtE and fmtF must handle.
  std::string d;
  // 1234.5 is d "12345" with dp 4, and 0.05 is d "5" with dp -1.
  int dp = 0;
};

// The sign is dropped here, so callers write it themselves. The digits come from parsing the
// scientific text: "1.2345e+03" loses its point and, with exponent 3, gives "12345" and dp 4.
Digits toDigits(double v, int sig /* -1 shortest */) {
  // Room for every digit asked for: a large precision must not overflow.
  std::string buf(static_cast<size_t>(std::max(sig, 0)) + 32, '\0');
  std::to_chars_result res;
  // In scientific format the precision counts digits after the point, so sig significant digits
  // need sig - 1.
  if (sig < 0)
    res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::scientific);
  else
    res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::scientific,
                        sig > 0 ? sig - 1 : 0);
  std::string_view s(buf.data(), res.ptr - buf.data());
  auto e = s.find('e');
  std::string mant(s.substr(0, e));
  int exp = std::stoi(std::string(s.substr(e + 1)));
  Digits d;
  for (char c : mant)
    if (c != '.') d.d += c;
  while (!d.d.empty() && d.d.back() == '0') d.d.pop_back();
  if (d.d.empty()) {
    d.dp = 0;
    return d;
  }
  // The text has one digit before the point and Digits has none, so the exponent goes up by one.
  d.dp = exp + 1;
  return d;
}

void fmtE(std::string& out, const Digits& d, int prec, char fmt) {
  int nd = static_cast<int>(d.d.size());
  out += nd == 0 ? '0' : d.d[0];
  if (prec > 0) {
    out += '.';
    int i = 1;
    // The digits that exist are copied and the rest filled with zeros: d "15" with prec 3 gives
    // "1.500". For zero, m is 0 and the whole fraction is filled.
    int m = std::min(nd, prec + 1);
    if (i < m) {
      out.append(d.d, i, m - i);
      i = m;
    }
    for (; i <= prec; i++) out += '0';
  }
  out += fmt;
  int exp = d.dp - 1;
  // Zero has dp 0, which would print as exponent -1.
  if (nd == 0) exp = 0;
  if (exp < 0) {
    out += '-';
    exp = -exp;
  } else {
    out += '+';
  }
  // The exponent has at least two digits, as in "e+06".
  if (exp < 10) {
    out += '0';
    out += static_cast<char>('0' + exp);
  } else {
    out += std::to_string(exp);
  }
}

// Digits beyond prec would be cut, not rounded, so callers pass a prec that covers d.
void fmtF(std::string& out, const Digits& d, int prec) {
  int nd = static_cast<int>(d.d.size());
  if (d.dp > 0) {
    int m = std::min(nd, d.dp);
    out.append(d.d, 0, m);
    for (; m < d.dp; m++) out += '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; i++) {
      // Index in d of the i-th digit after the point. For 0.05 (d "5", dp -1), i = 1 gives -1 and
      // prints '0', and i = 2 gives 0 and prints '5'.
      int j = d.dp + i - 1;
      out += (j >= 0 && j < nd) ? d.d[j] : '0';
    }
  }
}

}  // namespace

size_t firstControl(std::string_view s, std::string_view keep) {
  // Scanning bytes is enough: in valid UTF-8 a byte below 0x80 is a whole character and C2 only
  // starts one. keep is consulted for C0 and DEL, never for C1.
  for (size_t i = 0; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      if (keep.find(static_cast<char>(c)) == std::string_view::npos) return i;
    } else if (c == 0xC2 && i + 1 < s.size()) {
      // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
      auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return i;
    }
  }
  return std::string_view::npos;
}

std::string escapeControls(std::string_view s, std::string_view keep) {
  size_t at = firstControl(s, keep);
  if (at == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  // s is shortened past each control it escapes, so at counts from the start of what remains.
  while (at != std::string_view::npos) {
    out.append(s.substr(0, at));
    auto c = static_cast<unsigned char>(s[at]);
    // firstControl stops at C2 only after seeing its second byte, so s[at + 1] exists. That byte
    // equals the code point: C2 85 is U+0085.
    if (c == 0xC2) {
      appendEscapedRune(out, static_cast<unsigned char>(s[at + 1]));
      s.remove_prefix(at + 2);
    } else {
      appendEscapedRune(out, c);
      s.remove_prefix(at + 1);
    }
    at = firstControl(s, keep);
  }
  out.append(s);
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  quoteWith(out, s, '"', false);
  return out;
}

std::string quoteRune(char32_t r) {
  std::string s;
  appendRune(s, r);
  std::string out;
  quoteWith(out, s, '\'', false);
  return out;
}

// Takes turns between a run of ASCII and one decoded rune: "aµs" is four bytes and counts as 1 + 1
// + 1 = 3.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    // ASCII, most text, a byte a rune without decoding.
    size_t ascii = 0;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    n += ascii;
    s.remove_prefix(ascii);
    if (s.empty()) break;
    s.remove_prefix(decodeRune(s).width);
    n++;
  }
  return n;
}

std::string formatFloat(double f, char fmt, int prec) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  std::string out;
  // signbit instead of f < 0, so negative zero prints as "-0".
  if (std::signbit(f)) out += '-';
  bool shortest = prec < 0;
  switch (fmt) {
    case 'e':
    case 'E': {
      // For 'e' prec counts digits after the point, so one more significant digit is needed. Zero
      // has no digits in d, hence the max below.
      Digits d = toDigits(f, shortest ? -1 : prec + 1);
      if (shortest) prec = std::max(static_cast<int>(d.d.size()) - 1, 0);
      fmtE(out, d, prec, fmt);
      return out;
    }
    case 'f': {
      if (!shortest) {
        std::string buf(static_cast<size_t>(prec) + 330, '\0');  // 309 integer digits at most
        auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(f), std::chars_format::fixed, prec);
        out.append(buf.data(), res.ptr);
        return out;
      }
      Digits d = toDigits(f, -1);
      // The digits left after the point: 1234.5 has 5 digits and dp 4, so 1. A large whole number
      // would go negative and is held at 0.
      fmtF(out, d, std::max(static_cast<int>(d.d.size()) - d.dp, 0));
      return out;
    }
    case 'g':
    case 'G': {
      Digits d;
      int eprec;
      if (shortest) {
        d = toDigits(f, -1);
        prec = static_cast<int>(d.d.size());
        // The shortest form switches to an exponent at 10^6: 123456 stays plain and 1234567
        // becomes "1.234567e+06".
        eprec = 6;
      } else {
        if (prec == 0) prec = 1;
        d = toDigits(f, prec);
        eprec = prec;
        int nd = static_cast<int>(d.d.size());
        // The nd >= d.dp test keeps whole numbers with dropped zeros plain: 100 at precision 5 has
        // d "1" and dp 3, so eprec stays 5 and the result is "100", not "1e+02".
        if (eprec > nd && nd >= d.dp) eprec = nd;
      }
      int nd = static_cast<int>(d.d.size());
      int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        // Trims the padding zeros that fmtE would add: 1500000 at precision 5 gives "1.5e+06".
        if (prec > nd) prec = nd;
        fmtE(out, d, prec - 1, fmt == 'g' ? 'e' : 'E');
        return out;
      }
      // Likewise without an exponent: 12.5 has 3 digits and dp 2, so one digit follows the point
      // whatever larger precision was asked for.
      if (prec > d.dp) prec = nd;
      fmtF(out, d, std::max(prec - d.dp, 0));
      return out;
    }
  }
  // For a letter not handled above the result is just "%" and that letter, without the number.
  return "%" + std::string(1, fmt);
}

namespace {

struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  // -1 means not given, which differs from 0: a precision of 0 is a real request.
  int width = -1, prec = -1;
  char verb = 0;
};

// Text already as wide as the width is never cut. Left alignment wins over zero filling.
void pad(std::string& out, const Spec& sp, std::string_view s, bool numeric = false) {
  if (sp.width < 0) {
    out += s;
    return;
  }
  size_t n = runeCount(s);
  size_t w = static_cast<size_t>(sp.width);
  if (n >= w) {
    out += s;
    return;
  }
  // Counted with the sign included, so moving the sign ahead of the zeros keeps the width: "-42"
  // in width 6 gets 3 zeros and becomes "-00042".
  size_t fill = w - n;
  if (sp.minus) {
    out += s;
    out.append(fill, ' ');
  } else if (sp.zero) {
    // Zeros go after the sign of a number.
    if (numeric && !s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) {
      out += s[0];
      s.remove_prefix(1);
    }
    out.append(fill, '0');
    out += s;
  } else {
    out.append(fill, ' ');
    out += s;
  }
}

const char* typeName(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::Str: return "string";
    case Arg::Kind::Int: return "int";
    case Arg::Kind::Uint: return "uint";
    case Arg::Kind::Float: return "float64";
    case Arg::Kind::Bool: return "bool";
    case Arg::Kind::Err: return "*errors.errorString";
    case Arg::Kind::StrList: return "[]string";
    case Arg::Kind::IntList: return "[]int";
    case Arg::Kind::Stringer: return "string";
    case Arg::Kind::Nil: return "<nil>";
  }
  return "?";
}

std::string plainValue(const Arg& a);

void badVerb(std::string& out, char verb, const Arg& a) {
  out += "%!";
  out += verb;
  out += '(';
  if (a.kind() == Arg::Kind::Nil) {
    out += "<nil>";
  } else {
    out += typeName(a);
    out += '=';
    // plainValue uses %v, which each kind accepts, so this can't lead back to badVerb.
    // sprintf("%t", "abc") gives "%!t(string=abc)".
    out += plainValue(a);
  }
  out += ')';
}

// Sign and magnitude come apart so that INT64_MIN, whose magnitude doesn't fit an int64_t, prints
// correctly.
std::string intText(const Spec& sp, bool neg, uint64_t mag, int base, bool upper) {
  std::string digits;
  const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  if (mag == 0) digits = "0";
  while (mag > 0) {
    digits.insert(digits.begin(), table[mag % base]);
    mag /= base;
  }
  // For integers the precision is the least number of digits: 5 with precision 3 is "005", and 0
  // with precision 0 is no digit at all.
  if (sp.prec >= 0) {
    if (sp.prec == 0 && digits == "0") digits.clear();
    while (static_cast<int>(digits.size()) < sp.prec) digits.insert(digits.begin(), '0');
  }
  // The prefix goes on after the zeros and before the sign, so -255 with %#x is "-0xff".
  if (sp.sharp) {
    if (base == 16) digits.insert(0, upper ? "0X" : "0x");
    if (base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
    if (base == 2) digits.insert(0, "0b");
  }
  if (neg) return "-" + digits;
  if (sp.plus) return "+" + digits;
  if (sp.space) return " " + digits;
  return digits;
}

void formatInt(std::string& out, const Spec& sp, bool neg, uint64_t mag, const Arg& a) {
  switch (sp.verb) {
    case 'd':
    case 'v': pad(out, sp, intText(sp, neg, mag, 10, false), sp.prec < 0); return;
    case 'x': pad(out, sp, intText(sp, neg, mag, 16, false), sp.prec < 0); return;
    case 'X': pad(out, sp, intText(sp, neg, mag, 16, true), sp.prec < 0); return;
    case 'o': pad(out, sp, intText(sp, neg, mag, 8, false), sp.prec < 0); return;
    case 'b': pad(out, sp, intText(sp, neg, mag, 2, false), sp.prec < 0); return;
    case 'c': {
      std::string s;
      // The value is limited to 0x110000, the first past the Unicode range, before it is narrowed.
      // Otherwise 0x100000041 would lose its high bits and print as "A".
      appendRune(s, neg ? kRuneError : static_cast<char32_t>(std::min<uint64_t>(mag, 0x110000)));
      pad(out, sp, s);
      return;
    }
    case 'q': pad(out, sp, quoteRune(neg ? kRuneError : static_cast<char32_t>(std::min<uint64_t>(mag, 0x110000))));
      return;
  }
  badVerb(out, sp.verb, a);
}

void formatFloatArg(std::string& out, const Spec& sp, double f, const Arg& a) {
  std::string num;
  switch (sp.verb) {
    case 'v':
    case 'g':
    case 'G': num = formatFloat(f, sp.verb == 'G' ? 'G' : 'g', sp.prec); break;
    case 'f':
    // %f and %e default to 6 digits after the point, while %g and %v pass -1 on and get the
    // shortest text.
    case 'F': num = formatFloat(f, 'f', sp.prec < 0 ? 6 : sp.prec); break;
    case 'e':
    case 'E': num = formatFloat(f, sp.verb, sp.prec < 0 ? 6 : sp.prec); break;
    default: badVerb(out, sp.verb, a); return;
  }
  if (num == "NaN") {
    if (sp.plus) num = "+NaN";
    else if (sp.space) num = " NaN";
    Spec s2 = sp;
    // Zeros in front of "NaN" or "Inf" would not read as a number, so such values are filled with
    // spaces.
    s2.zero = false;
    pad(out, s2, num);
    return;
  }
  if (num == "+Inf" || num == "-Inf") {
    // formatFloat puts a plus on positive infinity by itself. It stays unless the space flag is
    // set without the plus flag.
    if (num[0] == '+' && !sp.plus) num = sp.space ? " Inf" : "+Inf";
    Spec s2 = sp;
    s2.zero = false;
    pad(out, s2, num);
    return;
  }
  if (num[0] != '-') {
    if (sp.plus) num.insert(0, "+");
    else if (sp.space) num.insert(0, " ");
  }
  // %08.2f of -3.14159 is "-3.14" with 3 zeros after the sign, "-0003.14".
  pad(out, sp, num, true);
}

void formatString(std::string& out, const Spec& sp, std::string_view s, const Arg& a) {
  switch (sp.verb) {
    case 'v':
    case 's': {
      if (sp.prec >= 0) {
        std::string_view t = s;
        size_t bytes = 0;
        // Precision counts runes and the cut falls between them: "%.2s" of "µs1" keeps 3 bytes,
        // "µs".
        for (int i = 0; i < sp.prec && bytes < t.size(); i++) bytes += decodeRune(t.substr(bytes)).width;
        s = s.substr(0, bytes);
      }
      pad(out, sp, s);
      return;
    }
    case 'q': {
      std::string q;
      if (sp.sharp && canBackquote(s)) {
        q = "`" + std::string(s) + "`";
      } else {
        quoteWith(q, s, '"', sp.plus);
      }
      pad(out, sp, q);
      return;
    }
    case 'x':
    case 'X': {
      const char* table = sp.verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
      std::string h;
      // unsigned char matters: a negative char would give a table index below zero.
      for (unsigned char c : s) {
        h += table[c >> 4];
        h += table[c & 0xF];
      }
      pad(out, sp, h);
      return;
    }
  }
  badVerb(out, sp.verb, a);
}

void formatArg(std::string& out, const Spec& sp, const Arg& a);

std::string plainValue(const Arg& a) {
  std::string s;
  Spec sp;
  sp.verb = 'v';
  formatArg(s, sp, a);
  return s;
}

void formatArg(std::string& out, const Spec& sp, const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::Str:
      formatString(out, sp, a.str(), a);
      return;
    case Arg::Kind::Stringer:
      // Only Stringers with Nanoseconds() have an integer value; the others fall through and get
      // the bad verb note for %d.
      if (sp.verb == 'd' && a.hasInt()) {
        formatInt(out, sp, a.i() < 0, a.i() < 0 ? -static_cast<uint64_t>(a.i()) : a.i(), a);
        return;
      }
      formatString(out, sp, a.str(), a);
      return;
    case Arg::Kind::Int:
      // Negating after the cast to unsigned is defined even for INT64_MIN and gives 2^63.
      formatInt(out, sp, a.i() < 0, a.i() < 0 ? -static_cast<uint64_t>(a.i()) : static_cast<uint64_t>(a.i()), a);
      return;
    case Arg::Kind::Uint:
      formatInt(out, sp, false, a.u(), a);
      return;
    case Arg::Kind::Float:
      formatFloatArg(out, sp, a.f(), a);
      return;
    case Arg::Kind::Bool:
      if (sp.verb == 't' || sp.verb == 'v') {
        pad(out, sp, a.i() ? "true" : "false");
        return;
      }
      badVerb(out, sp.verb, a);
      return;
    case Arg::Kind::Err:
      if (sp.verb == 'v' || sp.verb == 's' || sp.verb == 'w' || sp.verb == 'q' || sp.verb == 'x' ||
          sp.verb == 'X') {
        Spec s2 = sp;
        // formatString has no case for 'w', so the message is printed as by %v.
        if (s2.verb == 'w') s2.verb = 'v';
        formatString(out, s2, a.err()->message(), a);
        return;
      }
      badVerb(out, sp.verb, a);
      return;
    case Arg::Kind::Nil:
      if (sp.verb == 'v') {
        pad(out, sp, "<nil>");
        return;
      }
      badVerb(out, sp.verb, a);
      return;
    case Arg::Kind::StrList: {
      out += '[';
      bool first = true;
      for (const auto& s : a.strs()) {
        if (!first) out += ' ';
        first = false;
        // The Spec applies to each element, not to the list: %q of a and b gives ["a" "b"], and a
        // width pads each element.
        formatArg(out, sp, Arg(s));
      }
      out += ']';
      return;
    }
    case Arg::Kind::IntList: {
      out += '[';
      bool first = true;
      for (auto v : a.ints()) {
        if (!first) out += ' ';
        first = false;
        formatArg(out, sp, Arg(v));
      }
      out += ']';
      return;
    }
  }
}

std::string format(std::string_view f, std::span<const Arg> args, std::vector<size_t>* wrapped) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  size_t argi = 0;
  size_t i = 0;
  while (i < f.size()) {
    size_t j = f.find('%', i);
    if (j == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, j - i));
    i = j + 1;
    Spec sp;
    for (; i < f.size(); i++) {
      char c = f[i];
      // A minus clears the zero flag and a later 0 can't set it again, so "%-05d" and "%0-5d" mean
      // the same.
      if (c == '-') { sp.minus = true; sp.zero = false; }
      else if (c == '+') sp.plus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == '0') sp.zero = !sp.minus;
      else if (c == ' ') sp.space = true;
      else break;
    }
    // Reads digits from the format, or for * takes the next argument, which is used up even when
    // it isn't an Int. If neither is there, dst keeps its value, so "%.f" keeps the 0 set before
    // the call.
    auto number = [&](int& dst) {
      if (i < f.size() && f[i] == '*') {
        i++;
        if (argi < args.size() && args[argi].kind() == Arg::Kind::Int) {
          dst = static_cast<int>(args[argi].i());
          // A width of -5 from * means left-aligned in 5.
          if (dst < 0) { sp.minus = true; dst = -dst; }
        } else {
          out += "%!(BADWIDTH)";
        }
        argi++;
        return;
      }
      bool any = false;
      int v = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        v = v * 10 + (f[i] - '0');
        // The limit is applied at each digit, so v * 10 can't overflow however long the number is.
        if (v > 1000000) v = 1000000;
        i++;
        any = true;
      }
      if (any) dst = v;
    };
    number(sp.width);
    if (i < f.size() && f[i] == '.') {
      i++;
      sp.prec = 0;
      number(sp.prec);
    }
    // The format ended inside a verb: "50%" gives "50%!(NOVERB)".
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    auto [verb, w] = decodeRune(f.substr(i));
    i += w;
    if (verb == '%') {
      out += '%';
      continue;
    }
    // The verb is kept in a char, so one outside ASCII, though read whole, becomes '?' and ends in
    // the bad verb note.
    sp.verb = verb < 0x80 ? static_cast<char>(verb) : '?';
    if (argi >= args.size()) {
      out += "%!";
      out += sp.verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[argi];
    // A null error pointer has kind Nil and gets the note "%!w(<nil>)", so only positions of Err
    // arguments are recorded. Called from vsprintf, wrapped is null and %w just prints the
    // message.
    if (sp.verb == 'w') {
      if (a.kind() == Arg::Kind::Err) {
        if (wrapped) wrapped->push_back(argi);
      } else {
        badVerb(out, 'w', a);
        argi++;
        continue;
      }
    }
    formatArg(out, sp, a);
    argi++;
  }
  // A * or a verb may have used every argument, and a * past the end leaves argi above
  // args.size(), hence <. One unused 3 adds "%!(EXTRA int=3)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); k++) {
      if (k > argi) out += ", ";
      out += typeName(args[k]);
      out += '=';
      out += plainValue(args[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace

std::string vsprintf(std::string_view f, std::span<const Arg> args) { return format(f, args, nullptr); }

Error verrorf(std::string_view f, std::span<const Arg> args) {
  std::vector<size_t> wrapped;
  std::string msg = format(f, args, &wrapped);
  std::vector<std::shared_ptr<const Error>> causes;
  // Causes follow the order of the %w verbs. The shared pointers are copied, so the errors outlive
  // args.
  for (size_t k : wrapped) causes.push_back(args[k].err());
  return Error(std::move(msg), std::move(causes));
}

}  // namespace vost::go
