// Go's bufio.Scanner with ScanLines: a stream read line by line through a
// buffer that starts small and may grow up to a bound, so that memory stays
// flat however long the stream is.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace vost::go {

class LineScanner {
 public:
  // read fills up to n bytes and returns the count; 0 is the end of the
  // stream; a failure throws and reaches the caller of next() unchanged.
  using ReadFn = std::function<size_t(char* buf, size_t n)>;

  // The buffer starts at initial bytes and doubles up to max: a line that
  // does not fit (with its line end) is an error.
  LineScanner(ReadFn read, size_t initial, size_t max);

  // The next line without its "\n" (nor a "\r" before it); the last line
  // needs no line end. The view holds until the next call. False at the end
  // of the stream. A line longer than the bound throws "line longer than N bytes".
  bool next(std::string_view& line);

 private:
  ReadFn read_;
  size_t max_;
  std::vector<char> buf_;
  size_t start_ = 0, end_ = 0;
  bool eof_ = false;
};

}  // namespace vost::go
