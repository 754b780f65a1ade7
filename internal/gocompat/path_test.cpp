#include "internal/gocompat/path.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/gocompat/errors.h"
#include "testing/mutate.h"

namespace vost::go {
namespace {

TEST(Path, Clean) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", "."},           {"/a/../b/", "/b"},     {"a//b/./c", "a/b/c"}, {"..", ".."},
      {"/..", "/"},        {"../../a", "../../a"}, {"a/../..", ".."},     {"a/b/../../..", ".."},
      {"/a/b/c/../../", "/a"}, {"./", "."},         {"abc/./def/", "abc/def"}, {"//", "/"},
      {"a/../b/../c", "c"},   {"../a/..", ".."},      {"/../a", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(joinPath({"a", "", "b/", "../c"}), "a/c");
  EXPECT_EQ(joinPath({"", ""}), "");
  EXPECT_EQ(joinPath({"", "/x"}), "/x");
  EXPECT_EQ(basePath("/a/b/"), "b");
  EXPECT_EQ(basePath("///"), "/");
  EXPECT_EQ(dirPath("/a/b"), "/a");
  EXPECT_EQ(dirPath("b"), ".");
}

TEST(Path, Match) {
  struct Case { std::string pattern, name; bool want; };
  const Case cases[] = {
      {"abc", "abc", true},
      {"*", "abc", true},
      {"*", "a/b", false},
      {"*c", "abc", true},
      {"a*", "a", true},
      {"a*/b", "abc/b", true},
      {"a*/b", "a/c/b", false},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true},
      {"a*b?c*x", "abxbbxdbxebxczzy", false},
      {"ab[c]", "abc", true},
      {"ab[b-d]", "abc", true},
      {"ab[e-g]", "abc", false},
      {"ab[^c]", "abc", false},
      {"ab[^b-d]", "abe", true},
      {"a\\*b", "a*b", true},
      {"a\\*b", "ab", false},
      {"a?b", "a☺b", true},
      {"a[^a]b", "a☺b", true},
      {"a???b", "a☺b", false},
      {"[a-ζ]*", "α", true},
      {"*[a-ζ]", "A", false},
      {"a?b", "a/b", false},
      {"[\\]a]", "]", true},
      {"[\\-]", "-", true},
      {"[x\\-]", "z", false},
      {"*x", "xxx", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matchPath(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

TEST(Path, BadPatterns) {
  struct Case { std::string pattern, name; };
  const Case cases[] = {
      {"[", "a"},      {"[]a]", "]"},  {"[a-]", "a"},  {"a\\", "a"},   {"[^", "a"},
      {"[-]", "-"},    {"[x-]", "x"},  {"[-x]", "x"},  {"\\", "a"},    {"[a-b-c]", "a"},
      {"*x\\", "xxx"}, {"a[", "x"},    {"*[", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    try {
      matchPath(c.pattern, c.name);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "syntax error in pattern");
      EXPECT_TRUE(is(e, ErrBadPattern));
    }
    EXPECT_THROW(checkPattern(c.pattern), Error);
  }
  for (const char* ok : {"", "*", "a[b-c]d", "\\*", "[^a]*", "web-?"}) EXPECT_NO_THROW(checkPattern(ok)) << ok;
}

// Damaged patterns are checked or refused with one error, and matching any
// name against them ends (patterns of many stars included).
TEST(Path, DamagedPatterns) {
  std::mt19937 rng(41);
  const std::string pieces[] = {"*", "?", "[", "]", "^", "-", "\\", "/", "a", "\xc3\xa9", "\xff", "[]a]", "[!"};
  const std::string seeds[] = {"eth*", "en[a-z]?[0-9]", "*a*a*a*a*a*a*a*a*b", "[^x-z]\\*", "a/*/c"};
  const std::string names[] = {"eth0", "enp3s0", std::string(200, 'a'), "x*", "a/b/c", "\xc3\xa9", ""};
  for (int n = 0; n < 20000; n++) {
    std::string p = testing::mutate(rng, seeds[rng() % std::size(seeds)], pieces);
    try {
      checkPattern(p);
    } catch (const Error& e) {
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << p;
    }
    try {
      (void)matchPath(p, names[rng() % std::size(names)]);
    } catch (const Error& e) {
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << p;
    }
  }
}

}  // namespace
}  // namespace vost::go
