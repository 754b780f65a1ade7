// setup, login, signup, password, logout and session, run as the built binary
// against fake locations and platforms; prompts piped and on a terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/gocompat/format.h"
#include "internal/gocompat/time.h"
#include "internal/tlsx/tlsx.h"
#include "testing/fake_server.h"
#include "testing/pty.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

using testing::FakeServer;
using testing::RecordedRequest;

// Tokens that stay valid for a long time (exp in 2100), so no renewal interferes.
constexpr const char* kToken = "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.sig";
// Expired long ago: using it means renewing it first.
constexpr const char* kExpired = "eyJhbGciOiJub25lIn0.eyJleHAiOjEwMDAwMDAwMDB9.sig";

// A location serving with a certificate of its own CA, as locald does.
struct Location {
  testing::Cert ca = testing::Cert::authority("Location CA");
  testing::Cert leaf = ca.issue({.commonName = "locald",
                                 .dnsNames = {tlsx::PinnedServerName("example")},
                                 .ips = {"127.0.0.1"},
                                 .ekus = {"serverAuth"},
                                 .policies = {tlsx::kRoleLocaldServing}});
  FakeServer s{{.tls = testing::TLSChain{leaf, {ca}}}};

  std::string port() const { return std::to_string(s.port()); }
  void endpoints() { s.on("GET", "/v1/location").json(200, R"({"endpoints":[")" + s.url() + R"("]})"); }
};

std::string replaceAll(std::string s, const std::map<std::string, std::string>& vars) {
  for (const auto& [k, v] : vars)
    for (size_t at = s.find(k); at != std::string::npos; at = s.find(k, at + v.size())) s.replace(at, k.size(), v);
  return s;
}

std::vector<RecordedRequest> named(const FakeServer& s, const std::string& method, const std::string& path) {
  std::vector<RecordedRequest> out;
  for (auto& r : s.requests())
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

struct Vost {
  testing::TempDir dir;
  testing::VostRunner runner{dir};

  void config(const std::string& json) { dir.write("config.yaml", json, 0600); }
  std::string config() const { return dir.read("config.yaml"); }
  testing::RunResult run(const std::vector<std::string>& args, std::optional<std::string> in = std::nullopt) {
    return runner.run(args, std::move(in));
  }
  testing::RunSpec spec(const std::vector<std::string>& args) const {
    return {.program = testing::vostBinary(), .args = args, .env = runner.environment()};
  }
};

std::string locationConfig(const Location& loc, const std::string& extra = "") {
  return R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + loc.s.url() + R"(","token":")" +
         kToken + R"(","caFingerprint":")" + loc.ca.fingerprint() + "\"" + extra + "}}}";
}

// ---------------------------------------------------------------------------
// Prompts.

TEST(Prompts, PipedLinesAnswerConsecutivePrompts) {
  Location loc;
  loc.s.on("POST", "/v1/password").json(200, R"({"revoked":2})");
  Vost v;
  v.config(locationConfig(loc));
  auto r = v.run({"password"}, "pw\npw\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "password changed; 2 other sessions and tokens ended\n");
  EXPECT_EQ(r.err, "Current password: New password (8+ characters): ");
  auto reqs = named(loc.s, "POST", "/v1/password");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"currentPassword":"pw","newPassword":"pw"})");
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kToken);
}

TEST(Prompts, PipedInputEdges) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string in;
    std::map<std::string, std::string> env;
    std::string err;       // the whole standard error
    std::string username;  // of the sign-in sent ("" none sent)
    std::string password;
  };
  std::vector<Case> cases = {
      {"trimmed lines", {}, "  admin \n  pw  \n", {}, "Username: Password: ", "admin", "pw"},
      {"a password without a line end fails", {"-u", "admin"}, "pw", {}, "Password: error: EOF\n", "", ""},
      {"readLine takes a last line without a line end", {}, "admin", {}, "Username: Password: error: EOF\n", "", ""},
      {"empty username", {}, "\npw\n", {}, "Username: error: no username given\n", "", ""},
      {"end of input", {}, "", {}, "Username: error: no username given\n", "", ""},
      {"VOST_PASSWORD prints no prompt", {"-u", "admin"}, "", {{"VOST_PASSWORD", "env-pw"}}, "", "admin", "env-pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Location loc;
    loc.s.on("POST", "/v1/login").json(200, R"({"token":"t"})");
    Vost v;
    v.runner.env = c.env;
    std::vector<std::string> args = {"login", "--server", loc.s.url(), "--fingerprint", loc.ca.fingerprint()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = v.run(args, c.in);
    auto reqs = named(loc.s, "POST", "/v1/login");
    if (c.username.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(reqs.empty());
      EXPECT_FALSE(v.dir.exists("config.yaml"));
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, R"({"username":")" + c.username + R"(","password":")" + c.password + R"("})");
  }
}

TEST(Prompts, TerminalReadsWithoutEcho) {
  Location loc;
  loc.s.on("POST", "/v1/login").json(200, R"({"token":"t"})");
  Vost v;
  testing::PtyProcess p(v.spec({"login", "--server", loc.s.url(), "--fingerprint", loc.ca.fingerprint()}));
  ASSERT_TRUE(p.expect("Username: ")) << p.screen();
  p.write("admin\n");
  ASSERT_TRUE(p.expect("Password: ")) << p.screen();
  EXPECT_FALSE(p.echoOn());
  p.write("s3cret\n");
  auto r = p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(p.echoOn());
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("admin"), std::string::npos) << r.err;  // the username is echoed
  auto reqs = named(loc.s, "POST", "/v1/login");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"username":"admin","password":"s3cret"})");
}

TEST(Prompts, CtrlCDuringAHiddenPromptRestoresTheTerminal) {
  Location loc;
  Vost v;
  v.config(locationConfig(loc));
  testing::PtyProcess p(v.spec({"password"}));
  ASSERT_TRUE(p.expect("Current password: ")) << p.screen();
  EXPECT_FALSE(p.echoOn());
  p.interrupt();
  auto r = p.wait();
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_TRUE(p.echoOn());
  EXPECT_EQ(loc.s.requestCount(), 0u);
}

// ---------------------------------------------------------------------------
// login

TEST(Login, LocationPinsTheCAOnFirstUseAndSavesTheContext) {
  Location loc;
  loc.s.on("POST", "/v1/login").json(200, R"({"token":"t-loc","refreshToken":"ignored"})");
  loc.s.on("GET", "/v1/whoami").json(200, R"({"name":"admin","accounts":{"acme":"owner","zeta":"member"}})");
  loc.endpoints();
  Vost v;
  auto r = v.run({"login", "--server", loc.s.url(), "--insecure", "-u", "admin"}, "pw\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "Password: warning: trusting the location CA " + loc.ca.fingerprint() +
                       " without checking it; it is pinned from now on.\n         Compare it with the fingerprint "
                       "shown on the node console.\n");
  EXPECT_EQ(r.out, "Context \"127.0.0.1\" saved and selected (location " + loc.s.url() + ").\n");
  EXPECT_EQ(v.config(), replaceAll(R"({
  "current": "127.0.0.1",
  "contexts": {
    "127.0.0.1": {
      "kind": "location",
      "server": "URL",
      "token": "t-loc",
      "caFingerprint": "FP",
      "endpoints": [
        "URL"
      ],
      "account": "acme",
      "caPinSource": "direct"
    }
  }
})",
                                   {{"URL", loc.s.url()}, {"FP", loc.ca.fingerprint()}}));
  EXPECT_EQ(v.dir.mode("config.yaml"), 0600u);
  auto login = named(loc.s, "POST", "/v1/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].body, R"({"username":"admin","password":"pw"})");
  EXPECT_FALSE(login[0].has("Authorization"));
  EXPECT_EQ(named(loc.s, "GET", "/v1/whoami").at(0).header("Authorization"), "Bearer t-loc");
}

TEST(Login, ADanglingLinkAtTheConfigurationIsWrittenThrough) {
  Location loc;
  loc.s.on("POST", "/v1/login").json(200, R"({"token":"t-loc"})");
  loc.s.on("GET", "/v1/whoami").json(200, R"({"name":"admin","accounts":{"acme":"owner"}})");
  loc.endpoints();
  Vost v;
  // The configuration is kept with the user's other dotfiles, which don't exist yet.
  std::filesystem::create_symlink(v.dir.file("dotfiles/vost.json"), v.dir.file("config.yaml"));
  auto r = v.run({"login", "--server", loc.s.url(), "--insecure", "-u", "admin"}, "pw\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(v.dir.file("config.yaml")));
  EXPECT_EQ(v.dir.mode("dotfiles/vost.json"), 0600u);
  EXPECT_NE(v.dir.read("dotfiles/vost.json").find(R"("token": "t-loc")"), std::string::npos);
  EXPECT_EQ(v.config(), v.dir.read("dotfiles/vost.json"));
}

// A typed prefix is pinned without contacting anything first; the client
// then promotes it to the whole fingerprint once the location presented it.
TEST(Login, TypedFingerprintAndNamesFromFlags) {
  Location loc;
  loc.s.on("POST", "/v1/login").json(200, R"({"token":"t-loc","account":"given"})");
  loc.s.on("GET", "/v1/whoami").json(200, R"({"name":"admin","accounts":{"acme":"owner"}})");
  loc.s.on("GET", "/v1/location").json(500, R"({"code":"internal","message":"down"})");
  Vost v;
  std::string shortPin = "sha256:" + loc.ca.hex().substr(0, 16);
  auto r = v.run({"--context", "ctx-root", "login", "--server", loc.s.url(), "--fingerprint", shortPin, "--insecure",
                  "-u", "admin", "--context-name", "mine"},
                 "pw\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("Password: warning: could not read the location's control-plane endpoints: ")) << r.err;
  EXPECT_EQ(r.err.find("trusting"), std::string::npos);
  auto cfg = nlohmann::json::parse(v.config());
  EXPECT_EQ(cfg["current"], "mine");
  const auto& c = cfg["contexts"]["mine"];
  EXPECT_EQ(c["caFingerprint"], loc.ca.fingerprint());
  EXPECT_EQ(c["account"], "given");
  EXPECT_FALSE(c.contains("insecure"));
  EXPECT_FALSE(c.contains("endpoints"));
}

TEST(Login, AnotherPlatformAsksForTheEmailAfterTheUsername) {
  FakeServer platform;
  platform.on("POST", "/v1/login")
      .json(400, R"({"code":"bad_request","message":"sign in with your email","details":{"reason":"email_required"}})")
      .json(200, std::string(R"({"token":")") + kToken + R"(","refreshToken":"r1","account":"acme"})");
  platform.on("GET", "/.well-known/vostrel-platform").json(200, R"({"partition":"eu-1"})");
  platform.on("GET", "/v1/whoami").json(200, R"({"name":"me@example.com","accounts":{"acme":"owner"}})");
  Vost v;
  v.runner.env["VOST_PASSWORD"] = "pw";
  auto r = v.run({"login", "--server", platform.url(), "--password", "-u", "me@example.com"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, platform.url() + " is a Vostrel platform: signing in with the email me@example.com.\n");
  auto login = named(platform, "POST", "/v1/login");
  ASSERT_EQ(login.size(), 2u);
  EXPECT_EQ(login[0].body, R"({"username":"me@example.com","password":"pw"})");
  EXPECT_EQ(login[1].body, R"({"email":"me@example.com","password":"pw"})");
  EXPECT_EQ(v.config(), replaceAll(R"({
  "current": "127.0.0.1",
  "contexts": {
    "127.0.0.1": {
      "kind": "platform",
      "server": "URL",
      "partition": "eu-1",
      "token": "TOKEN",
      "refreshToken": "r1",
      "account": "acme"
    }
  }
})",
                                   {{"URL", platform.url()}, {"TOKEN", kToken}}));
}

TEST(Login, AFingerprintNeverUsesTheBrowser) {
  FakeServer platform;
  platform.on("GET", "/.well-known/vostrel-platform").json(200, R"({"partition":"eu-1"})");
  Vost v;
  v.runner.env["VOST_PASSWORD"] = "pw";
  v.runner.env["SSH_TTY"] = "/dev/pts/9";
  v.run({"login", "--server", platform.url(), "--fingerprint", "sha256:" + std::string(64, 'a'), "-u", "me"});
  EXPECT_TRUE(named(platform, "POST", "/v1/device-sign-ins").empty());
  EXPECT_TRUE(named(platform, "GET", "/.well-known/vostrel-platform").empty());
}

TEST(Login, OtherRefusalsEndTheCommand) {
  Location loc;
  loc.s.on("POST", "/v1/login").json(401, R"({"code":"unauthorized","message":"wrong password"})");
  Vost v;
  auto r = v.run({"login", "--server", loc.s.url(), "--fingerprint", loc.ca.fingerprint(), "-u", "a"}, "pw\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(named(loc.s, "POST", "/v1/login").size(), 1u);
  EXPECT_FALSE(v.dir.exists("config.yaml"));
}

TEST(Login, BadFingerprintFailsBeforeAnyRequest) {
  Location loc;
  Vost v;
  auto r = v.run({"login", "--server", loc.s.url(), "--fingerprint", "sha256:abc", "-u", "a"}, "pw\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(loc.s.requestCount(), 0u);
}

// ---------------------------------------------------------------------------
// signup

TEST(Signup, CreatesTheUserAndSavesAPlatformContext) {
  FakeServer platform;
  platform.on("POST", "/v1/signup")
      .json(200, std::string(R"({"token":")") + kToken + R"(","refreshToken":"r1","account":"acme"})");
  platform.on("GET", "/.well-known/vostrel-platform").json(200, R"({"partition":"eu-1"})");
  Vost v;
  auto r = v.run(
      {"signup", "--server", platform.url(), "--email", "me@example.com", "--account", "acme", "--context-name", "p"},
      "new-password\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "New password (8+ characters): ");
  EXPECT_EQ(r.out, "Context \"p\" saved and selected (platform " + platform.url() + ").\n");
  EXPECT_EQ(named(platform, "POST", "/v1/signup").at(0).body,
            R"({"email":"me@example.com","password":"new-password","account":"acme"})");
  auto c = nlohmann::json::parse(v.config())["contexts"]["p"];
  EXPECT_EQ(c["partition"], "eu-1");
  EXPECT_EQ(c["refreshToken"], "r1");
  EXPECT_EQ(c["account"], "acme");
}

// ---------------------------------------------------------------------------
// setup

struct SetupCase {
  Location loc;
  Vost v;
  explicit SetupCase(const std::string& state = "") {
    loc.s.on("GET", "/v1/setup").json(200, R"({"state":")" + state + "\"}");
    loc.s.on("POST", "/v1/setup")
        .json(200, R"({"token":"t-admin","account":"acme","project":"default","locationKeyID":"lk1",)"
                   R"("recoveryKey":"VSTK1-AAAA","consoleCode":"1234-5678","location":"from-reply"})");
    loc.endpoints();
  }
  testing::RunResult run(std::vector<std::string> extra) {
    std::vector<std::string> args = {"setup", "--server", loc.s.url(), "--code", "KMPT-RWQX", "--insecure"};
    args.insert(args.end(), extra.begin(), extra.end());
    return v.run(args, "admin-pw\n");
  }
};

TEST(Setup, SetsUpTheLocationAndWritesTheRecoveryCopy) {
  SetupCase s;
  std::string keyFile = s.v.dir.file("recovery.txt");
  auto r = s.run({"--location-name", "home-lab", "--recovery-key-file", keyFile});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto post = named(s.loc.s, "POST", "/v1/setup");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0].body,
            R"({"code":"KMPT-RWQX","locationName":"home-lab","username":"admin","password":"admin-pw","account":""})");
  EXPECT_EQ(s.v.dir.read("recovery.txt"), "VSTK1-AAAA\n");
  EXPECT_EQ(s.v.dir.mode("recovery.txt"), 0600u);
  EXPECT_TRUE(r.out.starts_with("Context \"home-lab\" saved and selected (location " + s.loc.s.url() + ").\n" +
                                "Wrote the recovery copy of location key lk1 to " + keyFile))
      << r.out;
  EXPECT_NE(r.out.find("Console recovery code 1 (shown only this once):\n\n  1234-5678\n"), std::string::npos);
  auto c = nlohmann::json::parse(s.v.config())["contexts"]["home-lab"];
  EXPECT_EQ(c["token"], "t-admin");
  EXPECT_EQ(c["account"], "acme");
  EXPECT_EQ(c["project"], "default");
  EXPECT_EQ(c["caFingerprint"], s.loc.ca.fingerprint());
  EXPECT_EQ(c["caPinSource"], "direct");
}

TEST(Setup, RefusalsBeforeTheLocationIsChanged) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string state;
    std::string err;  // contained in standard error
  };
  std::vector<Case> cases = {
      {"existing recovery file", {"--recovery-key-file", "EXISTING"}, "", "exists"},
      {"existing console code file", {"--console-code-file", "EXISTING"}, "", "exists"},
      {"both clock flags", {"--keep-clock", "--set-clock"}, "", "error: --keep-clock or --set-clock, not both\n"},
      {"a waiting machine without a name", {}, "waiting", "name it with --location-name NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupCase s(c.state);
    std::string existing = s.v.dir.write("existing.txt", "keep me");
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "EXISTING" ? existing : a);
    auto r = s.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_TRUE(named(s.loc.s, "POST", "/v1/setup").empty());
    EXPECT_EQ(s.v.dir.read("existing.txt"), "keep me");
    EXPECT_FALSE(s.v.dir.exists("config.yaml"));
  }
}

// ---------------------------------------------------------------------------
// logout

TEST(Logout, FollowsItsTable) {
  struct Case {
    std::string name;
    std::string kind;     // "location" or "platform"
    std::string context;  // extra JSON fields of the context (after kind and server)
    int status;           // the sign-out's answer (0: not expected to be asked)
    bool ok;
  };
  std::string lc = std::string(R"(,"localCredential":"lc1","keyFile":"/nonexistent")");
  std::vector<Case> cases = {
      {"location with a token", "location", std::string(R"(,"token":")") + kToken + "\"", 204, true},
      {"location with a local credential and no token", "location", lc + R"(,"token":"")", 0, true},
      {"location that answers 401", "location", std::string(R"(,"token":")") + kToken + "\"", 401, true},
      {"location that fails", "location", std::string(R"(,"token":")") + kToken + "\"", 500, false},
      {"platform with a refresh token", "platform", std::string(R"(,"token":")") + kToken + R"(","refreshToken":"r1")",
       204, true},
      {"platform whose session ended", "platform", std::string(R"(,"token":")") + kExpired + R"(","refreshToken":"r1")",
       0, true},
      {"platform without a refresh token", "platform", R"(,"token":"")", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Location loc;
    FakeServer platform;
    FakeServer& server = c.kind == "location" ? loc.s : platform;
    if (c.status) server.on("DELETE", "/v1/sessions/current").reply(c.status, c.status == 204 ? "" : "{}");
    platform.on("POST", "/v1/sessions/refresh").json(401, R"({"code":"unauthorized","message":"session ended"})");
    Vost v;
    std::string pin = c.kind == "location" ? R"(,"caFingerprint":")" + loc.ca.fingerprint() + "\"" : "";
    std::string before = R"({"current":"x","contexts":{"x":{"kind":")" + c.kind + R"(","server":")" + server.url() +
                         "\"" + pin + c.context + R"(,"tokenExpiresAt":"2100-01-01T00:00:00Z"}}})";
    v.config(before);
    auto r = v.run({"logout"});
    EXPECT_EQ(named(server, "DELETE", "/v1/sessions/current").size(), c.status ? 1u : 0u);
    if (!c.ok) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(v.config(), before);
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "logged out of x\n");
    auto ctx = nlohmann::json::parse(v.config())["contexts"]["x"];
    EXPECT_EQ(ctx["token"], "");
    EXPECT_FALSE(ctx.contains("refreshToken"));
    EXPECT_FALSE(ctx.contains("tokenExpiresAt"));
    if (c.kind == "location") {
      EXPECT_EQ(ctx["caFingerprint"], loc.ca.fingerprint());
    }
    if (c.context.find("lc1") != std::string::npos) {
      EXPECT_EQ(ctx["localCredential"], "lc1");
    }
  }
}

// ---------------------------------------------------------------------------
// session

std::string rfc3339(go::Duration fromNow) {
  return go::now().Add(fromNow).UTC().Format(go::kRFC3339);
}

TEST(Session, ListSendsBothQueryKeysAndPrintsTheTable) {
  Location loc;
  std::string items = go::sprintf(
      R"({"items":[{"id":"s1","type":"session","user":"admin","userID":"u1","createdAt":"%s","lastUsedAt":"%s",)"
      R"("expiresAt":"%s","idleExpiresAt":"%s","current":true,"address":"192.0.2.1","userAgent":"vost/1"},)"
      R"({"id":"s2","type":"token","user":"bob","userID":"u2","createdAt":"%s","signIn":"browser","userAgent":"curl/8"}]})",
      rfc3339(-90 * go::kMinute), rfc3339(-330 * go::kSecond), rfc3339(go::Duration(47 * go::kHour + 30 * go::kMinute)),
      rfc3339(750 * go::kSecond), rfc3339(-72 * go::kHour));
  loc.s.on("GET", "/v1/sessions").json(200, items);
  Vost v;
  v.config(locationConfig(loc));
  auto r = v.run({"session", "list", "--user", "bob", "--all", "-o", "yaml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID             TYPE     USER   CREATED  LAST USED  EXPIRES  FROM       CLIENT\n"
            "s1 (this one)  session  admin  1h ago   5m ago     in 12m   192.0.2.1  vost/1\n"
            "s2             token    bob    3d ago   -          never    -          browser sign-in: curl/8\n");
  auto reqs = loc.s.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/sessions?all=true&user=bob");

  r = v.run({"session", "list", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["items"].size(), 2u);
  EXPECT_EQ(j["items"][1]["signIn"], "browser");
  EXPECT_EQ(loc.s.requests().back().target, "/v1/sessions");
}

TEST(Session, RevokeSendsTheExactRequests) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool platform;
    std::string method, target;  // "" when nothing may be sent
    int status;
    std::string reply;
    int exitCode;
    std::string out;  // or the error line
  };
  std::string give = "error: give one of a session ID, --user or --all\n";
  std::vector<Case> cases = {
      {"one ID, escaped", {"a/b"}, false, "DELETE", "/v1/sessions/a%2Fb", 204, "", 0, "a/b revoked\n"},
      {"a user's",
       {"--user", "bob"},
       false,
       "DELETE",
       "/v1/users/bob/sessions",
       200,
       R"({"revoked":3})",
       0,
       "3 sessions and tokens of bob revoked\n"},
      {"all of mine",
       {"--all"},
       false,
       "DELETE",
       "/v1/sessions",
       200,
       R"({"revoked":4})",
       0,
       "4 sessions revoked, this one included\n"},
      {"all of mine on the platform",
       {"--all"},
       true,
       "DELETE",
       "/v1/sessions",
       200,
       R"({"revoked":1})",
       0,
       "1 sessions revoked, this one included\n"},
      {"all on an older location",
       {"--all"},
       false,
       "DELETE",
       "/v1/sessions",
       404,
       R"({"code":"not_found"})",
       1,
       "error: this location's release can't revoke all of your sessions at once yet: revoke them by ID (vost "
       "session list)\n"},
      {"ID and --all", {"x", "--all"}, false, "", "", 0, "", 1, give},
      {"--user and an ID", {"x", "--user", "bob"}, false, "", "", 0, "", 1, give},
      {"nothing", {}, false, "", "", 0, "", 1, give},
      {"--user on the platform", {"--user", "bob"}, true, "", "", 0, "", 1, "error: --user is for location contexts\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Location loc;
    FakeServer platform;
    FakeServer& server = c.platform ? platform : loc.s;
    if (!c.method.empty()) server.on(c.method, c.target.substr(0, c.target.find('?'))).json(c.status, c.reply);
    Vost v;
    if (c.platform)
      v.config(R"({"current":"p","contexts":{"p":{"kind":"platform","server":")" + platform.url() + R"(","token":")" +
               kToken + R"(","refreshToken":"r1"}}})");
    else
      v.config(locationConfig(loc));
    std::vector<std::string> args = {"session", "revoke"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = v.run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(c.exitCode == 0 ? r.out : r.err, c.out);
    auto reqs = server.requests();
    if (c.method.empty()) {
      EXPECT_TRUE(reqs.empty());
      continue;
    }
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].target, c.target);
  }
}

TEST(Session, PlatformUsersListOnlyTheirOwn) {
  FakeServer platform;
  Vost v;
  v.config(R"({"current":"p","contexts":{"p":{"kind":"platform","server":")" + platform.url() + R"(","token":")" +
           kToken + R"(","refreshToken":"r1"}}})");
  auto r = v.run({"session", "list", "--all"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: --user and --all are for location admins: a platform user lists their own sessions\n");
  EXPECT_EQ(platform.requestCount(), 0u);
}

}  // namespace
}  // namespace vost::cli
