/*
 * Pins number parsing and formatting, and the Unicode string helpers, to exact results held mainly
 * in tables. Error cases turn the exception into its text through errorOf(), so the function name,
 * the quoted input and the cause are compared in one string. Several limits are tried from both
 * sides, with the last accepted value and the first refused one.
 */
#include "internal/gocompat/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"

namespace vost::go {
namespace {

// Returns a marker when nothing is thrown, so a call that wrongly succeeds shows up in the
// comparison. An exception that is not a go::Error escapes and fails the test.
template <class F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(Strconv, ParseIntErrors) {
  struct Case { std::string got, want; };
  // The calls run while the table is built. 128 is within eight unsigned bits, so only the signed
  // check refuses it. -12a must be quoted with its sign, though the sign is stripped before the
  // digits are read.
  const Case cases[] = {
      {errorOf([] { atoi("x"); }), R"(strconv.Atoi: parsing "x": invalid syntax)"},
      {errorOf([] { atoi(""); }), R"(strconv.Atoi: parsing "": invalid syntax)"},
      {errorOf([] { atoi(" 1"); }), R"(strconv.Atoi: parsing " 1": invalid syntax)"},
      {errorOf([] { atoi("1_000"); }), R"(strconv.Atoi: parsing "1_000": invalid syntax)"},
      {errorOf([] { atoi("\xff"); }), R"(strconv.Atoi: parsing "\xff": invalid syntax)"},
      {errorOf([] { atoi("99999999999999999999"); }), R"(strconv.Atoi: parsing "99999999999999999999": value out of range)"},
      {errorOf([] { parseInt("-9223372036854775809"); }), R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)"},
      {errorOf([] { parseInt("128", 10, 8); }), R"(strconv.ParseInt: parsing "128": value out of range)"},
      {errorOf([] { parseInt("-12a"); }), R"(strconv.ParseInt: parsing "-12a": invalid syntax)"},
      {errorOf([] { parseInt("1", 1); }), R"(strconv.ParseInt: parsing "1": invalid base 1)"},
      {errorOf([] { parseInt("1", 10, 65); }), R"(strconv.ParseInt: parsing "1": invalid bit size 65)"},
      {errorOf([] { parseInt("1__0", 0); }), R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
      {errorOf([] { parseInt("_10", 0); }), R"(strconv.ParseInt: parsing "_10": invalid syntax)"},
      {errorOf([] { parseUint("-1"); }), R"(strconv.ParseUint: parsing "-1": invalid syntax)"},
      {errorOf([] { parseUint("18446744073709551616"); }), R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)"},
      {errorOf([] { parseBool("yes"); }), R"(strconv.ParseBool: parsing "yes": invalid syntax)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // The table has shown that this text throws; here the error's type and cause are examined, by
  // which callers tell range from syntax.
  try {
    atoi("99999999999999999999");
  } catch (const NumError& e) {
    EXPECT_TRUE(is(e, ErrRange));
    EXPECT_FALSE(is(e, ErrSyntax));
    EXPECT_EQ(e.func, "Atoi");
  }
}

TEST(Strconv, ParseIntValues) {
  struct Case { std::string in; int base, bits; int64_t want; };
  // With base 0 the prefix decides: 017 is 1*8 + 7 = 15, and -0x_1f is -(16 + 15) = -31. Bit size
  // 0 must act as 64. -128 and INT64_MIN have magnitudes one above the positive limit.
  const Case cases[] = {
      {"42", 10, 64, 42},          {"+5", 10, 64, 5},         {"-0", 10, 64, 0},
      {"0x1F", 0, 64, 31},         {"0b101", 0, 64, 5},       {"0o17", 0, 64, 15},
      {"017", 0, 64, 15},          {"0", 0, 64, 0},           {"1_000", 0, 64, 1000},
      {"-0x_1f", 0, 64, -31},      {"ff", 16, 64, 255},       {"-128", 10, 8, -128},
      {"9223372036854775807", 10, 0, INT64_MAX},               {"-9223372036854775808", 10, 64, INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInt(c.in, c.base, c.bits), c.want) << c.in;
  EXPECT_EQ(parseUint("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(atoi("-17"), -17);
}

TEST(Strconv, ParseBoolAndFormat) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_TRUE(parseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) EXPECT_FALSE(parseBool(f)) << f;
  // Only the listed spellings count; case is not folded.
  EXPECT_ANY_THROW(parseBool("tRUE"));
  EXPECT_EQ(formatInt(-255, 16), "-ff");
  EXPECT_EQ(formatInt(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(formatUint(UINT64_MAX, 36), "3w5e11264sgsf");
  EXPECT_EQ(itoa(0), "0");
}

TEST(Strconv, ParseFloat) {
  struct Case {
    std::string in;
    double want;
    std::string err;
  };
  // want is not looked at where err is set. 1e400 is well formed but beyond a double, so it is a
  // range error, not a syntax error.
  const Case cases[] = {
      {"1e3", 1000, ""},
      {"-0.5", -0.5, ""},
      {"1_000.5", 1000.5, ""},
      {"+Inf", std::numeric_limits<double>::infinity(), ""},
      {"-infinity", -std::numeric_limits<double>::infinity(), ""},
      {"1e400", 0, R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
      {"", 0, R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {" 1", 0, R"(strconv.ParseFloat: parsing " 1": invalid syntax)"},
      {"1__0", 0, R"(strconv.ParseFloat: parsing "1__0": invalid syntax)"},
      {"infx", 0, R"(strconv.ParseFloat: parsing "infx": invalid syntax)"},
      {"1.5x", 0, R"(strconv.ParseFloat: parsing "1.5x": invalid syntax)"},
  };
  for (const auto& c : cases) {
    if (!c.err.empty()) {
      EXPECT_EQ(errorOf([&] { parseFloat(c.in); }), c.err) << c.in;
      continue;
    }
    EXPECT_EQ(parseFloat(c.in), c.want) << c.in;
  }
  // NaN never equals itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(parseFloat("NaN")));
}

TEST(Strconv, FormatFloatShortest) {
  struct Case { double f; char fmt; std::string want; };
  // Precision -1 asks for the fewest digits that read back as the same double. 'g' switches form
  // by size: 100000 (exponent 5) and 0.0001 (-4) stay plain, 123456789 (8) and 0.000001 (-6) do
  // not.
  const Case cases[] = {
      {0.1, 'f', "0.1"},
      {1e21, 'f', "1000000000000000000000"},
      {1.5e-7, 'f', "0.00000015"},
      {123456789, 'g', "1.23456789e+08"},
      {100000, 'g', "100000"},
      {5e-324, 'e', "5e-324"},
      {std::numeric_limits<double>::max(), 'g', "1.7976931348623157e+308"},
      {0.000001, 'g', "1e-06"},
      {0.0001, 'g', "0.0001"},
      {-2.5, 'g', "-2.5"},
      {NAN, 'g', "NaN"},
      {-INFINITY, 'f', "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFloat(c.f, c.fmt, -1), c.want) << c.want;
}

TEST(Strings, TrimSpace) {
  struct Case { std::string in, want; };
  // \xe2\x80 begins the encoding of U+2028 but is cut short, so it must stay, like the lone \xff.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r a b \r\n", "a b"},
      {"\u00a0\u2000x\u3000\u0085", "x"},
      {"\u2028\u2029x\u205f", "x"},
      {"\u200bx", "\u200bx"},  // zero-width space is not white space
      {"\xff ", "\xff"},
      {" \xe2\x80", "\xe2\x80"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(Strings, Case) {
  struct Case { std::string in, lower, upper; };
  // ǅ is a title-case letter, different from both its lower and its upper form. The literal with
  // \xff is split, or the hex escape would take in the b.
  const Case cases[] = {
      {"Hello, World", "hello, world", "HELLO, WORLD"},
      {"ÀÉÎ ĞÜ", "àéî ğü", "ÀÉÎ ĞÜ"},
      {"straße", "straße", "STRAßE"},  // no simple upper case of ß
      {"ǅ", "ǆ", "Ǆ"},
      {"İ", "i", "İ"},
      {"a\xff" "b", "a\uFFFDb", "A\uFFFDB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLower(c.in), c.lower) << c.in;
    EXPECT_EQ(toUpper(c.in), c.upper) << c.in;
  }
}

TEST(Strings, EqualFold) {
  struct Case { std::string a, b; bool want; };
  // @ and the backquote differ only in bit 0x20, as A and a do, so folding by that bit alone would
  // wrongly join them. σ and ς meet through their shared capital Σ. abc and ab agree until one
  // runs out, which must still count as different.
  const Case cases[] = {
      {"Go", "GO", true},
      {"k", "\u212a", true},  // Kelvin sign
      {"S", "\u017f", true},  // long s
      {"σ", "ς", true},
      {"Σ", "ς", true},
      {"ß", "ẞ", true},
      {"ǅ", "ǆ", true},
      {"İ", "i", false},
      {"ı", "I", false},
      {"a", "b", false},
      {"abc", "ab", false},
      {"@", "`", false},
      {"\xff", "\xfe", true},  // both read as U+FFFD
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
}  // namespace vost::go
