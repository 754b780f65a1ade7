#include "internal/gocompat/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/gocompat/errors.h"

namespace vost::go {
namespace {

// Every line of text read in pieces of at most piece bytes, or the error.
std::vector<std::string> lines(const std::string& text, size_t piece, size_t initial, size_t max) {
  size_t at = 0;
  LineScanner s(
      [&](char* buf, size_t n) {
        n = std::min({n, piece, text.size() - at});
        text.copy(buf, n, at);
        at += n;
        return n;
      },
      initial, max);
  std::vector<std::string> out;
  std::string_view line;
  try {
    while (s.next(line)) out.emplace_back(line);
  } catch (const std::exception& e) {
    out.push_back(std::string("error: ") + e.what());
  }
  return out;
}

TEST(LineScanner, Lines) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  std::string eight(8, 'x');
  std::vector<Case> cases = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\nb\r", {"a", "", "b"}},
      {"\n\n", {"", ""}},
      // The buffer grows from 4 to 8 bytes: a line of 7 and its line end fit.
      {"1234567\nab\n", {"1234567", "ab"}},
      // A last line needs no line end.
      {"a\n" + eight.substr(1), {"a", eight.substr(1)}},
      // One more byte than the bound fails after the lines before it.
      {"ok\n" + eight + "\nnever\n", {"ok", "error: line longer than 8 bytes"}},
  };
  for (const Case& c : cases)
    for (size_t piece : {1, 3, 100}) EXPECT_EQ(lines(c.text, piece, 4, 8), c.want) << c.text << " / " << piece;
}

TEST(LineScanner, ReadFailureReachesTheCaller) {
  int calls = 0;
  LineScanner s(
      [&](char* buf, size_t) -> size_t {
        if (calls++ > 0) throw Error("read: connection reset");
        buf[0] = 'a';
        buf[1] = '\n';
        return 2;
      },
      16, 16);
  std::string_view line;
  ASSERT_TRUE(s.next(line));
  EXPECT_EQ(line, "a");
  EXPECT_THROW(s.next(line), Error);
}

}  // namespace
}  // namespace vost::go
