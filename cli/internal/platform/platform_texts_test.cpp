// The texts and tables of the platform commands that depend on the clock or
// on many combinations of a record's fields, in process with a fixed clock.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/platform/account.h"
#include "cli/internal/platform/checks.h"
#include "cli/internal/platform/contacts.h"
#include "internal/record/record.h"

namespace vost::cli {
namespace {

// The text with every run of blanks made one blank: the lines without their alignment.
std::string squeeze(const std::string& text) {
  // Only spaces are merged, so line breaks stay. A leading run of spaces shrinks to one and is not
  // removed.
  std::string out;
  for (char ch : text)
    if (ch != ' ' || out.empty() || out.back() != ' ') out += ch;
  return out;
}

go::Time t(const char* text) {
  return go::parse(go::kRFC3339, text);
}

// A fixed clock and time zone for a test.
class FixedClock : public ::testing::Test {
 protected:
  testsupport::ScopedEnv tz{"TZ", "America/New_York"};
  go::ScopedClock clock{t("2026-06-15T12:00:00Z")};
  // The members are built before SetUp runs, so TZ is already set when the local zone is reset.
  void SetUp() override { go::resetLocal(); }
  void TearDown() override { go::resetLocal(); }
};

using AccountText = FixedClock;

TEST_F(AccountText, FormerNamesAreAliasesUntilTheirDateThenQuarantined) {
  // The clock stands at 12:00:00Z. Alias "a" ends at that very second and still counts, while "b"
  // ended one second earlier and is quarantined. "a" was renamed at 23:00 on 1 June at -05:00,
  // which is 04:00Z on 2 June. For "b", midnight UTC on 1 January is still 31 December in New
  // York, so a local date would show.
  auto info = rec::decodeLenient<api::AccountInfo>(R"({"id":"acc_1","name":"acme","source":"local",
      "createdAt":"2026-06-12T11:00:00Z","previousNames":[
      {"name":"a","renamedAt":"2026-06-01T23:00:00-05:00","aliasUntil":"2026-06-15T12:00:00Z","quarantinedUntil":"2026-09-13T12:00:00Z"},
      {"name":"b","renamedAt":"2026-01-01T00:00:00Z","aliasUntil":"2026-06-15T11:59:59Z","quarantinedUntil":"2026-09-13T00:00:00Z"}]})");
  std::ostringstream out;
  printAccount(out, info, std::nullopt);
  // The dates are UTC dates, whatever the local zone; an alias lasts up to its very moment.
  EXPECT_EQ(out.str(),
            "Name:           acme\n"
            "ID:             acc_1\n"
            "Issuer:         local\n"
            "Created:        3d ago\n"
            "Previous name:  a (renamed 2026-06-02, alias until 2026-06-15)\n"
            "Previous name:  b (renamed 2026-01-01, quarantined until 2026-09-13)\n");
}

TEST_F(AccountText, NameMapLines) {
  api::AccountInfo info{.id = "acc_1", .name = "p-7", .source = "platform", .createdAt = t("2026-06-15T11:59:00Z")};
  struct Case {
    std::map<std::string, std::string> names;
    bool pseudonymous = false;
    std::string platformAccount;
    std::string platformLines;
  } cases[] = {
      {{{"zeta", "p-7"}, {"acme", "p-7"}, {"beta", "p-8"}}, true, "", "Platform name: acme\n"},
      {{{"beta", "p-8"}}, true, "", ""},
      {{{"acme", "p-7"}}, false, "", "Platform name: acme\n"},
      {{{"acme", "p-7"}}, true, "pa_1", "Platform name: acme\n"},
  };
  for (const Case& c : cases) {
    info.platformAccount = c.platformAccount;
    pseudonym::NameMap m{.Names = c.names, .Pseudonymous = c.pseudonymous, .FetchedAt = {}};
    std::ostringstream out;
    printAccount(out, info, m);
    // The padding after a label is of no interest here, so it is squeezed out before the search.
    std::string text = squeeze(out.str());
    std::string none = "Platform account: none: no platform account's members reach it here any more\n";
    // The notice needs both conditions. The third row has no platform account but isn't
    // pseudonymous, and the fourth is pseudonymous but has pa_1, so neither shows it.
    bool wantNone = c.pseudonymous && c.platformAccount.empty();
    EXPECT_EQ(text.find(none) != std::string::npos, wantNone) << text;
    if (!c.platformLines.empty()) {
      EXPECT_NE(text.find(c.platformLines), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("Platform name:"), std::string::npos) << text;
    }
  }
}

TEST(ContactTexts, StatesOfContactsAndSentMail) {
  struct ContactCase {
    api::Contact c;
    std::string want;
  } contacts[] = {
      {{.verified = true}, "verified"},
      {{.verified = false}, "not verified"},
      {{.verified = true, .suspended = "complaint"}, "suspended: complaint"},
      {{.verified = false, .suspended = "complaint", .suspendedDetail = "abuse report"},
       "suspended: complaint (abuse report)"},
  };
  for (const auto& c : contacts) EXPECT_EQ(contactState(c.c), c.want);

  struct SentCase {
    std::string state, error, feedback, want;
  } sent[] = {
      {"sent", "", "", "sent"},
      {"sent", "ignored", "", "sent"},
      {"failed", "550 no user", "bounce", "failed (550 no user), then bounced"},
      {"queued", "retrying", "", "queued (retrying)"},
      {"dropped", "over quota", "", "dropped (over quota)"},
      {"delivered", "x", "complaint", "delivered, then marked as spam"},
      {"delivered", "", "soft-bounce", "delivered, then bounced (temporary)"},
      {"delivered", "", "content-bounce", "delivered, then refused by the recipient's server"},
      {"delivered", "", "something-new", "delivered, then something-new"},
  };
  for (const auto& s : sent) {
    sentEmailItem m;
    m.state = s.state;
    m.error = s.error;
    m.feedback = s.feedback;
    EXPECT_EQ(sentState(m), s.want);
  }
}

TEST(CheckTexts, TLSTargets) {
  struct Case {
    std::string value, host;
    int64_t port;
    std::string err;
  } cases[] = {
      {"h", "h", 0, ""},
      {"h:8443", "h", 8443, ""},
      {"[::1]:443", "::1", 443, ""},
      {"[::1]", "[::1]", 0, ""},
      {"::1", "::1", 0, ""},
      {"a:b:c", "a:b:c", 0, ""},
      {"h:x", "", 0, "--tls h:x: HOST[:PORT]"},
      {"h:", "", 0, "--tls h:: HOST[:PORT]"},
      {"[::1]:https", "", 0, "--tls [::1]:https: HOST[:PORT]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    try {
      tlsCheck got = parseTLSTarget(c.value);
      // Reached only when parsing succeeds, so a row that expects an error fails here if none is
      // thrown.
      EXPECT_EQ(c.err, "");
      EXPECT_EQ(got.host, c.host);
      EXPECT_EQ(got.port, c.port);
    } catch (const usageError& e) {
      EXPECT_EQ(e.what(), c.err);
    }
  }
}

TEST(CheckTexts, HostnameStates) {
  using T = api::Hostname;
  auto missing = t("2026-03-04T23:30:00Z");
  struct Case {
    api::Hostname h;
    std::string want;
  } cases[] = {
      {T{.verified = false}, "not verified"},
      {T{.verified = true}, "verified"},
      {T{.verified = true, .failingSince = missing}, "verified, record missing since 2026-03-04"},
      {T{.verified = true, .lapsed = true, .failingSince = missing}, "lapsed"},
      {T{.verified = false, .lapsed = true}, "lapsed"},
  };
  // The zone is pinned because 23:30Z on 4 March is already 5 March in zones east of UTC.
  testsupport::ScopedEnv tz{"TZ", "UTC"};
  go::resetLocal();
  for (const Case& c : cases) EXPECT_EQ(hostnameState(c.h), c.want);
}

}  // namespace
}  // namespace vost::cli
