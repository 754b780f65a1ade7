/*
 * Cuts a byte stream into lines inside one reused buffer. Unread bytes lie in [start_, end_):
 * next() looks there for a newline, and while it finds none it compacts, grows if full and reads
 * more. A returned line points into the buffer, so the following call may overwrite it.
 */
#include "internal/gocompat/scanner.h"

#include <algorithm>
#include <cstring>

#include "internal/gocompat/errors.h"
#include "internal/gocompat/format.h"

namespace vost::go {

LineScanner::LineScanner(ReadFn read, size_t initial, size_t max)
    : read_(std::move(read)), max_(std::max(max, initial)), buf_(std::max<size_t>(initial, 1)) {}

bool LineScanner::next(std::string_view& line) {
  for (;;) {
    const char* from = buf_.data() + start_;
    if (const void* nl = std::memchr(from, '\n', end_ - start_)) {
      size_t n = static_cast<const char*>(nl) - from;
      line = std::string_view(from, n);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // n still counts a dropped \r, so "a\r\n" moves start_ by 3.
      start_ += n + 1;
      return true;
    }
    if (eof_) {
      if (start_ == end_) return false;
      line = std::string_view(from, end_ - start_);
      if (line.back() == '\r') line.remove_suffix(1);
      start_ = end_;
      return true;
    }
    // Room for more: move the partial line to the front, or grow.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) {
      // A full buffer at the bound fails before another read: with max 8, seven bytes and a
      // newline fit, eight bytes do not.
      if (buf_.size() >= max_) throw errorf("line longer than %d bytes", static_cast<int64_t>(max_));
      buf_.resize(std::min(buf_.size() * 2, max_));
    }
    size_t n = read_(buf_.data() + end_, buf_.size() - end_);
    if (n == 0) eof_ = true;
    end_ += n;
  }
}

}  // namespace vost::go
