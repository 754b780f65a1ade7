/*
 * Parses, prints, compares and classifies IP addresses and prefixes. An address is kept as two
 * 64-bit halves plus a kind. IPv4 sits in the low 32 bits below an ffff marker, so it shares its
 * bits with the IPv4-mapped IPv6 form, and one set of masks serves both kinds. The parsers throw
 * Error with the input quoted, and the try variants turn that into an empty result. Prefix
 * operations rest on mask6, with 96 added to IPv4 lengths.
 */
#include "internal/gocompat/ip.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/gocompat/format.h"

namespace vost::go {

namespace {

// ParseAddr's error text: the input quoted, the reason and, when known, the
// unparsed rest at which reading stopped.
Error addrError(std::string_view in, std::string_view msg, std::string_view at = {}) {
  std::string s = "ParseAddr(" + quote(in) + "): " + std::string(msg);
  if (!at.empty()) s += " (at " + quote(at) + ")";
  return Error(std::move(s));
}

// Reads dotted-quad IPv4 from in[off, end) into fields; errors name the whole input.
void parseIPv4Fields(std::string_view in, size_t off, size_t end, uint8_t* fields) {
  std::string_view s = in.substr(off, end - off);
  // val is the octet being read, pos the number of octets stored, and digLen the digits seen in
  // the current octet.
  int val = 0, pos = 0, digLen = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      // A second digit after a lone 0 is refused, so "0" is fine and "01" is not.
      if (digLen == 1 && val == 0) throw addrError(in, "IPv4 field has octet with leading zero");
      val = val * 10 + (c - '0');
      digLen++;
      // Testing after each digit keeps val small, so a long run of digits can't overflow it.
      if (val > 255) throw addrError(in, "IPv4 field has value >255");
    } else if (c == '.') {
      // Catches a dot with no digits before it or nothing after it. The test for i == 0 comes
      // first so that s[i - 1] is never read before the start.
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.')
        throw addrError(in, "IPv4 field must have at least one digit", s.substr(i));
      // A fourth dot is refused here, which leaves fields[3] for the octet stored after the loop.
      if (pos == 3) throw addrError(in, "IPv4 address too long");
      fields[pos++] = static_cast<uint8_t>(val);
      val = 0;
      digLen = 0;
    } else {
      throw addrError(in, "unexpected character", s.substr(i));
    }
  }
  if (pos < 3) throw addrError(in, "IPv4 address too short");
  fields[3] = static_cast<uint8_t>(val);
}

// Fills ip from the left, two bytes for each field, and remembers where "::" stood. Once the text
// is used up, the fields read after that point are moved to the end and the gap is zeroed. s
// always holds the unread rest without the zone, while in stays whole for the messages.
Addr parseIPv6(std::string_view in) {
  std::string_view s = in;
  std::string zone;
  // The first '%' splits off the zone, so the zone itself may contain more of them.
  if (auto i = s.find('%'); i != std::string_view::npos) {
    zone = std::string(s.substr(i + 1));
    s = s.substr(0, i);
    if (zone.empty()) throw addrError(in, "zone must be a non-empty string");
  }

  std::array<uint8_t, 16> ip{};
  // The byte index in ip at which "::" stood, or -1 when there was none.
  int ellipsis = -1;
  // A leading "::" is taken here because each turn of the loop below expects to start at a digit.
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s = s.substr(2);
    if (s.empty()) return Addr::ipv6Unspecified().WithZone(zone);
  }

  int i = 0;
  while (i < 16) {
    size_t off = 0;
    uint32_t acc = 0;
    for (; off < s.size(); off++) {
      char c = s[off];
      if (c >= '0' && c <= '9')
        acc = (acc << 4) + uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f')
        acc = (acc << 4) + uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        acc = (acc << 4) + uint32_t(c - 'A' + 10);
      else
        break;
      // Stops at the fifth digit, when acc holds at most 20 bits, so acc can't overflow.
      if (off > 3) throw addrError(in, "each colon-separated field must have at most 4 hex digits", s);
      if (acc > 0xffff) throw addrError(in, "IPv6 field has value >=2^16", s);
    }
    if (off == 0) throw addrError(in, "each colon-separated field must have at least one digit", s);

    // A dot here starts a trailing embedded IPv4 address.
    if (off < s.size() && s[off] == '.') {
      if (ellipsis < 0 && i != 12)
        throw addrError(in, "embedded IPv4 address must replace the final 2 fields of the address", s);
      if (i + 4 > 16) throw addrError(in, "too many hex fields to fit an embedded IPv4 at the end of the address", s);
      size_t end = in.size();
      // Leaves out the zone and its '%'. As s runs up to that point, end - s.size() is where the
      // current field starts, and the digits just read as hex are read again as decimal.
      if (!zone.empty()) end -= zone.size() + 1;
      parseIPv4Fields(in, end - s.size(), end, &ip[i]);
      // Marks the text as used up, so the check for trailing text after the loop passes.
      s = {};
      i += 4;
      break;
    }

    ip[i] = uint8_t(acc >> 8);
    ip[i + 1] = uint8_t(acc);
    i += 2;

    s = s.substr(off);
    if (s.empty()) break;
    if (s[0] != ':') throw addrError(in, "unexpected character, want colon", s);
    // Refuses "1:" and also makes sure that s[0] exists once the colon is dropped.
    if (s.size() == 1) throw addrError(in, "colon must be followed by more characters", s);
    s = s.substr(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) throw addrError(in, "multiple :: in address", s);
      ellipsis = i;
      s = s.substr(1);
      if (s.empty()) break;
    }
  }

  // Text is left over when the loop ended with 16 bytes full, as with the ninth field of
  // "1:2:3:4:5:6:7:8:9".
  if (!s.empty()) throw addrError(in, "trailing garbage after address", s);

  if (i < 16) {
    if (ellipsis < 0) throw addrError(in, "address string too short");
    int n = 16 - i;
    // For "1::2", i is 4, ellipsis is 2 and n is 12: bytes 2 and 3 move to 14 and 15, then 12
    // bytes from index 2 are zeroed. Going from the top down keeps a byte from being overwritten
    // before it has been moved when the ranges overlap.
    for (int j = i - 1; j >= ellipsis; j--) ip[j + n] = ip[j];
    std::memset(&ip[ellipsis], 0, n);
  } else if (ellipsis >= 0) {
    // Eight full fields leave "::" nothing to stand for.
    throw addrError(in, "the :: must expand to at least one field of zeros", s);
  }
  return Addr::from16(ip).WithZone(zone);
}

// The 128-bit mask with the top n bits set.
void mask6(int n, uint64_t& hi, uint64_t& lo) {
  // 0 and 64 have branches of their own because shifting a 64-bit value by 64 is undefined. An
  // IPv4 /8 arrives as 104, which sets hi fully and clears the low 24 bits of lo.
  if (n <= 0) {
    hi = lo = 0;
  } else if (n < 64) {
    hi = ~uint64_t(0) << (64 - n);
    lo = 0;
  } else if (n == 64) {
    hi = ~uint64_t(0);
    lo = 0;
  } else if (n < 128) {
    hi = ~uint64_t(0);
    lo = ~uint64_t(0) << (128 - n);
  } else {
    hi = lo = ~uint64_t(0);
  }
}

void appendDecimal(std::string& out, unsigned v) {
  out += std::to_string(v);
}

void appendHex(std::string& out, unsigned v) {
  static const char digits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned d = (v >> shift) & 0xf;
    // Skips leading zeros but always prints the last digit: 0x0db8 gives "db8" and 0 gives "0".
    if (d || started || shift == 0) {
      out += digits[d];
      started = true;
    }
  }
}

}  // namespace

Addr parseAddr(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '.': {
        uint8_t f[4];
        parseIPv4Fields(s, 0, s.size(), f);
        return Addr::from4({f[0], f[1], f[2], f[3]});
      }
      case ':':
        return parseIPv6(s);
      case '%':
        // Most likely an IPv6 address with a zone whose address part is missing.
        throw addrError(s, "missing IPv6 address");
    }
  }
  // Reached when the text has none of the three characters, as with an empty string or a plain
  // word.
  throw addrError(s, "unable to parse IP");
}

std::optional<Addr> tryParseAddr(std::string_view s) {
  try {
    return parseAddr(s);
  } catch (const Error&) {
    return std::nullopt;
  }
}

Addr Addr::from4(const std::array<uint8_t, 4>& b) {
  Addr a;
  a.hi_ = 0;
  a.lo_ = 0xffff00000000ull | uint64_t(b[0]) << 24 | uint64_t(b[1]) << 16 | uint64_t(b[2]) << 8 | b[3];
  a.kind_ = Kind::V4;
  return a;
}

Addr Addr::from16(const std::array<uint8_t, 16>& b) {
  Addr a;
  // Eight shifts by 8 bits replace the whole half, with the first byte ending up on top.
  for (int i = 0; i < 8; i++) a.hi_ = a.hi_ << 8 | b[i];
  for (int i = 8; i < 16; i++) a.lo_ = a.lo_ << 8 | b[i];
  a.kind_ = Kind::V6;
  return a;
}

int Addr::BitLen() const {
  switch (kind_) {
    case Kind::V4:
      return 32;
    case Kind::V6:
      return 128;
    default:
      return 0;
  }
}

Addr Addr::WithZone(std::string zone) const {
  // Only IPv6 carries a zone; for other kinds the argument is dropped without an error.
  if (!Is6()) return *this;
  Addr a = *this;
  a.zone_ = std::move(zone);
  return a;
}

bool Addr::Is4In6() const {
  return Is6() && hi_ == 0 && (lo_ >> 32) == 0xffff;
}

Addr Addr::Unmap() const {
  if (!Is4In6()) return *this;
  Addr a = *this;
  a.kind_ = Kind::V4;
  // An IPv4 address has no zone, so one left here would make the result differ from the same
  // address built by from4.
  a.zone_.clear();
  return a;
}

// Go compares with ==, so a zone makes "::%eth0" differ from the unspecified address.
bool Addr::IsUnspecified() const {
  return *this == ipv4Unspecified() || *this == ipv6Unspecified();
}

bool Addr::IsLoopback() const {
  Addr ip = Unmap();
  if (ip.Is4()) return ((ip.lo_ >> 24) & 0xff) == 127;
  if (ip.Is6()) return ip.hi_ == 0 && ip.lo_ == 1;
  return false;
}

bool Addr::IsMulticast() const {
  Addr ip = Unmap();
  // The top four bits 1110 cover first octets 224 to 239.
  if (ip.Is4()) return ((ip.lo_ >> 24) & 0xf0) == 0xe0;
  if (ip.Is6()) return (ip.hi_ >> 56) == 0xff;
  return false;
}

bool Addr::IsLinkLocalUnicast() const {
  Addr ip = Unmap();
  if (ip.Is4()) return ((ip.lo_ >> 16) & 0xffff) == ((169u << 8) | 254u);
  // The mask keeps ten bits, so the range is fe80::/10 and runs up to febf.
  if (ip.Is6()) return ((ip.hi_ >> 48) & 0xffc0) == 0xfe80;
  return false;
}

bool Addr::IsLinkLocalMulticast() const {
  Addr ip = Unmap();
  if (ip.Is4()) return ((ip.lo_ >> 8) & 0xffffff) == 0xe00000;  // 224.0.0.0/24
  if (ip.Is6()) return (ip.hi_ >> 48) == 0xff02;
  return false;
}

bool Addr::IsInterfaceLocalMulticast() const {
  return Is6() && !Is4In6() && (hi_ >> 48) == 0xff01;
}

bool Addr::IsGlobalUnicast() const {
  if (!IsValid()) return false;
  Addr ip = Unmap();
  if (ip.Is4() && (ip == ipv4Unspecified() || ip == from4({255, 255, 255, 255}))) return false;
  return ip != ipv6Unspecified() && !ip.IsLoopback() && !ip.IsMulticast() && !ip.IsLinkLocalUnicast();
}

bool Addr::IsPrivate() const {
  Addr ip = Unmap();
  if (ip.Is4()) {
    unsigned a = (ip.lo_ >> 24) & 0xff, b = (ip.lo_ >> 16) & 0xff;
    return a == 10 || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168);
  }
  // Dropping the lowest bit of the first byte lets both fc and fd through, which is fc00::/7.
  if (ip.Is6()) return ((ip.hi_ >> 56) & 0xfe) == 0xfc;
  return false;
}

Addr Addr::Next() const {
  if (!IsValid()) return Addr();
  Addr a = *this;
  a.lo_++;
  if (a.lo_ == 0) a.hi_++;
  if (a.Is4()) {
    if (uint32_t(a.lo_) == 0) return Addr();
  } else if (a.hi_ == 0 && a.lo_ == 0) {
    return Addr();
  }
  return a;
}

Addr Addr::Prev() const {
  if (!IsValid()) return Addr();
  if (Is4()) {
    if (uint32_t(lo_) == 0) return Addr();
  } else if (hi_ == 0 && lo_ == 0) {
    return Addr();
  }
  Addr a = *this;
  // The borrow must be taken before lo_ goes down, because the test needs its old value.
  if (a.lo_ == 0) a.hi_--;
  a.lo_--;
  return a;
}

Prefix Addr::prefix(int bits) const {
  if (bits < 0) throw Error("negative Prefix bits");
  int effective = bits;
  switch (kind_) {
    case Kind::Invalid:
      return Prefix();
    case Kind::V4:
      if (bits > 32) throw Error("prefix length " + std::to_string(bits) + " too large for IPv4");
      effective += 96;
      break;
    case Kind::V6:
      if (bits > 128) throw Error("prefix length " + std::to_string(bits) + " too large for IPv6");
      break;
  }
  uint64_t mh, ml;
  mask6(effective, mh, ml);
  Addr a = *this;
  a.hi_ &= mh;
  a.lo_ &= ml;
  // The prefix keeps the length as given, not the one widened for the mask.
  return Prefix(a, bits);
}

std::array<uint8_t, 16> Addr::As16() const {
  std::array<uint8_t, 16> b{};
  // Highest byte first. An IPv4 address comes out in its mapped form, because the marker is part
  // of lo_.
  for (int i = 0; i < 8; i++) b[i] = uint8_t(hi_ >> (56 - 8 * i));
  for (int i = 0; i < 8; i++) b[8 + i] = uint8_t(lo_ >> (56 - 8 * i));
  return b;
}

std::array<uint8_t, 4> Addr::As4() const {
  if (!Is4() && !Is4In6()) throw Error("As4 called on IP zero value or IPv6 address");
  return {uint8_t(lo_ >> 24), uint8_t(lo_ >> 16), uint8_t(lo_ >> 8), uint8_t(lo_)};
}

int Addr::Compare(const Addr& o) const {
  int f1 = BitLen(), f2 = o.BitLen();
  if (f1 != f2) return f1 < f2 ? -1 : 1;
  if (hi_ != o.hi_) return hi_ < o.hi_ ? -1 : 1;
  if (lo_ != o.lo_) return lo_ < o.lo_ ? -1 : 1;
  if (Is6()) {
    if (int c = zone_.compare(o.zone_)) return c < 0 ? -1 : 1;
  }
  return 0;
}

std::string Addr::String() const {
  std::string out;
  auto v4 = [&](uint64_t lo) {
    for (int i = 0; i < 4; i++) {
      if (i) out += '.';
      appendDecimal(out, unsigned(lo >> (24 - 8 * i)) & 0xff);
    }
  };
  switch (kind_) {
    case Kind::Invalid:
      return "invalid IP";
    case Kind::V4:
      v4(lo_);
      return out;
    case Kind::V6:
      break;
  }
  if (Is4In6()) {
    out = "::ffff:";
    v4(lo_);
  } else {
    // Field 0 is the top 16 bits of hi_ and field 4 the top 16 bits of lo_.
    auto field = [&](int i) { return unsigned((i < 4 ? hi_ : lo_) >> (48 - 16 * (i % 4))) & 0xffff; };
    // The longest run of two or more zero fields (the first of equal runs) becomes "::".
    int zeroStart = -1, zeroEnd = -1;
    for (int i = 0; i < 8; i++) {
      int j = i;
      while (j < 8 && field(j) == 0) j++;
      // The strict comparison keeps the first of equal runs, and it also passes over the shorter
      // tails met when i moves on inside a run already found.
      if (int l = j - i; l >= 2 && l > zeroEnd - zeroStart) {
        zeroStart = i;
        zeroEnd = j;
      }
    }
    for (int i = 0; i < 8; i++) {
      if (i == zeroStart) {
        out += "::";
        // Jumps to the first field after the run, which is printed in this same turn without
        // another colon. For 2001:db8::1 the run covers fields 2 to 6, and field 7 follows the
        // "::" directly.
        i = zeroEnd;
        // The run reached the end, as in "fe80::", so no field is left to print.
        if (i >= 8) break;
      } else if (i > 0) {
        out += ':';
      }
      appendHex(out, field(i));
    }
  }
  if (!zone_.empty()) {
    out += '%';
    out += zone_;
  }
  return out;
}

Prefix::Prefix(const Addr& a, int bits) : addr_(a) {
  addr_.zone_.clear();
  bits_ = (bits < 0 || bits > a.BitLen()) ? -1 : bits;
}

Prefix Prefix::Masked() const {
  if (!IsValid()) return Prefix();
  return addr_.prefix(bits_);
}

bool Prefix::Contains(const Addr& a) const {
  // An address with a zone is in no prefix, since the constructor strips the zone from the
  // prefix's own address.
  if (!IsValid() || !a.zone_.empty()) return false;
  int f1 = addr_.BitLen(), f2 = a.BitLen();
  if (f1 == 0 || f2 == 0 || f1 != f2) return false;
  uint64_t mh, ml;
  mask6(a.Is4() ? bits_ + 96 : bits_, mh, ml);
  return ((a.hi_ ^ addr_.hi_) & mh) == 0 && ((a.lo_ ^ addr_.lo_) & ml) == 0;
}

bool Prefix::Overlaps(const Prefix& o) const {
  if (!IsValid() || !o.IsValid()) return false;
  if (*this == o) return true;
  if (addr_.Is4() != o.addr_.Is4()) return false;
  int minBits = std::min(bits_, o.bits_);
  if (minBits == 0) return true;
  return addr_.prefix(minBits).addr_ == o.addr_.prefix(minBits).addr_;
}

std::string Prefix::String() const {
  if (!IsValid()) return "invalid Prefix";
  return addr_.String() + "/" + std::to_string(bits_);
}

namespace {

Error prefixError(std::string_view in, std::string_view msg) {
  return Error("netip.ParsePrefix(" + quote(in) + "): " + std::string(msg));
}

}  // namespace

Prefix parsePrefix(std::string_view s) {
  auto slash = s.rfind('/');
  if (slash == std::string_view::npos) throw prefixError(s, "no '/'");
  Addr ip;
  try {
    ip = parseAddr(s.substr(0, slash));
  } catch (const Error& e) {
    // Throws again under the whole prefix text, with the address parser's own message as the
    // reason.
    throw prefixError(s, e.message());
  }
  if (ip.Is6() && !ip.Zone().empty()) throw prefixError(s, "IPv6 zones cannot be present in a prefix");

  // Only plain decimal: no sign, no leading zero.
  std::string_view bitsStr = s.substr(slash + 1);
  auto bad = [&] { return prefixError(s, "bad bits after slash: " + quote(bitsStr)); };
  // A lone "0" passes, but "08" and "+8" are refused. A single character that is no digit is left
  // to the loop.
  if (bitsStr.empty() || (bitsStr.size() > 1 && (bitsStr[0] < '1' || bitsStr[0] > '9'))) throw bad();
  int64_t bits = 0;
  for (char c : bitsStr) {
    if (c < '0' || c > '9') throw bad();
    // Past what Go's Atoi reads into an int: a syntax error there, not a range error.
    if (bits > (INT64_MAX - (c - '0')) / 10) throw bad();
    bits = bits * 10 + (c - '0');
  }
  if (bits > ip.BitLen()) throw prefixError(s, "prefix length out of range");
  return Prefix(ip, int(bits));
}

std::optional<Prefix> tryParsePrefix(std::string_view s) {
  try {
    return parsePrefix(s);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace vost::go
