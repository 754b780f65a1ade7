// The table writer: aligned cells, server text that can't draw on the
// terminal or make cells of its own, dashes where asked, and a write that
// fails is an error.
#include "cli/internal/core/table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vost::cli {
namespace {

TEST(Table, RowsOfCellsAlignedWithTwoBlanks) {
  std::ostringstream out;
  Table t(out);
  t.header("NAME\tVCPUS\tREADY\tMESSAGE");
  t.row("web-1", int64_t{4}, true, "ok");
  t.row(std::vector<std::string>{"db", "16", "false", ""});
  t.rowf("%s\t%d\t%v\t%s\n", "cache", 2, false, "warming up");
  t.flush();
  EXPECT_EQ(out.str(),
            "NAME   VCPUS  READY  MESSAGE\n"
            "web-1  4      true   ok\n"
            "db     16     false  \n"
            "cache  2      false  warming up\n");
}

TEST(Table, ServerTextIsEscapedInEveryCell) {
  struct Case {
    std::string name, cell, want;
  } cases[] = {
      {"escape sequence", "\x1b[2Jweb", R"(\x1b[2Jweb)"},
      {"clipboard write", "\x1b]52;c;aGk=\a", R"(\x1b]52;c;aGk=\a)"},
      {"a newline can't start a row", "a\nb", R"(a\nb)"},
      {"a tab can't start a cell", "a\tb", R"(a\tb)"},
      {"C1 control", "a\u009bb", R"(a\u009bb)"},
      {"ordinary text stays", "héllo wörld", "héllo wörld"},
  };
  for (const Case& c : cases) {
    std::ostringstream row, rowf;
    Table a(row), b(rowf);
    a.row(c.cell, "x");
    b.rowf("%s\tx", c.cell);
    a.flush();
    b.flush();
    EXPECT_EQ(row.str(), c.want + "  x\n") << c.name;
    EXPECT_EQ(rowf.str(), c.want + "  x\n") << c.name;
  }
  // Our own text is written as it is.
  std::ostringstream out;
  Table t(out);
  t.header("A\tB");
  t.row(Table::Raw{"x\ty"});
  t.text("\n");
  t.flush();
  EXPECT_EQ(out.str(), "A  B\nx  y\n\n");
}

TEST(Table, DashForEmptyCellsWhenAsked) {
  std::ostringstream out;
  Table t(out, {.dashEmpty = true});
  t.row("a", "", std::string());
  t.flush();
  EXPECT_EQ(out.str(), "a  -  -\n");
}

TEST(Table, AFailedWriteIsAnError) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  Table t(out);
  t.row("a");
  EXPECT_THROW(t.flush(), go::Error);
}

}  // namespace
}  // namespace vost::cli
