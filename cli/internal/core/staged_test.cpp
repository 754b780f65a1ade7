#include "cli/internal/core/staged.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "testing/tempdir.h"

namespace vost::cli {
namespace {

std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// Pieces of every size around the memory limit and the file's write chunk:
// what comes out is exactly what went in, in order.
TEST(OutputStageTest, CommitsEverythingInOrder) {
  struct Case {
    const char* name;
    size_t limit;
    std::vector<size_t> pieces;
    bool spills;
  } cases[] = {
      {"empty", 16, {}, false},
      {"within memory", 16, {5, 0, 11}, false},
      {"one past the limit", 16, {16, 1}, true},
      {"many small pieces in the file", 16, {7, 9, 3, 100, 1, 1, 50000}, true},
      {"pieces larger than a file chunk", 16, {20, (3 << 20) + 5, 10, 1 << 20, 3}, true},
  };
  for (const Case& c : cases) {
    OutputStage stage(c.limit);
    std::string want;
    char seed = 'a';
    for (size_t n : c.pieces) {
      std::string p = pattern(n, seed++);
      stage.append(p);
      want += p;
    }
    EXPECT_EQ(stage.spilled(), c.spills) << c.name;
    EXPECT_EQ(stage.size(), want.size()) << c.name;
    std::ostringstream out;
    out << "head:";
    stage.commit(out);
    EXPECT_TRUE(out.str() == "head:" + want) << c.name;
    // Committed and emptied: a second commit adds nothing.
    stage.commit(out);
    EXPECT_EQ(out.str().size(), want.size() + 5) << c.name;
  }
}

TEST(OutputStageTest, StaysInMemoryWithoutATemporaryFolder) {
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/nonexistent/vost-test", 1);
  OutputStage stage(8);
  stage.append(pattern(100, 'a'));
  EXPECT_FALSE(stage.spilled());
  std::ostringstream out;
  stage.commit(out);
  EXPECT_EQ(out.str(), pattern(100, 'a'));
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST(OutputStageTest, TheTemporaryFileHasNoName) {
  testing::TempDir dir;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  {
    OutputStage stage(8);
    stage.append(pattern(100, 'a'));
    EXPECT_TRUE(stage.spilled());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST(StagedOutputTest, WritesReachTheDestinationOnlyOnCommit) {
  std::ostringstream out;
  std::string want;
  {
    StagedOutput staged(out, 64);
    for (int i = 0; i < 1000; i++) {
      staged << "line " << i << '\n';
      want += "line " + std::to_string(i) + "\n";
    }
    staged.write(want.data(), 10);  // a piece larger than nothing, smaller than the buffer
    want += want.substr(0, 10);
    EXPECT_EQ(out.str(), "");
    staged.commit();
  }
  EXPECT_EQ(out.str(), want);

  std::ostringstream dropped;
  {
    StagedOutput staged(dropped, 64);
    staged << pattern(1000, 'a');
  }  // a failed command: never committed
  EXPECT_EQ(dropped.str(), "");
}

}  // namespace
}  // namespace vost::cli
