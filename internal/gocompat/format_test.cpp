/*
 * Checks the text helpers against the output Go gives: quoting, control escaping, printf verbs,
 * float formatting and error wrapping. Most tests are tables of inputs and wanted texts that a
 * loop at the end compares. In the verb table the formatting itself runs while the table is being
 * built, so its loop only compares finished strings. The last test builds chains of errors and
 * then searches them by type and by sentinel.
 */
#include "internal/gocompat/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/gocompat/escape.h"

namespace vost::go {
namespace {

// Has both String and Nanoseconds so that the two verbs can be told apart: Dur{5} prints as "5ns"
// under %v and as "5" under %d.
struct Dur {
  int64_t ns;
  std::string String() const { return std::to_string(ns) + "ns"; }
  int64_t Nanoseconds() const { return ns; }
};

// In the raw literals a backslash is an ordinary character. The row for U+00A0 therefore feeds in
// two UTF-8 bytes and wants the six characters of the escape, while é and the emoji are printable
// and must come back unchanged.
TEST(Quote, GoOutputs) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"a\tb", R"("a\tb")"},
      {"\u00a0", R"("\u00a0")"},
      {"\xff", R"("\xff")"},
      {"\U0001F600", "\"\U0001F600\""},
      {"\a\b\f\n\r\v\\\"", R"("\a\b\f\n\r\v\\\"")"},
      {"\x7f\x01", R"("\x7f\x01")"},
      {"héllo", "\"héllo\""},
      {"\u2028", R"("\u2028")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a surrogate is invalid UTF-8
      {"\U000e0001", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(EscapeControls, AsQuoteWithoutTheQuotes) {
  // keep lists the control characters that pass through. With "\t\n" a tab and a newline stay as
  // they are, but a carriage return still turns into a backslash and an r.
  struct Case { std::string in, keep, want; };
  const Case cases[] = {
      {"web-1 is running", "", "web-1 is running"},
      {"héllo \U0001F600 \\ \"x\"", "", "héllo \U0001F600 \\ \"x\""},  // printable text and backslashes stay
      {"\x1b]52;c;aGk=\a", "", R"(\x1b]52;c;aGk=\a)"},                // a clipboard write
      {"\x1b[2Jgone", "\t\n", R"(\x1b[2Jgone)"},
      {"a\tb\nc\rd", "\t\n", "a\tb\nc\\rd"},
      {"a\tb\nc", "\t", "a\tb\\nc"},
      {"a\tb\nc", "", R"(a\tb\nc)"},
      {"\x7f\x01\x1f", "", R"(\x7f\x01\x1f)"},
      {"\u0085\u009b\u00a0\u009f", "", "\\u0085\\u009b\u00a0\\u009f"},  // C1 controls; U+00A0 stays
      {"\xc2", "", "\xc2"},                                           // a cut-off sequence is no control
      {"\xff\x9b", "", "\xff\x9b"},                                   // nor are bytes that aren't UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in, c.keep), c.want) << quote(c.in);
  // The result is a byte index: the kept tab at 2 is passed over and the escape character is found
  // at 5.
  EXPECT_EQ(firstControl("ok\tok\x1b", "\t"), 5u);
  // The only control character here is in the keep list, so nothing is found.
  EXPECT_EQ(firstControl("ok\tok", "\t"), std::string_view::npos);
}

TEST(Sprintf, Verbs) {
  Error cause("boom");
  // got is filled in while the array is initialised, so an exception from one call would end the
  // test before any row is compared. Wrong or missing arguments are expected to show up in the
  // text, as in "%!d(MISSING)", and not to throw. Widths count characters, not bytes: "héé" is
  // five bytes but gets three spaces to reach six.
  struct Case { std::string got, want; };
  const Case cases[] = {
      {go::sprintf("%s/%v/%d", "a", "b", 3), "a/b/3"},
      {go::sprintf("%q", "x y"), "\"x y\""},
      {go::sprintf("%t %v", true, false), "true false"},
      {go::sprintf("%x %X %x", 255, 255, "hi"), "ff FF 6869"},
      {go::sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {go::sprintf("%-6s|%6s", "héé", "é"), "héé   |     é"},
      {go::sprintf("%.2f %f %g %v", 3.14159, 1.5, 1e21, 2.5), "3.14 1.500000 1e+21 2.5"},
      {go::sprintf("%v %v %v", 8.0, 1e-7, 1e6), "8 1e-07 1e+06"},
      {go::sprintf("%v %v %v", std::nan(""), INFINITY, -INFINITY), "NaN +Inf -Inf"},
      {go::sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {go::sprintf("%q", std::vector<std::string>{"a", "b"}), "[\"a\" \"b\"]"},
      {go::sprintf("%v", std::vector<int64_t>{}), "[]"},
      {go::sprintf("%v: %w", "x", cause), "x: boom"},
      {go::sprintf("%d%%", 5), "5%"},
      {go::sprintf("%d"), "%!d(MISSING)"},
      {go::sprintf("%d", "s"), "%!d(string=s)"},
      {go::sprintf("a", 1), "a%!(EXTRA int=1)"},
      {go::sprintf("%v|%d", Dur{5}, Dur{5}), "5ns|5"},
      {go::sprintf("%v", std::optional<int>{}), "<nil>"},
      {go::sprintf("%.3s", "abcdef"), "abc"},
      {go::sprintf("%+d %+.1f", 5, 2.0), "+5 +2.0"},
      {go::sprintf("%e", 123456.0), "1.234560e+05"},
      {go::sprintf("%.3g|%g", 1234.5678, 0.0001), "1.23e+03|0.0001"},
      {go::sprintf("%v", uint64_t(18446744073709551615ull)), "18446744073709551615"},
      {go::sprintf("%v", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatFloat, Shortest) {
  // A prec of -1 asks for the fewest digits that read back as the same double, while zero or more
  // fixes the count. So 0.1 prints as "0.1" with -1, but with 30 digits the binary value behind it
  // shows.
  struct Case { double f; char fmt; int prec; std::string want; };
  const Case cases[] = {
      {8, 'f', -1, "8"},           {2.5, 'f', -1, "2.5"},       {1e-7, 'e', -1, "1e-07"},
      {1e21, 'e', -1, "1e+21"},    {0.1, 'g', -1, "0.1"},       {100000, 'g', -1, "100000"},
      {1e6, 'g', -1, "1e+06"},     {0, 'g', -1, "0"},           {-0.0, 'f', -1, "-0"},
      {123.456, 'f', 2, "123.46"}, {0.000012345, 'g', -1, "1.2345e-05"},
      {1e20, 'f', -1, "100000000000000000000"},
      {1.0, 'e', 40, "1.0000000000000000000000000000000000000000e+00"},
      {0.1, 'f', 30, "0.100000000000000005551115123126"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFloat(c.f, c.fmt, c.prec), c.want) << c.f;
}

TEST(Errorf, WrapsCauses) {
  struct Typed : ErrorBase<Typed> {
    using ErrorBase::ErrorBase;
    // A value that the text doesn't carry: reading 7 through the chain shows that the Typed object
    // itself was found, not just its message.
    int code = 7;
  };
  static const Sentinel kGone("gone");
  Typed t("typed");
  // Typed sits two levels down, so the search has to go through the inner errorf's result to reach
  // it.
  Error e = errorf("outer: %w", errorf("mid: %w", t));
  EXPECT_STREQ(e.what(), "outer: mid: typed");
  ASSERT_NE(as<Typed>(e), nullptr);
  EXPECT_EQ(as<Typed>(e)->code, 7);
  // A sentinel that was never wrapped must not match, whatever else the chain holds.
  EXPECT_FALSE(is(e, kGone));
  Error s = errorf("x: %w", kGone.error());
  EXPECT_TRUE(is(s, kGone));
  // %v keeps the text but drops the chain.
  EXPECT_EQ(as<Typed>(errorf("%v", t)), nullptr);
  // A joined error has several causes side by side. Typed is the second, so the search must go on
  // past the first one, which doesn't match.
  Error j = join({std::make_shared<Error>("a"), t.clone()});
  EXPECT_STREQ(j.what(), "a\ntyped");
  EXPECT_NE(as<Typed>(j), nullptr);
}

}  // namespace
}  // namespace vost::go
