// `location offline-access` and `location local-credentials` as the built
// binary runs them against a recording fake platform and a fake location
// (HTTPS with its own CA, exporting keying material for channel bindings):
// the requests, the key files, the contexts written and what is printed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/internal/core/context_testing.h"
#include "client/localcred/localcred.h"
#include "internal/gocompat/pem.h"
#include "internal/gocompat/time.h"
#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/runner.h"
#include "testing/tempdir.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

using nlohmann::json;

// RFC 3339 in UTC, offset from now.
std::string ago(go::Duration d) {
  // A positive d gives a time in the past. The ages used below stop short of the next unit, as
  // 3h30m does of 4h, so "3h ago" still holds when the run takes a moment.
  return go::now().Add(-d).UTC().Format(go::kRFC3339);
}

// Sets up a platform over plain HTTP, a location over HTTPS, a scratch folder and a runner for the
// binary. A test queues the servers' answers, runs a command, then reads back what was printed,
// what the servers recorded, the configuration and the keys folder. SetUp makes the platform
// context current; tests that need other contexts write the configuration again before they run.
// The members are built in the order they stand, which matters: location takes its certificates
// from ca, and vost takes dir.
class OfflineAccessE2E : public ::testing::Test {
 protected:
  testing::Cert ca = testing::Cert::authority("Location CA");
  testing::FakeServer platform;
  // Serves a certificate issued by ca with ca itself in the chain, so the client can compare the
  // authority's fingerprint with its pin. The export label yields the keying material that
  // acceptBoundSignIn compares with the client's claim.
  testing::FakeServer location{{.tls = testing::TLSChain{ca.serving(), {ca}},
                                .minTLS = TLS1_3_VERSION,
                                .alpn = {"h2"},
                                .exportLabel = build::kLocalCredEKMLabel}};
  testing::TempDir dir;
  testing::VostRunner vost{dir};
  const std::string token = testsupport::jwt(std::time(nullptr) + 3600);
  const std::string createPath = "/v1/locations/acme/lab/local-credentials";

  void SetUp() override {
    vost.idempotencyKey = "K";
    writeConfig("plat");
  }

  // "plat" (the platform, account acme, project web), "lab" (a location
  // context of another location), and any more members given as JSON.
  void writeConfig(const std::string& current, const std::string& more = "") {
    // The text is JSON, which is valid YAML too. The extra members are spliced into contexts and
    // come without a leading comma; the closing "}}" ends contexts and then the record.
    std::string text = R"({"current":")" + current + R"(","contexts":{"plat":{"kind":"platform","server":")" +
                       platform.url() + R"(","token":")" + token +
                       R"(","refreshToken":"r1","account":"acme","project":"web"},)"
                       R"("lab":{"kind":"location","server":")" +
                       location.url() + R"(","token":"t","account":"acme"})";
    if (!more.empty()) text += "," + more;
    dir.write("config.yaml", text + "}}", 0600);
  }

  // Read anew at each call, so it shows what the last run left on disk.
  json config() const { return json::parse(dir.read("config.yaml")); }

  // The platform's answer to a create.
  std::string created(const std::string& id, const std::string& endpoints, bool approval = false) const {
    // The endpoints go in as raw JSON and must be an array. The fingerprint is that of the CA the
    // fake location really uses, so a context made from this answer can connect.
    return R"({"credential":{"id":")" + id +
           R"(","expiresAt":null},"platformUser":"ops@example.com","locationID":"loc-1","caFingerprint":")" +
           ca.fingerprint() + R"(","endpoints":)" + endpoints + R"(,"approvalRequired":)" +
           (approval ? "true" : "false") + "}";
  }

  // The location signs in an assertion for lcr_1 of ops@example.com at
  // loc-1 whose channel binding is this connection's keying material.
  void acceptBoundSignIn() {
    location.on("POST", "/v1/login").handle([](const testing::RecordedRequest& r) -> testing::Reply {
      auto body = json::parse(r.body);
      std::string jwt = body.at("assertion");
      // A JWT is header, claims and signature joined by dots: in "aa.bbb.c" a is 2 and b is 6, so
      // the claims start at 3 and are 6 - 2 - 1 = 3 long.
      size_t a = jwt.find('.'), b = jwt.rfind('.');
      auto header = json::parse(testsupport::unbase64URL(jwt.substr(0, a)));
      auto claims = json::parse(testsupport::unbase64URL(jwt.substr(a + 1, b - a - 1)));
      // The test for empty keying material is needed because a claim left out reads as "", which
      // would equal the encoding of an empty export. The audience is searched as dumped text, so a
      // string and an array both do.
      if (claims.value("cb", "") != localcred::base64URL(r.keyingMaterial) || r.keyingMaterial.empty() ||
          claims.value("sub", "") != "ops@example.com" || claims["aud"].dump().find("loc-1") == std::string::npos ||
          header.value("kid", "") != "lcr_1")
        return {.status = 401, .body = R"({"code":"unauthenticated","message":"bad assertion"})"};
      return {.status = 200, .body = R"({"token":"tok-1","expiresAt":"2099-01-01T00:00:00Z"})"};
    });
  }

  // The key files in the keys folder beside the configuration.
  std::vector<std::string> keyFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With ec given, a keys folder that doesn't exist yields no entries instead of an exception,
    // so the list is simply empty before the first key is made.
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "keys", ec))
      out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(OfflineAccessE2E, EnableWritesAKeyAndADirectContext) {
  // The same address comes with a slash, then a blank, then the address without the slash; the
  // context must end up with one endpoint, trimmed.
  platform.on("POST", createPath)
      .json(200, created("lcr_1", R"([")" + location.url() + R"(/", " ", ")" + location.url() + R"("])", true));
  // The names in the new context come from the platform, as the location sees nothing but the
  // sign-in.
  platform.on("GET", "/v1/locations/acme/lab/identities").json(200, R"({"pseudonymous":false,"accounts":[]})");
  acceptBoundSignIn();
  auto r = vost.run({"location", "offline-access", "enable", "acme/lab"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  auto files = keyFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("local-acme-lab-") && files[0].ends_with(".pem")) << files[0];
  std::string keyPath = dir.file("keys/" + files[0]);
  EXPECT_EQ(dir.mode("keys/" + files[0]), 0600u);
  EXPECT_EQ(dir.mode("keys"), 0700u);

  // The body names this machine and carries the key file's public key.
  auto reqs = platform.requests();
  // At least one, since the identities read may follow; the create must come first.
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, createPath);
  auto body = json::parse(reqs[0].body);
  // The zeroed buffer and the size less one keep the name terminated even when it is cut.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  localcred::PrivateKey key = localcred::ParseKey(dir.read("keys/" + files[0]));
  unsigned char pub[32];
  size_t n = sizeof pub;
  // The length goes in as the room available and comes out as the bytes written.
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), pub, &n), 1);
  // The body is compared as text. nlohmann's object dumps its members in alphabetical order, so
  // kind, name and publicKey must be sent in that order.
  EXPECT_EQ(reqs[0].body, json({{"kind", "key"},
                                {"name", host},
                                {"publicKey", go::base64Encode(std::string(reinterpret_cast<char*>(pub), n))}})
                              .dump());
  // 32 bytes make 11 groups of three, the last one padded, at 4 characters each: 44.
  EXPECT_EQ(body["publicKey"].get<std::string>().size(), 44u);

  json ctx = config()["contexts"]["lab-direct"];
  EXPECT_EQ(ctx["kind"], "location");
  EXPECT_EQ(ctx["server"], location.url());
  EXPECT_EQ(ctx["caFingerprint"], ca.fingerprint());
  EXPECT_EQ(ctx["endpoints"], json::array({location.url()}));
  EXPECT_EQ(ctx["account"], "acme");
  EXPECT_EQ(ctx["project"], "web");
  EXPECT_EQ(ctx["localCredential"], "lcr_1");
  EXPECT_EQ(ctx["keyFile"], keyPath);
  EXPECT_EQ(ctx["platformUser"], "ops@example.com");
  EXPECT_EQ(ctx["locationID"], "loc-1");
  // Records that the fingerprint came from the platform; with a pin typed in by the user the
  // printed ending is a different one.
  EXPECT_EQ(ctx["caPinSource"], "platform");
  EXPECT_EQ(ctx["via"], "plat");
  EXPECT_EQ(ctx["token"], "tok-1");
  EXPECT_EQ(ctx["tokenExpiresAt"], "2099-01-01T00:00:00Z");
  EXPECT_TRUE(ctx["names"][""].contains("fetchedAt")) << ctx;
  // The new context is added without being switched to.
  EXPECT_EQ(config()["current"], "plat");
  ASSERT_EQ(location.requestCount(), 1u);

  // The approval note comes from approvalRequired in the answer, and the last note from the CA
  // pin, which the user has yet to compare.
  EXPECT_EQ(r.out,
            "Note: it signs you in as a location administrator only once a local administrator approves it (vost "
            "location local-credentials approve lcr_1).\n"
            "Local credential lcr_1 created at acme/lab; context \"lab-direct\" signs you in directly (" +
                location.url() +
                "). Use it with `vost --context lab-direct ...` or `vost context use lab-direct`.\n"
                "Note: context \"lab-direct\" pins the location CA the platform gave (" +
                ca.fingerprint() +
                "), so it doesn't reach the location through the platform until you check it: compare it with the "
                "fingerprint on the location's screen or recovery kit, then `vost context verify-ca lab-direct "
                "--fingerprint <fingerprint>` (on the location's network it works as it is)\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(OfflineAccessE2E, RefusedBeforeAnythingIsMade) {
  // With a location context current, the three subcommands tried here refuse before sending
  // anything.
  writeConfig("lab");
  auto r = vost.run({"location", "offline-access", "enable", "acme/lab"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: offline access is created on a platform context: `vost login` first\n");
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"location", "offline-access", "list"}, {"location", "offline-access", "revoke", "lcr_1"}}) {
    r = vost.run(args);
    EXPECT_EQ(r.err, "error: offline access is created on a platform context: `vost login` first\n");
  }
  writeConfig("plat");
  // The flags are checked before anything is made or sent, so neither a request nor a key file is
  // left behind.
  r = vost.run({"location", "offline-access", "enable", "acme/lab", "--sign-in-name", "ana"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: --sign-in-name is a password credential's (--password)\n");
  EXPECT_EQ(platform.requestCount() + location.requestCount(), 0u);
  EXPECT_TRUE(keyFiles().empty());
}

TEST_F(OfflineAccessE2E, APinThatDisagreesRevokesTheCredential) {
  // The context onsite names the same location, loc-1, with another fingerprint. 64 digits are the
  // length of a SHA-256 in hex, so it is a well-formed pin that disagrees.
  writeConfig("plat", R"("onsite":{"kind":"location","server":"https://10.0.0.9","token":"t","locationID":"loc-1",)"
                      R"("caFingerprint":"sha256:)" +
                          std::string(64, 'a') + R"(","caPinSource":"direct"})");
  platform.on("POST", createPath).json(200, created("lcr_1", R"([")" + location.url() + R"("])"));
  platform.on("DELETE", "/v1/local-credentials/lcr_1").reply(204);
  auto r = vost.run({"location", "offline-access", "enable", "acme/lab"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: the platform gives the location's CA as " + ca.fingerprint() +
                                ", but context \"onsite\" pinned sha256:aaaa"))
      << r.err;
  // The credential already exists at the platform when the disagreement is found, so the command
  // takes it back and leaves no key file.
  EXPECT_TRUE(r.err.ends_with("; local credential lcr_1 revoked\n")) << r.err;
  EXPECT_TRUE(keyFiles().empty());
  EXPECT_EQ(platform.requests().back().target, "/v1/local-credentials/lcr_1");
  EXPECT_EQ(platform.requests().back().method, "DELETE");
  EXPECT_FALSE(config()["contexts"].contains("lab-direct"));
  // The address isn't tried while its CA is in dispute.
  EXPECT_EQ(location.requestCount(), 0u);

  // When the revocation fails too, both errors are told.
  platform.on("DELETE", "/v1/local-credentials/lcr_1").clear().json(500, R"({"code":"internal","message":"down"})");
  r = vost.run({"location", "offline-access", "enable", "acme/lab"});
  EXPECT_TRUE(r.err.ends_with(" (and revoking local credential lcr_1 failed: down)\n")) << r.err;
  EXPECT_TRUE(keyFiles().empty());
}

TEST_F(OfflineAccessE2E, NoAddressKeepsTheKeyFile) {
  // Neither entry is usable as an address, so no context can be written.
  platform.on("POST", createPath).json(200, created("lcr_1", R"(["not a url", ""])"));
  auto r = vost.run({"location", "offline-access", "enable", "acme/lab"});
  EXPECT_EQ(r.exitCode, 1);
  auto files = keyFiles();
  // The key stays because the credential was created for it: without the file, the later context
  // the message speaks of couldn't sign in.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(r.err,
            "error: local credential lcr_1 created, but the location reported no address: give one with --server and "
            "run this again, or write a context by hand (key " +
                dir.file("keys/" + files[0]) + ")\n");
  EXPECT_FALSE(config()["contexts"].contains("lab-direct"));

  // A refused create leaves no key file behind.
  std::filesystem::remove(dir.path() / "keys" / files[0]);
  platform.on("POST", createPath).clear().json(403, R"({"code":"forbidden","message":"not yours"})");
  r = vost.run({"location", "offline-access", "enable", "acme/lab"});
  EXPECT_EQ(r.err, "error: not yours (the platform, context plat).\n");
  EXPECT_TRUE(keyFiles().empty());
}

TEST_F(OfflineAccessE2E, ARefusedFirstSignInStillSavesTheContext) {
  // A context of the same location pinned on its own network agrees with the
  // platform, so the new one may go through the platform too.
  writeConfig("plat", R"("mine":{"kind":"location","server":"https://old","token":"x"},)"
                      R"("onsite":{"kind":"location","server":"https://10.0.0.9","token":"t","locationID":"loc-1",)"
                      R"("caFingerprint":")" +
                          ca.fingerprint() + R"(","caPinSource":"typed"})");
  // With no endpoints from the platform, --server is the only address.
  platform.on("POST", createPath).json(200, created("lcr_1", "[]"));
  // A refused sign-in is a warning here, not a failure: the credential and the context exist, and
  // the exit status stays 0.
  location.on("POST", "/v1/login").json(401, R"({"code":"unauthenticated","message":"unknown credential"})");
  auto r = vost.run({"location", "offline-access", "enable", "acme/lab", "--server", location.url(), "--context-name",
                     "mine", "--name", "laptop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "warning: the first direct sign-in failed (the location refused this context's local credential (lcr_1): "
            "it was revoked, its platform user lost access, or the platform has been unreachable too long: unknown "
            "credential); the context is saved, try it from where the location is reachable\n");
  EXPECT_EQ(json::parse(platform.requests()[0].body)["name"], "laptop");
  json ctx = config()["contexts"]["mine"];
  // The older context of that name is replaced, its address and token both gone.
  EXPECT_EQ(ctx["server"], location.url());
  // Taken over from onsite, whose pin for the same location agrees; the output then offers the way
  // through the platform instead of asking for a check.
  EXPECT_EQ(ctx["caPinSource"], "typed");
  EXPECT_EQ(ctx["token"], "");
  EXPECT_FALSE(ctx.contains("endpoints"));
  EXPECT_FALSE(ctx.contains("names"));
  EXPECT_TRUE(r.out.ends_with(
      "Where the location can't be reached, it goes through the platform (context \"plat\"), end to end.\n"))
      << r.out;
}

TEST_F(OfflineAccessE2E, APasswordCredential) {
  platform.on("POST", createPath).json(200, created("lcr_2", R"([")" + location.url() + R"("])"));
  // A password from the environment is taken without a prompt, so standard error stays empty.
  vost.env["VOST_PASSWORD"] = "correct horse battery";
  auto r = vost.run({"location", "offline-access", "enable", "acme/lab", "--password"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Local password lcr_2 created at acme/lab. Sign in on the location's own page, " + location.url() +
                       "/, with \"Vostrel account, directly\": your platform email and this password.\n");
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"kind":"password","name":"browser","password":"correct horse battery"})");
  EXPECT_TRUE(keyFiles().empty());
  EXPECT_FALSE(config()["contexts"].contains("lab-direct"));

  // Typed twice through one reader; two different answers are refused.
  vost.env.erase("VOST_PASSWORD");
  // Two lines of input answer the two prompts. The prompts go to standard error without line ends,
  // so the error follows on the same line.
  r = vost.run({"location", "offline-access", "enable", "acme/lab", "--password"}, "a\nb\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Password for this location (12+ characters, not your platform password): Again: error: the passwords "
            "differ\n");
  // Still the one request of the first run: the passwords are compared before anything is sent.
  EXPECT_EQ(platform.requestCount(), 1u);

  platform.on("POST", createPath).clear().json(200, created("lcr_3", "[]"));
  r = vost.run({"location", "offline-access", "enable", "acme/lab", "--password", "--sign-in-name", "ana.ops"},
               "pw<&>\npw<&>\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Angle brackets and ampersands are sent as Unicode escapes; the raw text is compared because
  // parsed JSON would look the same either way.
  EXPECT_EQ(platform.requests().back().body,
            R"({"kind":"password","name":"browser","password":"pw\u003c\u0026\u003e","signInName":"ana.ops"})");
  EXPECT_EQ(r.out,
            "Local password lcr_3 created at acme/lab. Sign in on the location's own page, (its address)/, with "
            "\"Vostrel account, directly\": the sign-in name ana.ops and this password.\n");
}

TEST_F(OfflineAccessE2E, RevokeRemovesTheContextsThatUseIt) {
  std::string inside = dir.write("keys/local-acme-lab-1.pem", "key", 0600);
  std::string outside = dir.write("elsewhere/key.pem", "key", 0600);
  // Contexts a and b use the credential to be revoked, one with its key in the keys folder and one
  // elsewhere; c uses another and must stay.
  writeConfig(
      "a", R"("a":{"kind":"location","server":"https://x","token":"t","localCredential":"lcr_1","keyFile":")" + inside +
               R"("},"b":{"kind":"location","server":"https://y","token":"t",)"
               R"("localCredential":"lcr_1","keyFile":")" +
               outside + R"("},"c":{"kind":"location","server":"https://z","token":"t","localCredential":"lcr_9"})");
  platform.on("DELETE", "/v1/local-credentials/lcr_1").reply(204);
  // The platform context has to be named because the current one, a, is a location's, and the
  // revocation goes to the platform.
  auto r = vost.run({"location", "offline-access", "revoke", "lcr_1", "--context", "plat"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "context \"a\" removed\ncontext \"b\" removed\nlocal credential lcr_1 revoked\n");
  json cfg = config();
  // The current context was removed, so none is current; no other one is picked in its place.
  EXPECT_EQ(cfg["current"], "");
  EXPECT_FALSE(cfg["contexts"].contains("a"));
  EXPECT_FALSE(cfg["contexts"].contains("b"));
  EXPECT_TRUE(cfg["contexts"].contains("c"));
  EXPECT_FALSE(dir.exists("keys/local-acme-lab-1.pem"));
  // A key file outside the keys folder isn't ours to remove.
  EXPECT_TRUE(dir.exists("elsewhere/key.pem"));
  EXPECT_EQ(platform.requests().back().method, "DELETE");
}

TEST_F(OfflineAccessE2E, ListAndSignInName) {
  // The three records cover a used key, a password on the email address and a revoked password.
  // Fields left out, as in lcr_3, print like null ones.
  platform.on("GET", "/v1/local-credentials")
      .json(200, R"({"items":[
        {"id":"lcr_1","location":"acme/lab","kind":"key","name":"laptop","locationAdmin":true,"createdAt":")" +
                     ago(3 * go::kHour + 30 * go::kMinute) + R"(","lastUsedAt":")" + ago(90 * go::kMinute) +
                     R"(","expiresAt":"2027-03-04T23:30:00Z","revokedAt":null},
        {"id":"lcr_2","location":"acme/lab","kind":"password","name":"","createdAt":")" +
                     ago(50 * go::kHour) + R"(","lastUsedAt":null,"expiresAt":null,"revokedAt":null,"signInName":""},
        {"id":"lcr_3","location":"acme/hq","kind":"password","name":"browser","createdAt":")" +
                     ago(30 * go::kMinute) +
                     R"(","revokedAt":"2026-01-01T00:00:00Z","revokedReason":"user left",)"
                     R"("signInName":"ana.ops"}]})");
  // Tokyo is nine hours ahead: 2027-03-04T23:30Z is 08:30 on the 5th there, so the expiry date
  // moves by a day.
  vost.tz = "Asia/Tokyo";
  auto r = vost.run({"location", "offline-access", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Ages are cut to whole units: 90 minutes read 1h, 50 hours 2d. An empty sign-in name reads
  // "(your email)" for a password, while a key has "-".
  EXPECT_EQ(
      r.out,
      "ID     LOCATION  KIND      NAME     SIGN-IN NAME  CREATED  LAST USED  EXPIRES     STATE\n"
      "lcr_1  acme/lab  key       laptop   -             3h ago   1h ago     2027-03-05  active (location admin)\n"
      "lcr_2  acme/lab  password  -        (your email)  2d ago   -          -           active\n"
      "lcr_3  acme/hq   password  browser  ana.ops       30m ago  -          -           revoked: user left\n");

  platform.on("POST", "/v1/local-credentials/lcr_2:setSignInName").reply(204);
  r = vost.run({"location", "offline-access", "set-sign-in-name", "lcr_2", "ana.ops"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "local credential lcr_2 signs in with ana.ops; your email no longer does\n");
  EXPECT_EQ(platform.requests().back().body, R"({"signInName":"ana.ops"})");
}

TEST_F(OfflineAccessE2E, TheLocationsOwnList) {
  // Plain HTTP: these commands only need a location context.
  testing::FakeServer loc;
  writeConfig("direct", R"("direct":{"kind":"location","server":")" + loc.url() + R"(","token":"t"})");
  // Used twice: as the entry of the list and as the answer to the approval.
  const std::string item = R"({"id":"lcr_1","platformUser":"ops@example.com","kind":"key","name":"","createdAt":")" +
                           ago(2 * go::kHour + 5 * go::kMinute) + R"(","lastUsedAt":null,"expiresAt":")" +
                           "2027-01-01T12:00:00Z" + R"(","verifiedAt":")" + ago(5 * go::kMinute) +
                           R"(","accounts":{"acme":"admin"},"locationAdmin":false,"adminApproval":"pending"})";
  loc.on("GET", "/v1/local-credentials").json(200, R"({"items":[)" + item + "]}");
  auto r = vost.run({"location", "local-credentials", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID     PLATFORM USER    KIND  NAME  CREATED  LAST USED  VERIFIED  EXPIRES     ADMIN\n"
            "lcr_1  ops@example.com  key   -     2h ago   -          5m ago    2027-01-01  pending\n");
  r = vost.run({"location", "local-credentials", "list", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json items = json::parse(r.out);
  ASSERT_TRUE(items.is_array());
  // An empty name and an unset time are dropped from the JSON, not written as "" or null.
  EXPECT_FALSE(items[0].contains("name"));
  EXPECT_FALSE(items[0].contains("lastUsedAt"));
  EXPECT_EQ(items[0]["accounts"]["acme"], "admin");
  // Checked on the raw text, since parsing would lose the indentation and the order of the fields.
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"id\": \"lcr_1\",\n")) << r.out;

  loc.on("DELETE", "/v1/local-credentials/lcr_1").reply(204);
  r = vost.run({"location", "local-credentials", "revoke", "lcr_1"});
  EXPECT_EQ(r.out, "local credential lcr_1 revoked\n");
  EXPECT_TRUE(config()["contexts"].contains("direct"));

  loc.on("POST", "/v1/local-credentials/lcr_1:approve").json(200, item);
  r = vost.run({"location", "local-credentials", "approve", "lcr_1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "local credential lcr_1 of ops@example.com now administers the location\n");
  EXPECT_EQ(loc.requests().back().header("Idempotency-Key"), "K");
}

TEST_F(OfflineAccessE2E, TheLocationsSettings) {
  testing::FakeServer loc;
  writeConfig("direct", R"("direct":{"kind":"location","server":")" + loc.url() + R"(","token":"t"})");
  const std::string path = "/v1/location/settings/local-credentials";
  loc.on("GET", path).json(200, R"({"policy":"allow","roleCopyMaxAgeDays":7,"lifetimeDays":90})");
  // This answer differs from the record that is sent, so the output shows which of the two is
  // printed.
  loc.on("PUT", path).json(200, R"({"policy":"deny","roleCopyMaxAgeDays":7,"lifetimeDays":90})");
  auto r = vost.run({"location", "local-credentials", "settings"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Policy:\tallow\nRole copy used without the platform:\t7 days\nLifetime unused:\t90 days\n");
  EXPECT_EQ(loc.requests().back().method, "GET");
  r = vost.run({"location", "local-credentials", "settings", "--policy", "deny"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Policy:\tdeny\nRole copy used without the platform:\t7 days\nLifetime unused:\t90 days\n");
  EXPECT_EQ(loc.requests().back().method, "PUT");
  // The whole record is sent: the two numbers not given go as 0, yet the output above has 7 and 90
  // from the answer.
  EXPECT_EQ(loc.requests().back().body, R"({"policy":"deny","roleCopyMaxAgeDays":0,"lifetimeDays":0})");
  r = vost.run({"location", "local-credentials", "settings", "--lifetime-days", "30"});
  // The same with a number given: now the policy goes as empty.
  EXPECT_EQ(loc.requests().back().body, R"({"policy":"","roleCopyMaxAgeDays":0,"lifetimeDays":30})");
}

}  // namespace
}  // namespace vost::cli
