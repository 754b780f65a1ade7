/*
 * Each row is built as one string and handed to the tab writer, which holds the lines until
 * flush() aligns them and sends them to the stream.
 */
#include "cli/internal/core/table.h"

namespace vost::cli {

Table::Table(std::ostream& out, TableOptions opts)
    : out_(out), opts_(opts), tw_(out, {.minwidth = 0, .padding = 2, .padchar = ' '}) {}

void Table::header(std::string_view cells) {
  tw_.write(cells);
  tw_.write("\n");
}

void Table::row(const std::vector<std::string>& cells) {
  std::string line;
  for (const std::string& c : cells) appendCell(line, c);
  endRow(line);
}

void Table::text(std::string_view ours) {
  tw_.write(ours);
}

void Table::addText(std::string& line, std::string_view text) {
  if (text.empty() && opts_.dashEmpty) {
    line += '-';
    return;
  }
  line += escapeCell(text);
}

void Table::endRow(std::string& line) {
  line += '\n';
  tw_.write(line);
  // The next row's first cell must get no tab before it; appendCell clears this flag.
  first_ = true;
}

void Table::flush() {
  tw_.flush();
  out_.flush();
  checkWritten(out_);
}

}  // namespace vost::cli
