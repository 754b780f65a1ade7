/*
 * Checks that staged output comes back byte for byte, whether it was held in memory or in the
 * temporary file, plain or packed. Tiny memory limits force the move to the file without large
 * inputs. Two tests change TMPDIR for the whole process and restore it at their end, and the last
 * one covers the stream wrapper over the stage.
 */
#include "cli/internal/core/staged.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "testing/tempdir.h"

namespace vost::cli {
namespace {

// The 23-character cycle does not divide the 1 MiB file chunk, so a chunk repeated or out of place
// would show up as a mismatch.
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
    // Only going over the limit spills: 5 + 0 + 11 bytes fill 16 exactly and stay in memory, while
    // 16 + 1 move to the file.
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
      // In the last case the 20 bytes spill at once, the 3 MiB piece is written directly, the 10
      // bytes wait in the buffer and are drained ahead of the 1 MiB piece, and the final 3 wait
      // for commit().
      stage.append(p);
      want += p;
    }
    // Has to come before commit(), which closes the file and sets the size back to zero.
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

// Packed pieces (long ones compress, short or incompressible ones stay as
// they are) mixed with plain ones, in memory and in the file: the output is
// the texts in order.
TEST(OutputStageTest, PackedPiecesComeOutAsTheirText) {
  std::string json;
  for (int i = 0; json.size() < 300000; i++)
    json += "    {\n      \"name\": \"vm-" + std::to_string(i) + "\"\n    },\n";
  std::string noise(100000, '\0');
  uint32_t x = 1;
  // A fixed seed gives the same noise on each run. Bits 23 to 30 are used because the low bits of
  // such a generator repeat after short periods.
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 23);
  struct Piece {
    std::string text;
    bool pack;
  };
  struct Case {
    const char* name;
    size_t limit;
    std::vector<Piece> pieces;
  } cases[] = {
      {"packed only", 1 << 20, {{json, true}}},
      {"plain around packed", 1 << 20, {{"{\n", false}, {json, true}, {",\n", false}, {json, true}, {"}\n", false}}},
      {"plain first, in the file", 100, {{pattern(5000, 'a'), false}, {json, true}, {"tail", false}}},
      {"packed pieces in the file", 16, {{json, true}, {json.substr(7), true}, {json, true}}},
      // Unpacked in several rounds of the 1 MiB output buffer.
      {"a packed piece longer than a file chunk", 16, {{json + json + json + json, true}, {"end", false}}},
      {"short and incompressible texts", 16, {{"short", true}, {noise, true}, {json, true}}},
  };
  for (const Case& c : cases) {
    OutputStage stage(c.limit);
    std::string want;
    bool packedAny = false;
    for (const Piece& p : c.pieces) {
      want += p.text;
      if (p.pack) {
        PackedText packed = OutputStage::pack(p.text);
        EXPECT_EQ(packed.size, p.text.size());
        packedAny = packedAny || packed.packed;
        stage.append(std::move(packed));
      } else {
        // Plain text ahead of the first packed piece gets its segment only when that piece
        // arrives, as one run covering all bytes stored so far.
        stage.append(p.text);
      }
    }
    EXPECT_TRUE(packedAny) << c.name;
    // The size counts unpacked text, not the fewer bytes actually stored.
    EXPECT_EQ(stage.size(), want.size()) << c.name;
    std::ostringstream out;
    // Four copies of json exceed 1,200,000 bytes, more than the 1,048,576 of the output buffer, so
    // that frame needs at least two rounds.
    stage.commit(out);
    EXPECT_TRUE(out.str() == want) << c.name;
  }
  EXPECT_FALSE(OutputStage::pack("short").packed);
  // Long enough to be compressed, but the result is not smaller than the text, so the text is
  // kept.
  EXPECT_FALSE(OutputStage::pack(noise).packed);
  EXPECT_LT(OutputStage::pack(json).bytes.size(), json.size() / 4);
}

TEST(OutputStageTest, StaysInMemoryWithoutATemporaryFolder) {
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer getenv returned.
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
    // Looked at while the stage still holds its open file, so an entry left in the folder would be
    // seen.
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
    // The 8,890 bytes of lines plus 10 still sit in the stream's 64 KiB buffer; commit() pushes
    // them to the stage first, where they pass the 64-byte limit and spill.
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
