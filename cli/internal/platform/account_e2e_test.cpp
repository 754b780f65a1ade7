// account show and rename, run as the built binary against a fake location
// and a fake platform: what is asked for, what the user reads and what the
// configuration file holds afterwards.
#include <gtest/gtest.h>

#include "cli/internal/core/config.h"
#include "cli/internal/platform/platform_testing.h"
#include "internal/gocompat/format.h"

namespace vost::cli {
namespace {

using testsupport::rfc3339;

// Runs the command against the fixture's fake servers, location and platform. The second argument
// of writeConfig adds contexts next to the fixture's own, such as lab and plat, which the tests
// below read back from the file.
class AccountTest : public testsupport::PlatformCommandTest {
 protected:
  // A location context "lab" that knows acme under the pseudonym p-7.
  void pseudonymousLab() {
    // Two platform names, acme and zeta, map to p-7, so going back from the pseudonym is
    // ambiguous; printAccount takes the first in sorted order, acme. The first argument keeps lab
    // current, so the test has to pick plab with --context.
    writeConfig("lab", R"("plab":{"kind":"location","server":")" + location.url() +
                           R"(","token":"t","account":"acme","names":{"":{"names":{"acme":"p-7","zeta":"p-7"},)"
                           R"("pseudonymous":true,"fetchedAt":")" +
                           rfc3339({}) + R"("}}})");
  }
};

// The context has no account and none is given, so showCmd throws on the empty name before it
// calls the client. The zero request count proves that order.
TEST_F(AccountTest, ShowWithoutAnyAccountAsksNothing) {
  writeConfig("nobody", R"("nobody":{"kind":"location","server":")" + location.url() + R"(","token":"t"})");
  EXPECT_EQ(fail({"account", "show"}), "error: name the account (or set the context's with --account)\n");
  EXPECT_EQ(sent(), 0u);
}

TEST_F(AccountTest, ShowAsksForThePseudonymAndNamesThePlatformsName) {
  pseudonymousLab();
  // The 30 seconds beyond three hours keep the age clear of the boundary, so it reads 3h. Of the
  // former names, "old" has an alias date far ahead and prints as an alias, while the one for
  // "older" has passed and prints as quarantined. The latter was renamed at 23:30 at -05:00, which
  // is 04:30 UTC the next day, hence 2020-01-03.
  std::string reply = R"({"id":"acc_1","name":"p-7","source":"platform","createdAt":")" +
                      rfc3339(-3 * go::kHour - 30 * go::kSecond) +
                      R"(","extra":1,"previousNames":[)"
                      R"({"name":"old","renamedAt":"2026-01-02T10:00:00Z","aliasUntil":"2999-02-01T00:00:00Z",)"
                      R"("quarantinedUntil":"2999-05-02T00:00:00Z"},)"
                      R"({"name":"older","renamedAt":"2020-01-02T23:30:00-05:00","aliasUntil":"2020-02-01T00:00:00Z",)"
                      R"("quarantinedUntil":"2020-05-02T00:00:00Z"}]})";
  location.on("GET", "/v1/accounts/p-7").json(200, reply);
  EXPECT_EQ(ok({"account", "show", "acme", "--context", "plab"}),
            "Name:              p-7\n"
            "Platform name:     acme\n"
            "ID:                acc_1\n"
            "Issuer:            platform\n"
            "Platform account:  none: no platform account's members reach it here any more\n"
            "Created:           3h ago\n"
            "Previous name:     old (renamed 2026-01-02, alias until 2999-02-01)\n"
            "Previous name:     older (renamed 2020-01-03, quarantined until 2020-05-02)\n");
  // Without ACCOUNT the context's account is already the location's name for it.
  ok({"account", "show", "--context", "plab"});
  // Read before the further runs below, so just the two show commands so far are counted.
  auto reqs = location.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/accounts/p-7");
  EXPECT_EQ(reqs[1].target, "/v1/accounts/p-7");

  // Only "json" selects JSON; the record is written again in its own order.
  EXPECT_EQ(ok({"account", "show", "acme", "--context", "plab", "-o", "yaml"}).substr(0, 9), "Name:    ");
  std::string json = ok({"account", "show", "acme", "--context", "plab", "-o", "json"});
  // The output is built from the decoded record, not copied from the reply: the unknown "extra" is
  // dropped and the empty platformAccount is left out.
  EXPECT_TRUE(
      json.starts_with("{\n  \"id\": \"acc_1\",\n  \"name\": \"p-7\",\n  \"source\": \"platform\",\n  \"createdAt\""))
      << json;
  EXPECT_EQ(json.find("extra"), std::string::npos);
  EXPECT_EQ(json.find("platformAccount"), std::string::npos);
}

TEST_F(AccountTest, RenameFollowsTheSameLocationsContexts) {
  // lab2 shares both server and account with lab and must follow. The other two each miss one
  // condition: "other" has the account at another server, "beta" another account at this server.
  writeConfig("lab", R"("lab2":{"kind":"location","server":")" + location.url() +
                         R"(","token":"t","account":"acme"},"other":{"kind":"location","server":"https://elsewhere",)"
                         R"("token":"t","account":"acme"},"beta":{"kind":"location","server":")" +
                         location.url() + R"(","token":"t","account":"beta"})");
  // The reply lists acme twice, and renameCmd's loop keeps the last match. Its date, 05:00 on 4
  // March at +08:00, is 21:00 UTC on 3 March, so the output must say 2031-03-03.
  location.on("POST", "/v1/accounts/acme:rename")
      .json(200, R"({"id":"acc_1","name":"acme-labs","source":"local","createdAt":"2026-01-01T00:00:00Z",)"
                 R"("previousNames":[{"name":"acme","aliasUntil":"2030-01-01T00:00:00Z"},)"
                 R"({"name":"acme","aliasUntil":"2031-03-04T05:00:00+08:00"}]})");
  EXPECT_EQ(ok({"account", "rename", "acme", "acme-labs"}),
            "account acme renamed to acme-labs (ID acc_1): acme works until 2031-03-03, then nobody can take it for "
            "90 days\n"
            "context lab, lab2 now uses acme-labs\n");
  auto reqs = location.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // The old name travels in the path, so the body holds the new one alone.
  EXPECT_EQ(reqs[0].body, R"({"name":"acme-labs"})");
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");

  // The command ran as a separate program, so this process must be pointed at the same file before
  // LoadConfig can read what was written.
  testsupport::ScopedEnv env("VOST_CONFIG", dir.file("config.yaml"));
  Config cfg = LoadConfig();
  EXPECT_EQ(cfg.Contexts["lab"].Account, "acme-labs");
  EXPECT_EQ(cfg.Contexts["lab2"].Account, "acme-labs");
  EXPECT_EQ(cfg.Contexts["other"].Account, "acme");
  EXPECT_EQ(cfg.Contexts["beta"].Account, "beta");
  EXPECT_EQ(cfg.Contexts["plat"].Account, "acme");
}

TEST_F(AccountTest, RenameThroughThePlatformChangesNoContext) {
  platform.on("POST", "/v1/accounts/acme:rename")
      .json(200, R"({"id":"acc_1","name":"acme-labs","source":"platform","createdAt":"2026-01-01T00:00:00Z"})");
  // The command takes its own current time somewhere between these two readings. If midnight UTC
  // falls in between, either date may be printed, so both are accepted.
  go::Time before = go::now();
  std::string out = ok({"account", "rename", "acme", "acme-labs", "--location", "-"});
  go::Time after = go::now();
  // Thirty days from now, when the reply names no date.
  std::string want =
      "account acme renamed to acme-labs (ID acc_1): acme works until %s, then nobody can take it for "
      "90 days\n";
  // Comparing the whole output also proves that no "context ... now uses" line follows.
  EXPECT_TRUE(out == go::sprintf(want, before.Add(720 * go::kHour).UTC().Format(go::kDateOnly)) ||
              out == go::sprintf(want, after.Add(720 * go::kHour).UTC().Format(go::kDateOnly)))
      << out;
  EXPECT_EQ(last().target, "/v1/accounts/acme:rename");
}

TEST_F(AccountTest, ARenameNoticeOnTheReplyIsFollowedOnce) {
  writeConfig("lab");
  // The notice in the Warning header is acted on while the reply is handled, before renameCmd
  // reaches followRenameIn. By then no context names acme, so the list of changes is empty.
  location.on("POST", "/v1/accounts/acme:rename")
      .json(200, R"({"id":"acc_1","name":"acme-labs","source":"local","createdAt":"2026-01-01T00:00:00Z"})",
            {{"Warning",
              R"(299 - "account acme was renamed to acme-labs; the old name works until 2031-01-01T00:00:00Z")"}});
  // Uses run because both streams matter: the notice goes to standard error, the result to
  // standard output.
  auto r = run({"account", "rename", "acme", "acme-labs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The notice moved the context (and said so); the command found nothing left to change.
  EXPECT_EQ(r.err, "Account acme was renamed to acme-labs: context lab now uses acme-labs.\n");
  EXPECT_EQ(r.out.find("context"), std::string::npos) << r.out;
}

TEST_F(AccountTest, ARefusedRenameChangesNothing) {
  writeConfig("lab");
  // The refusal leaves RenameAccount as an exception, so neither markRenameHandled nor
  // followRenameIn is reached and the file keeps acme.
  location.on("POST", "/v1/accounts/acme:rename").json(409, R"({"code":"conflict","message":"acme-labs is taken"})");
  std::string err = fail({"account", "rename", "acme", "acme-labs"});
  EXPECT_NE(err.find("acme-labs is taken"), std::string::npos) << err;
  testsupport::ScopedEnv env("VOST_CONFIG", dir.file("config.yaml"));
  EXPECT_EQ(LoadConfig().Contexts["lab"].Account, "acme");
  // With one argument exactArgs(2) fails before the command's run function; the request count
  // below, still 1 from the refused rename, confirms that nothing was sent.
  EXPECT_TRUE(fail({"account", "rename", "acme"}).starts_with("error: vost account rename needs NEW\n"));
  EXPECT_EQ(location.requestCount(), 1u);
}

}  // namespace
}  // namespace vost::cli
