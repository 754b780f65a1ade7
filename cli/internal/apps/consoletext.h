// The text filter between a VM's serial console and the user's screen or
// file. A guest draws its console for a terminal: cursor moves, erases,
// titles, mode switches, progress lines redrawn after a carriage return. The
// filter keeps the text and its lines, drops every other control sequence,
// turns output placed by cursor moves into lines padded with blanks, and
// passes colours on when asked to.
//
//   consoleText f(std::cout, /*tty=*/true, /*color=*/true);
//   f.Write(bytes);      // one write to the output per call, at most
//   f.Close();           // ends the last line, resets the colour
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace vost::cli {

class consoleText {
 public:
  // tty: the output interprets control sequences, so a line redrawn after a
  // carriage return is rewritten in place. color: colour sequences pass.
  consoleText(std::ostream& w, bool tty, bool color) : w_(w), tty_(tty), color_(color) {}

  // Filters the bytes and writes the result to the output in one call (none
  // when nothing is visible yet). Returns the input's length; throws the
  // output's failure, "write: output failed".
  size_t Write(std::string_view bytes);
  // Ends the output: an unfinished character shows as U+FFFD, a colour in
  // force is reset, the last line is ended. Throws as Write does. Calling it
  // again writes nothing more.
  void Close();

  bool colored() const { return colored_; }

 private:
  void step(unsigned char b);
  void cutShort(unsigned char b);
  void ground(unsigned char b);
  void utf8(unsigned char b);
  void flushPending();
  void csi(unsigned char final);
  void moveTo(int64_t r, int64_t c);
  void settle();
  void endLine();
  void flushOut();

  std::ostream& w_;
  bool tty_;
  bool color_;
  int state_ = 0;
  // The parameter and intermediate bytes of a control sequence; the rest of
  // an over-long one is dropped.
  char seq_[64];
  size_t seqLen_ = 0;
  // An unfinished UTF-8 character (four bytes at most).
  unsigned char pending_[4];
  size_t pendingLen_ = 0;
  int64_t col_ = 0;
  int64_t spaces_ = 0;
  bool cr_ = false;
  int64_t crCol_ = 0;
  int64_t row_ = 0;
  bool colored_ = false;
  std::string out_;
};

// The first two numeric parameters of a control sequence, 1 where a part is
// missing, zero, negative or unreadable.
struct Params2 {
  int64_t first = 1, second = 1;
};
Params2 params2(std::string_view s);

// An unbuffered stream over a filter, for code that writes to an ostream:
// each write of the stream is one Write of the filter.
class consoleTextStream : public std::ostream {
 public:
  explicit consoleTextStream(consoleText& f) : std::ostream(&buf_), buf_(f) {}

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(consoleText& f) : f_(f) {}

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

   private:
    consoleText& f_;
  };
  Buf buf_;
};

}  // namespace vost::cli
