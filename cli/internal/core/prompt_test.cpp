// What a confirmation does without a console on standard input: each
// command's rule, and nothing asked or read where the rule refuses or goes on.
// (Answers typed at a console are driven through a pseudo-terminal by the
// commands' end-to-end tests.)
#include "cli/internal/core/prompt.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vost::cli {
namespace {

TEST(Confirm, WithoutAConsoleEachRuleDecides) {
  if (stdinIsTerminal()) GTEST_SKIP() << "standard input is a console";
  struct Case {
    std::string name;
    std::function<void(std::ostream&)> confirm;
    std::string error;  // "" when it goes on
  } cases[] = {
      {"y/N that refuses",
       [](std::ostream& out) {
         confirmYes(out, {.question = "Accept these grants? [y/N] ",
                          .declined = "not accepted; nothing was changed",
                          .noTerminal = NoTerminal::Refuse,
                          .refused = "pass --accept-grants to accept them"});
       },
       "pass --accept-grants to accept them"},
      {"y/N that goes on",
       [](std::ostream& out) {
         confirmYes(out, {.question = "Apply this change? [y/N] ",
                          .declined = "nothing was changed",
                          .noTerminal = NoTerminal::Proceed});
       },
       ""},
      {"typed word, default text", [](std::ostream& out) { confirmWord(out, "wipe", "Type \"wipe\" to wipe it: "); },
       "not a terminal: pass --yes to wipe"},
      {"typed word, the command's text",
       [](std::ostream& out) {
         confirmWord(out, {.prompt = "Type the device's name (sdb) to erase it: ",
                           .word = "sdb",
                           .notTerminal = "not a terminal: pass --yes to erase the device"});
       },
       "not a terminal: pass --yes to erase the device"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    if (c.error.empty()) {
      EXPECT_NO_THROW(c.confirm(out)) << c.name;
    } else {
      try {
        c.confirm(out);
        ADD_FAILURE() << c.name;
      } catch (const go::Error& e) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.name;
      }
    }
    EXPECT_EQ(out.str(), "") << c.name << ": nothing is asked";
  }
}

}  // namespace
}  // namespace vost::cli
