/*
 * Exercises the secret display helpers against a temporary folder, with the command's two output
 * streams captured as text. The cases cover a new file, an occupied path, a planted link, printing
 * without a path and a write that breaks off. They compare messages word for word, so a change of
 * wording in the helpers has to be made here as well.
 */
#include "cli/internal/core/helpers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include "testing/tempdir.h"

namespace vost::cli {
namespace {

struct Captured {
  command::Command cmd{"x", ""};
  std::ostringstream out, err;
  Captured() {
    cmd.setOut(&out);
    cmd.setErr(&err);
  }
};

TEST(SecretDisplay, WrittenOnceToANewOwnerOnlyFile) {
  testing::TempDir dir;
  Captured c;
  std::string path = dir.file("key.txt");
  showRecoveryKey(c.cmd, path, "k1", "VSTK1-abc", {});
  EXPECT_EQ(dir.read("key.txt"), "VSTK1-abc\n");
  EXPECT_EQ(dir.mode("key.txt"), 0600u);
  EXPECT_EQ(c.out.str(), "Wrote the recovery copy of location key k1 to " + path +
                             ". Keep it offline: it is shown only this once.\n");

  // A file that appeared in the meantime is never overwritten: the secret goes to the error output.
  Captured again;
  // The path is taken by the first call, so the exclusive open fails and the file keeps the first
  // key.
  EXPECT_THROW(showRecoveryKey(again.cmd, path, "k1", "VSTK1-new", {}), go::Error);
  EXPECT_EQ(dir.read("key.txt"), "VSTK1-abc\n");
  EXPECT_EQ(again.err.str(), "could not write " + path + " (open " + path +
                                 ": file exists); the recovery copy of location key k1:\n\n  VSTK1-new\n\n");
  EXPECT_EQ(again.out.str(), "");

  // Nor is a link planted at the path followed, even to a file that doesn't exist yet.
  std::string link = dir.file("link.txt");
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), link.c_str()), 0);
  Captured linked;
  EXPECT_THROW(showRecoveryKey(linked.cmd, link, "k1", "VSTK1-new", {}), go::Error);
  EXPECT_FALSE(dir.exists("elsewhere"));
}

TEST(SecretDisplay, ShownOnScreenWithoutPath) {
  Captured c;
  // The blanks and the line end around the code are trimmed for the screen, so the expected text
  // holds just 1234-5678.
  showConsoleCode(c.cmd, "", 3, "  1234-5678\n", {});
  EXPECT_EQ(c.out.str(),
            "\nConsole recovery code 3 (shown only this once):\n\n  1234-5678\n\nIt opens the recovery menu on the "
            "nodes' local and serial consoles (reset networking to\nthe last known good configuration, or DHCP on one "
            "interface), also with the control plane\ndown. Keep it offline with the location key's recovery copy; "
            "rotate it after every use.\n");
  Captured none;
  // An empty secret means there is nothing to show, so not even the heading is printed.
  showRecoveryKey(none.cmd, "", "k", "", {});
  EXPECT_EQ(none.out.str(), "");
}

TEST(SecretDisplay, HalfWrittenFileIsRemoved) {
  testing::TempDir dir;
  // A file size limit of 4 bytes makes the write fail part way.
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered; keeping the hard limit is what lets the old value be restored
  // afterwards.
  struct rlimit small = {4, old.rlim_max};
  // Going past the limit raises SIGXFSZ, which would end the test process. Ignored, it lets write
  // return an error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  Captured c;
  // The code and its line end are 10 bytes: the first write stores 4, the next one fails, and the
  // file made by this call is removed.
  EXPECT_THROW(showConsoleCode(c.cmd, dir.file("code"), 1, "123456789", {}), go::Error);
  // Limit and handler are put back before the checks, so later file writes in this process aren't
  // cut off.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(dir.exists("code"));
  EXPECT_NE(c.err.str().find("console recovery code 1:\n\n  123456789\n\n"), std::string::npos);
}

TEST(Helpers, RecoveryFileAndFirstNonEmpty) {
  testing::TempDir dir;
  EXPECT_NO_THROW(checkRecoveryFile(""));
  EXPECT_NO_THROW(checkRecoveryFile(dir.file("new")));
  dir.write("old", "x");
  try {
    checkRecoveryFile(dir.file("old"));
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_EQ(e.message(), dir.file("old") + " exists; choose a new file for the recovery copy");
  }
  EXPECT_EQ(firstNonEmptyStr({}), "");
  EXPECT_EQ(firstNonEmptyStr({"", ""}), "");
  EXPECT_EQ(firstNonEmptyStr({"", "b", "c"}), "b");
  // Captured sends the output to a string stream, so the answer is false even when the tests run
  // in a terminal.
  Captured c;
  EXPECT_FALSE(stdoutIsTerminal(c.cmd));
}

}  // namespace
}  // namespace vost::cli
