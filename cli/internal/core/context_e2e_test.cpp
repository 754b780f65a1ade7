// The context command and token renewal, run as the built binary against
// fake platform and location servers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cli/internal/core/context_testing.h"
#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

using testsupport::jwt;

// Whole seconds since 1970, the unit in which a JWT states its expiry.
int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each test gets its own folder and runs the binary against it. The file is named config.yaml but
// holds JSON, which shows that a path from VOST_CONFIG is read as JSON whatever its ending.
class ContextCommandTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Declared after dir, from which it is initialized.
  testing::VostRunner vost{dir};
  std::string configFile = dir.file("config.yaml");

  void writeConfig(const std::string& json, unsigned mode = 0600) { dir.write("config.yaml", json, mode); }
  std::string config() const { return dir.read("config.yaml"); }
};

// A missing file is an empty configuration: list succeeds with its header alone, while the
// commands that need a context fail with advice. The last check makes sure that neither reading
// nor a failed switch creates the file.
TEST_F(ContextCommandTest, NoFileYet) {
  auto r = vost.run({"context", "list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "CURRENT  NAME  KIND  SERVER  PARTITION  ACCOUNT  LOCATION\n");
  r = vost.run({"context", "show"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: no context configured; run `vost setup` (location) or `vost login` (platform)\n");
  r = vost.run({"context", "token"});
  EXPECT_EQ(r.err, "error: no context configured; run `vost setup` (location) or `vost login` (platform)\n");
  r = vost.run({"context", "use", "lab"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: unknown context \"lab\"\n");
  EXPECT_FALSE(dir.exists("config.yaml"));
}

TEST_F(ContextCommandTest, ASaveRemovesTheTemporaryFilesOfSavesThatWereKilled) {
  writeConfig(R"({"current":"","contexts":{"lab":{"kind":"location","server":"https://l","token":"t"}}})");
  // Each a full copy of every token: one left by a save killed outright, one
  // a live save holds (its lock), and a file that only looks like them.
  dir.write(".config.yaml.tmp-abc123", R"({"current":"","contexts":{"lab":{"token":"old"}}})", 0600);
  // Empty and locked below, it stands for the temporary file of a save still under way in another
  // process.
  std::string live = dir.write(".config.yaml.tmp-def456", "", 0600);
  dir.write(".config.yaml.tmp-notours", "", 0600);
  // The lock belongs to this open descriptor, so the vost process cannot take it while the test
  // holds it. O_CLOEXEC keeps the descriptor from being inherited by that process, which leaves
  // the test as the only holder.
  int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto r = vost.run({"context", "use", "lab"});
  ::close(held);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Of the three files only the unlocked one with a matching name goes. The locked one stays
  // because its save may still finish, and "notours" stays although it is unlocked: its ending has
  // seven characters where the others have six.
  EXPECT_FALSE(dir.exists(".config.yaml.tmp-abc123"));
  EXPECT_TRUE(dir.exists(".config.yaml.tmp-def456"));
  EXPECT_TRUE(dir.exists(".config.yaml.tmp-notours"));
  EXPECT_NE(config().find(R"("current": "lab")"), std::string::npos) << config();
}

TEST_F(ContextCommandTest, DefaultPlaceAndSavedFormUnderXDG) {
  // Without VOST_CONFIG the file lives in vost/ under XDG_CONFIG_HOME.
  vost.config.reset();
  // The input is untidy on purpose: unknown keys at both levels, explicit false and empty values,
  // keys out of order, a null context and a file that others can read. One small change must bring
  // all of it into the saved form.
  dir.write(
      "home/.config/vost/config.json",
      R"({"current":"a","future":1,"contexts":{"b":{"kind":"location","server":"https://b","token":"","insecure":false,)"
      R"("account":"acme","endpoints":[],"names":{},"unknown":"dropped"},"a":{"server":"https://a","kind":"platform",)"
      R"("refreshToken":"r","token":"t","location":"acme/lab","locationID":"loc_1","partition":"eu"},"gone":null}})",
      0644);
  auto r = vost.run({"context", "use", "b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // "future", "unknown" and the null context are gone, as are false and the empty endpoints and
  // names. The empty token of b stays, since that field is written in any case, and the keys
  // follow the order of the record's fields.
  EXPECT_EQ(dir.read("home/.config/vost/config.json"), R"({
  "current": "b",
  "contexts": {
    "a": {
      "kind": "platform",
      "server": "https://a",
      "partition": "eu",
      "token": "t",
      "refreshToken": "r",
      "location": "acme/lab",
      "locationID": "loc_1"
    },
    "b": {
      "kind": "location",
      "server": "https://b",
      "token": "",
      "account": "acme"
    }
  }
})");
  EXPECT_EQ(dir.mode("home/.config/vost/config.json"), 0600u);
  r = vost.run({"context", "list"});
  // Each column is as wide as its widest cell plus two spaces, so an unmarked row starts with nine
  // spaces, seven for CURRENT and two between. Cells before the last are padded even when the last
  // is empty, hence the spaces after acme.
  EXPECT_EQ(r.out,
            "CURRENT  NAME  KIND      SERVER     PARTITION  ACCOUNT  LOCATION\n"
            "         a     platform  https://a  eu                  acme/lab\n"
            "*        b     location  https://b             acme     \n");
  r = vost.run({"context", "show", "a"});
  // The longest label, "Location ID:", has 12 characters, so values start after 14. The partition
  // "eu" has no row here, although list shows it.
  EXPECT_EQ(r.out,
            "Name:         a\n"
            "Kind:         platform\n"
            "Server:       https://a\n"
            "Account:      \n"
            "Project:      \n"
            "Location:     acme/lab\n"
            "Location ID:  loc_1\n");
}

TEST_F(ContextCommandTest, ShowOfLocationContexts) {
  // lab has a pin and a local credential but no caPinSource, so show has to work out the source.
  // plain has no pin at all, and typed names its source outright.
  writeConfig(R"({"current":"lab","contexts":{
    "lab":{"kind":"location","server":"https://l","endpoints":["https://e1","https://e2"],"caFingerprint":"sha256:ab",
           "localCredential":"c1","via":"cloud","project":"p"},
    "plain":{"kind":"location","server":"https://p"},
    "typed":{"kind":"location","server":"https://t","caFingerprint":"sha256:cd","caPinSource":"typed"}}})");
  auto r = vost.run({"context", "show"});
  // The derived source is the platform, and with it comes the advice to check the pin. The longest
  // label is "Through the platform:" with 21 characters, so values start after 23.
  EXPECT_EQ(r.out,
            "Name:                  lab\n"
            "Kind:                  location\n"
            "Server:                https://l\n"
            "Endpoints:             https://e1, https://e2\n"
            "Location CA:           sha256:ab\n"
            "CA pinned from:        the platform: check it with `vost context verify-ca` before it reaches the "
            "location through the platform\n"
            "Through the platform:  cloud\n"
            "Account:               \n"
            "Project:               p\n");
  // Without a pin there is no source to tell, so the "CA pinned from:" row must be missing
  // altogether, not empty.
  r = vost.run({"context", "show", "plain"});
  EXPECT_NE(r.out.find("Location CA:  (not pinned)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("CA pinned from:"), std::string::npos) << r.out;
  r = vost.run({"context", "show", "typed"});
  EXPECT_NE(r.out.find("CA pinned from:  checked by you (opens streams through the platform)\n"), std::string::npos)
      << r.out;
  // One name is the most that show takes. Only the start of the message is compared, so text that
  // follows it does not matter here.
  r = vost.run({"context", "show", "a", "b"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: too many arguments: \"b\"")) << r.err;
}

// A platform whose refresh answers name the refresh token and a counter.
class RenewalTest : public ContextCommandTest {
 protected:
  testing::FakeServer platform;
  // Atomic because the server's handler counts in it while the test's own thread reads it.
  std::atomic<int> renewals{0};
  void SetUp() override {
    // Builds each answer from the request, so a printed token tells which refresh token was sent
    // and as which renewal: the first request, made with r1, yields new-r1-1.
    platform.on("POST", "/v1/sessions/refresh").handle([this](const testing::RecordedRequest& req) {
      int n = ++renewals;
      // Takes the first text value in the body: from just after the first colon and quote up to
      // the next quote. This relies on a body without a space after the colon and with the refresh
      // token as its first value.
      std::string refresh = req.body.substr(req.body.find(":\"") + 2);
      refresh = refresh.substr(0, refresh.find('"'));
      return testing::Reply{.body = R"({"token":"new-)" + refresh + "-" + std::to_string(n) + R"("})"};
    });
  }
  // Returns one context as JSON text. An empty server means the fake platform, so a test names a
  // server only when it wants a different one.
  std::string ctx(const std::string& refresh, const std::string& token, const std::string& server = "") {
    return R"({"kind":"platform","server":")" + (server.empty() ? platform.url() : server) + R"(","token":")" + token +
           R"(","refreshToken":")" + refresh + R"("})";
  }
  // Reads the token from the raw text of the saved file. It depends on the indented form with a
  // space after each colon, so it works only once vost has rewritten the file.
  std::string tokenOf(const std::string& name) {
    std::string c = config();
    size_t at = c.find("\"" + name + "\": {");
    // The 10 is the length of the searched text, so t points at the token's first character. The
    // leading quote in that text keeps "refreshToken" from matching.
    size_t t = c.find("\"token\": \"", at) + 10;
    return c.substr(t, c.find('"', t) - t);
  }
};

// Four contexts show how far one renewal reaches. b shares both server and refresh token with a
// and gets the new token as well; c has another refresh token and d another server, so both keep
// theirs.
TEST_F(RenewalTest, TokenWithSixtySecondsLeftIsRenewedFirstForEverySharingContext) {
  std::string expiring = jwt(unixNow() + 60);
  writeConfig(R"({"current":"a","contexts":{"a":)" + ctx("r1", expiring) + R"(,"b":)" + ctx("r1", "old-b") +
              R"(,"c":)" + ctx("r2", "keep-c") + R"(,"d":)" + ctx("r1", "keep-d", "http://127.0.0.1:1") + "}}");
  auto r = vost.run({"context", "token"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The counter in the token is 1, so a single request served both a and b.
  EXPECT_EQ(r.out, "new-r1-1\n");
  EXPECT_EQ(tokenOf("a"), "new-r1-1");
  EXPECT_EQ(tokenOf("b"), "new-r1-1");
  EXPECT_EQ(tokenOf("c"), "keep-c");
  EXPECT_EQ(tokenOf("d"), "keep-d");
  EXPECT_EQ(dir.mode("config.yaml"), 0600u);

  // Two minutes left: printed as it is, nothing asked.
  std::string fresh = jwt(unixNow() + 120);
  writeConfig(R"({"current":"a","contexts":{"a":)" + ctx("r1", fresh) + "}}");
  r = vost.run({"context", "token", "a"});
  EXPECT_EQ(r.out, fresh + "\n");
  EXPECT_EQ(renewals, 1);
}

// Three outcomes: a platform context with no refresh token fails without asking the server, a
// location context needs no renewal, and a refusal by the server becomes advice to sign in again.
TEST_F(RenewalTest, RenewalRefusedOrImpossible) {
  // The server of loc is just "x", no usable URL, which does no harm because printing its stored
  // token contacts nobody.
  writeConfig(R"({"current":"old","contexts":{"old":)" + ctx("", "t") +
              R"(,"loc":{"kind":"location","server":"x","token":"lt"}}})");
  auto r = vost.run({"context", "token"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "error: this platform context's sign-in predates revocable sessions: sign in again with `vost login "
            "--server " +
                platform.url() + "`\n");
  // A location context without a local credential prints its token as it is.
  r = vost.run({"context", "token", "loc"});
  EXPECT_EQ(r.out, "lt\n");
  // The platform's 401 and its message "session revoked" are not passed on as they are: the user
  // sees that the session has ended, with the login command for this very server.
  testing::FakeServer refusing;
  refusing.on("POST", "/v1/sessions/refresh").json(401, R"({"code":"unauthorized","message":"session revoked"})");
  // The stored token is empty, so the command has to try a renewal and meets the refusal.
  writeConfig(R"({"current":"p","contexts":{"p":)" + ctx("r", "", refusing.url()) + "}}");
  r = vost.run({"context", "token"});
  EXPECT_EQ(r.err,
            "error: your platform session has ended (signed out, revoked or expired): sign in again with `vost "
            "login --server " +
                refusing.url() + "`\n");
}

// Two vost processes renew different contexts of the same file at the same time. If each wrote
// back the whole file as it had first read it, the later one would undo the other's token.
TEST_F(RenewalTest, ConcurrentRenewalsKeepEachOthersTokens) {
  writeConfig(R"({"current":"a","contexts":{"a":)" + ctx("ra", "") + R"(,"b":)" + ctx("rb", "") + "}}");
  // The tokens handed out, such as new-ra-1, are not JWTs with an expiry, so each round renews
  // both contexts again: four rounds with two runs each make the 8 counted at the end.
  for (int round = 0; round < 4; round++) {
    testing::RunResult ra, rb;
    std::thread ta([&] { ra = vost.run({"context", "token", "a"}); });
    std::thread tb([&] { rb = vost.run({"context", "token", "b"}); });
    ta.join();
    tb.join();
    ASSERT_EQ(ra.exitCode, 0) << ra.err;
    ASSERT_EQ(rb.exitCode, 0) << rb.err;
    // Only the first seven characters are fixed; the number after them depends on which process
    // reached the platform first.
    EXPECT_EQ("new-ra-", ra.out.substr(0, 7));
    // The token just printed must also be the one in the file, for both contexts, after both
    // processes have finished.
    EXPECT_EQ(tokenOf("a") + "\n", ra.out) << config();
    EXPECT_EQ(tokenOf("b") + "\n", rb.out) << config();
  }
  EXPECT_EQ(renewals, 8);
}

TEST_F(RenewalTest, SetLocation) {
  platform.on("GET", "/v1/locations")
      .json(200,
            R"({"items":[{"id":"loc_1","name":"lab","owner":"acme"},{"id":"loc_2","name":"lab","owner":"beta"}]})");
  // Valid for an hour, so no renewal comes first and the list of locations is the only request to
  // expect.
  std::string token = jwt(unixNow() + 3600);
  writeConfig(R"({"current":"cloud","contexts":{"cloud":)" + ctx("r", token) +
              R"(,"lab":{"kind":"location","server":"https://l","token":""}}})");
  auto r = vost.run({"context", "set-location", "beta/lab"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Context \"cloud\" uses location beta/lab (loc_2).\n");
  // Both fields must stand next to each other in the saved file: the ID has to change together
  // with the name, or the context would point at two different locations.
  EXPECT_NE(config().find("\"location\": \"beta/lab\",\n      \"locationID\": \"loc_2\""), std::string::npos)
      << config();
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + token);
  // lab exists under two owners. The command refuses to choose and names both, so that the user
  // can repeat it with an owner.
  r = vost.run({"context", "set-location", "lab"});
  EXPECT_EQ(r.err, "error: several locations you can use are named lab: name the owner too (acme/lab, beta/lab)\n");
  // The global --context option replaces the current context for this run, and the location
  // context it names is turned down for its kind.
  r = vost.run({"--context", "lab", "context", "set-location", "lab"});
  EXPECT_EQ(r.err, "error: context \"lab\" is not a platform context\n");
  // Three parts fit none of the forms of a reference, so this fails on its syntax and not as an
  // unknown location.
  r = vost.run({"context", "set-location", "a/b/c"});
  EXPECT_EQ(r.err, "error: location \"a/b/c\": name it as OWNER/NAME, NAME or its ID\n");
}

TEST_F(ContextCommandTest, RefreshOfLocationAndPlatformContexts) {
  testing::FakeServer loc;
  // The first endpoint ends in a slash, which must be gone in both the output and the file. The
  // extra key "x" must not disturb the reading.
  loc.on("GET", "/v1/location").json(200, R"({"endpoints":["https://10.0.0.2:8443/","https://10.0.0.3:8443"],"x":1})");
  writeConfig(R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + loc.url() +
              R"(","token":"t"},"cloud":{"kind":"platform","server":"https://p","token":"","refreshToken":"r",)"
              R"("names":{"acme/lab":{"fetchedAt":"2026-01-01T00:00:00Z"}}}}})");
  auto r = vost.run({"context", "refresh"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Endpoints: https://10.0.0.2:8443, https://10.0.0.3:8443\n");
  EXPECT_NE(config().find("\"endpoints\": [\n        \"https://10.0.0.2:8443\",\n        \"https://10.0.0.3:8443\"\n"),
            std::string::npos)
      << config();
  EXPECT_EQ(loc.requests().at(0).header("Authorization"), "Bearer t");

  r = vost.run({"context", "refresh", "cloud"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Context \"cloud\" fetches the locations' names for your accounts again.\n");
  // The cached map held the only "fetchedAt" in the file, so its absence shows that the names were
  // cleared.
  EXPECT_EQ(config().find("fetchedAt"), std::string::npos) << config();

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"lab", "--server", "http://h:1"}, "error: --server \"http://h:1\": want https://host[:port]\n"},
      {{"lab", "--server", "https://h:1/x"}, "error: --server \"https://h:1/x\": want https://host[:port]\n"},
      {{"lab", "--server", "https://"}, "error: --server \"https://\": want https://host[:port]\n"},
      {{"lab", "--server", "https://h:1"},
       "error: context \"lab\" pins no location CA: log in again with --server and --fingerprint instead\n"},
      {{"cloud", "--server", "https://h:1"}, "error: context \"cloud\" is not a location context\n"},
  };
  // Counted before and after the loop: each of these mistakes must be found before the location is
  // contacted.
  size_t before = loc.requestCount();
  for (const auto& c : cases) {
    std::vector<std::string> args = {"context", "refresh"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(loc.requestCount(), before);
}

TEST_F(ContextCommandTest, RefreshMovesAPinnedContext) {
  auto ca = testing::Cert::authority();
  // The server presents the authority's certificate along with its own, so the client can compare
  // it with the pinned fingerprint.
  testing::FakeServer loc({.tls = testing::TLSChain{ca.serving(), {ca}}});
  loc.on("GET", "/v1/location").json(200, R"({"endpoints":["https://10.0.0.9:8443"]})");
  // Both the server and the endpoint use the old host name, so the refresh can succeed only
  // through the new URL, and a leftover of either one is easy to find.
  writeConfig(R"({"current":"lab","contexts":{"lab":{"kind":"location","server":"https://old.example:8443",)"
              R"("endpoints":["https://old.example:9443"],"token":"t","caFingerprint":")" +
              ca.fingerprint() + R"("}}})");
  // The slash added here is cut off before the URL is stored, so the output and the file show it
  // without one.
  auto r = vost.run({"context", "refresh", "--server", loc.url() + "/"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Server: " + loc.url() + "\nEndpoints: https://10.0.0.9:8443\n");
  EXPECT_NE(config().find("\"server\": \"" + loc.url() + "\""), std::string::npos) << config();
  // Neither the old server nor the old endpoint may remain: a move replaces the endpoints with
  // those the new address reports and does not add to them.
  EXPECT_EQ(config().find("old.example"), std::string::npos) << config();
}

}  // namespace
}  // namespace vost::cli
