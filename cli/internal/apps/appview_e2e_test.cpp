// app list, get and outputs run as the built binary against a recording fake
// location: the requests it receives and what the user reads.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Runs the three reading commands against a fake location with prepared replies, and compares the
// exit code, the two output streams and the requests received. The builders below make the JSON of
// an app and of a list page, and a test gives them just the status that matters to it. Replies
// chained on one path are used up in order, so the order of the runs in a test has to match the
// order of its replies. Whole outputs are compared where layout counts, and pieces where it
// doesn't.
constexpr const char* kApps = "/v1/projects/acme/default/apps";
constexpr const char* kBlog = "/v1/projects/acme/default/apps/blog";

// The status is put in as it stands, so it must be a whole JSON value. An empty string leaves the
// key out altogether, which is another case than "{}".
std::string app(const std::string& name, const std::string& status) {
  return R"({"apiVersion":"apps.vostrel.io/v1","kind":"App","metadata":{"name":")" + name +
         R"(","account":"acme"},"spec":{"source":"reg.example/kits/blog","version":"1.0"})" +
         (status.empty() ? "" : R"(,"status":)" + status) + "}";
}

// A next token that isn't empty tells the client that another page follows; without one, the list
// ends here.
std::string list(const std::vector<std::string>& items, const std::string& next = "") {
  std::string out = R"({"apiVersion":"v1","kind":"List","metadata":{"continue":")" + next + R"("},"items":[)";
  for (size_t i = 0; i < items.size(); i++) out += (i ? "," : "") + items[i];
  return out + "]}";
}

class AppViewTest : public testing::FakeLocationTest {};

// ---------------------------------------------------------------- list

TEST_F(AppViewTest, ListOfNoAppsIsTheHeaderAlone) {
  // An empty list is a success, not an error, and scripts still get the header.
  server.on("GET", kApps).json(200, list({}));
  auto r = vost.run({"app", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "NAME  KIT  VERSION  PHASE  AVAILABLE\n");
}

// The first page ends with a token and the second without one. Three apps have no usable phase for
// different reasons: new has no status, alpha has a number where text belongs, and blank has an
// empty status. All three show as Pending, and none of them stops the list.
TEST_F(AppViewTest, ListFollowsPagesAndKeepsTheOrderReceived) {
  std::string installed =
      R"({"phase":"Installed","kit":{"name":"blog","version":"1.0","digest":"sha256:a0"},"available":"1.1"})";
  server.on("GET", kApps)
      .json(200, list({app("wiki", installed), app("new", "")}, "tok/1"))
      .json(200, list({app("alpha", R"({"phase":7})"), app("blank", "{}")}));
  auto r = vost.run({"app", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The rows come in the order received, wiki before alpha. An empty last column still leaves the
  // PHASE cell padded to its width: "Pending" and four spaces, to match "Installed" and two.
  EXPECT_EQ(r.out,
            "NAME   KIT   VERSION  PHASE      AVAILABLE\n"
            "wiki   blog  1.0      Installed  1.1\n"
            "new    -     -        Pending    \n"
            "alpha  -     -        Pending    \n"
            "blank  -     -        Pending    \n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, kApps);
  // The token goes back as a query value, so its slash is escaped: tok/1 becomes tok%2F1.
  EXPECT_EQ(reqs[1].target, std::string(kApps) + "?continue=tok%2F1");
}

// Four replies serve three runs. The first two runs take one each, the 405 and the 404, and give
// the same message. The third takes the last two: a good page with the token "t", then the 500.
TEST_F(AppViewTest, ListErrors) {
  // An older location (405, or 404 without a reason), then a list whose second page fails.
  server.on("GET", kApps)
      .json(405, R"({"code":"method_not_allowed","message":"no"})")
      .json(404, R"({"code":"not_found","message":"no"})")
      .json(200, list({app("wiki", "")}, "t"))
      .json(500, R"({"code":"internal","message":"boom"})");
  for (int i = 0; i < 2; i++) {
    auto r = vost.run({"app", "list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: this location has no apps (it runs an earlier release)\n");
  }
  // What was listed before the failing page is not printed.
  auto r = vost.run({"app", "list"});
  // The first page held wiki, yet standard output stays empty, because rows wait in the table
  // until the last page has been read.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("boom"), std::string::npos) << r.err;

  r = vost.run({"app", "list", "x"});
  EXPECT_EQ(r.exitCode, 1);
  // Searching backwards from position 0 can match just at the start, so this checks the beginning
  // of the text and leaves the usage printed after it open.
  EXPECT_EQ(r.err.rfind("error: vost app list takes no arguments (got \"x\")\n", 0), 0u) << r.err;
}

// ---------------------------------------------------------------- get

constexpr const char* kUpgrading = R"({
  "phase":"Upgrading","message":"upgrading to 1.1",
  "kit":{"name":"blog","version":"1.0","digest":"sha256:a0"},
  "available":"1.1",
  "previous":{"name":"blog","version":"0.9","digest":"sha256:90"},
  "identity":"app-blog","identityRole":"member",
  "grants":["publicIngress",{"egress":{"hostname":"smtp.example.com","ports":[587]}}],
  "waiting":["web","worker"],
  "upgrade":{"from":"1.0","to":"1.1","step":"backup","message":"1 of 2 volumes",
             "backups":[{"volume":"data"},{"volume":"logs","backup":"logs-1"},{"volume":"tmp","skipped":"scratch"}],
             "startedAt":"2026-01-02T03:04:05Z"},
  "resources":[{"kind":"Container","name":"web","role":"web"},{"kind":"Volume","name":"data"}],
  "conditions":[{"type":"Ready","status":"False","reason":"Upgrading","message":"step backup"},
                {"type":"Healthy","status":"True"}],
  "futureField":{"x":1}})";

// What kUpgrading must look like as text. The three volumes cover the three backup cases: data has
// neither a name nor a reason and is "running", logs has a name, tmp was skipped. The unknown
// futureField leaves no trace here.
constexpr const char* kUpgradingText =
    "Name:     blog\n"
    "Source:   reg.example/kits/blog\n"
    "Kit:      blog 1.0 (sha256:a0)\n"
    "Phase:    Upgrading\n"
    "Message:  upgrading to 1.1\n"
    "Available: 1.1 (vost app upgrade blog)\n"
    "Kept:     0.9 (vost app rollback blog)\n"
    "Identity: app-blog (member)\n"
    "Grants:\n"
    "  - publicIngress\n"
    "  - egress tcp smtp.example.com:587\n"
    "Waiting:  web, worker (their inputs)\n"
    "Upgrade: 1.0 → 1.1, backup (1 of 2 volumes)\n"
    "  volume data: backup running\n"
    "  volume logs: backup logs-1\n"
    "  volume tmp: no backup (scratch)\n"
    "Resources:\n"
    "  container/web (web)\n"
    "  volume/data\n"
    "Condition Ready: False Upgrading step backup\n"
    "Condition Healthy: True  \n";

// One prepared reply answers all four runs. Asking for yaml isn't refused: it gives the same text
// as no flag at all.
TEST_F(AppViewTest, GetPrintsTheTextViewUnlessJSONIsAsked) {
  server.on("GET", kBlog).json(200, app("blog", kUpgrading));
  for (std::vector<std::string> flags : {std::vector<std::string>{}, {"-o", "yaml"}, {"--output", "text"}}) {
    std::vector<std::string> args = {"app", "get", "blog"};
    args.insert(args.end(), flags.begin(), flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kUpgradingText);
  }
  auto r = vost.run({"app", "get", "blog", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Pins the order of the first keys and the indent of two spaces.
  EXPECT_EQ(r.out.rfind("{\n  \"apiVersion\": \"apps.vostrel.io/v1\",\n  \"kind\": \"App\",\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n  \"status\": {\n    \"phase\": \"Upgrading\","), std::string::npos) << r.out;
  // The status is printed as it was received, so a field this program doesn't know is kept. The
  // closing braces show that it is also the last thing printed.
  EXPECT_NE(r.out.find("\"futureField\": {\n      \"x\": 1\n    }\n  }\n}\n"), std::string::npos) << r.out;
  EXPECT_EQ(server.requests().back().target, kBlog);
}

// The first reply has no kit, message or previous version, so those lines are missing, and an
// upgrade without a message has no parentheses. The second has no status and falls back to
// Pending.
TEST_F(AppViewTest, GetOfARollbackAndOfAPendingApp) {
  server.on("GET", kBlog)
      .json(200, app("blog", R"({"phase":"RollingBack","upgrade":{"from":"1.1","to":"1.0","rollback":true,)"
                             R"("step":"restore","startedAt":"2026-01-02T03:04:05Z"}})"))
      .json(200, app("blog", ""));
  auto r = vost.run({"app", "get", "blog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Name:     blog\n"
            "Source:   reg.example/kits/blog\n"
            "Phase:    RollingBack\n"
            "Rollback: 1.1 → 1.0, restore\n");
  r = vost.run({"app", "get", "blog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Name:     blog\nSource:   reg.example/kits/blog\nPhase:    Pending\n");
}

TEST_F(AppViewTest, GetErrorsAndArguments) {
  // The name is escaped as one path segment, so a/b can't reach another path: its slash arrives as
  // %2F.
  server.on("GET", "/v1/projects/acme/default/apps/a%2Fb").json(404, R"({"code":"not_found","message":"no app"})");
  auto r = vost.run({"app", "get", "a/b"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(server.requests().back().target, "/v1/projects/acme/default/apps/a%2Fb");

  r = vost.run({"app", "get"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("error: vost app get needs NAME\n", 0), 0u) << r.err;
  r = vost.run({"app", "outputs", "a", "b", "c"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("error: too many arguments: \"c\" (vost app outputs takes NAME [ROLE])\n", 0), 0u) << r.err;
  // One request in all, the one for a/b. The two runs with wrong arguments ended before anything
  // was sent.
  EXPECT_EQ(server.requestCount(), 1u);
}

// ---------------------------------------------------------------- outputs

constexpr const char* kWithOutputs =
    R"({"phase":"Installed","outputs":{"web":{"url":"https://blog.example/","port":8080},)"
    R"("db":{"endpoint":{"host":"blog-db","port":5432},"address":"blog-db:5432","password":{"store":"s","secret":"p"}},)"
    R"("api":{}}})";

// The reply lists web before db, and url before port; the table sorts both roles and outputs. The
// api role has no outputs and so no row. Objects stay on one line as compact JSON, and the
// password is shown as the reference the location gave.
TEST_F(AppViewTest, OutputsTableShowsRawJSONSorted) {
  server.on("GET", kBlog).json(200, app("blog", kWithOutputs));
  auto r = vost.run({"app", "outputs", "blog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ROLE  OUTPUT    VALUE\n"
            "db    address   \"blog-db:5432\"\n"
            "db    endpoint  {\"host\":\"blog-db\",\"port\":5432}\n"
            "db    password  {\"store\":\"s\",\"secret\":\"p\"}\n"
            "web   port      8080\n"
            "web   url       \"https://blog.example/\"\n");

  // With a role named, the columns are as wide as the rows left need: OUTPUT is narrower than
  // above, where "password" and "endpoint" set the width.
  r = vost.run({"app", "outputs", "blog", "web"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ROLE  OUTPUT  VALUE\n"
            "web   port    8080\n"
            "web   url     \"https://blog.example/\"\n");
}

// Even for a single role the result is an object with the role's name as key, so its shape is the
// same as that of the full output.
TEST_F(AppViewTest, OutputsAsJSON) {
  server.on("GET", kBlog).json(200, app("blog", kWithOutputs));
  auto r = vost.run({"app", "outputs", "blog", "db", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"db\": {\n"
            "    \"address\": \"blog-db:5432\",\n"
            "    \"endpoint\": {\n"
            "      \"host\": \"blog-db\",\n"
            "      \"port\": 5432\n"
            "    },\n"
            "    \"password\": {\n"
            "      \"store\": \"s\",\n"
            "      \"secret\": \"p\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  // Without a role, JSON keeps the empty api entry that the table leaves out.
  r = vost.run({"app", "outputs", "blog", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"api\": {},\n  \"db\": {\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n  \"web\": {\n    \"port\": 8080,\n    \"url\": \"https://blog.example/\"\n  }\n}\n"),
            std::string::npos)
      << r.out;
}

// The first reply has outputs for db alone, so asking for web names db as the choice. The second
// has no outputs, and the list in the message is empty.
TEST_F(AppViewTest, OutputsOfARoleWithoutOutputs) {
  server.on("GET", kBlog).json(200, app("blog", R"({"outputs":{"db":{"address":"x"}}})")).json(200, app("blog", "{}"));
  auto r = vost.run({"app", "outputs", "blog", "web"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: app blog's role web has no outputs (its roles with outputs: db)\n");
  // The role is looked up before the output format is chosen, so -o json fails with the same plain
  // error line and not with an empty object.
  r = vost.run({"app", "outputs", "blog", "web", "-o", "json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: app blog's role web has no outputs (its roles with outputs: )\n");
}

}  // namespace
}  // namespace vost::cli
