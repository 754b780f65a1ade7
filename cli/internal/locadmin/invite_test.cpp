// Default invite names and the one-line account of where an invite stands.
#include "cli/internal/locadmin/invite.h"

#include <gtest/gtest.h>

#include "cli/internal/core/context_testing.h"
#include "re2/re2.h"

namespace vost::cli {
namespace {

// Pins two helpers through tables: inviteName turns an email address into a name that keeps its
// readable part and adds a random ending, and describeInvite turns an invite's status into one
// line of text. The names can be checked only against a pattern, as their ending differs from run
// to run. The lines are compared exactly, so that test fixes the time zone before it runs.
TEST(InviteName, TheLocalPartThenFourRandomHexDigits) {
  struct Case {
    std::string email;
    std::string stem;
  } cases[] = {
      {"Ops.Team+lab@example.com", "ops-team-lab"},
      {"", "invite"},
      {"@example.com", "invite"},
      {"--__--@x", "invite"},
      {"-ana-@x", "ana"},
      {"no-at-sign", "no-at-sign"},
      {std::string(50, 'a') + "@x", std::string(40, 'a')},
      // Cut at 40, then the "-" left at the end is trimmed.
      {std::string(39, 'a') + ".b@x", std::string(39, 'a')},
      {"J\xc3\xa9r\xc3\xb4me@x", "j-r-me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    std::string name = inviteName(c.email);
    // QuoteMeta keeps the stem literal, and the full match rejects a stray dash before the ending.
    EXPECT_TRUE(RE2::FullMatch(name, RE2::QuoteMeta(c.stem) + "-[0-9a-f]{4}")) << name;
  }
  // 40 kept characters, the dash and 4 digits: 40 + 1 + 4 = 45.
  EXPECT_EQ(inviteName(std::string(50, 'a') + "@x").size(), 45u);
}

TEST(DescribeInvite, StateReasonAndWhoOrUntilWhen) {
  testsupport::ScopedEnv tz("TZ", "Europe/Paris");
  // The zone is read again now that TZ has changed; Paris is at UTC+1 in November, so 02:00Z reads
  // 03:00.
  go::resetLocal();
  const go::Time at = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");
  struct Case {
    api::InviteStatus status;
    std::string text;
  } cases[] = {
      {{.state = "accepted", .expiresAt = at, .account = "team-b"}, "accepted by account team-b"},
      {{.state = "accepted"}, "accepted"},
      {{.state = "sent", .expiresAt = at}, "sent, expires 2026-11-09 03:00:00"},
      {{.state = "sent", .reason = "resent", .expiresAt = at}, "sent (resent), expires 2026-11-09 03:00:00"},
      {{.state = "accepted", .reason = "late", .account = "b"}, "accepted (late) by account b"},
      {{.state = "sent"}, "sent"},
      {{.state = "expired", .expiresAt = at, .account = "x"}, "expired"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeInvite(c.status), c.text);
  go::resetLocal();
}

}  // namespace
}  // namespace vost::cli
