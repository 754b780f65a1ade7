#include "internal/gocompat/tabwriter.h"

#include "internal/gocompat/format.h"

namespace vost::go {

namespace {
// Text between two 0xFF bytes passes through as one unit (Go's Escape).
constexpr char kEscape = '\xff';

// The bytes write() must look at: cell and line ends and the escape.
struct SpecialBytes {
  bool at[256] = {};
  SpecialBytes() {
    for (char c : {'\t', '\v', '\n', '\f', kEscape}) at[static_cast<unsigned char>(c)] = true;
  }
};
const SpecialBytes kSpecial;

// Formatted text is gathered and handed to the stream in pieces of about this size.
constexpr size_t kOutChunk = 64 * 1024;
}  // namespace

TabWriter::TabWriter(std::ostream& out, Options opts) : out_(out), opts_(opts) { reset(); }

void TabWriter::addLine() {
  lines_.emplace_back();
  // Lines of a table have as many cells as the one before, mostly.
  if (lines_.size() > 1) lines_.back().reserve(lines_[lines_.size() - 2].size());
}

void TabWriter::reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  inEscape_ = false;
  lines_.clear();
  widths_.clear();
  addLine();
}

void TabWriter::updateWidth() {
  cell_.width += static_cast<int>(runeCount(std::string_view(buf_).substr(pos_)));
  pos_ = buf_.size();
}

size_t TabWriter::terminateCell(bool htab) {
  cell_.htab = htab;
  auto& line = lines_.back();
  line.push_back(cell_);
  cell_ = Cell{};
  return line.size();
}

void TabWriter::endEscape() {
  updateWidth();
  cell_.width -= 2;  // the two escape bytes take no room
  inEscape_ = false;
}

size_t TabWriter::writeLines(size_t pos, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; i++) {
    const auto& line = lines_[i];
    for (size_t j = 0; j < line.size(); j++) {
      const Cell& c = line[j];
      if (c.size > 0) {
        text_.append(buf_, pos, c.size);
        pos += c.size;
      }
      if (j < widths_.size() && widths_[j] > c.width)
        text_.append(static_cast<size_t>(widths_[j] - c.width), opts_.padchar);
    }
    if (i + 1 == lines_.size()) {
      // The last line held has no newline yet: write the text of its open cell.
      text_.append(buf_, pos, cell_.size);
      pos += cell_.size;
    } else {
      text_ += '\n';
    }
    if (text_.size() >= kOutChunk) writeText();
  }
  return pos;
}

size_t TabWriter::format(size_t pos, size_t line0, size_t line1) {
  size_t column = widths_.size();
  for (size_t cur = line0; cur < line1; cur++) {
    if (column + 1 >= lines_[cur].size()) continue;
    // This line has a cell in this column (the last cell of a line is not in
    // any column): a block of lines starts here.
    pos = writeLines(pos, line0, cur);
    line0 = cur;
    int width = opts_.minwidth;
    for (; cur < line1; cur++) {
      const auto& line = lines_[cur];
      if (column + 1 >= line.size()) break;
      width = std::max(width, line[column].width + opts_.padding);
    }
    // Columns to the right are formatted knowing this one's width.
    widths_.push_back(width);
    pos = format(pos, line0, cur);
    widths_.pop_back();
    line0 = cur;
    if (cur >= line1) break;
  }
  return writeLines(pos, line0, line1);
}

void TabWriter::writeText() {
  out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  text_.clear();
}

void TabWriter::flushInternal() {
  if (cell_.size > 0) {
    if (inEscape_) endEscape();
    terminateCell(false);
  }
  format(0, 0, lines_.size());
  writeText();
  reset();
}

void TabWriter::flush() {
  flushInternal();
  out_.flush();
}

void TabWriter::write(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char ch = text[i];
    if (!kSpecial.at[static_cast<unsigned char>(ch)]) continue;
    if (!inEscape_) {
      if (ch == '\t' || ch == '\v' || ch == '\n' || ch == '\f') {
        buf_.append(text.substr(n, i - n));
        cell_.size += i - n;
        updateWidth();
        n = i + 1;
        size_t ncells = terminateCell(ch == '\t');
        if (ch == '\n' || ch == '\f') {
          addLine();
          // A line of one cell ends every column block: what is held can go.
          if (ch == '\f' || ncells == 1) flushInternal();
        }
      } else if (ch == kEscape) {
        buf_.append(text.substr(n, i - n));
        cell_.size += i - n;
        updateWidth();
        n = i;
        inEscape_ = true;
      }
    } else if (ch == kEscape) {
      buf_.append(text.substr(n, i + 1 - n));
      cell_.size += i + 1 - n;
      n = i + 1;
      endEscape();
    }
  }
  buf_.append(text.substr(n));
  cell_.size += text.size() - n;
}

}  // namespace vost::go
