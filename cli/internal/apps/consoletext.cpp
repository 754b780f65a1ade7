#include "cli/internal/apps/consoletext.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "internal/gocompat/format.h"

namespace vost::cli {

namespace {

constexpr unsigned char kBEL = 0x07, kTAB = 0x09, kLF = 0x0A, kCR = 0x0D, kCAN = 0x18, kSUB = 0x1A, kESC = 0x1B;

enum State { kGround = 0, kEscape = 1, kEscapeIntermediate = 2, kCSI = 3, kString = 4, kStringEscape = 5 };

// A cursor target beyond this column (counted from 0) is ignored.
constexpr int64_t kMaxColumn = 256;

// How many bytes a UTF-8 sequence with this first byte has (0: it starts none).
int utf8Length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether b may stand at index i (≥ 1) of a sequence starting with first:
// Go's ranges, which leave out overlong forms, surrogates and code points
// above U+10FFFF.
bool utf8Allowed(unsigned char first, size_t i, unsigned char b) {
  if (i == 1) {
    switch (first) {
      case 0xE0:
        return b >= 0xA0 && b <= 0xBF;
      case 0xED:
        return b >= 0x80 && b <= 0x9F;
      case 0xF0:
        return b >= 0x90 && b <= 0xBF;
      case 0xF4:
        return b >= 0x80 && b <= 0x8F;
    }
  }
  return b >= 0x80 && b <= 0xBF;
}

// A blank or a visible ASCII character.
inline bool textByte(unsigned char b) {
  return b >= 0x20 && b < 0x7F;
}

// The end of the run of text bytes that starts at p, 16 bytes at a time
// where the processor allows.
const unsigned char* textRunEnd(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x7F);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: bytes from 0x80 up are negative, so they fail the first.
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(x, low), _mm_cmplt_epi8(x, high));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ok));
    if (mask != 0xFFFF) return p + __builtin_ctz(~mask);
    p += 16;
  }
#endif
  while (p != end && textByte(*p)) p++;
  return p;
}

}  // namespace

Params2 params2(std::string_view s) {
  Params2 p;
  int64_t* dst[2] = {&p.first, &p.second};
  for (int i = 0; i < 2; i++) {
    size_t end = s.find(';');
    std::string_view part = s.substr(0, end);
    // A decimal number above 0 that fits; a sign can't occur here (the
    // sequence would have been dropped for it).
    bool ok = !part.empty();
    int64_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9' || __builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) {
        ok = false;
        break;
      }
    }
    if (ok && v > 0) *dst[i] = v;
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
  }
  return p;
}

size_t consoleText::Write(std::string_view bytes) {
  out_.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Plain text and blanks, the bulk of any console, go through in runs, as
    // the state machine would take them: visible text settles the line,
    // blanks are owed until something visible follows. Everything else goes
    // byte by byte through the state machine.
    if (state_ == kGround && pendingLen_ == 0 && !cr_ && textByte(*p)) {
      const auto* q = textRunEnd(p + 1, end);
      const auto* visibleEnd = q;
      while (visibleEnd != p && visibleEnd[-1] == ' ') visibleEnd--;
      if (visibleEnd != p) {
        if (spaces_ > 0) {
          out_.append(static_cast<size_t>(spaces_), ' ');
          spaces_ = 0;
        }
        out_.append(reinterpret_cast<const char*>(p), static_cast<size_t>(visibleEnd - p));
      }
      spaces_ += q - visibleEnd;
      col_ += q - p;
      p = q;
      continue;
    }
    if (state_ == kCSI) {
      // A sequence's parameters, up to the byte that ends it.
      const auto* q = p;
      while (q != end && *q >= 0x20 && *q <= 0x3F) q++;
      size_t k = std::min(static_cast<size_t>(q - p), sizeof seq_ - seqLen_);
      std::memcpy(seq_ + seqLen_, p, k);
      seqLen_ += k;
      p = q;
      if (p == end) break;
    } else if (state_ == kString) {
      // A title or other control string, up to what ends it.
      while (p != end && *p != kBEL && *p != kCAN && *p != kSUB && *p != kLF && *p != kESC) p++;
      if (p == end) break;
    }
    step(*p++);
  }
  flushOut();
  return bytes.size();
}

void consoleText::Close() {
  out_.clear();
  flushPending();
  state_ = kGround;
  if (colored_) {
    out_ += "\x1b[0m";
    colored_ = false;
  }
  endLine();
  col_ = spaces_ = 0;
  cr_ = false;
  flushOut();
}

void consoleText::flushOut() {
  if (out_.empty()) return;
  w_.write(out_.data(), static_cast<std::streamsize>(out_.size()));
  w_.flush();
  if (!w_) throw go::errorf("write: output failed");
}

[[gnu::always_inline]] inline void consoleText::step(unsigned char b) {
  switch (state_) {
    case kGround:
      ground(b);
      return;
    case kStringEscape:
      if (b == '\\') {
        state_ = kGround;
        return;
      }
      state_ = kEscape;
      [[fallthrough]];
    case kEscape:
      if (b == '[') {
        seqLen_ = 0;
        state_ = kCSI;
      } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
        state_ = kString;
      } else if (b >= 0x20 && b <= 0x2F) {
        state_ = kEscapeIntermediate;
      } else if (b >= 0x30 && b <= 0x7E) {
        state_ = kGround;
      } else {
        cutShort(b);
      }
      return;
    case kEscapeIntermediate:
      if (b >= 0x20 && b <= 0x2F) return;
      if (b >= 0x30 && b <= 0x7E)
        state_ = kGround;
      else
        cutShort(b);
      return;
    case kCSI:
      if (b >= 0x20 && b <= 0x3F) {
        if (seqLen_ < sizeof seq_) seq_[seqLen_++] = static_cast<char>(b);
      } else if (b >= 0x40 && b <= 0x7E) {
        state_ = kGround;
        csi(b);
      } else {
        cutShort(b);
      }
      return;
    case kString:
      if (b == kBEL || b == kCAN || b == kSUB) {
        state_ = kGround;
      } else if (b == kLF) {
        // A title cut short keeps its line end: the text around it stays in lines.
        state_ = kGround;
        ground(b);
      } else if (b == kESC) {
        state_ = kStringEscape;
      }
      return;
  }
}

// A byte that cuts a sequence short (which is dropped): ESC starts another,
// CAN and SUB go with it, any other is handled as in the ground state.
void consoleText::cutShort(unsigned char b) {
  if (b == kESC) {
    state_ = kEscape;
    return;
  }
  state_ = kGround;
  if (b != kCAN && b != kSUB) ground(b);
}

void consoleText::ground(unsigned char b) {
  if (pendingLen_ > 0 && (b < 0x80 || b >= 0xC0)) flushPending();
  if (b >= 0x80) {
    utf8(b);
    return;
  }
  switch (b) {
    case kTAB:
      settle();
      out_ += '\t';
      col_ = (col_ / 8 + 1) * 8;
      return;
    case kLF:
      out_ += '\n';
      col_ = spaces_ = 0;
      cr_ = false;
      if (row_ > 0) row_++;
      return;
    case kCR:
      if (!cr_) {
        cr_ = true;
        crCol_ = col_ - spaces_;
      }
      col_ = spaces_ = 0;
      return;
    case kESC:
      state_ = kEscape;
      return;
    case ' ':
      col_++;
      spaces_++;
      return;
  }
  if (b > 0x20 && b < 0x7F) {
    settle();
    out_ += static_cast<char>(b);
    col_++;
  }
  // Other C0 controls and DEL are dropped.
}

void consoleText::utf8(unsigned char b) {
  pending_[pendingLen_++] = b;
  unsigned char first = pending_[0];
  int want = utf8Length(first);
  if (want == 0) {
    // A byte that starts no character (pendingLen_ is 1: a continuation
    // byte with nothing pending comes here alone).
    flushPending();
    return;
  }
  if (pendingLen_ > 1 && !utf8Allowed(first, pendingLen_ - 1, b)) {
    // The bytes before it are one bad character; the byte itself starts afresh.
    pendingLen_--;
    flushPending();
    ground(b);
    return;
  }
  if (static_cast<int>(pendingLen_) < want) return;
  size_t n = pendingLen_;
  pendingLen_ = 0;
  // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F.
  if (first == 0xC2 && pending_[1] <= 0x9F) return;
  settle();
  out_.append(reinterpret_cast<const char*>(pending_), n);
  col_++;
}

void consoleText::flushPending() {
  if (pendingLen_ == 0) return;
  pendingLen_ = 0;
  settle();
  out_ += "\xEF\xBF\xBD";
  col_++;
}

// Before anything visible: a line rewritten after a carriage return starts
// again (in place on a terminal, on a new line elsewhere), then the owed
// blanks go out.
void consoleText::settle() {
  if (cr_) {
    cr_ = false;
    if (crCol_ > 0) {
      if (tty_) {
        out_ += "\r\x1b[K";
      } else {
        out_ += '\n';
        if (row_ > 0) row_++;
      }
    }
  }
  if (spaces_ > 0) {
    out_.append(static_cast<size_t>(spaces_), ' ');
    spaces_ = 0;
  }
}

void consoleText::endLine() {
  if (spaces_ < col_ || (cr_ && crCol_ > 0)) {
    out_ += '\n';
    col_ = spaces_ = 0;
    cr_ = false;
    if (row_ > 0) row_++;
  }
}

void consoleText::csi(unsigned char final) {
  std::string_view s(seq_, seqLen_);
  if (!s.empty() && (s[0] == '<' || s[0] == '=' || s[0] == '>' || s[0] == '?')) return;
  // One pass: an intermediate byte drops the sequence; a colour passes only
  // with digits and separators; anything but "0" and ";" sets a colour.
  bool sgr = true, reset = true;
  for (char c : s) {
    if (c < '0') return;
    if (c > '9' && c != ';' && c != ':') sgr = false;
    if (c != '0' && c != ';') reset = false;
  }
  switch (final) {
    case 'm':
      if (!color_ || !sgr) return;
      // The colour starts after blanks that stand between text; blanks the
      // line only owes so far come after it.
      if (spaces_ < col_) settle();
      out_ += "\x1b[";
      out_.append(s);
      out_ += 'm';
      colored_ = !reset;
      return;
    case 'C': {
      int64_t c;
      if (__builtin_add_overflow(col_, params2(s).first, &c) || __builtin_add_overflow(c, 1, &c)) c = INT64_MAX;
      moveTo(0, c);
      return;
    }
    case 'G':
    case '`':
      moveTo(0, params2(s).first);
      return;
    case 'H':
    case 'f': {
      Params2 p = params2(s);
      moveTo(p.first, p.second);
      return;
    }
    case 'd':
      moveTo(params2(s).first, col_ + 1);
      return;
    case 'J':
      endLine();
      return;
  }
}

void consoleText::moveTo(int64_t r, int64_t c) {
  if ((r != 0 && r != row_) || c - 1 < col_) {
    endLine();
    col_ = spaces_ = 0;
  }
  if (r != 0) row_ = r;
  if (c - 1 > col_ && c - 1 <= kMaxColumn) {
    spaces_ += c - 1 - col_;
    col_ = c - 1;
  }
}

std::streamsize consoleTextStream::Buf::xsputn(const char* s, std::streamsize n) {
  f_.Write(std::string_view(s, static_cast<size_t>(n)));
  return n;
}

consoleTextStream::Buf::int_type consoleTextStream::Buf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  f_.Write(std::string_view(&ch, 1));
  return c;
}

}  // namespace vost::cli
