#include "internal/record/json.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "internal/gocompat/format.h"
#include "internal/gocompat/utf8.h"

namespace vost::rec {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Go's quoteChar: how its scanner names the offending byte.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s;
  go::appendRune(s, c);
  std::string q = go::quote(s);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that Go writes unescaped inside strings (its htmlSafeSet for ASCII).
struct SafeTable {
  bool safe[256];
  SafeTable() {
    for (int i = 0; i < 256; ++i)
      safe[i] = i >= 0x20 && i < 0x80 && i != '"' && i != '\\' && i != '<' && i != '>' && i != '&';
  }
};
const SafeTable kSafe;

// Bytes that need no attention inside a string being checked: anything but
// '"', '\\' and control characters.
struct StringTable {
  bool plain[256];
  // The same, also stopping at the bytes that a raw copy escapes (<, >, &) and
  // at 0xE2, the lead byte of U+2028 and U+2029.
  bool rawPlain[256];
  StringTable() {
    for (int i = 0; i < 256; ++i) {
      plain[i] = i >= 0x20 && i != '"' && i != '\\';
      rawPlain[i] = plain[i] && i != '<' && i != '>' && i != '&' && i != 0xE2;
    }
  }
};
const StringTable kStr;

// What a scan inside a string stops at besides '"', '\\' and control
// characters.
enum class Stops { Check, RawCopy, NonASCII };

// The first byte at or after i where a scan of a string's text must look
// closer (or n): sixteen bytes at a time where the processor allows, since
// most of a reply's bytes are inside long strings.
size_t plainRun(const char* p, size_t i, size_t n, Stops stops) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), ctl = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(_mm_min_epu8(x, ctl), x));  // x <= 0x1F
    if (stops == Stops::RawCopy) {
      stop = _mm_or_si128(stop,
                          _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')), _mm_cmpeq_epi8(x, _mm_set1_epi8('>'))));
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')),
                                             _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xE2)))));
    }
    int m = _mm_movemask_epi8(stop);
    if (stops == Stops::NonASCII) m |= _mm_movemask_epi8(x);  // bytes >= 0x80
    if (m) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    i += 16;
  }
#endif
  const bool* table = stops == Stops::RawCopy ? kStr.rawPlain : kStr.plain;
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (!table[c] || (stops == Stops::NonASCII && c >= 0x80)) return i;
  }
  return n;
}

constexpr std::string_view kColonSpace = ": ";
constexpr std::string_view kColon = ":";

// The checking reader takes a call or two per token, which is most of the
// time spent on the raw specs and statuses of a long list. fastValue walks a
// value in one loop instead, for the common case of valid JSON nested less
// than kFastDepth deep: it returns where the value ends, or npos for anything
// else (a syntax error, deeper nesting), and the caller then takes the
// checking path, which finds the same end or reports the error. With Emit it
// also appends the value as Writer::rawValue writes it: strings and numbers
// as received (<, >, &, U+2028 and U+2029 escaped), white space dropped, and
// with indent a newline and two blanks per level before each member, element
// and closing bracket, counting from depth0.
constexpr size_t kFastDepth = 256;
constexpr size_t kNoValue = std::string_view::npos;

// A raw copy of a string at a byte it stops at besides quotes, backslashes
// and control characters: <, > and &, and U+2028 and U+2029, are written
// escaped as Go's encoder escapes them inside raw values; any other sequence
// that starts with 0xE2 stays as it is. run is where the bytes not copied yet
// start; returns the index past what was looked at.
size_t escapeRawByte(const char* p, size_t i, size_t n, size_t& run, std::string& out) {
  auto c = static_cast<unsigned char>(p[i]);
  if (c == 0xE2) {
    if (i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(p[i + 2]) & ~1) == 0xA8) {
      out.append(p + run, i - run);
      out.append(static_cast<unsigned char>(p[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
      run = i + 3;
      return i + 3;
    }
    return i + 1;
  }
  out.append(p + run, i - run);
  char esc[6] = {'\\', 'u', '0', '0', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xF]};
  out.append(esc, 6);
  run = i + 1;
  return i + 1;
}

template <bool Emit>
size_t fastString(const char* p, size_t i, size_t n, std::string* out) {
  size_t run = i++;
  while (true) {
    i = plainRun(p, i, n, Emit ? Stops::RawCopy : Stops::Check);
    if (i >= n) return kNoValue;
    auto c = static_cast<unsigned char>(p[i]);
    if (c == '"') {
      if constexpr (Emit) out->append(p + run, i + 1 - run);
      return i + 1;
    }
    if (c < 0x20) return kNoValue;
    if (c == '\\') {
      if (i + 1 >= n) return kNoValue;
      char e = p[i + 1];
      if (e == 'u') {
        if (i + 5 >= n) return kNoValue;
        for (size_t k = 2; k < 6; ++k)
          if (hexVal(p[i + k]) < 0) return kNoValue;
        i += 6;
        continue;
      }
      if (e == 0 || !std::strchr("\"\\/bfnrt", e)) return kNoValue;
      i += 2;
      continue;
    }
    if constexpr (Emit) i = escapeRawByte(p, i, n, run, *out);
  }
}

// The end of the number at i (Reader::scanNumber's grammar), or npos.
size_t fastNumber(const char* p, size_t i, size_t n) {
  if (p[i] == '-' && ++i >= n) return kNoValue;
  if (p[i] == '0') {
    ++i;
  } else if (isDigit(p[i])) {
    while (i < n && isDigit(p[i])) ++i;
  } else {
    return kNoValue;
  }
  if (i < n && p[i] == '.') {
    if (++i >= n || !isDigit(p[i])) return kNoValue;
    while (i < n && isDigit(p[i])) ++i;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    if (i >= n || !isDigit(p[i])) return kNoValue;
    while (i < n && isDigit(p[i])) ++i;
  }
  return i;
}

template <bool Emit>
size_t fastValue(std::string_view text, size_t i, size_t maxDepth, std::string* out, size_t depth0, bool indent) {
  const char* p = text.data();
  const size_t n = text.size();
  char open[kFastDepth];  // '}' or ']' for each container open
  size_t depth = 0;
  maxDepth = std::min(maxDepth, kFastDepth);
  auto space = [&] {
    while (i < n && isSpace(p[i])) ++i;
  };
  auto newline = [&] {
    if constexpr (Emit) {
      if (indent) {
        out->push_back('\n');
        out->append(2 * (depth0 + depth), ' ');
      }
    }
  };
  auto emit = [&](std::string_view s) {
    if constexpr (Emit) out->append(s);
  };
  bool wantKey = false;
  while (true) {
    space();
    if (i >= n) return kNoValue;
    if (wantKey) {
      // A member: its key and colon, then its value.
      if (p[i] != '"') return kNoValue;
      if ((i = fastString<Emit>(p, i, n, out)) == kNoValue) return kNoValue;
      space();
      if (i >= n || p[i] != ':') return kNoValue;
      ++i;
      emit(indent ? kColonSpace : kColon);
      space();
      if (i >= n) return kNoValue;
      wantKey = false;
    }
    // A value.
    char c = p[i];
    if (c == '{' || c == '[') {
      // The checking reader counts an empty container's depth too.
      if (depth == maxDepth) return kNoValue;
      const char close = c == '{' ? '}' : ']';
      ++i;
      space();
      if (i < n && p[i] == close) {
        ++i;
        if constexpr (Emit) {
          out->push_back(c);
          out->push_back(close);
        }
      } else {
        open[depth++] = close;
        if constexpr (Emit) out->push_back(c);
        newline();
        wantKey = c == '{';
        continue;
      }
    } else if (c == '"') {
      if ((i = fastString<Emit>(p, i, n, out)) == kNoValue) return kNoValue;
    } else if (c == 't' || c == 'f' || c == 'n') {
      std::string_view lit = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (text.substr(i, lit.size()) != lit) return kNoValue;
      i += lit.size();
      emit(lit);
    } else {
      size_t start = i;
      if ((i = fastNumber(p, i, n)) == kNoValue) return kNoValue;
      emit(text.substr(start, i - start));
    }
    // After a value: the next member or element, or the ends of containers.
    while (true) {
      if (depth == 0) return i;
      space();
      if (i >= n) return kNoValue;
      if (p[i] == ',') {
        ++i;
        emit(",");
        newline();
        wantKey = open[depth - 1] == '}';
        break;
      }
      if (p[i] != open[depth - 1]) return kNoValue;
      ++i;
      --depth;
      newline();
      if constexpr (Emit) out->push_back(open[depth]);
    }
  }
}

}  // namespace

bool RawJSON::isNull() const {
  size_t a = 0, b = bytes_.size();
  while (a < b && isSpace(bytes_[a])) ++a;
  while (b > a && isSpace(bytes_[b - 1])) --b;
  return std::string_view(bytes_).substr(a, b - a) == "null";
}

std::string_view kindName(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

// ---------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view text, bool strict) : text_(text), strict_(strict) {}

void Reader::syntax(std::string_view context) {
  if (pos_ >= text_.size()) unexpectedEnd();
  throw SyntaxError(
      "invalid character " + quoteChar(static_cast<unsigned char>(text_[pos_])) + " " + std::string(context),
      static_cast<int64_t>(pos_ + 1));
}

void Reader::unexpectedEnd() {
  throw SyntaxError("unexpected end of JSON input", static_cast<int64_t>(text_.size()));
}

void Reader::skipSpace() {
  while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
}

Kind Reader::peek() {
  skipSpace();
  if (pos_ >= text_.size()) unexpectedEnd();
  switch (text_[pos_]) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Bool;
    case 'n':
      return Kind::Null;
    case '-':
      return Kind::Number;
    default:
      if (isDigit(text_[pos_])) return Kind::Number;
      syntax("looking for beginning of value");
  }
}

void Reader::beginObject() {
  skipSpace();
  if (pos_ >= text_.size()) unexpectedEnd();
  if (text_[pos_] != '{') syntax("looking for beginning of value");
  if (++depth_ > kMaxDepth) syntax("exceeded max depth");
  ++pos_;
  first_member_ = true;
}

bool Reader::nextKey(std::string_view& key) {
  return memberKey(&key, nullptr, {});
}
bool Reader::nextRawKey(std::string& out, const std::function<void()>& before) {
  return memberKey(nullptr, &out, before);
}

bool Reader::memberKey(std::string_view* key, std::string* rawOut, const std::function<void()>& before) {
  skipSpace();
  if (pos_ >= text_.size()) unexpectedEnd();
  char c = text_[pos_];
  if (first_member_) {
    first_member_ = false;
    if (c == '}') {
      ++pos_;
      --depth_;
      return false;
    }
  } else {
    if (c == '}') {
      ++pos_;
      --depth_;
      return false;
    }
    if (c != ',') syntax("after object key:value pair");
    ++pos_;
    skipSpace();
    if (pos_ >= text_.size()) unexpectedEnd();
  }
  if (text_[pos_] != '"') syntax("looking for beginning of object key string");
  if (rawOut) {
    before();
    copyRawString(*rawOut);
  } else {
    *key = parseString(scratch_);
  }
  skipSpace();
  if (pos_ >= text_.size()) unexpectedEnd();
  if (text_[pos_] != ':') syntax("after object key");
  ++pos_;
  return true;
}

void Reader::beginArray() {
  skipSpace();
  if (pos_ >= text_.size()) unexpectedEnd();
  if (text_[pos_] != '[') syntax("looking for beginning of value");
  if (++depth_ > kMaxDepth) syntax("exceeded max depth");
  ++pos_;
  first_member_ = true;
}

bool Reader::nextElement() {
  skipSpace();
  if (pos_ >= text_.size()) unexpectedEnd();
  char c = text_[pos_];
  if (first_member_) {
    first_member_ = false;
    if (c == ']') {
      ++pos_;
      --depth_;
      return false;
    }
    return true;
  }
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (c != ',') syntax("after array element");
  ++pos_;
  return true;
}

std::string_view Reader::readString() {
  skipSpace();
  if (pos_ >= text_.size()) unexpectedEnd();
  if (text_[pos_] != '"') syntax("looking for beginning of value");
  return parseString(scratch_);
}

// Reads a string at pos_ (on its opening quote). Returns a view into the input
// when nothing needs unescaping or replacing, else into out.
std::string_view Reader::parseString(std::string& out) {
  size_t start = ++pos_;
  const char* p = text_.data();
  size_t n = text_.size();
  size_t i = start;
  // Fast path: plain ASCII without escapes.
  i = plainRun(p, i, n, Stops::NonASCII);
  if (i < n && p[i] == '"') {
    pos_ = i + 1;
    return text_.substr(start, i - start);
  }
  out.assign(p + start, i - start);
  while (true) {
    if (i >= n) {
      pos_ = n;
      unexpectedEnd();
    }
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"') {
      pos_ = i + 1;
      return out;
    }
    if (c < 0x20) {
      pos_ = i;
      syntax("in string literal");
    }
    if (c == '\\') {
      if (i + 1 >= n) {
        pos_ = n;
        unexpectedEnd();
      }
      char e = p[i + 1];
      switch (e) {
        case '"':
          out += '"';
          i += 2;
          continue;
        case '\\':
          out += '\\';
          i += 2;
          continue;
        case '/':
          out += '/';
          i += 2;
          continue;
        case 'b':
          out += '\b';
          i += 2;
          continue;
        case 'f':
          out += '\f';
          i += 2;
          continue;
        case 'n':
          out += '\n';
          i += 2;
          continue;
        case 'r':
          out += '\r';
          i += 2;
          continue;
        case 't':
          out += '\t';
          i += 2;
          continue;
        case 'u':
          break;
        default:
          pos_ = i + 1;
          syntax("in string escape code");
      }
      auto hex4 = [&](size_t at) -> int {
        int v = 0;
        for (size_t k = 0; k < 4; ++k) {
          if (at + k >= n) {
            pos_ = n;
            unexpectedEnd();
          }
          int h = hexVal(p[at + k]);
          if (h < 0) {
            pos_ = at + k;
            syntax("in \\u hexadecimal character escape");
          }
          v = v * 16 + h;
        }
        return v;
      };
      char32_t r = static_cast<char32_t>(hex4(i + 2));
      i += 6;
      if (r >= 0xD800 && r < 0xDC00) {
        // A high surrogate needs a low one right after it; otherwise it is U+FFFD.
        if (i + 1 < n && p[i] == '\\' && p[i + 1] == 'u') {
          char32_t r2 = static_cast<char32_t>(hex4(i + 2));
          if (r2 >= 0xDC00 && r2 < 0xE000) {
            go::appendRune(out, 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00));
            i += 6;
            continue;
          }
        }
        go::appendRune(out, go::kRuneError);
        continue;
      }
      if (r >= 0xDC00 && r < 0xE000) r = go::kRuneError;
      go::appendRune(out, r);
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    go::DecodedRune d = go::decodeRune(text_.substr(i));
    if (d.rune == go::kRuneError && d.width == 1) {
      go::appendRune(out, go::kRuneError);
    } else {
      out.append(p + i, d.width);
    }
    i += d.width;
  }
}

void Reader::scanNumber() {
  const char* p = text_.data();
  size_t n = text_.size();
  if (p[pos_] == '-') {
    ++pos_;
    if (pos_ >= n) unexpectedEnd();
    if (!isDigit(p[pos_])) syntax("in numeric literal");
  }
  if (p[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < n && isDigit(p[pos_])) ++pos_;
  }
  if (pos_ < n && p[pos_] == '.') {
    ++pos_;
    if (pos_ >= n) unexpectedEnd();
    if (!isDigit(p[pos_])) syntax("after decimal point in numeric literal");
    while (pos_ < n && isDigit(p[pos_])) ++pos_;
  }
  if (pos_ < n && (p[pos_] == 'e' || p[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (p[pos_] == '+' || p[pos_] == '-')) ++pos_;
    if (pos_ >= n) unexpectedEnd();
    if (!isDigit(p[pos_])) syntax("in exponent of numeric literal");
    while (pos_ < n && isDigit(p[pos_])) ++pos_;
  }
}

std::string_view Reader::readNumber() {
  skipSpace();
  size_t start = pos_;
  scanNumber();
  return text_.substr(start, pos_ - start);
}

void Reader::expectLiteral(std::string_view lit) {
  // pos_ is on the literal's first character, which peek() has checked.
  for (size_t k = 1; k < lit.size(); ++k) {
    size_t at = pos_ + k;
    if (at >= text_.size()) {
      pos_ = text_.size();
      unexpectedEnd();
    }
    if (text_[at] != lit[k]) {
      pos_ = at;
      syntax("in literal " + std::string(lit) + " (expecting " + quoteChar(static_cast<unsigned char>(lit[k])) + ")");
    }
  }
  pos_ += lit.size();
}

bool Reader::readBool() {
  skipSpace();
  if (text_[pos_] == 't') {
    expectLiteral("true");
    return true;
  }
  expectLiteral("false");
  return false;
}

void Reader::readNull() {
  skipSpace();
  expectLiteral("null");
}

void Reader::skipStringRaw() {
  scanString(nullptr);
}

void Reader::copyRawString(std::string& out) {
  scanString(&out);
}

// Checks the string at pos_ as parseString does, without unescaping it. With
// out, appends its bytes as they are, except <, >, & and U+2028, U+2029,
// which are escaped as Go's encoder escapes them inside raw values.
void Reader::scanString(std::string* out) {
  const char* p = text_.data();
  size_t n = text_.size();
  size_t i = pos_ + 1, run = pos_;
  const Stops stops = out ? Stops::RawCopy : Stops::Check;
  while (true) {
    i = plainRun(p, i, n, stops);
    if (i >= n) {
      pos_ = n;
      unexpectedEnd();
    }
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"') {
      if (out) out->append(p + run, i + 1 - run);
      pos_ = i + 1;
      return;
    }
    if (c < 0x20) {
      pos_ = i;
      syntax("in string literal");
    }
    if (c == '\\') {
      if (i + 1 >= n) {
        pos_ = n;
        unexpectedEnd();
      }
      char e = p[i + 1];
      if (e == 'u') {
        for (size_t k = 0; k < 4; ++k) {
          if (i + 2 + k >= n) {
            pos_ = n;
            unexpectedEnd();
          }
          if (hexVal(p[i + 2 + k]) < 0) {
            pos_ = i + 2 + k;
            syntax("in \\u hexadecimal character escape");
          }
        }
        i += 6;
        continue;
      }
      if (e == 0 || !std::strchr("\"\\/bfnrt", e)) {
        pos_ = i + 1;
        syntax("in string escape code");
      }
      i += 2;
      continue;
    }
    // Only a copy stops here: <, >, & or the lead byte 0xE2.
    i = escapeRawByte(p, i, n, run, *out);
  }
}

std::string_view Reader::skipValue() {
  skipSpace();
  if (pos_ < text_.size()) {
    size_t start = pos_;
    size_t end = fastValue<false>(text_, pos_, static_cast<size_t>(kMaxDepth - depth_), nullptr, 0, false);
    if (end != kNoValue) {
      pos_ = end;
      first_member_ = false;
      return text_.substr(start, end - start);
    }
  }
  return checkValue();
}

std::string_view Reader::checkValue() {
  Kind k = peek();
  size_t start = pos_;
  switch (k) {
    case Kind::String:
      skipStringRaw();
      break;
    case Kind::Number:
      scanNumber();
      break;
    case Kind::Bool:
      readBool();
      break;
    case Kind::Null:
      readNull();
      break;
    case Kind::Array:
      beginArray();
      while (nextElement()) checkValue();
      break;
    case Kind::Object: {
      beginObject();
      // Keys are checked but not unescaped.
      while (true) {
        skipSpace();
        if (pos_ >= text_.size()) unexpectedEnd();
        char c = text_[pos_];
        if (c == '}') {
          ++pos_;
          --depth_;
          break;
        }
        if (!first_member_) {
          if (c != ',') syntax("after object key:value pair");
          ++pos_;
          skipSpace();
          if (pos_ >= text_.size()) unexpectedEnd();
        }
        first_member_ = false;
        if (text_[pos_] != '"') syntax("looking for beginning of object key string");
        skipStringRaw();
        skipSpace();
        if (pos_ >= text_.size()) unexpectedEnd();
        if (text_[pos_] != ':') syntax("after object key");
        ++pos_;
        checkValue();
      }
      break;
    }
  }
  first_member_ = false;
  return text_.substr(start, pos_ - start);
}

namespace {

#if defined(__SSE2__)
// Where a 64-byte block has quotes, backslashes, opening brackets ({ and [)
// and closing brackets (} and ]), as bits.
struct BlockMasks {
  uint64_t quotes = 0, backslashes = 0, open = 0, close = 0;
};
BlockMasks blockMasks(const char* b) {
  BlockMasks m;
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), bit5 = _mm_set1_epi8(0x20),
                open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  for (int k = 0; k < 4; k++) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
    // '[' and ']' are '{' and '}' without the 0x20 bit.
    __m128i folded = _mm_or_si128(x, bit5);
    auto bits = [k](__m128i eq) {
      return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(eq))) << (16 * k);
    };
    m.quotes |= bits(_mm_cmpeq_epi8(x, quote));
    m.backslashes |= bits(_mm_cmpeq_epi8(x, backslash));
    m.open |= bits(_mm_cmpeq_epi8(folded, open));
    m.close |= bits(_mm_cmpeq_epi8(folded, close));
  }
  return m;
}

// skimValue over the container at i, 64 bytes at a time: where the block has
// no backslash, its quotes mark which bytes are inside strings and only the
// brackets outside them are looked at; a block with a backslash goes byte by
// byte. The end is the one the byte loop of skimValue finds.
size_t skimContainer(const char* p, size_t i, size_t n) {
  int depth = 0;
  bool inString = false, escaped = false;
  char tail[64];
  for (; i < n; i += 64) {
    const char* b = p + i;
    if (n - i < 64) {
      // The last piece, padded with blanks, which change nothing.
      std::memcpy(tail, b, n - i);
      std::memset(tail + (n - i), ' ', 64 - (n - i));
      b = tail;
    }
    BlockMasks m = blockMasks(b);
    if (m.backslashes == 0 && !escaped) {
      // Each bit set from an opening quote up to its closing quote.
      uint64_t strings = m.quotes;
      for (int shift = 1; shift < 64; shift *= 2) strings ^= strings << shift;
      if (inString) strings = ~strings;
      for (uint64_t brackets = (m.open | m.close) & ~strings; brackets; brackets &= brackets - 1) {
        int k = __builtin_ctzll(brackets);
        if (m.open >> k & 1)
          ++depth;
        else if (--depth == 0)
          return i + static_cast<size_t>(k) + 1;
      }
      inString = strings >> 63;
      continue;
    }
    for (size_t k = 0; k < 64; k++) {
      char c = b[k];
      if (inString) {
        if (escaped)
          escaped = false;
        else if (c == '\\')
          escaped = true;
        else if (c == '"')
          inString = false;
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + k + 1;
      }
    }
  }
  return n;
}
#endif

}  // namespace

std::string_view Reader::skimValue() {
  skipSpace();
  const char* p = text_.data();
  const size_t n = text_.size();
  const size_t start = pos_;
  size_t i = pos_;
  int depth = 0;
#if defined(__SSE2__)
  if (i < n && (p[i] == '{' || p[i] == '[')) {
    pos_ = skimContainer(p, i, n);
    first_member_ = false;
    return text_.substr(start, pos_ - start);
  }
#endif
  while (i < n) {
    char c = p[i];
    if (c == '"') {
      for (++i;;) {
        i = plainRun(p, i, n, Stops::Check);
        if (i >= n) break;
        if (p[i] == '"') {
          ++i;
          break;
        }
        i += p[i] == '\\' ? 2 : 1;  // an escape, or a control character the decoding reports
      }
      if (depth == 0) break;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) break;  // the end of the container around a scalar
      if (--depth == 0) {
        ++i;
        break;
      }
    } else if (depth == 0 && (c == ',' || isSpace(c))) {
      break;  // the end of a scalar
    }
    ++i;
  }
  pos_ = std::min(i, n);
  first_member_ = false;
  return text_.substr(start, pos_ - start);
}

void Reader::finish() {
  skipSpace();
  if (pos_ < text_.size()) syntax("after top-level value");
}

void Reader::typeError(std::string_view value, std::string_view goType, bool skip) {
  if (skip) skipValue();
  if (first_) return;
  std::string msg = "json: cannot unmarshal ";
  msg.append(value);
  if (!structs_.empty()) {
    msg.append(" into Go struct field ").append(structs_.back()).append(".");
    for (size_t i = 0; i < path_.size(); ++i) {
      if (i) msg += '.';
      msg.append(path_[i]);
    }
  } else {
    msg.append(" into Go value");
  }
  msg.append(" of type ").append(goType);
  first_.emplace(std::move(msg));
}

void Reader::saveError(const go::Error& e) {
  if (!first_) first_.emplace(e);
}

void Reader::unknownField(std::string_view key) {
  if (strict_ && !first_) first_.emplace("json: unknown field " + go::quote(key));
}

void Reader::pushField(std::string_view jsonName, std::string_view structName) {
  path_.push_back(jsonName);
  structs_.push_back(structName);
}

void Reader::popField() {
  path_.pop_back();
  structs_.pop_back();
}

// ---------------------------------------------------------------------------
// Writer

void appendQuoted(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  size_t n = s.size();
  size_t start = 0, i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      if (kSafe.safe[c]) {
        ++i;
        continue;
      }
      out.append(p + start, i - start);
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    go::DecodedRune d = go::decodeRune(s.substr(i));
    if (d.rune == go::kRuneError && d.width == 1) {
      out.append(p + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(p + start, i - start);
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += d.width;
      start = i;
      continue;
    }
    i += d.width;
  }
  out.append(p + start, n - start);
  out += '"';
}

void appendFloat(std::string& out, double v) {
  if (std::isnan(v) || std::isinf(v)) throw go::Error("json: unsupported value: " + go::formatFloat(v, 'g', -1));
  double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s = go::formatFloat(v, 'e', -1);
    // Go's encoder shortens a two-digit negative exponent: e-07 becomes e-7.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
    out += s;
    return;
  }
  // From 2^53 on, doubles are integers spaced more than 1 apart: std::to_chars
  // prints the exact value, Go the shortest digits padded with zeros.
  if (a >= 9007199254740992.0) {
    out += go::formatFloat(v, 'f', -1);
    return;
  }
  // Below it, the shortest round-trip in fixed notation: std::to_chars gives the same digits as Go.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

void Writer::newline() {
  out_ += '\n';
  out_.append(2 * (empty_.size() + base_), ' ');
}

void Writer::beforeValue() {
  if (sink_ && out_.size() >= 64 * 1024) flush();
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (empty_.back()) {
    empty_.back() = false;
  } else {
    out_ += ',';
  }
  if (indent_) newline();
}

void Writer::beginObject() {
  beforeValue();
  out_ += '{';
  empty_.push_back(true);
}

void Writer::endObject() {
  bool wasEmpty = empty_.back();
  empty_.pop_back();
  if (indent_ && !wasEmpty) newline();
  out_ += '}';
}

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  empty_.push_back(true);
}

void Writer::endArray() {
  bool wasEmpty = empty_.back();
  empty_.pop_back();
  if (indent_ && !wasEmpty) newline();
  out_ += ']';
}

void Writer::key(std::string_view k) {
  beforeValue();
  appendQuoted(out_, k);
  out_ += indent_ ? kColonSpace : kColon;
  afterKey_ = true;
}

void Writer::quotedKey(std::string_view quoted) {
  beforeValue();
  out_.append(quoted);
  out_ += indent_ ? kColonSpace : kColon;
  afterKey_ = true;
}

void Writer::string(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
}

void Writer::integer(int64_t v) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::unsignedInteger(uint64_t v) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::number(double v) {
  if (std::isnan(v) || std::isinf(v)) appendFloat(out_, v);  // throws
  beforeValue();
  appendFloat(out_, v);
}

void Writer::numberText(std::string_view text) {
  Reader r(text);
  if (r.peek() != Kind::Number) throw SyntaxError("invalid number literal " + go::quote(text), 0);
  r.readNumber();
  r.finish();
  beforeValue();
  out_.append(text);
}

void Writer::boolean(bool v) {
  beforeValue();
  out_ += v ? std::string_view("true") : std::string_view("false");
}

void Writer::null() {
  beforeValue();
  out_.append("null", 4);
}

void Writer::rawValue(Reader& r) {
  Kind k = r.peek();
  switch (k) {
    case Kind::Object: {
      beginObject();
      r.beginObject();
      while (true) {
        // The key is written as received, not unescaped and escaped again.
        if (!r.nextRawKey(out_, [this] { beforeValue(); })) break;
        out_ += indent_ ? kColonSpace : kColon;
        afterKey_ = true;
        rawValue(r);
      }
      endObject();
      break;
    }
    case Kind::Array:
      beginArray();
      r.beginArray();
      while (r.nextElement()) rawValue(r);
      endArray();
      break;
    case Kind::String:
      beforeValue();
      r.copyRawString(out_);
      break;
    default: {
      std::string_view tok = r.skipValue();
      beforeValue();
      out_.append(tok);
    }
  }
}

void Writer::raw(std::string_view json) {
  if (sink_ && out_.size() >= 64 * 1024) flush();
  // The quick walk first; where it gives up, what it wrote goes and the
  // checking reader writes the value or reports what is wrong with it.
  const size_t mark = out_.size();
  const bool afterKey = afterKey_;
  const bool firstInside = !empty_.empty() && empty_.back();
  beforeValue();
  size_t end = fastValue<true>(json, 0, Reader::kMaxDepth, &out_, empty_.size() + base_, indent_);
  if (end != kNoValue) {
    while (end < json.size() && isSpace(json[end])) ++end;
    if (end == json.size()) return;
  }
  out_.resize(mark);
  afterKey_ = afterKey;
  if (!empty_.empty()) empty_.back() = firstInside;
  Reader r(json);
  rawValue(r);
  r.finish();
}

void validate(std::string_view text) {
  Reader r(text);
  r.skipValue();
  r.finish();
}

bool valid(std::string_view text) {
  try {
    validate(text);
    return true;
  } catch (const go::Error&) {
    return false;
  }
}

std::string indent(std::string_view json) {
  std::string out;
  Writer w(out, true);
  w.raw(json);
  return out;
}

std::string compact(std::string_view json) {
  std::string out;
  Writer w(out, false);
  w.raw(json);
  return out;
}

}  // namespace vost::rec
