/*
 * Checks the console filter by comparing exact output bytes, both per call and over whole streams.
 * A table of inputs runs through a stream buffer that records each write, which pins down not only
 * the text but also how many writes a call makes. A randomized test then feeds the same bytes
 * whole and in pieces and expects equal output, because parser state, owed blanks and half-read
 * characters must survive from one Write to the next. The remaining tests cover the colour flag,
 * parameter parsing, a failing output and the ostream wrapper.
 */
#include "cli/internal/apps/consoletext.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

namespace vost::cli {
namespace {

// Records each write the filter makes to its output.
class Recorder : public std::streambuf {
 public:
  std::vector<std::string> writes;
  // While set, both overrides report failure, which makes the ostream above set its badbit; the
  // buffer itself never throws.
  bool fail = false;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (fail) return 0;
    // One entry per call, so the size of the list is the number of writes the filter made. The
    // flush after each write adds none, since sync is not overridden.
    writes.emplace_back(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (fail) return traits_type::eof();
    writes.emplace_back(1, traits_type::to_char_type(c));
    return c;
  }
};

// One row of the table in Edges. Rows that leave out the last member get an empty string, meaning
// Close must write nothing because the line has already ended or nothing was shown.
struct Case {
  std::string name;
  bool tty = false, color = false;
  // Each input is one Write; "" in want means that Write wrote nothing.
  std::vector<std::string> in;
  // Needs one entry for each input. For C3 and then A9 LF the entries are "" and the finished
  // character with its line end: the first byte is held until the second arrives.
  std::vector<std::string> want;
  // What Close writes, and whether a second Close is called (writing nothing).
  std::string close;
};

TEST(ConsoleText, Edges) {
  const std::string red = "\x1b[31m", reset = "\x1b[0m";
  // Two rows differ only in where blanks are owed. After "a  " the column is 3 with 2 blanks owed,
  // so the line has text and the blanks go out before the colour. After "   " both are 3, so the
  // colour goes first and the blanks wait for the "b". In "rows", the move to 2;9 finds the cursor
  // at column 4 of row 2 and owes 8 - 4 = 4 blanks.
  std::vector<Case> cases = {
      {"trailing blanks never appear", false, false, {"ab   \r\n"}, {"ab\n"}},
      {"blanks between words stay", false, false, {"a  b \n"}, {"a  b\n"}},
      {"CR redraw on a terminal", true, false, {"10%\r20%\r\n"}, {"10%\r\x1b[K20%\n"}},
      {"CR redraw elsewhere", false, false, {"10%\r20%\r\n"}, {"10%\n20%\n"}},
      {"CR LF at once", false, false, {"a\r\nb\r\n"}, {"a\nb\n"}},
      {"CR on an empty line", true, false, {"\r\rx\n"}, {"x\n"}},
      {"CR then blanks then text", false, false, {"abc\r  d\n"}, {"abc\n  d\n"}},
      {"colour with color", false, true, {red + "red" + reset}, {red + "red" + reset}, "\n"},
      {"colour without color", false, false, {red + "red" + reset}, {"red"}, "\n"},
      {"colour with owed blanks after text", false, true, {"a  " + red + "b"}, {"a  " + red + "b"}, reset + "\n"},
      {"colour with only owed blanks", false, true, {"   " + red + "b"}, {red + "   b"}, reset + "\n"},
      {"colour with private parameters dropped", false, true, {"\x1b[>4;2m" + std::string("x")}, {"x"}, "\n"},
      {"colour with an intermediate dropped", false, true, {"\x1b[1 mx"}, {"x"}, "\n"},
      {"private mode dropped", false, false, {"\x1b[?25la\x1b[?25h\n"}, {"a\n"}},
      {"OSC title with BEL dropped", false, false, {"\x1b]0;my title\x07ok\n"}, {"ok\n"}},
      {"OSC title with ST dropped", false, false, {"\x1b]0;t\x1b\\ok\n"}, {"ok\n"}},
      {"OSC cut by LF", false, false, {"a\x1b]0;title\nb\n"}, {"a\nb\n"}},
      {"DCS with an ESC inside", false, false, {"\x1bPq#0\x1b[Ax"}, {"x"}, "\n"},
      {"ESC [5G at the start of a line", false, false, {"\x1b[5Gx"}, {"    x"}, "\n"},
      {"column 300 ignored", false, false, {"a\x1b[300Gb"}, {"ab"}, "\n"},
      {"a huge forward move ignored", false, false, {"a\x1b[9223372036854775807Cb"}, {"ab"}, "\n"},
      {"a number past the range keeps the default", false, false, {"a\x1b[99999999999999999999Cb"}, {"a b"}, "\n"},
      {"forward move", false, false, {"a\x1b[3Cb"}, {"a   b"}, "\n"},
      {"move to the left ends the line", false, false, {"abc\x1b[1Gd"}, {"abc\nd"}, "\n"},
      {"rows", false, false, {"\x1b[1;1Hmenu\x1b[2;1Hitem\x1b[2;9Hx"}, {"menu\nitem    x"}, "\n"},
      {"row by d", false, false, {"\x1b[1;1Ha\x1b[3db"}, {"a\n b"}, "\n"},
      {"ESC[2J ends the line once", false, false, {"text\x1b[2J\x1b[2J"}, {"text\n"}},
      {"erase in line and cursor up dropped", false, false, {"a\x1b[K\x1b[2Ab\n"}, {"ab\n"}},
      {"two-byte escapes dropped",
       false,
       false,
       {"a\x1b"
        "7\x1b"
        "8\x1b(Bb\n"},
       {"ab\n"}},
      {"CAN ends a sequence", false, false, {"\x1b[3\x18x\n"}, {"x\n"}},
      {"a control inside a sequence ends it", false, false, {"\x1b[3\nx\n"}, {"\nx\n"}},
      {"over-long sequence kept to 64 bytes",
       false,
       true,
       {"\x1b[" + std::string(100, '1') + "mx"},
       {"\x1b[" + std::string(64, '1') + "mx"},
       reset + "\n"},
      {"é split across writes", false, false, {"\xC3", "\xA9\n"}, {"", "\xC3\xA9\n"}},
      {"C3 then A",
       false,
       false,
       {"\xC3"
        "A\n"},
       {"\xEF\xBF\xBD"
        "A\n"}},
      {"lone FF", false, false, {"\xFF\n"}, {"\xEF\xBF\xBD\n"}},
      {"C1 control in UTF-8 dropped",
       false,
       false,
       {"a\xC2\x85"
        "b\n"},
       {"ab\n"}},
      {"E0 80 is two bad characters", false, false, {"\xE0\x80\n"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\n"}},
      {"ED A0 (a surrogate) is bad", false, false, {"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, "\n"},
      {"F4 90 (past U+10FFFF) is bad", false, false, {"\xF4\x90"}, {"\xEF\xBF\xBD\xEF\xBF\xBD"}, "\n"},
      {"four-byte character", false, false, {"\xF0\x9F\x98\x80\n"}, {"\xF0\x9F\x98\x80\n"}},
      {"unfinished character at Close", false, false, {"a\xE2\x82"}, {"a"}, "\xEF\xBF\xBD\n"},
      {"BEL, BS and DEL dropped",
       false,
       false,
       {"a\x07\x08\x7f"
        "b\n"},
       {"ab\n"}},
      {"tab stops", false, false, {"ab\tc  \td\n"}, {"ab\tc  \td\n"}},
      {"abc then Close", false, false, {"abc"}, {"abc"}, "\n"},
      {"Close with colour in force", false, true, {red + "abc"}, {red + "abc"}, reset + "\n"},
      {"Close after a pending CR", false, false, {"abc\r"}, {"abc"}, "\n"},
      {"nothing visible writes nothing", false, false, {"   ", "\x1b[2J"}, {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    std::ostream os(&rec);
    consoleText f(os, c.tty, c.color);
    // Fatal, because the loop below indexes want by the position in the input. A fatal failure
    // leaves the whole test, so later rows don't run.
    ASSERT_EQ(c.in.size(), c.want.size());
    for (size_t i = 0; i < c.in.size(); i++) {
      size_t before = rec.writes.size();
      // The length returned is that of the input, even when everything in it was dropped or held
      // back.
      EXPECT_EQ(f.Write(c.in[i]), c.in[i].size());
      if (c.want[i].empty()) {
        EXPECT_EQ(rec.writes.size(), before) << "write " << i;
      } else {
        // Exactly one write per call, however many pieces the output was built from. Being fatal,
        // it also keeps back() off an empty list.
        ASSERT_EQ(rec.writes.size(), before + 1) << "write " << i;
        EXPECT_EQ(rec.writes.back(), c.want[i]) << "write " << i;
      }
    }
    size_t before = rec.writes.size();
    f.Close();
    if (c.close.empty()) {
      EXPECT_EQ(rec.writes.size(), before) << "close";
    } else {
      ASSERT_EQ(rec.writes.size(), before + 1);
      EXPECT_EQ(rec.writes.back(), c.close);
    }
    EXPECT_FALSE(f.colored());
    // The first Close cleared the colour, the column and the pending carriage return, so the
    // second finds nothing to end and the count stays put.
    f.Close();
    EXPECT_EQ(rec.writes.size(), before + (c.close.empty() ? 0 : 1)) << "second close";
  }
}

// However the input is cut into writes, the text that comes out is the same
// (runs of text, sequences and characters split anywhere).
TEST(ConsoleText, SplitsDontMatter) {
  // Some pieces are fragments that combine with whatever follows: a lone ESC before "[" opens a
  // control sequence, and a lone C3 becomes U+FFFD. The 20-character piece is long enough to reach
  // the 16-byte step of textRunEnd where SSE2 is available.
  const std::vector<std::string> pieces = {"abc",
                                           " ",
                                           "   ",
                                           "\r",
                                           "\n",
                                           "\r\n",
                                           "\t",
                                           "\x1b[31m",
                                           "\x1b[0m",
                                           "\x1b[5G",
                                           "\x1b[2;3H",
                                           "\x1b[?25l",
                                           "\x1b]0;t\x07",
                                           "\x1b]2;x\x1b\\",
                                           "\x1b[K",
                                           "\x1b[2J",
                                           "\xC3\xA9",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80",
                                           "\xC3",
                                           "\xFF",
                                           "\xC2\x85",
                                           "\x07",
                                           "\x1b",
                                           "[",
                                           "x;y",
                                           "0123456789abcdefghij",
                                           "\x1b(B",
                                           "\x1bPdcs\x1b\\"};
  // A fixed seed and plain remainders, rather than a library distribution, give the same inputs on
  // every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; round++) {
    std::string in;
    int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; i++) in += pieces[rng() % pieces.size()];
    for (bool tty : {false, true}) {
      // Runs the input through a fresh filter, cut at the given ascending offsets; the Write after
      // the loop takes the remainder. Only the joined output is compared, as the number of writes
      // does depend on the cuts.
      auto run = [&](const std::vector<size_t>& cuts) {
        std::ostringstream os;
        consoleText f(os, tty, true);
        size_t at = 0;
        for (size_t c : cuts) {
          f.Write(std::string_view(in).substr(at, c - at));
          at = c;
        }
        f.Write(std::string_view(in).substr(at));
        f.Close();
        return os.str();
      };
      std::string whole = run({});
      std::vector<size_t> bytes;
      // For 5 bytes the cuts are 1, 2, 3 and 4, giving five Writes of one byte, so no run of text
      // is ever longer than a byte.
      for (size_t i = 1; i < in.size(); i++) bytes.push_back(i);
      std::vector<size_t> random;
      for (size_t i = 1; i < in.size(); i++)
        if (rng() % 3 == 0) random.push_back(i);
      ASSERT_EQ(run(bytes), whole) << testing::PrintToString(in);
      ASSERT_EQ(run(random), whole) << testing::PrintToString(in);
    }
  }
}

TEST(ConsoleText, ColoredFollowsTheLastColour) {
  std::ostringstream os;
  // Colour must be on: without it the filter drops the sequence before touching the flag. One
  // filter serves all steps, so each starts from the flag the last one left.
  consoleText f(os, false, true);
  struct Step {
    std::string in;
    bool colored;
  } steps[] = {{"\x1b[31m", true}, {"\x1b[0m", false},     {"\x1b[1;32m", true},
               {"\x1b[m", false},  {"\x1b[38:5:1m", true}, {"\x1b[0;0m", false}};
  for (const auto& s : steps) {
    f.Write(s.in);
    // Leaves the ESC out of the failure message, so that a terminal prints the sequence instead of
    // obeying it.
    EXPECT_EQ(f.colored(), s.colored) << s.in.substr(1);
  }
}

// A part counts only if all of it is digits: "12:3;4" gives 1 and 4, not 12. The last two rows sit
// on either side of the 64-bit limit, where adding the final 8 overflows and the default stays.
TEST(ConsoleText, Params2) {
  struct P {
    std::string s;
    int64_t first, second;
  } cases[] = {{"", 1, 1},
               {"5", 5, 1},
               {"5;7", 5, 7},
               {";7", 1, 7},
               {"0;0", 1, 1},
               {"3;4;9", 3, 4},
               {"x;2", 1, 2},
               {"12:3;4", 1, 4},
               {"2;", 2, 1},
               {"9223372036854775807", INT64_MAX, 1},
               {"9223372036854775808", 1, 1}};
  for (const auto& c : cases) {
    auto p = params2(c.s);
    EXPECT_EQ(p.first, c.first) << c.s;
    EXPECT_EQ(p.second, c.second) << c.s;
  }
}

TEST(ConsoleText, WriteErrorIsReturned) {
  Recorder rec;
  rec.fail = true;
  std::ostream os(&rec);
  consoleText f(os, false, false);
  // The recorder accepts 0 of 3 bytes, the stream goes bad, and the filter turns that into an
  // exception.
  EXPECT_THROW(f.Write("abc"), std::exception);
  // Nothing visible: nothing written, nothing to fail.
  std::ostream os2(&rec);
  consoleText g(os2, false, false);
  // The blanks are only owed, so the output is empty and the stream is never touched.
  EXPECT_EQ(g.Write("   "), 3u);
}

TEST(ConsoleText, StreamWritesThrough) {
  std::ostringstream os;
  consoleText f(os, false, false);
  consoleTextStream s(f);
  // The text and the line end reach the filter as separate Writes. The three blanks are still owed
  // when the line end arrives, which discards them.
  s << "a\x1b[2Kb   " << '\n';
  EXPECT_EQ(os.str(), "ab\n");
}

}  // namespace
}  // namespace vost::cli
