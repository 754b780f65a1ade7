// The text forms of limits and the quota tables and forecast lines, in
// process: tables of cases with a fixed clock and time zone.
#include "cli/internal/platform/quota.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/platform/limits.h"
#include "internal/record/record.h"
#include "testing/errors.h"

namespace vost::cli {
namespace {

using testing::errorOf;

// Runs each case through parseLimits once. A case either names the whole error message or leaves
// it empty and lists what the call must return.
TEST(Limits, Parse) {
  struct Case {
    std::vector<std::string> args;
    // Decides whether "-" and "unlimited" mean removal. When false they are read as numbers and
    // fail, as the "vm.vcpus=-" case shows.
    bool removals;
    // The full expected message; empty means that nothing may be thrown.
    std::string err;
    api::Limits limits;
    // Removed dimensions in the order they were typed, not sorted: gpus[g1], vm.vcpus, nonsense. A
    // removal isn't checked against the known dimensions, so "nonsense=-" passes while "cpus=1" is
    // refused. Removing vm.vcpus also leaves its earlier value 8 in the limits.
    std::vector<std::string> removed;
  };
  // The split is at the first "=", so "vm.vcpus==4" has the value "=4" and fails as a number,
  // while "=4" has no dimension and fails on its form. Two kinds of error are told apart here:
  // those of the text quote the argument as typed, those of validation name the dimension.
  const Case cases[] = {
      {{"vm.vcpus=64", "vm.memoryGiB=1.5", "gpus[g1]=2"},
       false,
       "",
       {{"gpus[g1]", 2}, {"vm.memoryGiB", 1.5}, {"vm.vcpus", 64}}},
      // Decimal forms: sign, fraction, exponent.
      {{"vm.vcpus=+1e3", "vm.memoryGiB=.5", "storage.localGiB=2.", "secrets=0"},
       false,
       "",
       {{"secrets", 0}, {"storage.localGiB", 2}, {"vm.memoryGiB", 0.5}, {"vm.vcpus", 1000}}},
      // A later value replaces an earlier one.
      {{"vm.vcpus=8", "vm.vcpus=16"}, false, "", {{"vm.vcpus", 16}}},
      {{"vm.vcpus=8", "gpus[g1]=-", "vm.vcpus=unlimited", "nonsense=-"},
       true,
       "",
       {{"vm.vcpus", 8}},
       {"gpus[g1]", "vm.vcpus", "nonsense"}},
      {{"vm.vcpus=-"}, false, R"("vm.vcpus=-": - is not a number)"},
      {{"vm.vcpus=unlimited"}, false, R"("vm.vcpus=unlimited": unlimited is not a number)"},
      {{"vm.vcpus==4"}, false, R"("vm.vcpus==4": =4 is not a number)"},
      {{"=4"}, false, R"("=4": want DIMENSION=VALUE, e.g. vm.vcpus=16)"},
      {{"vm.vcpus"}, true, R"("vm.vcpus": want DIMENSION=VALUE, e.g. vm.vcpus=16)"},
      {{"vm.vcpus="}, false, R"("vm.vcpus=":  is not a number)"},
      {{"vm.vcpus=0x10"}, false, R"("vm.vcpus=0x10": 0x10 is not a number)"},
      {{"vm.vcpus=1_000"}, false, R"("vm.vcpus=1_000": 1_000 is not a number)"},
      {{"vm.vcpus=1e"}, false, R"("vm.vcpus=1e": 1e is not a number)"},
      {{"vm.vcpus=1e999"}, false, R"("vm.vcpus=1e999": 1e999 is not a number)"},
      {{"vm.vcpus= 4"}, false, R"("vm.vcpus= 4":  4 is not a number)"},
      // The words parse; validation refuses them.
      {{"vm.vcpus=NaN"}, false, "vm.vcpus: limit must be a non-negative number"},
      {{"vm.vcpus=-Inf"}, false, "vm.vcpus: limit must be a non-negative number"},
      {{"vm.memoryGiB=infinity"}, false, "vm.memoryGiB: limit must be a non-negative number"},
      {{"vm.vcpus=1.5"}, false, "vm.vcpus: limit must be a whole number"},
      {{"vm.vcpus=-1"}, false, "vm.vcpus: limit must be a non-negative number"},
      {{"cpus=1"}, false, R"(unknown quota dimension "cpus")"},
      // Validation takes the dimensions in byte order, after every text is read.
      {{"vm.vcpus=1.5", "container.vcpus=-1"}, false, "container.vcpus: limit must be a non-negative number"},
      {{"vm.vcpus=1.5", "x"}, false, R"("x": want DIMENSION=VALUE, e.g. vm.vcpus=16)"},
  };
  for (const Case& c : cases) {
    // The joined arguments label a failed check, since the cases have no names of their own.
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    // A new result for each case, so nothing carries over from the one before.
    ParsedLimits p;
    EXPECT_EQ(errorOf([&] { p = parseLimits(c.args, c.removals); }), c.err) << args;
    // When the call throws, p is never assigned, so there is nothing more to compare.
    if (!c.err.empty()) continue;
    EXPECT_EQ(p.limits, c.limits) << args;
    EXPECT_EQ(p.removals, c.removed) << args;
  }
}

TEST(Limits, Text) {
  // The texts have no exponent however large or small the number is, and keep enough digits to
  // give the same double back: 1e21 is written out in full, and 0.1 + 0.2 shows its last digit 4
  // instead of being rounded to 0.3.
  const std::pair<double, std::string> nums[] = {
      {64, "64"},
      {0.5, "0.5"},
      {0, "0"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.25, "123456789.25"},
      {-2, "-2"},
  };
  for (const auto& [x, want] : nums) EXPECT_EQ(num(x), want);

  // The second argument stands in only when there are no limits at all.
  EXPECT_EQ(formatLimits({}, "(location defaults)"), "(location defaults)");
  // The output is sorted by dimension whatever order the limits are given in, so gpus[g1] comes
  // first here.
  EXPECT_EQ(formatLimits({{"vm.vcpus", 64}, {"vm.memoryGiB", 256}, {"gpus[g1]", 0.5}}, "-"),
            "gpus[g1]=0.5 vm.memoryGiB=256 vm.vcpus=64");

  using Ref = std::pair<std::string, std::string>;
  // A bare name takes the account passed in. A prefix before the first slash overrides it, and
  // later slashes stay in the name, so "a/b/c" is the request "b/c" of account "a".
  EXPECT_EQ(requestRef("qr-1", "acme"), Ref("acme", "qr-1"));
  EXPECT_EQ(requestRef("team-b/qr-1", "acme"), Ref("team-b", "qr-1"));
  EXPECT_EQ(requestRef("a/b/c", "acme"), Ref("a", "b/c"));
}

TEST(Limits, ParseTime) {
  // The zone has to be set before resetLocal, so that the local zone used below is Berlin and not
  // the one of the machine running the test.
  testsupport::ScopedEnv tz{"TZ", "Europe/Berlin"};
  go::resetLocal();
  // A date alone is midnight in the local zone, with the offset valid on that day: +01:00 in
  // December, +02:00 in July under summer time.
  EXPECT_EQ(parseTime("2026-12-01").Format(go::kRFC3339), "2026-12-01T00:00:00+01:00");
  EXPECT_EQ(parseTime("2026-07-01").Format(go::kRFC3339), "2026-07-01T00:00:00+02:00");
  // A full timestamp keeps the zone it was written with, here Z, and isn't moved to local time.
  EXPECT_EQ(parseTime("2026-12-01T08:30:00Z").Format(go::kRFC3339), "2026-12-01T08:30:00Z");
  // The date form's error.
  EXPECT_EQ(errorOf([] { parseTime("1 Dec"); }),
            R"(parsing time "1 Dec" as "2006-01-02": cannot parse "1 Dec" as "2006")");
  // Well formed, but no such day. The test asks only for some error and leaves its wording open.
  EXPECT_NE(errorOf([] { parseTime("2026-02-30"); }), "");
  go::resetLocal();
}

TEST(QuotaUsage, UseColumn) {
  struct Case {
    double used;
    std::optional<double> limit;
    std::string want;
  };
  // The limits of each range matter most. A limit of 0 is FULL at 0 and OVER above it. The mark
  // "!" depends on the exact percentage, not the rounded one: 79.6 of 100 shows 80% without it,
  // exactly 80 shows it. In the same way 99.6 shows "100% !" and not FULL.
  const Case cases[] = {
      {5, std::nullopt, "-"}, {0, 0, "FULL"},     {1, 0, "OVER"},     {101, 100, "OVER"},
      {100, 100, "FULL"},     {79.6, 100, "80%"}, {80, 100, "80% !"}, {99.6, 100, "100% !"},
      {0, 100, "0%"},         {42.4, 100, "42%"}, {12, 16, "75%"},    {13, 16, "81% !"},
  };
  for (const Case& c : cases) {
    api::QuotaItem item{"vm.vcpus", c.used, c.limit, "", true};
    EXPECT_EQ(useCell(item), c.want) << c.used << " of " << (c.limit ? num(*c.limit) : "none");
  }

  std::ostringstream out;
  // The items cover a limit that is enforced, no limit with an empty source, and a limit not yet
  // enforced. The second must show the note without a leading space; the third is 31.5 of 32, or
  // 98.4%, and so gets the mark.
  printQuotaUsage(out, api::QuotaUsage{"team-b",
                                       "home-lab",
                                       "invited",
                                       {{"vm.vcpus", 12, 16, "class invited", true},
                                        {"gpus[g1]", 0, std::nullopt, "", false},
                                        {"vm.memoryGiB", 31.5, 32, "quota team-b", false}}});
  EXPECT_EQ(out.str(),
            "Account team-b at home-lab (invited)\n"
            "DIMENSION     USED  LIMIT      USE    SOURCE\n"
            "vm.vcpus      12    16         75%    class invited\n"
            "gpus[g1]      0     unlimited  -      (not enforced yet)\n"
            "vm.memoryGiB  31.5  32         98% !  quota team-b (not enforced yet)\n");
}

TEST(QuotaForecast, LinesByAccount) {
  std::ostringstream out;
  // Accounts are interleaved on purpose: the output must group them with a first, yet keep each
  // account's lines in the order given, so vm.memoryGiB stays ahead of secrets.
  printForecast(out, rec::RawJSON(R"([
    {"account":"b","dimension":"vm.vcpus","used":10,"after":12,"limit":11},
    {"account":"a","dimension":"vm.vcpus","used":12,"after":10,"limit":11},
    {"account":"b","dimension":"gpus[g1]","used":1,"after":2},
    {"account":"a","dimension":"vm.memoryGiB","used":12,"after":14.5,"limit":11},
    {"account":"a","dimension":"secrets","used":3,"after":3,"limit":10}])"));
  // The second line starts above its limit, 12 used of 11, so the remainder shows as 0 and not -1.
  // The last line of account a has no change and counts as freeing 0.
  EXPECT_EQ(out.str(),
            "quota a vm.vcpus: 12 -> 10 of 11 (frees 2)\n"
            "quota a vm.memoryGiB: 12 -> 14.5 of 11 (uses 2.5 of the 0 remaining)\n"
            "quota a secrets: 3 -> 3 of 10 (frees 0)\n"
            "quota b vm.vcpus: 10 -> 12 of 11 (uses 2 of the 1 remaining)\n"
            "quota b gpus[g1]: 1 -> 2 (unlimited)\n");
  std::ostringstream none;
  // Neither an empty list nor JSON of the wrong shape prints anything or throws.
  printForecast(none, rec::RawJSON("[]"));
  printForecast(none, rec::RawJSON(R"({"not":"a list"})"));
  EXPECT_EQ(none.str(), "");
}

// Fixes the zone and the clock so that ages and local dates come out the same on every machine,
// and offers helpers to build an object and to print a table to text.
class QuotaTables : public ::testing::Test {
 protected:
  // West of UTC, so a time early in the UTC day falls on the day before. The expected dates below
  // rely on this to show that the conversion happens.
  testsupport::ScopedEnv tz{"TZ", "America/New_York"};
  // Objects are created at 09:00 UTC and the clock stands at 12:00, hence the age 3h in each
  // table.
  go::ScopedClock clock{go::parse(go::kRFC3339, "2026-06-15T12:00:00Z")};
  // The members are built before SetUp runs, so TZ is already set when the zone is reset.
  void SetUp() override { go::resetLocal(); }
  void TearDown() override { go::resetLocal(); }

  static api::Object object(const std::string& kind, const std::string& name, const std::string& spec,
                            const std::string& status = "") {
    api::Object o;
    o.kind = kind;
    o.metadata.name = name;
    o.metadata.account = "team-b";
    o.metadata.createdAt = go::parse(go::kRFC3339, "2026-06-15T09:00:00Z");
    o.spec = rec::RawJSON(spec);
    // Without a status text the field stays unset, as for the kinds here that have none.
    if (!status.empty()) o.status = rec::RawJSON(status);
    return o;
  }

  static std::string table(std::string_view kind, const std::vector<api::Object>& items) {
    std::ostringstream out;
    Table t(out);
    // EXPECT and not ASSERT: a fatal gtest assertion returns void and would not compile in a
    // function that returns a string.
    EXPECT_TRUE(printQuotaObjects(t, kind, items)) << kind;
    // The rows must be flushed before the text is read.
    t.flush();
    return out.str();
  }
};

TEST_F(QuotaTables, EveryKind) {
  // The second object has no limits in its spec and must show the fallback text instead of an
  // empty cell.
  EXPECT_EQ(table("Quota", {object("Quota", "team-b", R"({"account":"team-b","limits":{"vm.vcpus":64,"gpus[g1]":1}})"),
                            object("Quota", "team-c", R"({"account":"team-c"})")}),
            "ACCOUNT  LIMITS                  AGE\n"
            "team-b   gpus[g1]=1 vm.vcpus=64  3h\n"
            "team-c   (location defaults)     3h\n");

  // The end of qr-1 is 03:00 UTC on December 1, which is 22:00 on November 30 in New York; that of
  // qr-3 is at 12:00 UTC and stays on December 1. Both qr-2, decided without a grant, and qr-3,
  // not decided, show "-" under GRANTED.
  EXPECT_EQ(
      table(
          "QuotaRequest",
          {object(
               "QuotaRequest", "qr-1",
               R"({"changes":{"vm.vcpus":96},"justification":"Q4 load test","temporary":{"until":"2026-12-01T03:00:00Z"}})",
               R"({"state":"partially-approved","decision":{"by":"root","at":"2026-06-15T10:00:00Z","granted":{"vm.vcpus":64},"message":"64 for now"},"grantEndedAt":"2026-12-01T03:00:00Z"})"),
           object("QuotaRequest", "qr-2", R"({"changes":{}})",
                  R"({"state":"declined","decision":{"by":"root","at":"2026-06-15T10:00:00Z"}})"),
           object("QuotaRequest", "qr-3", R"({"changes":{"gpus[g1]":1},"temporary":{"until":"2026-12-01T12:00:00Z"}})",
                  R"({"state":"pending"})")}),
      "NAME  ACCOUNT  STATE               CHANGES      GRANTED      UNTIL               AGE  JUSTIFICATION  MESSAGE\n"
      "qr-1  team-b   partially-approved  vm.vcpus=96  vm.vcpus=64  2026-11-30 (ended)  3h   Q4 load test   64 for "
      "now\n"
      "qr-2  team-b   declined            -            -            -                   3h                  \n"
      "qr-3  team-b   pending             gpus[g1]=1   -            2026-12-01          3h                  \n");

  // inv-1 expires at 02:00 UTC on June 20, still June 19 in New York. inv-3 has an expiry too, but
  // it is accepted, so the column shows "-". inv-4 names both an account and an email, and the
  // account wins.
  EXPECT_EQ(
      table("Invite", {object("Invite", "inv-1", R"({"invitee":{"email":"a@example.com"},"quota":{"vm.vcpus":8}})",
                              R"({"state":"sent","sends":2,"expiresAt":"2026-06-20T02:00:00Z"})"),
                       object("Invite", "inv-2", R"({"invitee":{},"delivery":"link"})",
                              R"({"state":"expired","expiresAt":"2026-06-01T12:00:00Z"})"),
                       object("Invite", "inv-3", R"({"invitee":{"email":"b@example.com"},"delivery":"link"})",
                              R"({"state":"accepted","account":"team-x","expiresAt":"2026-06-20T02:00:00Z"})"),
                       object("Invite", "inv-4", R"({"invitee":{"account":"team-y","email":"c@example.com"}})",
                              R"({"state":"bounced","reason":"mailbox full"})")}),
      "NAME   INVITEE               STATE                   SENDS  EXPIRES     ACCOUNT  QUOTA               AGE\n"
      "inv-1  a@example.com         sent                    2      2026-06-19  -        vm.vcpus=8          3h\n"
      "inv-2  (link)                expired                 -      2026-06-01  -        (invited defaults)  3h\n"
      "inv-3  (link) b@example.com  accepted                -      -           team-x   (invited defaults)  3h\n"
      "inv-4  account team-y        bounced (mailbox full)  -      -           -        (invited defaults)  3h\n");

  EXPECT_EQ(table("QuotaDefaults", {object("QuotaDefaults", "defaults", R"({"invited":{"vm.vcpus":8}})")}),
            "CLASS    LIMITS\n"
            "invited  vm.vcpus=8\n"
            "public   unlimited\n");
  // The header is printed even when there are no items.
  EXPECT_EQ(table("Quota", {}), "ACCOUNT  LIMITS  AGE\n");
}

TEST_F(QuotaTables, OtherKindsAreNotTheirs) {
  // Kinds match exactly: a plural, another case and the empty string are all refused.
  for (std::string_view kind : {"Quotas", "quota", "Node", ""}) {
    std::ostringstream out;
    Table t(out);
    EXPECT_FALSE(printQuotaObjects(t, kind, {object("Quota", "x", "{}")})) << kind;
    t.flush();
    // A refused kind leaves the table untouched, without even a header.
    EXPECT_EQ(out.str(), "") << kind;
  }
}

}  // namespace
}  // namespace vost::cli
