// Lists of every command group, end to end through the binary: each one
// follows the continue tokens of its server to the last page, and a token
// that comes back ends it with an error and nothing on standard output.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/internal/platform/platform_testing.h"

namespace vost::cli {
namespace {

// Says which of the fixture's two fake servers a list belongs to. The same value picks the server
// a test scripts and the context the binary runs under, so the two can't disagree.
enum Server { kPlatform, kLocation };

// One list command and the reply it reads. Both page tests go through the whole table, so a row
// added to listCases() is checked for following tokens and for a repeated one with no further
// code.
struct ListCase {
  std::vector<std::string> args;  // run under the context of the server
  Server server;
  // Held without the query: it is the path the reply is scripted for and the one the last request
  // must have had.
  std::string path;
  // One item of the reply; its name must show in the output.
  std::function<std::string(const std::string& name)> item;
};

// Adds the quotes and escapes nothing, so it makes valid JSON only of text without quotes,
// backslashes or control characters, as the names and tokens in this file are.
std::string quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// The table is built on the first call and shared after that. The key that carries the name
// differs by list: id, username, hostname, project and others. The access list has bare strings as
// items, so quoted itself serves as its item function and gives {"items":["first-item"]}.
const std::vector<ListCase>& listCases() {
  static const std::vector<ListCase> cases = {
      {{"get", "vms"},
       kLocation,
       "/v1/projects/acme/default/virtualmachines",
       [](const std::string& n) { return R"({"kind":"VirtualMachine","metadata":{"name":)" + quoted(n) + "}}"; }},
      {{"app", "list"},
       kLocation,
       "/v1/projects/acme/default/apps",
       [](const std::string& n) { return R"({"kind":"App","metadata":{"name":)" + quoted(n) + "}}"; }},
      {{"volume", "list"},
       kLocation,
       "/v1/projects/acme/default/volumes",
       [](const std::string& n) { return R"({"kind":"Volume","metadata":{"name":)" + quoted(n) + "}}"; }},
      {{"machine", "list"},
       kLocation,
       "/v1/location/machines",
       [](const std::string& n) { return R"({"kind":"Machine","metadata":{"name":)" + quoted(n) + "}}"; }},
      {{"location", "list"},
       kPlatform,
       "/v1/locations",
       [](const std::string& n) { return R"({"id":"loc_)" + n + R"(","name":)" + quoted(n) + R"(,"owner":"acme"})"; }},
      {{"location", "access", "acme/home"}, kPlatform, "/v1/locations/acme/home/access", quoted},
      {{"location", "leases"},
       kLocation,
       "/v1/location/leases",
       [](const std::string& n) { return R"({"name":)" + quoted(n) + R"(,"holder":"node-1"})"; }},
      {{"contacts", "list"},
       kPlatform,
       "/v1/accounts/acme/contacts",
       [](const std::string& n) { return R"({"id":)" + quoted(n) + R"(,"address":"a@b"})"; }},
      {{"contacts", "groups", "list"},
       kPlatform,
       "/v1/accounts/acme/contactgroups",
       [](const std::string& n) { return R"({"name":)" + quoted(n) + "}"; }},
      {{"contacts", "locations", "list"},
       kPlatform,
       "/v1/accounts/acme/relaylocations",
       [](const std::string& n) { return R"({"location":)" + quoted(n) + "}"; }},
      {{"checks", "list"},
       kPlatform,
       "/v1/accounts/acme/endpointchecks",
       [](const std::string& n) { return R"({"name":)" + quoted(n) + "}"; }},
      {{"checks", "results", "web"},
       kPlatform,
       "/v1/accounts/acme/endpointchecks/web/results",
       [](const std::string& n) { return R"({"site":)" + quoted(n) + R"(,"at":"2026-01-01T00:00:00Z"})"; }},
      {{"checks", "hostnames", "list"},
       kPlatform,
       "/v1/accounts/acme/hostnames",
       [](const std::string& n) { return R"({"hostname":)" + quoted(n) + "}"; }},
      {{"session", "list"},
       kPlatform,
       "/v1/sessions",
       [](const std::string& n) {
         return R"({"id":)" + quoted(n) + R"(,"type":"session","user":"u","createdAt":"2026-01-01T00:00:00Z"})";
       }},
      {{"platform", "probe-sites", "list"},
       kPlatform,
       "/v1/operator/probe-sites",
       [](const std::string& n) { return R"({"name":)" + quoted(n) + "}"; }},
      {{"location", "offline-access", "list"},
       kPlatform,
       "/v1/local-credentials",
       [](const std::string& n) {
         return R"({"id":)" + quoted(n) + R"(,"location":"acme/lab","kind":"key","createdAt":"2026-01-01T00:00:00Z"})";
       }},
      {{"location", "local-credentials", "list"},
       kLocation,
       "/v1/local-credentials",
       [](const std::string& n) {
         return R"({"id":)" + quoted(n) +
                R"(,"kind":"key","createdAt":"2026-01-01T00:00:00Z",)"
                R"("verifiedAt":"2026-01-01T00:00:00Z","expiresAt":"2027-01-01T00:00:00Z"})";
       }},
      {{"location", "upgrades"},
       kLocation,
       "/v1/location/upgrades",
       [](const std::string& n) { return R"({"id":)" + quoted(n) + R"(,"state":"succeeded"})"; }},
      {{"user", "list"},
       kLocation,
       "/v1/users",
       [](const std::string& n) { return R"({"username":)" + quoted(n) + R"(,"createdAt":"2026-01-01T00:00:00Z"})"; }},
      {{"secret", "list"},
       kLocation,
       "/v1/location/secrets",
       [](const std::string& n) { return R"({"name":)" + quoted(n) + "}"; }},
      {{"secret", "list", "app"},
       kLocation,
       "/v1/projects/acme/default/secretstores/app/secrets",
       [](const std::string& n) { return R"({"metadata":{"name":)" + quoted(n) + "}}"; }},
      {{"secret", "reads"},
       kLocation,
       "/v1/projects/acme/default/secretreads",
       [](const std::string& n) { return R"({"store":"app","secret":)" + quoted(n) + "}"; }},
      {{"usage"},
       kLocation,
       "/v1/accounts/acme/usage",
       [](const std::string& n) { return R"({"project":)" + quoted(n) + "}"; }},
  };
  return cases;
}

class Lists : public testsupport::PlatformCommandTest {
 protected:
  void SetUp() override {
    PlatformCommandTest::SetUp();
    // Caps each run at 20 seconds, so a command that kept asking for pages would be stopped and
    // reported as timed out instead of hanging the test. It comes after the base's SetUp so that
    // this value is the one that stands.
    vost.timeout = std::chrono::seconds(20);
  }

  testing::FakeServer& server(Server s) { return s == kPlatform ? platform : location; }

  testing::RunResult run(const ListCase& c) const {
    std::vector<std::string> args = {"--context", c.server == kPlatform ? "plat" : "lab"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    return vost.run(args);
  }
};

// Builds one reply page. An empty token leaves metadata out altogether, which marks the last page;
// with "p 2" the hostnames row gives
// {"items":[{"hostname":"first-item"}],"metadata":{"continue":"p 2"}}.
std::string page(const ListCase& c, const std::string& name, const std::string& token) {
  std::string meta = token.empty() ? "" : R"(,"metadata":{"continue":)" + quoted(token) + "}";
  return R"({"items":[)" + c.item(name) + "]" + meta + "}";
}

TEST_F(Lists, EveryListReadsEveryPage) {
  for (const ListCase& c : listCases()) {
    SCOPED_TRACE(join(c.args));
    // Two replies in order: the first names a next page, the second ends the list. The space in
    // the token shows whether the command encodes it for the query, where it must arrive as
    // continue=p+2.
    server(c.server)
        .on("GET", c.path)
        .clear()
        .json(200, page(c, "first-item", "p 2"))
        .json(200, page(c, "second-item", ""));
    // The server's record of requests carries on from one case to the next, so the count below is
    // taken relative to this.
    size_t before = server(c.server).requestCount();
    auto r = run(c);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("first-item"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second-item"), std::string::npos) << r.out;
    auto reqs = server(c.server).requests();
    // Exactly two requests: fewer means a page was missed, more that the command went on after the
    // last page. As an ASSERT it also keeps back() below from being called on an empty list.
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(reqs.back().path, c.path);
    EXPECT_TRUE(reqs.back().query.ends_with("continue=p+2")) << reqs.back().query;
  }
}

// A server that hands out the same token again would be asked for ever: the
// list ends at the second page, with nothing printed but the error.
TEST_F(Lists, ARepeatedTokenEndsEveryList) {
  for (const ListCase& c : listCases()) {
    SCOPED_TRACE(join(c.args));
    std::string items;
    // Joins item-0 to item-199 with commas, none before the first. A command that printed a page
    // before it had read the next would show some of these and fail the empty-output check.
    for (int i = 0; i < 200; i++) items += (i ? "," : "") + c.item("item-" + std::to_string(i));
    // One reply is scripted and two requests are expected, so the second gets the same page and
    // the same token again.
    server(c.server)
        .on("GET", c.path)
        .clear()
        .json(200, R"({"items":[)" + items + R"(],"metadata":{"continue":"same"}})");
    size_t before = server(c.server).requestCount();
    auto r = run(c);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: the server repeated a page token; the list is incomplete\n");
    // The first request brings the token, the second sends it and gets it back, and there the
    // command must stop.
    EXPECT_EQ(server(c.server).requestCount(), before + 2);
  }
}

// A bare location name is looked up over every page: the user's own location
// on page 2 is found, and another owner's namesake on page 1 makes the name
// ambiguous instead of winning.
TEST_F(Lists, ALocationNameIsLookedUpOverEveryPage) {
  // The id is made from the owner, so acme's beta is loc_acme, the id the set-location output
  // below must show.
  auto loc = [](const std::string& owner, const std::string& name) {
    return R"({"id":"loc_)" + owner + R"(","name":")" + name + R"(","owner":")" + owner + R"("})";
  };
  platform.on("POST", "/v1/locations/acme/beta/access").json(200, "{}");

  // Four replies for two commands: grant takes the first pair and set-location the second. In both
  // the wanted location is on page 2 only, so a lookup that stopped at page 1 would find no beta.
  platform.on("GET", "/v1/locations")
      .json(200, R"({"items":[)" + loc("evil", "other") + R"(],"metadata":{"continue":"p2"}})")
      .json(200, R"({"items":[)" + loc("acme", "beta") + "]}")
      .json(200, R"({"items":[)" + loc("evil", "other") + R"(],"metadata":{"continue":"p2"}})")
      .json(200, R"({"items":[)" + loc("acme", "beta") + "]}");
  auto r = vost.run({"location", "grant", "beta", "acme2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "account acme2 may now use location beta\n");
  EXPECT_EQ(platform.requests().back().target, "/v1/locations/acme/beta/access");
  r = vost.run({"context", "set-location", "beta"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Context \"plat\" uses location acme/beta (loc_acme).\n");

  const std::string ambiguous =
      "several locations you can use are named beta: name the owner too (evil/beta, acme/beta)";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"location", "grant", "beta", "acme2"}, {"context", "set-location", "beta"}, {"get", "vms", "-l", "beta"}}) {
    SCOPED_TRACE(join(args));
    // The namesake comes first here. A lookup that took the first match would choose evil/beta
    // without having seen the user's own.
    platform.on("GET", "/v1/locations")
        .clear()
        .json(200, R"({"items":[)" + loc("evil", "beta") + R"(],"metadata":{"continue":"p2"}})")
        .json(200, R"({"items":[)" + loc("acme", "beta") + "]}");
    size_t before = platform.requestCount();
    r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(ambiguous), std::string::npos) << r.err;
    auto reqs = platform.requests();
    ASSERT_EQ(reqs.size(), before + 2);  // both pages, and nothing sent after them
    EXPECT_EQ(reqs.back().target, "/v1/locations?continue=p2");
  }
}

}  // namespace
}  // namespace vost::cli
