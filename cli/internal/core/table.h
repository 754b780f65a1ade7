// The one table writer of every command: columns aligned with at least two
// blanks between them (the last column is not padded), rows of cells, every
// cell's text escaped so that server text can't draw on the terminal or make
// columns and rows of its own, and the written-check built in.
//
//   Table t(c.outOrStdout());
//   t.header("NAME\tPHASE\tAGE");                       // our own words, cells split at tabs
//   for (const api::Object& o : items)
//     t.row(o.metadata.name, st.phase, since(o.metadata.createdAt));
//   t.flush();                                         // writes it all; throws when the output refused it
//
// With {.dashEmpty = true} an empty cell of row() shows "-". Rows written from a Go
// format keep their shape: the format (ours) is written as it is and every
// text argument is escaped as a cell:
//   t.rowf("%s\t%dG\t%.1fG\t%s\n", name, sizeGiB, usedGiB, message);
// Columns are aligned when flush() comes: write the rows once the requests
// that fill them are done.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/tabwriter.h"

namespace vost::cli {

struct TableOptions {
  // An empty cell shows "-".
  bool dashEmpty = false;
};

class Table {
 public:
  explicit Table(std::ostream& out, TableOptions opts = {});
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // A header row of our own words, cells separated by '\t' (no line end).
  void header(std::string_view cells);
  // One row. Cells are texts (escaped), numbers (%v) or Raw (as it is).
  template <class... C>
  void row(const C&... cells) {
    std::string line;
    (appendCell(line, cells), ...);
    endRow(line);
  }
  void row(const std::vector<std::string>& cells);
  // A row from a Go format of our own with tab-separated cells (a line end
  // at its end is optional); every text argument is escaped as a cell.
  template <class... A>
  void rowf(std::string_view format, const A&... args) {
    std::string line = go::sprintf(format, cellArg(args)...);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    tw_.write(line);
    tw_.write("\n");
  }
  // Text of our own as it is: a title, an empty line between two tables.
  void text(std::string_view ours);

  // Text that is written as it is, for cells made of cells already escaped
  // (a splice of several columns).
  struct Raw {
    std::string_view text;
  };

  // Formats everything held, writes it and flushes the output. Throws when
  // the output refused it (checkWritten).
  void flush();

 private:
  template <class T>
  void appendCell(std::string& line, const T& cell) {
    if (!first_) line += '\t';
    first_ = false;
    if constexpr (std::is_same_v<T, Raw>) {
      line += cell.text;
    } else if constexpr (std::is_same_v<T, bool>) {
      line += cell ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
      line += go::sprintf("%v", cell);
    } else {
      addText(line, std::string_view(cell));
    }
  }
  template <class T>
  static decltype(auto) cellArg(const T& a) {
    if constexpr (std::is_same_v<T, Raw>)
      return a.text;
    else
      return escapedArg(a, escapeCell);
  }
  void addText(std::string& line, std::string_view text);
  void endRow(std::string& line);

  std::ostream& out_;
  TableOptions opts_;
  go::TabWriter tw_;
  bool first_ = true;
};

}  // namespace vost::cli
