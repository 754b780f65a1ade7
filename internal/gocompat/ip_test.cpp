/*
 * Checks the parsers, text forms, ordering, classification and prefix arithmetic of Addr and
 * Prefix, mostly with tables of input and expected result. A typical test parses each row's text,
 * calls the methods under test and streams the input into the assertion so that a failure names
 * its row. Error wording is compared in full, through two helpers that turn a thrown Error into
 * its message. The last test feeds mutated text to both parsers and checks properties that must
 * hold for whatever they accept or refuse. The tests share no state, so they can run in any order.
 */
#include "internal/gocompat/ip.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/gocompat/errors.h"
#include "internal/gocompat/format.h"
#include "testing/mutate.h"

namespace vost::go {
namespace {

// Gives the message of the Error that parsing throws, or "" when the text is accepted. No expected
// message is empty, so a row that parses by mistake shows up as a mismatch. Other exception types
// are not caught here and fail the test through gtest.
std::string parseError(std::string_view s) {
  try {
    parseAddr(s);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Works as parseError does, but for parsePrefix, whose message can carry a whole ParseAddr message
// inside it when the address part is at fault.
std::string prefixError(std::string_view s) {
  try {
    parsePrefix(s);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(Addr, CanonicalText) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"2001:DB8::1", "2001:db8::1"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::FFFF:0102:0304", "::ffff:1.2.3.4"},
      {"::ffff:0:0", "::ffff:0.0.0.0"},
      {"::1.2.3.4", "::102:304"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
      {"2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329"},
      {"2001:db8::ffff:1.2.3.4", "2001:db8::ffff:102:304"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"::%x", "::%x"},
      {"::ffff:1.2.3.4%z", "::ffff:1.2.3.4%z"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const auto& c : cases) {
    Addr a = parseAddr(c.in);
    EXPECT_EQ(a.String(), c.want) << c.in;
    // The canonical text must lead back to an equal value. Equality covers the bits, the family
    // and the zone, so losing any of them in print fails here.
    EXPECT_EQ(parseAddr(a.String()), a) << c.in;
  }
  EXPECT_EQ(Addr().String(), "invalid IP");
}

TEST(Addr, Families) {
  Addr mapped = parseAddr("::ffff:1.2.3.4");
  EXPECT_TRUE(mapped.Is6());
  EXPECT_FALSE(mapped.Is4());
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_EQ(mapped.BitLen(), 128);
  EXPECT_EQ(mapped.Unmap(), parseAddr("1.2.3.4"));
  EXPECT_TRUE(mapped.Unmap().Is4());
  // Both addresses hold the same 128 bits, since IPv4 is stored in its mapped form; only the kind
  // keeps them unequal.
  EXPECT_NE(mapped, parseAddr("1.2.3.4"));
  EXPECT_EQ(parseAddr("::ffff:1.2.3.4%z").Unmap().String(), "1.2.3.4");

  Addr zoned = parseAddr("fe80::1%eth0");
  EXPECT_EQ(zoned.Zone(), "eth0");
  EXPECT_TRUE(zoned.Is6());
  EXPECT_NE(zoned, parseAddr("fe80::1"));
  EXPECT_EQ(zoned.WithZone(""), parseAddr("fe80::1"));
  EXPECT_EQ(parseAddr("1.2.3.4").WithZone("x").Zone(), "");
  EXPECT_FALSE(Addr().IsValid());
  EXPECT_EQ(parseAddr("1.2.3.4").As4(), (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

TEST(Addr, ParseErrors) {
  struct Case {
    std::string in, want;
  };
  // Where a message ends in (at "..."), the quoted part is the input left when parsing stopped:
  // "1..2.3" lacks a digit before the second dot, which leaves ".2.3". The expected texts are raw
  // strings, so in the last row the input holds a real newline while the message must show it as
  // the two characters \n.
  const Case cases[] = {
      {"010.0.0.1", R"(ParseAddr("010.0.0.1"): IPv4 field has octet with leading zero)"},
      {"1.2.3.4%eth0", R"(ParseAddr("1.2.3.4%eth0"): unexpected character (at "%eth0"))"},
      {"fe80::1%", R"(ParseAddr("fe80::1%"): zone must be a non-empty string)"},
      {"", R"(ParseAddr(""): unable to parse IP)"},
      {"abc", R"(ParseAddr("abc"): unable to parse IP)"},
      {"%eth0", R"(ParseAddr("%eth0"): missing IPv6 address)"},
      {"1.2.3", R"(ParseAddr("1.2.3"): IPv4 address too short)"},
      {"1.2.3.4.5", R"(ParseAddr("1.2.3.4.5"): IPv4 address too long)"},
      {"1.2.3.256", R"(ParseAddr("1.2.3.256"): IPv4 field has value >255)"},
      {"1..2.3", R"(ParseAddr("1..2.3"): IPv4 field must have at least one digit (at ".2.3"))"},
      {"1.2.3.", R"(ParseAddr("1.2.3."): IPv4 field must have at least one digit (at "."))"},
      {"1:2:3:4:5:6:7:8:9", R"(ParseAddr("1:2:3:4:5:6:7:8:9"): trailing garbage after address (at "9"))"},
      {"12345::", R"(ParseAddr("12345::"): each colon-separated field must have at most 4 hex digits (at "12345::"))"},
      {"1:2", R"(ParseAddr("1:2"): address string too short)"},
      {"1::2::3", R"(ParseAddr("1::2::3"): multiple :: in address (at ":3"))"},
      {"1:2:3:4:5:6:7::8", R"(ParseAddr("1:2:3:4:5:6:7::8"): the :: must expand to at least one field of zeros)"},
      {"1:", R"(ParseAddr("1:"): colon must be followed by more characters (at ":"))"},
      {":1", R"(ParseAddr(":1"): each colon-separated field must have at least one digit (at ":1"))"},
      {"1:2.3.4.5",
       R"(ParseAddr("1:2.3.4.5"): embedded IPv4 address must replace the final 2 fields of the address (at "2.3.4.5"))"},
      {"::1.2.03.4", R"(ParseAddr("::1.2.03.4"): IPv4 field has octet with leading zero)"},
      {"1:2g::", R"(ParseAddr("1:2g::"): unexpected character, want colon (at "g::"))"},
      {"1.2.3.4\n", R"(ParseAddr("1.2.3.4\n"): unexpected character (at "\n"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseError(c.in), c.want) << c.in;
  EXPECT_FALSE(tryParseAddr("010.0.0.1"));
  // Comparing an optional with a plain Addr is false when the optional is empty, so this checks
  // both that the text parsed and what it parsed to.
  EXPECT_EQ(tryParseAddr("::1"), parseAddr("::1"));
}

TEST(Addr, Classification) {
  struct Case {
    std::string in;
    bool global, priv, loopback, linkLocal, multicast, unspecified;
  };
  const Case cases[] = {
      {"10.0.0.1", true, true, false, false, false, false},
      {"172.16.0.1", true, true, false, false, false, false},
      {"172.32.0.1", true, false, false, false, false, false},
      {"192.168.1.1", true, true, false, false, false, false},
      {"8.8.8.8", true, false, false, false, false, false},
      {"169.254.1.1", false, false, false, true, false, false},
      {"127.0.0.1", false, false, true, false, false, false},
      {"224.0.0.1", false, false, false, false, true, false},
      {"0.0.0.0", false, false, false, false, false, true},
      {"255.255.255.255", false, false, false, false, false, false},
      {"::ffff:10.0.0.1", true, true, false, false, false, false},
      {"::ffff:127.0.0.1", false, false, true, false, false, false},
      {"::ffff:169.254.0.1", false, false, false, true, false, false},
      {"::1", false, false, true, false, false, false},
      {"::", false, false, false, false, false, true},
      {"fe80::1", false, false, false, true, false, false},
      {"fe80::1%eth0", false, false, false, true, false, false},
      {"ff02::1", false, false, false, false, true, false},
      {"fd00::1", true, true, false, false, false, false},
      {"2001:db8::1", true, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    Addr a = parseAddr(c.in);
    EXPECT_EQ(a.IsGlobalUnicast(), c.global) << c.in;
    EXPECT_EQ(a.IsPrivate(), c.priv) << c.in;
    EXPECT_EQ(a.IsLoopback(), c.loopback) << c.in;
    EXPECT_EQ(a.IsLinkLocalUnicast(), c.linkLocal) << c.in;
    EXPECT_EQ(a.IsMulticast(), c.multicast) << c.in;
    EXPECT_EQ(a.IsUnspecified(), c.unspecified) << c.in;
  }
  // The zero Addr is no address at all, so it must not count as global merely because it is
  // outside the excluded classes.
  EXPECT_FALSE(Addr().IsGlobalUnicast());
  // IsUnspecified takes the mapped address as it stands, whereas IsGlobalUnicast looks through it
  // to 0.0.0.0. Both therefore answer false for the same value.
  EXPECT_FALSE(parseAddr("::ffff:0.0.0.0").IsUnspecified());
  EXPECT_FALSE(parseAddr("::ffff:0.0.0.0").IsGlobalUnicast());
  EXPECT_TRUE(parseAddr("ff02::1").IsLinkLocalMulticast());
  EXPECT_TRUE(parseAddr("224.0.0.251").IsLinkLocalMulticast());
  EXPECT_TRUE(parseAddr("ff01::1").IsInterfaceLocalMulticast());
}

TEST(Addr, NextPrevCompare) {
  struct Case {
    std::string in, next;
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.5"},
      {"1.2.3.255", "1.2.4.0"},
      {"255.255.255.255", "invalid IP"},
      {"::ffff:255.255.255.255", "::1:0:0:0"},
      {"::ffff:ffff:ffff:ffff", "0:0:0:1::"},
      {"fe80::1%eth0", "fe80::2%eth0"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "invalid IP"},
  };
  for (const auto& c : cases) {
    Addr n = parseAddr(c.in).Next();
    EXPECT_EQ(n.String(), c.next) << c.in;
    // Prev must undo Next, borrow and zone included. Past the end of the address space there is no
    // address to step back from, so those rows skip the check.
    if (n.IsValid()) {
      EXPECT_EQ(n.Prev(), parseAddr(c.in)) << c.in;
    }
  }
  EXPECT_FALSE(parseAddr("0.0.0.0").Prev().IsValid());
  EXPECT_FALSE(parseAddr("::").Prev().IsValid());

  const char* ordered[] = {"0.0.0.0",        "1.2.3.4", "255.255.255.255", "::",       "::1",
                           "::ffff:1.2.3.4", "fe80::1", "fe80::1%a",       "fe80::1%b"};
  // The zero Addr has bit length 0 and so sorts before even the lowest IPv4 address.
  EXPECT_LT(Addr().Compare(parseAddr("0.0.0.0")), 0);
  // Each entry is compared with its right-hand neighbour in both directions, so the loop stops one
  // short of the end. Compare must give exactly -1 and 1, not just a value of the right sign.
  for (size_t i = 0; i + 1 < std::size(ordered); i++) {
    EXPECT_EQ(parseAddr(ordered[i]).Compare(parseAddr(ordered[i + 1])), -1) << ordered[i];
    EXPECT_EQ(parseAddr(ordered[i + 1]).Compare(parseAddr(ordered[i])), 1) << ordered[i];
    EXPECT_LT(parseAddr(ordered[i]), parseAddr(ordered[i + 1]));
  }
}

TEST(Prefix, ParseAndPrint) {
  struct Case {
    std::string in, str, masked;
    int bits;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8", "10.0.0.0/8", 8},
      {"10.1.2.3/24", "10.1.2.3/24", "10.1.2.0/24", 24},
      {"0.0.0.0/0", "0.0.0.0/0", "0.0.0.0/0", 0},
      {"1.2.3.4/32", "1.2.3.4/32", "1.2.3.4/32", 32},
      {"2001:DB8::1/32", "2001:db8::1/32", "2001:db8::/32", 32},
      {"fd00::ff/64", "fd00::ff/64", "fd00::/64", 64},
      {"::ffff:10.1.2.3/104", "::ffff:10.1.2.3/104", "::ffff:10.0.0.0/104", 104},
      {"::/0", "::/0", "::/0", 0},
      {"::1/128", "::1/128", "::1/128", 128},
      {"1::1/127", "1::1/127", "1::/127", 127},
  };
  for (const auto& c : cases) {
    Prefix p = parsePrefix(c.in);
    EXPECT_EQ(p.String(), c.str) << c.in;
    EXPECT_EQ(p.Masked().String(), c.masked) << c.in;
    EXPECT_EQ(p.Bits(), c.bits) << c.in;
  }
  EXPECT_TRUE(parsePrefix("1.2.3.4/32").IsSingleIP());
  EXPECT_FALSE(parsePrefix("1.2.3.4/31").IsSingleIP());
  EXPECT_EQ(Prefix().String(), "invalid Prefix");
  // A length beyond the family's 32 bits is reported in two ways: the constructor gives an invalid
  // prefix with Bits() of -1, while Addr::prefix throws, as the last line of this test checks.
  EXPECT_EQ(Prefix(parseAddr("1.2.3.4"), 33).Bits(), -1);
  EXPECT_EQ(Prefix(parseAddr("fe80::1%eth0"), 64).String(), "fe80::1/64");
  EXPECT_EQ(parseAddr("10.1.2.3").prefix(8).String(), "10.0.0.0/8");
  EXPECT_THROW(parseAddr("10.1.2.3").prefix(33), Error);
}

TEST(Prefix, ParseErrors) {
  struct Case {
    std::string in, want;
  };
  // A length that is a well-formed number but too large is "out of range"; one that cannot be read
  // is "bad bits". Eleven nines still fit in 64 bits and get the first message, while twenty nines
  // do not fit and get the second. Leading zeros, signs, an empty length and trailing letters are
  // also bad bits.
  const Case cases[] = {
      {"fe80::1%eth0/64", R"(netip.ParsePrefix("fe80::1%eth0/64"): IPv6 zones cannot be present in a prefix)"},
      {"1.2.3.4", R"(netip.ParsePrefix("1.2.3.4"): no '/')"},
      {"1.2.3.4/33", R"(netip.ParsePrefix("1.2.3.4/33"): prefix length out of range)"},
      {"::/129", R"(netip.ParsePrefix("::/129"): prefix length out of range)"},
      {"1.2.3.4/99999999999", R"(netip.ParsePrefix("1.2.3.4/99999999999"): prefix length out of range)"},
      {"1.2.3.4/99999999999999999999",
       R"(netip.ParsePrefix("1.2.3.4/99999999999999999999"): bad bits after slash: "99999999999999999999")"},
      {"1.2.3.4/08", R"(netip.ParsePrefix("1.2.3.4/08"): bad bits after slash: "08")"},
      {"1.2.3.4/-1", R"(netip.ParsePrefix("1.2.3.4/-1"): bad bits after slash: "-1")"},
      {"1.2.3.4/+8", R"(netip.ParsePrefix("1.2.3.4/+8"): bad bits after slash: "+8")"},
      {"1.2.3.4/", R"(netip.ParsePrefix("1.2.3.4/"): bad bits after slash: "")"},
      {"1.2.3.4/8a", R"(netip.ParsePrefix("1.2.3.4/8a"): bad bits after slash: "8a")"},
      {"010.0.0.0/8",
       R"(netip.ParsePrefix("010.0.0.0/8"): ParseAddr("010.0.0.0"): IPv4 field has octet with leading zero)"},
      {"/8", R"(netip.ParsePrefix("/8"): ParseAddr(""): unable to parse IP)"},
  };
  for (const auto& c : cases) EXPECT_EQ(prefixError(c.in), c.want) << c.in;
  EXPECT_FALSE(tryParsePrefix("x"));
}

// Addr and Prefix can be passed straight to sprintf: %q puts quotes around the canonical text, so
// the upper-case input comes out in lower case, and %s prints the prefix as String() does.
TEST(Prefix, InMessages) {
  EXPECT_EQ(
      go::sprintf("gateway %q must be an address in %s", parseAddr("2001:DB8::1"), parsePrefix("10.1.2.3/8").Masked()),
      "gateway \"2001:db8::1\" must be an address in 10.0.0.0/8");
}

TEST(Prefix, ContainsAndOverlaps) {
  struct Contain {
    std::string prefix, addr;
    bool want;
  };
  const Contain contains[] = {
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},
      {"::ffff:10.0.0.0/104", "10.0.0.1", false},
      {"::ffff:10.0.0.0/104", "::ffff:10.0.0.1", true},
      {"10.1.2.3/8", "10.200.0.0", true},
      {"0.0.0.0/0", "255.255.255.255", true},
      {"0.0.0.0/0", "::1", false},
      {"fe80::/64", "fe80::1", true},
      {"fe80::/64", "fe80::1%eth0", false},
      {"fe80::/64", "fe80:0:0:1::1", false},
      {"::/0", "2001:db8::1", true},
      {"1.2.3.4/32", "1.2.3.4", true},
      {"1.2.3.4/32", "1.2.3.5", false},
  };
  for (const auto& c : contains)
    EXPECT_EQ(parsePrefix(c.prefix).Contains(parseAddr(c.addr)), c.want) << c.prefix << " " << c.addr;
  EXPECT_FALSE(Prefix().Contains(parseAddr("1.2.3.4")));
  // A /0 compares no bits at all, yet it must still refuse the zero Addr.
  EXPECT_FALSE(parsePrefix("0.0.0.0/0").Contains(Addr()));

  struct Overlap {
    std::string a, b;
    bool want;
  };
  const Overlap overlaps[] = {
      {"10.0.0.0/8", "10.1.0.0/16", true}, {"10.0.0.0/16", "10.1.0.0/16", false},
      {"0.0.0.0/0", "::/0", false},        {"::/0", "fe80::/10", true},
      {"10.1.2.3/8", "10.0.0.0/24", true}, {"fd00::/64", "fd00:0:0:1::/64", false},
  };
  for (const auto& c : overlaps) {
    EXPECT_EQ(parsePrefix(c.a).Overlaps(parsePrefix(c.b)), c.want) << c.a << " " << c.b;
    // The relation is symmetric, so each pair is tried with its operands swapped and must give the
    // same answer.
    EXPECT_EQ(parsePrefix(c.b).Overlaps(parsePrefix(c.a)), c.want) << c.a << " " << c.b;
  }
}

// Random text from the characters addresses are made of (and some that are
// not): parsing never crashes, errors are one line, and whatever parses
// prints as text that parses back to the same value.
TEST(IPFuzz, RandomInput) {
  // A constant seed gives the same generator sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  const std::string seeds[] = {"10.1.2.3/24", "2001:db8::1/64", "::ffff:1.2.3.4/120", "fe80::1%eth0",
                               "1:2:3:4:5:6:7:8"};
  // The newline is there to show that messages quote the input, as a raw one would split the
  // message. The byte \xff cannot occur in valid UTF-8.
  const std::string alphabet = "0123456789abcdefABCDEF.:%/-x \n\xff";
  int addrs = 0, prefixes = 0;
  for (int n = 0; n < 100000; n++) {
    std::string s = testing::mutateChars(rng, seeds[rng() % std::size(seeds)], alphabet, 1);
    try {
      Addr a = parseAddr(s);
      addrs++;
      ASSERT_EQ(parseAddr(a.String()), a) << s;
    } catch (const Error& e) {
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
    try {
      Prefix p = parsePrefix(s);
      prefixes++;
      ASSERT_EQ(parsePrefix(p.String()), p) << s;
      // A prefix contains its own address even when host bits are set, because those bits are not
      // compared. For the same reason it overlaps its masked form.
      ASSERT_TRUE(p.Contains(p.addr()) || p.addr().Zone() != "");
      ASSERT_TRUE(p.Overlaps(p.Masked()));
    } catch (const Error& e) {
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
  // Without these floors the loop could pass while hardly any input parsed, leaving the round-trip
  // checks untested.
  EXPECT_GT(addrs, 1000);
  EXPECT_GT(prefixes, 1000);
}

}  // namespace
}  // namespace vost::go
