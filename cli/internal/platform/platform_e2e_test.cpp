// The platform operators' commands, run as the built binary against a
// recording fake platform: paging through users, and probe sites whose
// token never shows.
#include <gtest/gtest.h>

#include "cli/internal/platform/platform_testing.h"

namespace vost::cli {
namespace {

using testsupport::rfc3339;

constexpr const char* kUsers = "/v1/operator/users";
constexpr const char* kSites = "/v1/operator/probe-sites";

// Builds one user as JSON, splicing in the values unescaped, so they must hold no quotes or
// backslashes. The sign-up time lies 50 hours back, which the table shows as "2d ago". There is no
// sign-up source or last sign-in, so those columns show a dash.
std::string user(const std::string& id, const std::string& email) {
  return R"({"id":")" + id + R"(","email":")" + email + R"(","homeRegion":"eu","createdAt":")" +
         rfc3339(-50 * go::kHour) + R"(","accounts":[]})";
}

// Pages of one user each: the page after token N is user N+1, and the last
// page has no token.
testing::Reply pages(const testing::RecordedRequest& q, int count) {
  int n = 1;
  // "continue=p" is ten characters long, so the number starts at offset 10, and stoi stops at the
  // "&" before the limit. For "continue=p2&limit=2" it reads 2 and serves page 3. A query without
  // a token gets page 1.
  if (size_t at = q.query.find("continue=p"); at != std::string::npos) n = std::stoi(q.query.substr(at + 10)) + 1;
  // With a count of 3, pages 1 and 2 carry the tokens p1 and p2. Page 3 leaves out the metadata
  // altogether, which is what ends an --all run.
  std::string meta = n < count ? R"(,"metadata":{"continue":"p)" + std::to_string(n) + R"("})" : "";
  testing::Reply r;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = R"({"items":[)" + user("u" + std::to_string(n), "u" + std::to_string(n) + "@x") + "]" + meta + "}";
  return r;
}

// GoogleTest builds a new fixture for each test, so routes, request counts and the configuration
// don't carry over from one test to the next.
class OperatorsTest : public testsupport::PlatformCommandTest {};

TEST_F(OperatorsTest, UsersNeedAPositiveLimitAndAPlatformContext) {
  // The lab context is wrong for this command too, yet the error is about the limit: the flag is
  // checked before the context.
  for (const char* limit : {"0", "-5"}) {
    std::string err = fail({"platform", "users", "--limit", limit, "--context", "lab"});
    EXPECT_TRUE(err.starts_with("error: --limit must be a positive number\nUsage: vost platform users")) << err;
  }
  EXPECT_EQ(fail({"platform", "users", "--context", "lab"}),
            "error: vost platform users runs against a platform context: vost login\n");
  EXPECT_EQ(fail({"platform", "probe-sites", "list", "--context", "lab"}),
            "error: vost platform probe-sites runs against a platform context: vost login\n");
  // Counts both fake servers, so a refused command may not have asked the location either.
  EXPECT_EQ(sent(), 0u);
  // No account is needed.
  platform.on("GET", kUsers).json(200, R"({"items":[]})");
  // The server's empty array comes out as null, since a page without users leaves the items unset.
  EXPECT_EQ(ok({"platform", "users", "--context", "anon", "-o", "json"}), "{\n  \"items\": null\n}\n");
  EXPECT_EQ(last().target, std::string(kUsers) + "?limit=50");
}

TEST_F(OperatorsTest, UsersOnePageOrAll) {
  platform.on("GET", kUsers).handle([](const testing::RecordedRequest& q) { return pages(q, 3); });
  auto r = run({"platform", "users", "--limit", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The page holds one user although the limit is 2: the server decides how much a page holds, and
  // the token alone tells that more users are left.
  EXPECT_EQ(r.out,
            "EMAIL  ACCOUNTS  LOCATIONS  SIGNED UP  VIA  LAST SIGN-IN\n"
            "u1@x   -         0          2d ago     -    -\n");
  // The hint goes to standard error, so piped output holds the table alone.
  EXPECT_EQ(r.err, "more users: vost platform users --all (or --limit)\n");
  EXPECT_EQ(last().target, std::string(kUsers) + "?limit=2");

  // A single page keeps its token in the JSON, so a script can see that the list goes on.
  std::string json = ok({"platform", "users", "--limit", "2", "-o", "json"});
  EXPECT_TRUE(json.ends_with("  ],\n  \"metadata\": {\n    \"continue\": \"p1\"\n  }\n}\n")) << json;

  size_t before = platform.requestCount();
  r = run({"platform", "users", "--limit", "2", "--all"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("u3@x"), std::string::npos) << r.out;
  auto reqs = platform.requests();
  // The earlier runs in this test also count as requests, hence the difference: --all adds one
  // request for each of the three pages.
  ASSERT_EQ(reqs.size(), before + 3);
  // The first request of the run has no token. Each later one sends the token of the page before
  // it and repeats the limit.
  EXPECT_EQ(reqs[before + 1].target, std::string(kUsers) + "?continue=p1&limit=2");
  EXPECT_EQ(reqs[before + 2].target, std::string(kUsers) + "?continue=p2&limit=2");

  // The merged list has no token left, so the metadata is gone and the last page's user is in the
  // items.
  json = ok({"platform", "users", "--all", "-o", "json"});
  EXPECT_EQ(json.find("metadata"), std::string::npos) << json;
  EXPECT_NE(json.find("\"id\": \"u3\""), std::string::npos) << json;
}

TEST_F(OperatorsTest, UsersStopWhenTheTokensRepeat) {
  // The third page brings back p1, which is not the token just used but the one before it.
  // Comparing with the previous token alone would miss this cycle and page on without end.
  platform.on("GET", kUsers)
      .json(200, "{\"items\":[" + user("u1", "a@x") + R"(],"metadata":{"continue":"p1"}})")
      .json(200, "{\"items\":[" + user("u2", "b@x") + R"(],"metadata":{"continue":"p2"}})")
      .json(200, "{\"items\":[" + user("u3", "c@x") + R"(],"metadata":{"continue":"p1"}})");
  EXPECT_EQ(fail({"platform", "users", "--all"}), "error: the server repeated a page token; the list is incomplete\n");
  // The run stops on seeing the repeated token and does not fetch its page again.
  EXPECT_EQ(platform.requestCount(), 3u);
}

TEST_F(OperatorsTest, UsersPrintNothingWhenAPageFails) {
  // The first page arrives intact, but fail() also demands an empty standard output. Users must
  // therefore be held back until the last page is in, or a partial list would pass for a full one.
  platform.on("GET", kUsers)
      .json(200, "{\"items\":[" + user("u1", "a@x") + R"(],"metadata":{"continue":"p1"}})")
      .json(500, R"({"message":"database down"})");
  std::string err = fail({"platform", "users", "--all"});
  EXPECT_NE(err.find("database down"), std::string::npos) << err;
}

TEST_F(OperatorsTest, UsersTable) {
  // Without an email the user is shown by ID and region. Locations are summed over the accounts, 2
  // + 3 = 5, and ages are cut to whole minutes: 90 seconds is "1m ago", five and a half minutes
  // "5m ago". The spare half minutes keep a slow run from changing the text.
  platform.on("GET", kUsers)
      .json(200, R"({"items":[{"id":"usr_1","homeRegion":"eu-1","createdAt":")" + rfc3339(-90 * go::kSecond) +
                     R"(","signupSource":"invite","lastSignInAt":")" + rfc3339(-5 * go::kMinute - 30 * go::kSecond) +
                     R"(","accounts":[{"id":"a1","name":"acme","role":"owner","locations":2},)"
                     R"({"id":"a2","name":"beta","role":"member","locations":3}]}]})");
  EXPECT_EQ(ok({"platform", "users"}),
            "EMAIL                ACCOUNTS                     LOCATIONS  SIGNED UP  VIA     LAST SIGN-IN\n"
            "usr_1 (region eu-1)  acme (owner), beta (member)  5          1m ago     invite  5m ago\n");
}

TEST_F(OperatorsTest, ProbeSites) {
  // The three sites cover the three states. "eu" and "us" reported equally long ago, so SILENT
  // comes from the platform's flag and not from the age. "home" has no report at all and reads
  // "not seen yet".
  platform.on("GET", kSites)
      .json(200, R"({"items":[{"name":"eu","lastSeenAt":")" + rfc3339(-3 * go::kMinute) + R"(","fetchesPolledAt":")" +
                     rfc3339(-2 * go::kMinute - 30 * go::kSecond) +
                     R"("},{"name":"home","fetchesOnly":true},{"name":"us","silent":true,"lastSeenAt":")" +
                     rfc3339(-3 * go::kMinute) + R"("}]})");
  EXPECT_EQ(ok({"platform", "probe-sites", "list"}),
            "NAME  RUNS             LAST REPORT  LAST POLL FOR FETCHES  STATE\n"
            "eu    checks, fetches  3m ago       2m ago                 reporting\n"
            "home  fetches          -            never                  not seen yet\n"
            "us    checks, fetches  3m ago       never                  SILENT\n");

  // The slash in the name must be sent as %2F. Left bare, it would split the name into two path
  // segments and miss this route.
  platform.on("DELETE", std::string(kSites) + "/eu%2F1").reply(204);
  EXPECT_EQ(ok({"platform", "probe-sites", "remove", "eu/1"}), "Probe site eu/1 removed.\n");
  EXPECT_EQ(last().target, std::string(kSites) + "/eu%2F1");
}

TEST_F(OperatorsTest, AProbeSitesTokenIsSentAndNeverShown) {
  // The file ends in a newline, but the bodies below carry "tok" without it.
  std::string file = dir.write("p1.token", "tok\n", 0600);
  // The replies are used in order, one for each of the three add commands below. The refusal
  // echoes the token in both its message and its details.
  platform.on("POST", kSites)
      .reply(201)
      .json(400, R"({"code":"invalid","message":"tok: not a probe token","details":{"token":"tok"}})")
      .reply(201);
  EXPECT_EQ(ok({"platform", "probe-sites", "add", "p1", "--token-file", file}),
            "Probe site p1 registered: it pulls the endpoint checks with its token.\n");
  auto q = last();
  EXPECT_EQ(q.body, R"({"name":"p1","token":"tok","fetchesOnly":false})");
  // The fixture hands the binary an idempotency key, yet this request must go out without one.
  EXPECT_FALSE(q.has("Idempotency-Key"));

  auto r = run({"platform", "probe-sites", "add", "p1", "--token-file", file, "--fetches-only"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(last().body, R"({"name":"p1","token":"tok","fetchesOnly":true})");
  // The server's message is passed on with the token cut out of it, so even a reply that quotes
  // the token doesn't reveal it.
  EXPECT_TRUE(r.err.starts_with("error: invalid: [redacted]: not a probe token")) << r.err;
  EXPECT_EQ(r.out, "");

  EXPECT_EQ(ok({"platform", "probe-sites", "add", "home", "--token-file", file, "--fetches-only"}),
            "Probe site home registered for fetches only: it fetches locations' names from the internet with its "
            "token, and runs no endpoint checks.\n");
}

TEST_F(OperatorsTest, AProbeSitesTokenFileIsReadBeforeTheContext) {
  // All three commands name the lab context, which is wrong here. The error each gives shows the
  // order of the checks: the flag is present, the file can be read, and then the context.
  size_t before = sent();
  std::string err = fail({"platform", "probe-sites", "add", "p1", "--context", "lab"});
  EXPECT_TRUE(err.starts_with("error: --token-file: the site's token (platformd --new-probe-token)\nUsage:")) << err;
  EXPECT_EQ(fail({"platform", "probe-sites", "add", "p1", "--token-file", dir.file("missing"), "--context", "lab"}),
            "error: open " + dir.file("missing") + ": no such file or directory\n");
  // This file is readable, so the command gets past it and fails on the context.
  std::string file = dir.write("t", "tok", 0600);
  EXPECT_EQ(fail({"platform", "probe-sites", "add", "p1", "--token-file", file, "--context", "lab"}),
            "error: vost platform probe-sites runs against a platform context: vost login\n");
  EXPECT_EQ(sent(), before);
}

}  // namespace
}  // namespace vost::cli
