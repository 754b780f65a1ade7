// Server text that would drive a terminal, and a table of command lines
// whose output must show it escaped (header only, tests only).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/runner.h"

namespace vost::testing {

// JSON escapes that decode to the raw bytes ESC and BEL (ESC ]52 writes the
// clipboard, ESC [2J clears the screen), and how each shows once escaped.
inline constexpr const char* kClipboard = R"(\u001b]52;c;QUJD\u0007)";
inline constexpr const char* kClipboardShown = R"(\x1b]52;c;QUJD\a)";
inline constexpr const char* kClear = R"(\u001b[2J)";
inline constexpr const char* kClearShown = R"(\x1b[2J)";

// Whether text holds a control character other than newline and tab.
inline bool hasControls(const std::string& text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) return true;
  }
  return false;
}

// A command line that succeeds, and texts its standard output shows.
struct EscapedCase {
  std::vector<std::string> args;
  std::vector<std::string> shown;
};

// Runs each command line: it succeeds, shows its texts, and writes no control
// character but newline and tab on either stream.
inline void expectEscaped(const VostRunner& vost, const std::vector<EscapedCase>& cases) {
  for (const EscapedCase& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += (line.empty() ? "" : " ") + a;
    SCOPED_TRACE(line);
    RunResult r = vost.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    EXPECT_FALSE(hasControls(r.out)) << r.out;
    EXPECT_FALSE(hasControls(r.err)) << r.err;
  }
}

}  // namespace vost::testing
