// A location context with a local credential signs in by itself: the built
// binary signs an assertion bound to its TLS session with the location, and
// uses the token it gets for the request and saves it.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <nlohmann/json.hpp>

#include "cli/internal/core/context_testing.h"
#include "client/localcred/localcred.h"
#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/runner.h"
#include "testing/tempdir.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

TEST(LocalCredential, SignsInBoundToTheChannelAndSavesTheToken) {
  testing::Cert ca = testing::Cert::authority("Location CA");
  // Client and server derive the same bytes from one TLS session when they export under the same
  // label. The server records them with each request, which lets the login handler compare them
  // with the claim.
  testing::FakeServer loc({.tls = testing::TLSChain{ca.serving(), {ca}},
                           .minTLS = TLS1_3_VERSION,
                           .alpn = {"h2"},
                           .exportLabel = build::kLocalCredEKMLabel});
  loc.on("POST", "/v1/login").handle([](const testing::RecordedRequest& r) -> testing::Reply {
    auto body = nlohmann::json::parse(r.body);
    std::string jwt = body.at("assertion");
    // The claims lie between the first and the last dot: for "h.p.s" a is 1 and b is 3, and
    // substr(2, 1) gives "p".
    size_t a = jwt.find('.'), b = jwt.rfind('.');
    auto claims = nlohmann::json::parse(testsupport::unbase64URL(jwt.substr(a + 1, b - a - 1)));
    // A missing "cb" or "sub" reads as an empty string and ends in the 401 below. The audience is
    // searched as JSON text, so a single string and an array both pass, and the quotes keep
    // "loc-10" from matching "loc-1".
    if (claims.value("cb", "") != testsupport::base64URL(r.keyingMaterial) ||
        claims.value("sub", "") != "ops@example.com" || claims["aud"].dump().find("\"loc-1\"") == std::string::npos)
      return {.status = 401, .body = R"({"code":"unauthenticated","message":"bad assertion"})"};
    return {.status = 200, .body = R"({"token":"tok-1","expiresAt":"2099-01-01T00:00:00Z"})"};
  });
  // The context names the account but no project, so the path wanted has "default" in the
  // project's place.
  loc.on("GET", "/v1/projects/acme/default/virtualmachines").json(200, R"({"items":[]})");

  testing::TempDir dir;
  std::string keyFile = dir.write("keys/cred-1.pem", localcred::MarshalKey(localcred::GenerateKey()), 0600);
  // The token starts out empty, so the one found in the file at the end can only have come from
  // the login.
  nlohmann::ordered_json ctx = {{"kind", "location"},
                                {"server", loc.url()},
                                {"token", ""},
                                {"caFingerprint", ca.fingerprint()},
                                {"account", "acme"},
                                {"locationID", "loc-1"},
                                {"localCredential", "cred-1"},
                                {"keyFile", keyFile},
                                {"platformUser", "ops@example.com"},
                                {"caPinSource", "direct"}};
  // Both brace levels around "lab" are needed: a list of pairs becomes an object, while {"lab",
  // ctx} alone would become an array of two.
  nlohmann::ordered_json cfg = {{"current", "lab"}, {"contexts", {{"lab", ctx}}}};
  testing::VostRunner vost(dir);
  dir.write("config.yaml", cfg.dump(), 0600);
  auto r = vost.run({"get", "vms", "--direct"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto reqs = loc.requests();
  // Exactly one login and one list: a first try without a token, or a second login, would change
  // the count. It must stop the test here, since the lines below index into the requests.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/v1/login");
  EXPECT_FALSE(reqs[0].has("Authorization"));
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok-1");
  auto saved = nlohmann::json::parse(dir.read("config.yaml"));
  EXPECT_EQ(saved["contexts"]["lab"]["token"], "tok-1");
}

}  // namespace
}  // namespace vost::cli
