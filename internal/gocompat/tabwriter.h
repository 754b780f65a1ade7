// Go's text/tabwriter as every table here uses it: cells end at '\t', a line
// ends at '\n'; the cells of a column are padded to the widest cell (in runes)
// plus two blanks, within each run of consecutive lines that have that
// column; the last cell of a line is not a column and is not padded. Text is
// held until Flush (or until a line without any tab ends a run), as in Go.
//   go::TabWriter tw(std::cout);
//   tw.write("NAME\tSTATE\n");
//   tw.flush();
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vost::go {

class TabWriter {
 public:
  struct Options {
    int minwidth = 0;
    int padding = 2;
    char padchar = ' ';
  };
  explicit TabWriter(std::ostream& out) : TabWriter(out, Options{}) {}
  TabWriter(std::ostream& out, Options opts);

  void write(std::string_view text);
  // Formats and writes everything held.
  void flush();

 private:
  struct Cell {
    size_t size = 0;  // bytes
    int width = 0;    // runes
    bool htab = false;
  };
  void addLine();
  void reset();
  void updateWidth();
  size_t terminateCell(bool htab);
  void endEscape();
  size_t format(size_t pos, size_t line0, size_t line1);
  size_t writeLines(size_t pos, size_t line0, size_t line1);
  void flushInternal();
  void writeText();

  std::ostream& out_;
  Options opts_;
  std::string buf_;
  size_t pos_ = 0;
  Cell cell_;
  bool inEscape_ = false;
  std::vector<std::vector<Cell>> lines_;
  std::vector<int> widths_;
  std::string text_;  // formatted, not yet handed to out_
};

}  // namespace vost::go
