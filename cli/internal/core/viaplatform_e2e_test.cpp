// A location reached end to end through the platform, run as the built binary:
// a fake platform relays a WebSocket to a fake location speaking TLS 1.3 and
// HTTP/2 with a certificate of the location's CA.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>

#include "cli/internal/core/config.h"
#include "cli/internal/core/context_testing.h"
#include "internal/gocompat/strings.h"
#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/relay.h"
#include "testing/runner.h"
#include "testing/tempdir.h"
#include "testing/ws_server.h"

namespace vost::cli {
namespace {

using testsupport::jwt;
using testsupport::ScopedEnv;

// The path `get vms` lists with these contexts: "acme" is the Account that writeConfig gives
// "home", and "default" is the project when the command names none. The delete test appends a
// machine's name to it.
const std::string kVMs = "/v1/projects/acme/default/virtualmachines";
const std::string kVMList =
    R"({"apiVersion":"compute.vostrel.dev/v1","kind":"VirtualMachineList","metadata":{},"items":[)"
    R"({"apiVersion":"compute.vostrel.dev/v1","kind":"VirtualMachine","metadata":{"name":"web-1","account":"acme",)"
    R"("project":"default"},"spec":{},"status":{}}]})";
// What a relayed run writes to stderr. Most tests compare the whole of stderr with it, trailing
// newline included, so any further message on that route fails them.
const std::string kNotice = "via the platform, end-to-end to home\n";

int64_t unixNow() {
  return std::time(nullptr);
}

// Counts occurrences that don't overlap, because the search resumes behind each match: "aa" is
// found once in "aaa". part must not be empty, or the search would stay at the same place forever.
int count(const std::string& s, const std::string& part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) n++;
  return n;
}

// Holds one run's surroundings. The order of the members matters: the runner and the configuration
// path are built from dir, and the location's certificate from ca, so dir and ca must be declared
// before their users.
class ViaPlatformTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::VostRunner vost{dir};
  // Save and LoadConfig in this process work on config.yaml in the temporary folder, so a test can
  // prepare the file before a run and read back what the command wrote.
  ScopedEnv env{"VOST_CONFIG", dir.file("config.yaml")};
  testing::Cert ca = testing::Cert::authority("Location CA");
  // The location as the platform reaches it: TLS 1.3 and HTTP/2 only.
  testing::FakeServer location{
      {.tls = testing::TLSChain{ca.serving(), {ca}}, .minTLS = TLS1_3_VERSION, .alpn = {"h2"}}};

  void SetUp() override { location.on("GET", kVMs).json(200, kVMList); }

  // A platform context "acme" on platformURL, and a location context "home"
  // at server that goes through it.
  Context writeConfig(const std::string& platformURL, const std::string& server, const std::string& source = "direct",
                      const std::string& via = "acme", const std::string& locationID = "loc-1") {
    // Starts from an empty Config, so a second call within a test drops what earlier commands
    // changed, such as a renewed token or a pin marked "typed". Current is "home", which lets the
    // tests run commands without naming a context.
    Config cfg;
    cfg.Current = "home";
    // The token's time lies an hour ahead, so a run has no cause to renew it before dialling.
    // Tests that count the platform's requests depend on that.
    cfg.Contexts["acme"] =
        Context{.Kind = "platform", .Server = platformURL, .Token = jwt(unixNow() + 3600), .RefreshToken = "refresh-1"};
    Context home{.Kind = "location",
                 .Server = server,
                 .CAFingerprint = ca.fingerprint(),
                 .Account = "acme",
                 .LocationID = locationID,
                 .CAPinSource = source,
                 .Via = via};
    cfg.Contexts["home"] = home;
    Save(cfg);
    return home;
  }
};

// The fallback from start to end: both addresses fail, the platform is dialled once, and the
// location sees one ordinary request inside the relayed TLS session.
TEST_F(ViaPlatformTest, UnreachableLocationGoesThroughThePlatform) {
  testing::RelayPlatform platform(location.port());
  // Two addresses, both refusing connections.
  writeConfig(platform.url(), testing::closedURL("https"));
  Config cfg = LoadConfig();
  cfg.Contexts["home"].Endpoints = {testing::closedURL("https")};
  Save(cfg);
  auto start = std::chrono::steady_clock::now();
  auto r = vost.run({"get", "vms"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("web-1"), std::string::npos) << r.out;
  // The notice appears once per run, however many addresses were tried before the relay was
  // opened.
  EXPECT_EQ(count(r.err, kNotice), 1) << r.err;
  // The probes share one limit of 2000 ms (kReachLimit), which leaves 500 ms for the rest of the
  // run. kSlowBuild stretches the bound for builds that run slower.
  EXPECT_LT(took, std::chrono::milliseconds(2500) * testing::kSlowBuild);
  ASSERT_EQ(platform.requests().size(), 1u);
  EXPECT_EQ(platform.requests()[0].target, "/v1/locations/id/loc-1/direct");
  // The relay is opened with the platform context's token, not with a credential of "home".
  // Reading it back from the file works because nothing renewed it in this run.
  EXPECT_EQ(platform.requests()[0].header("Authorization"), "Bearer " + LoadConfig().Contexts["acme"].Token);
  auto reqs = location.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // 20 stands for HTTP/2, the one protocol this server offers. The version and TLS values are
  // recorded by the location itself, which shows that the TLS session ends there and the platform
  // merely carried its bytes.
  EXPECT_EQ(reqs[0].version, 20);
  EXPECT_EQ(reqs[0].tlsVersion, "TLSv1.3");
}

// A location that ends its connection after every answer (restarting, or
// rotating connections): a command that makes several requests through one
// run gets every one done, each once.
TEST_F(ViaPlatformTest, RequestsSurviveALocationThatEndsEachConnection) {
  // The same TLS setup as the fixture's location, but every connection serves a single answer, so
  // the client has to open a new relay for each following request.
  testing::FakeServer leaving({.tls = testing::TLSChain{ca.serving(), {ca}},
                               .minTLS = TLS1_3_VERSION,
                               .alpn = {"h2"},
                               .closeAfterAnswer = true});
  for (const char* name : {"a", "b", "c"}) leaving.on("DELETE", kVMs + "/" + name).reply(204);
  testing::RelayPlatform platform(leaving.port());
  writeConfig(platform.url(), testing::closedURL("https"));
  auto r = vost.run({"delete", "vm", "a", "b", "c"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "virtualmachine/a deleted\nvirtualmachine/b deleted\nvirtualmachine/c deleted\n");
  auto reqs = leaving.requests();
  // Exactly three requests: a delete sent again after its connection ended would show up here as a
  // fourth.
  ASSERT_EQ(reqs.size(), 3u);
  // Connections are numbered from 1, so the deletes of a, b and c must arrive on connections 1, 2
  // and 3.
  for (size_t k = 0; k < reqs.size(); k++) EXPECT_EQ(reqs[k].connection, static_cast<int>(k) + 1);
}

// Two servers hold the same list, one at the context's own address and one behind the platform.
// The output can't tell them apart, so the request counts show which route was taken.
TEST_F(ViaPlatformTest, ReachableLocationGoesDirect) {
  testing::RelayPlatform platform(location.port());
  testing::FakeServer direct({.tls = testing::TLSChain{ca.serving(), {ca}}});
  direct.on("GET", kVMs).json(200, kVMList);
  writeConfig(platform.url(), direct.url());
  auto r = vost.run({"get", "vms"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("web-1"), std::string::npos);
  // A direct run stays silent: the notice belongs to the relayed route alone.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(direct.requestCount(), 1u);
  EXPECT_EQ(platform.requests().size(), 0u);

  // --via-platform goes through the platform at once; --direct never does.
  r = vost.run({"get", "vms", "--via-platform"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, kNotice);
  // The count runs on through the whole test. It goes from 0 to 1 here and must still be 1 after
  // the --direct run below.
  EXPECT_EQ(platform.requests().size(), 1u);
  // The context's own address now refuses connections while the platform would still relay, so the
  // failure that follows shows that --direct doesn't fall back.
  writeConfig(platform.url(), testing::closedURL("https"));
  r = vost.run({"get", "vms", "--direct"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(platform.requests().size(), 1u);
  r = vost.run({"get", "vms", "--direct", "--via-platform"});
  EXPECT_EQ(r.err, "error: give --via-platform or --direct, not both\n");
}

// With an empty Via the flag is an error that names the command to run, rather than a quiet
// attempt at the context's own addresses.
TEST_F(ViaPlatformTest, ViaPlatformWithoutAPlatformContext) {
  writeConfig("https://platform.invalid", testing::closedURL("https"), "direct", "");
  auto r = vost.run({"get", "vms", "--via-platform"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "error: context \"home\" goes through no platform: `vost context set-via home PLATFORM-CONTEXT` names the "
            "platform context to go through\n");
}

// Follows one context through its states: refused while the pin's source is "platform", unchanged
// by wrong fingerprints, then "typed" after a matching one, when the relay opens.
TEST_F(ViaPlatformTest, PlatformGivenPinNeedsVerifyCA) {
  testing::RelayPlatform platform(location.port());
  writeConfig(platform.url(), testing::closedURL("https"), "platform");
  auto r = vost.run({"get", "vms"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: context \"home\" pins the location CA the platform gave (" + ca.fingerprint() +
                       "), so it doesn't reach the location through the platform until you check it: compare it with "
                       "the fingerprint on the location's screen or recovery kit, then `vost context verify-ca home "
                       "--fingerprint <fingerprint>` (on the location's network it works as it is)\n");
  // The refusal comes before the platform is contacted at all, so no token is sent and no relay is
  // opened for an unverified pin.
  EXPECT_EQ(platform.requests().size(), 0u);

  // Builds two ways a person may copy the fingerprint. For digits starting "a1b2", spaced starts
  // "A1 B2" and coloned starts "a1:b2".
  std::string hex = ca.hex();
  std::string spaced, coloned;
  for (size_t i = 0; i < hex.size(); i += 2) {
    spaced += (i ? " " : "") + go::toUpper(hex.substr(i, 2));
    coloned += (i ? ":" : "") + hex.substr(i, 2);
  }
  const std::string whole =
      "error: --fingerprint: type the whole fingerprint, 64 hexadecimal characters (spaces and colons are fine), as "
      "the location shows it\n";
  // The first three inputs aren't a whole fingerprint: two are too short, and the third has 64
  // characters but ends in "g". The zeros are well formed and simply differ from the pin, so they
  // get the other message.
  struct Case {
    std::string name, typed, err;
  } refused[] = {
      {"63 digits", hex.substr(0, 63), whole},
      {"16-digit prefix", "sha256:" + hex.substr(0, 16), whole},
      {"not hex", "sha256:" + hex.substr(0, 63) + "g", whole},
      {"another CA", std::string(64, '0'),
       "error: context \"home\" pins " + ca.fingerprint() +
           ", not the fingerprint you typed: nothing changed. If what you typed is what the location shows, the pin "
           "didn't come from the location: don't use this context through the platform, and enable offline access "
           "again on the location's network\n"},
  };
  // The file is compared as text after each refused command, so even a rewrite that changed
  // nothing but its layout would count as a change.
  std::string before = dir.read("config.yaml");
  for (const auto& c : refused) {
    r = vost.run({"context", "verify-ca", "home", "--fingerprint", c.typed});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(dir.read("config.yaml"), before) << c.name;
  }

  // The configuration is written anew for each spelling. Otherwise the second round would start
  // from the "typed" source that the first one left behind. The prefix is tried in both cases,
  // once with a space behind it.
  for (const std::string& typed : {"sha256: " + spaced, "SHA256:" + coloned}) {
    writeConfig(platform.url(), testing::closedURL("https"), "platform");
    r = vost.run({"context", "verify-ca", "home", "--fingerprint", typed});
    ASSERT_EQ(r.exitCode, 0) << typed << ": " << r.err;
    EXPECT_EQ(r.out,
              "Context \"home\" pins the location CA you checked; it may reach the location through the platform.\n");
    Context home = LoadConfig().Contexts["home"];
    EXPECT_EQ(home.CAPinSource, "typed");
    // The pin keeps its stored form whichever way the fingerprint was typed.
    EXPECT_EQ(home.CAFingerprint, ca.fingerprint());
  }
  // The command that was refused at the start of the test now succeeds, with nothing changed but
  // the pin's source.
  r = vost.run({"get", "vms"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("web-1"), std::string::npos);
  EXPECT_EQ(r.err, kNotice);
}

TEST_F(ViaPlatformTest, VerifyCAWidensADirectPrefixPin) {
  writeConfig("https://platform.invalid", testing::closedURL("https"));
  Config cfg = LoadConfig();
  // A short pin of 16 digits without "sha256:". With no source and no local credential it counts
  // as "direct", so it is already verified before the command runs.
  cfg.Contexts["home"].CAFingerprint = ca.hex().substr(0, 16);
  cfg.Contexts["home"].CAPinSource.clear();
  Save(cfg);
  auto r = vost.run({"context", "verify-ca", "home", "--fingerprint", ca.fingerprint()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Context home = LoadConfig().Contexts["home"];
  // A matching whole fingerprint replaces the 16 digits, which makes the pin stricter, while the
  // source stays as it was and isn't turned into "typed".
  EXPECT_EQ(home.CAFingerprint, ca.fingerprint());
  EXPECT_EQ(home.CAPinSource, "");  // still counts as direct

  // The kind of the context decides here: a platform context is refused even though the
  // fingerprint is a valid one.
  r = vost.run({"context", "verify-ca", "acme", "--fingerprint", ca.fingerprint()});
  EXPECT_EQ(r.err, "error: context \"acme\" is not a location context\n");
}

TEST_F(ViaPlatformTest, TokenRenewedOnceOn401) {
  // The path for location ID "loc/1 x": the slash becomes %2F and the space %20, so the ID stays a
  // single path segment.
  const std::string path = "/v1/locations/id/loc%2F1%20x/direct";
  // The listed reply is used up by the first dial. The second dial finds none left and is relayed
  // to the location.
  testing::RelayPlatform platform(
      location.port(),
      {.replies = {
           {path, {{.status = 401, .body = R"({"code":"unauthorized","message":"token expired"})"}}},
           {"/v1/sessions/refresh",
            {{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = R"({"token":"renewed"})"}}}}});
  writeConfig(platform.url(), testing::closedURL("https"), "direct", "acme", "loc/1 x");
  auto r = vost.run({"get", "vms"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("web-1"), std::string::npos);
  EXPECT_EQ(r.err, kNotice);
  auto reqs = platform.requests();
  // The three requests are the refused dial, the renewal and the dial with the new token, in this
  // order.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].target, "/v1/sessions/refresh");
  EXPECT_EQ(reqs[2].target, path);
  EXPECT_EQ(reqs[2].header("Authorization"), "Bearer renewed");
  // The renewed token must reach the file, or the next run would start with the refused one again.
  EXPECT_EQ(LoadConfig().Contexts["acme"].Token, "renewed");
}

// The platform refuses every dial here, also with the renewed token. The error must then be the
// platform's own answer, with its plain text body as the message.
TEST_F(ViaPlatformTest, SecondRefusalIsTheAPIError) {
  testing::WebSocketServer platform;
  const std::string path = "/v1/locations/id/loc%2F1%20x/direct";
  platform.on(path).refuse(401, "session unknown");
  platform.on("/v1/sessions/refresh").refuse(200, R"({"token":"renewed"})", {{"Content-Type", "application/json"}});
  writeConfig(platform.httpURL(), testing::closedURL("https"), "direct", "acme", "loc/1 x");
  auto r = vost.run({"get", "vms"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: HTTP 401 from GET " + path + ": session unknown (context home).\n");
  int dials = 0;
  // Each comparison adds 0 or 1, so this counts the dials and leaves out the renewal. Two means
  // one retry and no loop.
  for (const auto& q : platform.requests()) dials += q.target == path;
  EXPECT_EQ(dials, 2);
}

TEST_F(ViaPlatformTest, SetVia) {
  testing::FakeServer direct({.tls = testing::TLSChain{ca.serving(), {ca}}});
  direct.on("GET", "/v1/location").json(200, R"({"platform":{"locationID":"loc-9"}})");
  // "home" starts with no Via and no location ID, so the command has to ask the location for its
  // ID at its own address. The answer is the "loc-9" checked below.
  writeConfig("https://platform.invalid", direct.url(), "platform", "", "");
  auto r = vost.run({"context", "set-via", "home", "acme"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Context \"home\" reaches location loc-9 through platform context \"acme\" when its own addresses can't be "
            "reached.\n");
  // The pin came from the platform: said, but not refused.
  EXPECT_EQ(r.err.rfind("Note: context \"home\" pins the location CA the platform gave (", 0), 0u) << r.err;
  Context home = LoadConfig().Contexts["home"];
  EXPECT_EQ(home.Via, "acme");
  EXPECT_EQ(home.LocationID, "loc-9");

  // The cases cover a target of the wrong kind, an unknown target, a missing one, a target
  // together with --none, and a source that isn't a location context.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"context", "set-via", "home", "home"}, "error: \"home\" is not a platform context\n"},
      {{"context", "set-via", "home", "nope"}, "error: \"nope\" is not a platform context\n"},
      {{"context", "set-via", "home"}, "error: name the platform context to go through, or --none\n"},
      {{"context", "set-via", "home", "acme", "--none"}, "error: give a platform context or --none, not both\n"},
      {{"context", "set-via", "acme", "acme"}, "error: context \"acme\" is not a location context\n"},
  };
  for (const auto& c : refused) {
    r = vost.run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
  }

  r = vost.run({"context", "set-via", "home", "--none"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Context \"home\" reaches the location at its own addresses only.\n");
  EXPECT_EQ(LoadConfig().Contexts["home"].Via, "");
  // Only the first command asked the location for its ID. The refused ones and --none did without
  // a request.
  EXPECT_EQ(direct.requestCount(), 1u);
}

TEST_F(ViaPlatformTest, SetViaNeedsALocationThatJoinedAPlatform) {
  testing::FakeServer direct({.tls = testing::TLSChain{ca.serving(), {ca}}});
  // An empty platform object carries no locationID, which is how a location that hasn't joined
  // answers.
  direct.on("GET", "/v1/location").json(200, R"({"platform":{}})");
  writeConfig("https://platform.invalid", direct.url(), "direct", "", "");
  auto r = vost.run({"context", "set-via", "home", "acme"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: the location hasn't joined a platform: vost location join first\n");
  // A failed command leaves Via empty, so the context isn't left pointing at a platform without an
  // ID to ask for.
  EXPECT_EQ(LoadConfig().Contexts["home"].Via, "");
}

}  // namespace
}  // namespace vost::cli
