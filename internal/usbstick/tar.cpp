/*
 * Builds and parses the 512-byte blocks of a tar archive. tarHeader fills a Raw, copies it to a
 * block and adds the checksum last. TarReader::next goes the other way, with pos_ as its one
 * cursor: block and data move it past what they read, and next then jumps over the entry's data,
 * so the following call starts at a header. Extension headers are used up inside next and change
 * the entry it returns.
 */
#include "internal/usbstick/tar.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "internal/gocompat/format.h"

namespace vost::usbstick {

namespace {

const go::Sentinel ErrHeader("archive/tar: invalid tar header");

// Zero-filled octal of field.size() - 1 digits, then NUL.
template <size_t N>
void octal(char (&field)[N], int64_t v) {
  // Fills from the right, three bits a digit: 0644 in an 8-byte field gives "0000644". Bits that
  // don't fit are dropped without an error, so the caller must keep v in range.
  for (size_t i = N - 1; i-- > 0; v >>= 3) field[i] = static_cast<char>('0' + (v & 7));
  field[N - 1] = '\0';
}

// Only char members, so there is no padding and a block can be copied straight in or out. chksum
// lies at bytes 148 to 155, offsets that checksum and tarHeader spell out as numbers.
struct Raw {
  char name[100], mode[8], uid[8], gid[8], size[12], mtime[12], chksum[8], type, linkname[100], magic[6], version[2],
      uname[32], gname[32], devmajor[8], devminor[8], prefix[155], pad[12];
};
static_assert(sizeof(Raw) == 512);

int64_t checksum(const std::array<char, 512>& b) {
  int64_t sum = 0;
  // The checksum field counts as eight blanks whatever it holds, so the sum is the same before and
  // after it is filled in.
  for (size_t i = 0; i < b.size(); i++) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(b[i]);
  return sum;
}

std::string cstr(const char* p, size_t n) {
  // A field filled to its last byte has no NUL; the whole field is then the text.
  return std::string(p, std::find(p, p + n, '\0'));
}

// An octal number field, blanks and NULs around it allowed; base-256 (GNU)
// when the top bit of the first byte is set.
int64_t number(const char* p, size_t n) {
  if (n > 0 && (static_cast<unsigned char>(p[0]) & 0x80)) {
    if (static_cast<unsigned char>(p[0]) & 0x40) throw ErrHeader.error();  // negative
    uint64_t v = static_cast<unsigned char>(p[0]) & 0x7f;
    for (size_t i = 1; i < n; i++) {
      // Below 2^55, v stays below 2^63 after the shift by 8. The bytes 02 00 00 00 00 at the end
      // of a field give 2^33, more than eleven octal digits hold.
      if (v >> 55) throw ErrHeader.error();
      v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) throw ErrHeader.error();
    return static_cast<int64_t>(v);
  }
  std::string_view s(p, n);
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  int64_t v = 0;
  for (char c : s) {
    // v up to 2^60 - 1 is allowed, as 8 * v + 7 is then exactly INT64_MAX. A blank field skips the
    // loop and gives 0.
    if (c < '0' || c > '7' || v > (INT64_MAX >> 3)) throw ErrHeader.error();
    v = v * 8 + (c - '0');
  }
  return v;
}

int64_t roundUp(int64_t n) {
  return (n + 511) / 512 * 512;
}

}  // namespace

std::array<char, 512> tarHeader(std::string_view name, int64_t size) {
  Raw h{};
  // Cuts a name past 100 bytes without an error; one of exactly 100 is stored without a NUL.
  std::memcpy(h.name, name.data(), std::min(name.size(), sizeof h.name));
  octal(h.mode, 0644);
  octal(h.uid, 0);
  octal(h.gid, 0);
  octal(h.size, size);
  octal(h.mtime, 0);
  h.type = '0';
  std::memcpy(h.magic, "ustar", 6);
  std::memcpy(h.version, "00", 2);
  octal(h.devmajor, 0);
  octal(h.devminor, 0);
  std::array<char, 512> b;
  std::memcpy(b.data(), &h, b.size());
  // Six digits and a NUL are enough: the sum is at most 512 * 255 = 130560, below 8^6 = 262144. A
  // blank fills the field's eighth byte.
  char sum[7];
  octal(sum, checksum(b));
  std::memcpy(b.data() + 148, sum, 7);
  b[155] = ' ';
  return b;
}

std::array<char, 512> TarReader::block() {
  std::array<char, 512> b;
  // Checked before reading, so a header is never taken from beyond the partition.
  if (pos_ + 512 > end_) throw go::ErrUnexpectedEOF.error();
  go::readFullAt(r_, {reinterpret_cast<uint8_t*>(b.data()), b.size()}, static_cast<uint64_t>(pos_));
  pos_ += 512;
  return b;
}

std::string TarReader::data(int64_t size) {
  // Extension headers are small; one past a MiB is not an archive of ours.
  if (size > (1 << 20)) throw ErrHeader.error();
  if (size > end_ - pos_) throw go::ErrUnexpectedEOF.error();
  std::string s(static_cast<size_t>(size), '\0');
  go::readFullAt(r_, {reinterpret_cast<uint8_t*>(s.data()), s.size()}, static_cast<uint64_t>(pos_));
  pos_ += roundUp(size);
  return s;
}

bool TarReader::next(Entry& e) {
  // Both live outside the loop to carry an extension header's values to the entry after it, and
  // are local so they don't reach the next call's entry.
  std::string longName;
  std::optional<int64_t> paxSize;
  for (;;) {
    if (pos_ == end_) return false;  // nothing after the last entry: the end, as Go reads it
    auto b = block();
    if (std::all_of(b.begin(), b.end(), [](char c) { return c == 0; })) {
      // A single zero block right at the end also closes the archive; a zero block followed by a
      // non-zero one is an error.
      if (pos_ == end_) return false;
      auto b2 = block();
      if (std::all_of(b2.begin(), b2.end(), [](char c) { return c == 0; })) return false;
      throw ErrHeader.error();
    }
    Raw h;
    std::memcpy(&h, b.data(), sizeof h);
    // Compared before the other fields are used, so a damaged header isn't followed to a wrong
    // offset.
    if (number(h.chksum, sizeof h.chksum) != checksum(b)) throw ErrHeader.error();
    int64_t size = number(h.size, sizeof h.size);
    if (size < 0) throw ErrHeader.error();
    if (h.type == 'x' || h.type == 'g') {
      // Read even for 'g', whose records are ignored, because data also moves pos_ to the next
      // header.
      std::string recs = data(size);
      if (h.type == 'g') continue;
      // "LEN key=value\n" records; path and size are the ones that matter here.
      std::string_view s = recs;
      while (!s.empty()) {
        size_t sp = s.find(' ');
        if (sp == std::string_view::npos) throw ErrHeader.error();
        int64_t len = 0;
        for (char c : s.substr(0, sp)) {
          if (c < '0' || c > '9' || len > (1 << 20)) throw ErrHeader.error();
          len = len * 10 + (c - '0');
        }
        // LEN counts the whole record, itself and the newline included: "12 path=a/b\n" is 12
        // bytes, leaving 12 - 2 - 2 = 8 for "path=a/b". A LEN that ends too early, runs past the
        // data or misses the newline is refused.
        if (len <= static_cast<int64_t>(sp) + 1 || static_cast<size_t>(len) > s.size() || s[len - 1] != '\n')
          throw ErrHeader.error();
        std::string_view kv = s.substr(sp + 1, static_cast<size_t>(len) - sp - 2);
        s.remove_prefix(static_cast<size_t>(len));
        size_t eq = kv.find('=');
        if (eq == std::string_view::npos) throw ErrHeader.error();
        if (kv.substr(0, eq) == "path") longName = kv.substr(eq + 1);
        if (kv.substr(0, eq) == "size") {
          int64_t v = 0;
          for (char c : kv.substr(eq + 1)) {
            if (c < '0' || c > '9' || v > INT64_MAX / 10 - 9) throw ErrHeader.error();
            v = v * 10 + (c - '0');
          }
          paxSize = v;
        }
      }
      continue;
    }
    if (h.type == 'L') {
      longName = cstr(data(size).c_str(), static_cast<size_t>(size));
      continue;
    }
    // Applied only now, so that an extension header is still read by its own size field.
    if (paxSize) size = *paxSize;
    e.type = h.type;
    if (!longName.empty()) {
      e.name = longName;
    } else {
      e.name = cstr(h.name, sizeof h.name);
      std::string prefix = cstr(h.prefix, sizeof h.prefix);
      // The magic must match with its NUL: GNU headers have a blank there and use the prefix bytes
      // for other things.
      if (std::memcmp(h.magic, "ustar", 6) == 0 && !prefix.empty()) e.name = prefix + "/" + e.name;
    }
    e.offset = pos_;
    e.size = size;
    // Links, devices, folders and FIFOs carry no data, whatever size they claim.
    bool hasData =
        !(h.type == '1' || h.type == '2' || h.type == '3' || h.type == '4' || h.type == '5' || h.type == '6');
    // 700 bytes of data skip 1024, up to the next header. For types without data e.size still
    // shows the claimed size, but pos_ stays put.
    int64_t skip = hasData ? roundUp(size) : 0;
    if (hasData && (size > end_ - pos_ || roundUp(size) > end_ - pos_)) throw go::ErrUnexpectedEOF.error();
    pos_ += skip;
    return true;
  }
}

}  // namespace vost::usbstick
