#include "internal/gocompat/mail.h"

#include <gtest/gtest.h>

#include "internal/gocompat/errors.h"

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

}  // namespace
}  // namespace vost::go
