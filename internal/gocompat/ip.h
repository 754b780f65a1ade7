// IP addresses and prefixes as Go's net/netip reads, compares and prints them.
// Canonical text is produced here (lower-case RFC 5952, "::ffff:1.2.3.4" for
// IPv4-mapped addresses, "::102:304" kept in hex), never through inet_ntop,
// whose output differs for some forms. An IPv4-mapped IPv6 address is IPv6:
// Is4() is false for it and IPv4 prefixes do not contain it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vost::go {

class Prefix;

class Addr {
 public:
  // The zero value: not an address (IsValid false, prints "invalid IP").
  Addr() = default;

  static Addr from4(const std::array<uint8_t, 4>& b);
  static Addr from16(const std::array<uint8_t, 16>& b);
  static Addr ipv4Unspecified() { return from4({0, 0, 0, 0}); }
  static Addr ipv6Unspecified() { return from16({}); }

  bool IsValid() const { return kind_ != Kind::Invalid; }
  // 32 for IPv4, 128 for IPv6, 0 for the zero Addr.
  int BitLen() const;
  std::string Zone() const { return zone_; }
  // A copy with the zone set; IPv4 and the zero Addr stay as they are.
  Addr WithZone(std::string zone) const;

  bool Is4() const { return kind_ == Kind::V4; }
  bool Is6() const { return kind_ == Kind::V6; }
  bool Is4In6() const;
  // An IPv4-mapped IPv6 address as IPv4 (the zone dropped); anything else unchanged.
  Addr Unmap() const;

  // 0.0.0.0 or :: (without zone); ::ffff:0.0.0.0 is not.
  bool IsUnspecified() const;
  // These look through an IPv4-mapped address to its IPv4 form, as Go's do
  // (::ffff:127.0.0.1 is loopback, ::ffff:10.0.0.1 private).
  bool IsLoopback() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicast() const;
  bool IsLinkLocalMulticast() const;
  bool IsInterfaceLocalMulticast() const;
  // Neither unspecified, loopback, multicast nor link-local (nor IPv4
  // broadcast); private addresses count as global unicast, as in Go.
  bool IsGlobalUnicast() const;
  bool IsPrivate() const;

  // The next / previous address of the same family and zone, or the zero Addr
  // past the end (or start) of the address space.
  Addr Next() const;
  Addr Prev() const;

  // The prefix of the given length holding this address, host bits cleared and
  // zone dropped. Throws for a negative length or one too long for the family;
  // the zero Addr gives the zero Prefix.
  Prefix prefix(int bits) const;

  std::array<uint8_t, 16> As16() const;
  // IPv4 or IPv4-mapped only (throws otherwise).
  std::array<uint8_t, 4> As4() const;

  // -1, 0 or 1: by bit length, then address, then zone.
  int Compare(const Addr& o) const;
  bool operator==(const Addr& o) const = default;
  std::strong_ordering operator<=>(const Addr& o) const { return Compare(o) <=> 0; }

  std::string String() const;

 private:
  enum class Kind : uint8_t { Invalid, V4, V6 };
  // The 128 bits as IPv6; an IPv4 address is held in its mapped form.
  uint64_t hi_ = 0, lo_ = 0;
  Kind kind_ = Kind::Invalid;
  std::string zone_;
  friend class Prefix;
};

// netip.ParseAddr. Throws go::Error with Go's text, e.g.
//   ParseAddr("010.0.0.1"): IPv4 field has octet with leading zero
Addr parseAddr(std::string_view s);
// The same without the error: nullopt when s does not read as an address.
std::optional<Addr> tryParseAddr(std::string_view s);

class Prefix {
 public:
  // The zero value: not a prefix (IsValid false, prints "invalid Prefix").
  Prefix() = default;
  // netip.PrefixFrom: the zone is dropped, host bits are kept; a length out of
  // range for the family gives an invalid prefix (Bits() == -1).
  Prefix(const Addr& a, int bits);

  Addr addr() const { return addr_; }
  int Bits() const { return bits_; }
  bool IsValid() const { return addr_.IsValid() && bits_ >= 0; }
  bool IsSingleIP() const { return IsValid() && bits_ == addr_.BitLen(); }
  // The prefix with host bits cleared (the zero Prefix when invalid).
  Prefix Masked() const;
  // False across families (IPv4-mapped is IPv6) and for an address with a zone.
  bool Contains(const Addr& a) const;
  bool Overlaps(const Prefix& o) const;

  bool operator==(const Prefix& o) const = default;
  // An order for sorted containers: by address, then length.
  bool operator<(const Prefix& o) const {
    if (int c = addr_.Compare(o.addr_)) return c < 0;
    return bits_ < o.bits_;
  }

  std::string String() const;

 private:
  Addr addr_;
  int bits_ = -1;
};

// netip.ParsePrefix: an address without zone, "/" and a decimal length. Host
// bits are kept (see Masked). Throws go::Error with Go's text, e.g.
//   netip.ParsePrefix("fe80::1%eth0/64"): IPv6 zones cannot be present in a prefix
Prefix parsePrefix(std::string_view s);
std::optional<Prefix> tryParsePrefix(std::string_view s);

}  // namespace vost::go
