/*
 * Keeps secret bytes in a string whose growth is done by hand: every method that adds bytes goes
 * through reserveMore first, which copies into a bigger block and wipes the old one, so the string
 * has no reason to reallocate by itself. The base64 and JSON writers append to such a block,
 * reserving for the longest possible result or resizing before they write. readFile fills one
 * straight from the file descriptor, without a buffer in between.
 */
#include "internal/sensitive/bytes.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/record/json.h"

namespace vost::sensitive {
namespace {

// Beyond the short-string buffer inside std::string, so that the bytes are
// always on the heap and a move hands the block over instead of copying it.
constexpr size_t kMinCapacity = 32;

// Maps each byte to its six-bit value, 'A' to 0 and '/' to 63, and everything else to -1. '=' and
// line breaks are -1 too, so the decoder handles them before it looks here.
constexpr std::array<int8_t, 256> kBase64Digits = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

[[noreturn]] void illegalBase64(size_t at) {
  throw go::errorf("illegal base64 data at input byte %d", static_cast<int64_t>(at));
}

}  // namespace

Bytes::Bytes(size_t capacity) {
  s_.reserve(std::max(capacity, kMinCapacity));
}

Bytes::~Bytes() {
  wipe();
}

Bytes::Bytes(Bytes&& other) noexcept : s_(std::move(other.s_)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  // Without this test, assigning an object to itself would wipe the contents it should keep.
  // Otherwise the old block is wiped before the string gives it up.
  if (this != &other) {
    wipe();
    s_ = std::move(other.s_);
  }
  return *this;
}

void Bytes::wipe() {
  // The whole block, also what lies past the size from earlier contents.
  s_.resize(s_.capacity());
  // A plain memset just before the memory is released may be optimized away; OPENSSL_cleanse is
  // not.
  if (!s_.empty()) OPENSSL_cleanse(s_.data(), s_.size());
  s_.clear();
}

void Bytes::reserveMore(size_t n) {
  if (s_.capacity() - s_.size() >= n) return;
  std::string bigger;
  // At least doubles, so that many push_back calls move the block only rarely: a full block of 32
  // asked for one more byte gets max(33, 64, 32) = 64.
  bigger.reserve(std::max({s_.size() + n, 2 * s_.capacity(), kMinCapacity}));
  bigger.append(s_);
  wipe();
  s_.swap(bigger);
}

void Bytes::append(std::string_view text) {
  // text must not point into this object's own block, which is wiped when it moves, before the
  // text is copied.
  reserveMore(text.size());
  s_.append(text);
}

void Bytes::push_back(char c) {
  reserveMore(1);
  s_.push_back(c);
}

void Bytes::resize(size_t n) {
  if (n > s_.size()) reserveMore(n - s_.size());
  s_.resize(n);
}

void Bytes::clear() {
  if (!s_.empty()) OPENSSL_cleanse(s_.data(), s_.size());
  s_.clear();
}

void appendBase64(Bytes& out, std::string_view data) {
  // Four characters for every three bytes begun: 1 byte gives 4, 4 bytes give 8.
  size_t n = 4 * ((data.size() + 2) / 3);
  size_t at = out.size();
  // EVP_EncodeBlock ends its text with a NUL, which is cut again.
  out.resize(at + n + 1);
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(at + n);
}

void appendBase64URL(Bytes& out, std::string_view data) {
  size_t at = out.size();
  appendBase64(out, data);
  size_t end = out.size();
  char* p = out.data();
  // Starts at the new text, so that a '+' or '/' appended earlier stays as it is.
  for (size_t i = at; i < end; ++i) {
    if (p[i] == '+') p[i] = '-';
    if (p[i] == '/') p[i] = '_';
  }
  while (end > at && p[end - 1] == '=') --end;
  out.resize(end);
}

void appendBase64Decoded(Bytes& out, std::string_view text) {
  // Three bytes per four characters and three for a remainder, so no push_back below moves the
  // block: 28 characters reserve 24.
  out.reserveMore(text.size() / 4 * 3 + 3);
  uint32_t quantum = 0;
  int digits = 0;
  size_t start = 0;  // where the quantum at hand began, for Go's error offsets
  size_t i = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (c == '=') break;
    int8_t d = kBase64Digits[c];
    if (d < 0) illegalBase64(i);
    if (digits == 0) start = i;
    quantum = quantum << 6 | static_cast<uint32_t>(d);
    if (++digits == 4) {
      out.push_back(static_cast<char>(quantum >> 16));
      out.push_back(static_cast<char>(quantum >> 8));
      out.push_back(static_cast<char>(quantum));
      quantum = 0;
      digits = 0;
    }
  }
  if (i == text.size()) {
    // The text ended inside a quantum without padding. The error names the quantum's first digit,
    // byte 0 for "YQ".
    if (digits != 0) illegalBase64(start);
    return;
  }
  // Padding: two digits want "==", three want "=", and only line breaks may follow.
  if (digits < 2) illegalBase64(i);
  ++i;
  if (digits == 2) {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    if (i == text.size()) illegalBase64(text.size());
    if (text[i] != '=') illegalBase64(i - 1);
    ++i;
  }
  for (; i < text.size(); ++i)
    if (text[i] != '\r' && text[i] != '\n') illegalBase64(i);
  // Two digits hold 12 bits, of which the low 4 are filler; three hold 18, with 2 of filler. "YQ"
  // is 24 and 16, so 24 * 64 + 16 = 1552, and 1552 >> 4 is 97, 'a'.
  if (digits == 2) {
    out.push_back(static_cast<char>(quantum >> 4));
  } else {
    out.push_back(static_cast<char>(quantum >> 10));
    out.push_back(static_cast<char>(quantum >> 2));
  }
  OPENSSL_cleanse(&quantum, sizeof quantum);
}

void appendJSONString(Bytes& out, std::string_view text) {
  // At worst every byte becomes a six-character escape.
  out.reserveMore(6 * text.size() + 2);
  rec::appendQuoted(out.unsafeText(), text);
}

Bytes readFile(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw go::pathError("open", path, errno);
  struct stat st {};
  size_t expect = 4096;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
    expect = static_cast<size_t>(st.st_size) + 1;  // one more, to see the end in the same pass
  Bytes out(std::min(expect, limit));
  while (out.size() < limit) {
    if (out.size() == out.capacity()) out.reserveMore(std::min(out.capacity(), limit - out.size()));
    size_t at = out.size();
    // The capacity can exceed the limit (a limit of 4 still gets the minimum block), hence the
    // second bound. room is never 0 here; a read of 0 bytes would look like the end of the file.
    size_t room = std::min(out.capacity(), limit) - at;
    out.resize(at + room);
    ssize_t n = ::read(fd, out.data() + at, room);
    if (n < 0) {
      // Saved at once, because later calls such as close may change errno.
      int e = errno;
      out.resize(at);
      if (e == EINTR) continue;
      ::close(fd);
      throw go::pathError("read", path, e);
    }
    // A read may deliver less than asked; the size is cut back to what arrived and the loop goes
    // on until a read returns 0 or the limit is reached.
    out.resize(at + static_cast<size_t>(n));
    if (n == 0) break;
  }
  ::close(fd);
  return out;
}

}  // namespace vost::sensitive
