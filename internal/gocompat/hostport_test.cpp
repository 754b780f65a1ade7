/*
 * Tests splitting and joining of "host:port" texts and parsing of hardware addresses, first with
 * fixed tables and then with random text. The tables pin accepted forms, results and exact error
 * wording. The random test mutates valid seeds and checks properties instead: whatever parses must
 * survive being printed and parsed again, and error messages must hold no newline.
 */
#include "internal/gocompat/hostport.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/gocompat/mac.h"
#include "testing/mutate.h"

namespace vost::go {
namespace {

TEST(SplitHostPort, GoOutputs) {
  struct Case {
    std::string in, host, port;
  };
  // An empty host and an empty port are both accepted, and a zone stays part of the host.
  const Case cases[] = {
      {"[::1]:443", "::1", "443"},
      {"1.2.3.4:80", "1.2.3.4", "80"},
      {"example.com:https", "example.com", "https"},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80"},
      {":80", "", "80"},
      {"host:", "host", ""},
      {"[]:0", "", "0"},
  };
  for (const auto& c : cases) {
    HostPort hp = splitHostPort(c.in);
    EXPECT_EQ(hp.host, c.host) << c.in;
    EXPECT_EQ(hp.port, c.port) << c.in;
  }
}

TEST(SplitHostPort, Errors) {
  struct Case {
    std::string in, want;
  };
  // The rows differ in which check they trip. The last one has a newline in the address, so the
  // message must show it quoted, with the newline written as a backslash and an n.
  const Case cases[] = {
      {"1.2.3.4", "address 1.2.3.4: missing port in address"},
      {"", "missing port in address"},
      {"::1:443", "address ::1:443: too many colons in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[::1]x:80", "address [::1]x:80: missing port in address"},
      {"[::1]:80:90", "address [::1]:80:90: too many colons in address"},
      {"[::1:80", "address [::1:80: missing ']' in address"},
      {"a[b:80", "address a[b:80: unexpected '[' in address"},
      {"a]b:80", "address a]b:80: unexpected ']' in address"},
      {"[a]:8]", "address [a]:8]: unexpected ']' in address"},
      {"a\nb", R"(address "a\nb": missing port in address)"},
  };
  for (const auto& c : cases) {
    try {
      splitHostPort(c.in);
      // Reached only when nothing was thrown. It records the failure and lets the loop go on to
      // the next row.
      ADD_FAILURE() << c.in << " was accepted";
    } catch (const AddrError& e) {
      EXPECT_EQ(std::string(e.what()), c.want) << c.in;
      // addr() gives back the input as it came, even where the message shows it quoted.
      EXPECT_EQ(e.addr(), c.in);
    }
  }
}

TEST(JoinHostPort, Brackets) {
  EXPECT_EQ(joinHostPort("::1", "443"), "[::1]:443");
  EXPECT_EQ(joinHostPort("fe80::1%eth0", "80"), "[fe80::1%eth0]:80");
  EXPECT_EQ(joinHostPort("host", "80"), "host:80");
  // An empty port still leaves the colon, so the text can be split again.
  EXPECT_EQ(joinHostPort("1.2.3.4", ""), "1.2.3.4:");
  HostPort hp = splitHostPort(joinHostPort("::1", "8443"));
  EXPECT_EQ(hp.host, "::1");
  EXPECT_EQ(hp.port, "8443");
}

TEST(ParseMAC, Accepted) {
  struct Case {
    std::string in, want;
  };
  // Covers pairs split by colons or by hyphens and groups of four digits split by dots, for
  // addresses of 6, 8 and 20 bytes. Whatever the input form, String gives lower-case pairs with
  // colons.
  const Case cases[] = {
      {"00:00:5e:00:53:01", "00:00:5e:00:53:01"},
      {"00-00-5E-00-53-01", "00:00:5e:00:53:01"},
      {"0000.5e00.5301", "00:00:5e:00:53:01"},
      {"EC-0D-9A-3A-48-52", "ec:0d:9a:3a:48:52"},
      {"02:00:5e:10:00:00:00:01", "02:00:5e:10:00:00:00:01"},
      {"0200.5e10.0000.0001", "02:00:5e:10:00:00:00:01"},
      {"00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01",
       "00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01"},
      {"0000.0000.fe80.0000.0000.0000.0200.5e10.0000.0001",
       "00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMAC(c.in).String(), c.want) << c.in;
  EXPECT_EQ(parseMAC("00:00:5e:00:53:01").size(), 6u);
  EXPECT_EQ(parseMAC("0000.0000.fe80.0000.0000.0000.0200.5e10.0000.0001").size(), 20u);
}

TEST(ParseMAC, Refused) {
  // Among these are mixed separators, groups of the wrong size, a separator left at the end, a
  // leading space, and well-formed pairs that make 5 or 9 bytes, which is no accepted length.
  const char* cases[] = {
      "00:00-5e:00:53:01",
      "00-00:5e-00-53-01",
      "0000.5e00-5301",
      "0000:5e00:5301",
      "00:00:5e:00:53",
      "00:00:5e:00:53:0g",
      "00:00:5e:00:53:01:",
      "00:00:5e:00:53:1",
      "00005e005301",
      "",
      "0:00:5e:00:53:01:0",
      "000.05e00.5301",
      "00:00:5e:00:53:01:02:03:04",
      " 00:00:5e:00:53:01",
      "0000.5e00.5301.",
  };
  for (const char* in : cases) {
    // Both ways in must agree: tryParseMAC gives an empty result where parseMAC throws.
    EXPECT_FALSE(tryParseMAC(in)) << in;
    try {
      parseMAC(in);
      ADD_FAILURE() << in << " was accepted";
    } catch (const AddrError& e) {
      // err() is the bare reason. The address is joined to it only in what(), as the check after
      // the loop shows.
      EXPECT_EQ(e.err(), "invalid MAC address");
    }
  }
  try {
    parseMAC("00:00-5e:00:53:01");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "address 00:00-5e:00:53:01: invalid MAC address");
  }
}

// Random text from address characters: never a crash, errors on one line,
// and what reads prints in a form that reads back the same.
TEST(NetTextFuzz, HostPortAndMAC) {
  // With a fixed seed mt19937 gives the same numbers on each run, so a failing input can be met
  // again.
  std::mt19937 rng(11);
  const std::string seeds[] = {"[::1]:443", "host:80", "00:00:5e:00:53:01", "0000.5e00.5301",
                               "02-00-5e-10-00-00-00-01"};
  // Holds the digits and separators of both formats, and also a newline, a control byte and a byte
  // that isn't valid UTF-8, to put the quoting in error messages to work.
  const std::string alphabet = "0123456789abcdefABCDEF.:-[]% \n\x01\xff";
  int splits = 0, macs = 0;
  for (int n = 0; n < 100000; n++) {
    std::string s = testing::mutateChars(rng, seeds[rng() % std::size(seeds)], alphabet, 0);
    try {
      HostPort hp = splitHostPort(s);
      splits++;
      if (hp.host.find_first_of("[]") == std::string::npos) {
        // The parts are compared and not the texts, because joining may drop brackets that weren't
        // needed: "[a]:80" splits into "a" and "80" and is joined as "a:80".
        HostPort again = splitHostPort(joinHostPort(hp.host, hp.port));
        ASSERT_EQ(again.host, hp.host) << s;
        ASSERT_EQ(again.port, hp.port) << s;
      }
    } catch (const Error& e) {
      // The message repeats the input, so a newline in it must have been escaped on the way.
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
    try {
      HardwareAddr hw = parseMAC(s);
      macs++;
      // Compares addresses, not text: an input with hyphens or dots prints with colons.
      ASSERT_EQ(parseMAC(hw.String()), hw) << s;
    } catch (const Error& e) {
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
  // Guards the test itself: if nearly all mutated texts were refused, the round trips above would
  // hardly run and the test would still pass.
  EXPECT_GT(splits, 1000);
  EXPECT_GT(macs, 1000);
}

}  // namespace
}  // namespace vost::go
