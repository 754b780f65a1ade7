#include "internal/gocompat/mail.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/gocompat/errors.h"
#include "testing/mutate.h"

namespace vost::go {
namespace {

TEST(MailAddress, Parses) {
  struct Case {
    const char* in;
    const char* name;
    const char* address;
  };
  const Case cases[] = {
      {"ana@example.com", "", "ana@example.com"},
      {"  ana@example.com ", "", "ana@example.com"},
      {"Ana Lima <ana@example.com>", "Ana Lima", "ana@example.com"},
      {"<ana@example.com>", "", "ana@example.com"},
      {"\"Lima, Ana\" <ana@example.com>", "Lima, Ana", "ana@example.com"},
      {"ana@example.com (Ana Lima)", "Ana Lima", "ana@example.com"},
      {"\"a b\"@example.com", "", "a b@example.com"},
      {"ana@[192.0.2.1]", "", "ana@[192.0.2.1]"},
      {"Ana <ana@example.com> (work)", "Ana", "ana@example.com"},
      {"Jörg <jörg@bücher.example>", "Jörg", "jörg@bücher.example"},
      {"ana.b+tag@example.com", "", "ana.b+tag@example.com"},
  };
  for (const auto& c : cases) {
    auto a = parseMailAddress(c.in);
    EXPECT_EQ(a.Name, c.name) << c.in;
    EXPECT_EQ(a.Address, c.address) << c.in;
  }
}

TEST(MailAddress, Refuses) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "mail: no address"},
      {"ana", "mail: missing '@' or angle-addr"},
      {"Ana Lima", "mail: no angle-addr"},
      {"a@b.c, d@e.f", "mail: expected single address, got \", d@e.f\""},
      {"Ana <ana@example.com", "mail: unclosed angle-addr"},
      {".ana@example.com", "mail: missing '@' or angle-addr"},
      {"ana@example..com", "mail: missing '@' or angle-addr"},
      {"\"a\" <>", "mail: invalid string"},
      {"team: a@b.c;", "mail: a group is not one address"},
      {"ana@[not-ip]", "mail: missing '@' or angle-addr"},
      {"Ana <ana@[not-ip]>", "mail: invalid IP address in domain-literal: \"not-ip\""},
      {"\"unclosed@example.com", "mail: missing word in phrase: mail: unclosed quoted-string"},
      {"ana@example.com (open", "mail: misformatted parenthetical comment"},
  };
  for (const auto& [in, want] : cases) {
    try {
      parseMailAddress(in);
      ADD_FAILURE() << in << " parsed";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), want) << in;
    }
  }
}

// Damaged addresses are read or refused with one error; a bare address that
// is read reads back to itself.
TEST(MailAddress, DamagedInput) {
  std::mt19937 rng(37);
  const std::string pieces[] = {"@", "<", ">", "\"", "\\",         "(",  ")",        "[",    "]",  ".",
                                ",", ":", ";", " ",  "=?utf-8?q?", "?=", "\xc3\xa9", "\r\n", "\t", "x"};
  const std::string seeds[] = {"ana@example.com", "\"Ana \\\"L\" <ana@example.com>", "Ana (c) <a.b@[10.0.0.1]>",
                               "=?utf-8?q?Ana?= <ana@example.com>"};
  for (int n = 0; n < 10000; n++) {
    std::string s = testing::mutate(rng, seeds[rng() % std::size(seeds)], pieces);
    try {
      MailAddress a = parseMailAddress(s);
      if (a.Name.empty() && a.Address == s) {
        ASSERT_EQ(parseMailAddress(a.Address).Address, a.Address) << s;
      }
    } catch (const Error& e) {
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << s;
    }
  }
}

}  // namespace
}  // namespace vost::go
