// Regular expressions, URL escaping and the column writer.
#include <gtest/gtest.h>

#include <sstream>

#include "internal/gocompat/regexp.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/gocompat/urlescape.h"

namespace vost::go {
namespace {

// constinit makes the build fail unless the object is constant-initialized, so the pattern cannot
// be compiled while it is constructed. That work waits for the first match.
constinit const Regexp kName("[a-z]([-a-z0-9]*[a-z0-9])?");

// match has to cover the whole text: "xweb-1x!" contains a valid name and still fails, and "web-"
// fails because the last character may not be a hyphen.
TEST(Regexp, FullMatchCompiledOnce) {
  struct Case {
    std::string in;
    bool want;
  };
  const Case cases[] = {{"web-1", true}, {"web-", false}, {"xweb-1x!", false}, {"", false}, {"a", true}};
  for (const auto& c : cases) EXPECT_EQ(kName.match(c.in), c.want) << c.in;

  // The delimiter re is needed because the pattern itself contains )" and would end a plain raw
  // string early.
  static const Regexp rename(R"re(^299 \S+ "account (\S+) was renamed to (\S+); the old name works until (\S+)"$)re");
  std::vector<std::string> g;
  ASSERT_TRUE(
      rename.match(R"(299 vost "account a was renamed to b; the old name works until 2026-01-01T00:00:00Z")", &g));
  EXPECT_EQ(g, (std::vector<std::string>{"a", "b", "2026-01-01T00:00:00Z"}));

  static const Regexp warning(R"re(^299 \S+ "((?:[^"\\]|\\.)*)")re");
  // The text after the closing quote makes the full match fail, while matchPrefix accepts it as a
  // remainder.
  EXPECT_FALSE(warning.match(R"(299 x "hi" Mon, 01 Jan)"));
  ASSERT_TRUE(warning.matchPrefix(R"(299 x "h\"i" Mon, 01 Jan)", &g));
  // The group is the raw matched text, so the backslash of the escaped quote is still there.
  EXPECT_EQ(g, std::vector<std::string>{R"(h\"i)"});

  // Searching: leftmost-first, from an offset, groups as views into the text;
  // a negated class spans newlines as in Go.
  static const Regexp placeholder(R"re(\{\{\s*([^{}]*?)\s*\}\})re");
  std::string text = "a {{ {{ x\ny }} b {{z}}";
  std::vector<std::string_view> sub;
  ASSERT_TRUE(placeholder.search(text, 0, sub));
  EXPECT_EQ(sub[0], "{{ x\ny }}");
  EXPECT_EQ(sub[1], "x\ny");
  // The "{{" at offset 2 cannot match, because the class stops at the next brace, so the match
  // begins at 5. The pointer difference also proves that the group views text itself.
  EXPECT_EQ(sub[0].data() - text.data(), 5);
  // Offset 14 is just behind the first "}}", so the search moves on to the second placeholder.
  ASSERT_TRUE(placeholder.search(text, 14, sub));
  EXPECT_EQ(sub[1], "z");
  EXPECT_FALSE(placeholder.search(text, text.size() - 1, sub));
  // A start beyond the end is reported as no match and not as an error.
  EXPECT_FALSE(placeholder.search(text, text.size() + 1, sub));

  // Constructing a bad pattern does not throw; the error appears at the first match. Regexp::check
  // reports it at once.
  static const Regexp broken("(a");
  EXPECT_THROW(broken.match("a"), Error);
  EXPECT_THROW(Regexp::check("(?<n>a)"), Error);  // RE2 wants (?P<n>...)
  EXPECT_NO_THROW(Regexp::check("(?P<n>a)"));
}

TEST(URLEscape, GoOutputs) {
  struct Case {
    std::string in, path, query;
  };
  const Case cases[] = {
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"/ ;,?", "%2F%20%3B%2C%3F", "%2F+%3B%2C%3F"},
      {"a-b_c.d~e", "a-b_c.d~e", "a-b_c.d~e"},
      {"é#%", "%C3%A9%23%25", "%C3%A9%23%25"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(queryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(pathUnescape(c.path), c.in);
    EXPECT_EQ(queryUnescape(c.query), c.in);
  }
  // A plus sign is literal in a path but stands for a space in a query.
  EXPECT_EQ(pathUnescape("a+b"), "a+b");
  EXPECT_EQ(queryUnescape("a+b"), "a b");
  try {
    pathUnescape("x%zzy");
    ADD_FAILURE();
  } catch (const Error& e) {
    // The message quotes the percent sign and two characters, not the "y" behind them.
    EXPECT_STREQ(e.what(), R"(invalid URL escape "%zz")");
  }
  EXPECT_THROW(queryUnescape("%4"), Error);
}

TEST(URLEscape, ValuesEncodeSortsKeys) {
  Values v;
  EXPECT_EQ(v.Encode(), "");
  v.Add("watch", "true");
  v.Add("b", "2");
  v.Add("b", "1 x");
  v.Set("a&", "=");
  // Keys come out sorted, while the values of one key keep the order in which they were added: 2
  // before "1 x".
  EXPECT_EQ(v.Encode(), "a%26=%3D&b=2&b=1+x&watch=true");
  EXPECT_EQ(v.Get("b"), "2");
  v.Del("b");
  EXPECT_FALSE(v.Has("b"));
  EXPECT_EQ(v.Encode(), "a%26=%3D&watch=true");
}

// Each element is a separate write call, which lets a case split a cell between writes.
std::string tabulate(std::initializer_list<std::string_view> writes) {
  std::ostringstream out;
  TabWriter tw(out);
  for (auto w : writes) tw.write(w);
  tw.flush();
  return out.str();
}

// A column is as wide as its longest tab-terminated cell plus two: "héllo" has 5 runes, so the
// next column starts at 7. In the escape case the 0xff bytes are kept but add no width, so the
// 3-wide cell gets 3 spaces beside "dddd".
TEST(TabWriter, GoOutputs) {
  struct Case {
    std::string name;
    std::initializer_list<std::string_view> in;
    std::string want;
  };
  const Case cases[] = {
      {"columns in runes",
       {"NAME\tSTATE\tAGE\n", "héllo\tok\t1d\n", "日本\tlongerstate\t2\n"},
       "NAME   STATE        AGE\nhéllo  ok           1d\n日本     longerstate  2\n"},
      {"a line without tabs ends the block", {"a\tb\n", "xxxxxx\n", "cc\td\n"}, "a  b\nxxxxxx\ncc  d\n"},
      {"a column only within the lines that have it",
       {"a\tb\tc\n", "aaaa\tbb\n", "x\tyyy\tz\n"},
       "a     b  c\naaaa  bb\nx     yyy  z\n"},
      {"empty cells are padded", {"\tb\n", "aaa\tc\n"}, "     b\naaa  c\n"},
      {"a trailing tab pads the cell", {"a\t\n", "bbb\tx\n"}, "a    \nbbb  x\n"},
      {"text without newline at flush", {"a\tb\n", "cc\td"}, "a   b\ncc  d"},
      {"cells split across writes", {"NA", "ME\tX", "\nlong name\ty\n"}, "NAME       X\nlong name  y\n"},
      {"escaped text is one unit", {"a\xff\tb\xff\tc\n", "dddd\te\n"}, "a\xff\tb\xff   c\ndddd  e\n"},
      {"empty", {}, ""},
      {"only text", {"plain\n", "lines\n"}, "plain\nlines\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tabulate(c.in), c.want) << c.name;
}

TEST(TabWriter, HoldsTextUntilFlush) {
  std::ostringstream out;
  TabWriter tw(out);
  tw.write("a\tb\n");
  EXPECT_EQ(out.str(), "");
  tw.write("plain\n");  // a line of one cell lets the block out
  EXPECT_EQ(out.str(), "a  b\nplain\n");
  tw.write("c\td\n");
  tw.flush();
  EXPECT_EQ(out.str(), "a  b\nplain\nc  d\n");
}

}  // namespace
}  // namespace vost::go
