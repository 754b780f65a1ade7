#include "client/localcred/localcred.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include <nlohmann/json.hpp>

#include "client/directstream/directstream.h"
#include "internal/gocompat/time.h"
#include "sdk/apierror.h"
#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/relay.h"
#include "testing/tempdir.h"
#include "vost_constants.h"

namespace vost::localcred {
namespace {

using ::testing::HasSubstr;
using testing::FakeServer;
using testing::RecordedRequest;
using testing::Reply;

std::string unbase64URL(std::string s) {
  for (auto& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  std::string out(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  EXPECT_GE(n, 0);
  size_t pad = s.size() - s.find_last_not_of('=') - 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

struct Parts {
  std::string header, claims, signingInput, signature;
};

Parts split(const std::string& jwt) {
  size_t a = jwt.find('.'), b = jwt.rfind('.');
  return {unbase64URL(jwt.substr(0, a)), unbase64URL(jwt.substr(a + 1, b - a - 1)), jwt.substr(0, b),
          unbase64URL(jwt.substr(b + 1))};
}

bool verifies(const PrivateKey& key, const Parts& p) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get());
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(p.signature.data()), p.signature.size(),
                          reinterpret_cast<const unsigned char*>(p.signingInput.data()), p.signingInput.size()) == 1;
}

// The cb claim of the assertion a sign-in request carries ("" when absent).
std::string cbOf(const RecordedRequest& r) {
  auto body = nlohmann::json::parse(r.body);
  auto claims = nlohmann::json::parse(split(body.at("assertion").get<std::string>()).claims);
  return claims.value("cb", "");
}

// A location's sign-in: accepts an assertion bound to this very connection.
Reply login(const RecordedRequest& r) {
  if (r.has("Authorization")) return {.status = 400, .body = R"({"code":"invalid","message":"token sent"})"};
  std::string cb = cbOf(r);
  if (!r.keyingMaterial.empty() && cb != base64URL(r.keyingMaterial))
    return {.status = 401, .body = R"({"code":"unauthorized","message":"assertion not bound to this connection"})"};
  return {.status = 200, .body = R"({"token":"tok-1","expiresAt":"2026-12-17T05:00:00Z"})"};
}

struct Assert {
  PrivateKey key = GenerateKey();
  std::vector<std::string> bindings;
  AssertionFunc fn() {
    return [this](const std::string& cb) {
      bindings.push_back(cb);
      return SignAssertion(key, "cred-1", "user-1", "loc-1", cb, go::now());
    };
  }
};

TEST(Keys, MarshalAndParseGiveTheSameKey) {
  auto k = GenerateKey();
  std::string pem = MarshalKey(k);
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  auto back = ParseKey("leading text\n" + pem);
  EXPECT_EQ(EVP_PKEY_eq(k.get(), back.get()), 1);
}

TEST(Keys, ParseRefusesOtherContent) {
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), rsa, nullptr, nullptr, 0, nullptr, nullptr);
  EVP_PKEY_free(rsa);
  char* p = nullptr;
  long n = BIO_get_mem_data(bio.get(), &p);
  std::string rsaPEM(p, static_cast<size_t>(n));
  struct Case {
    std::string data, want;
  } cases[] = {
      {rsaPEM, "not an Ed25519 key"},
      {"no key here", "no PEM block"},
      {"", "no PEM block"},
      {"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "x509: failed to parse private key"},
  };
  for (const auto& c : cases) {
    try {
      ParseKey(c.data);
      ADD_FAILURE() << "no error for " << c.want;
    } catch (const go::Error& e) {
      EXPECT_EQ(e.what(), c.want);
    }
  }
}

TEST(Keys, KeyFilesAreOwnerOnlyAndNeverReplaced) {
  testing::TempDir dir;
  auto k = GenerateKey();
  std::string path = dir.file("cred.pem");
  WriteKeyFile(path, k);
  EXPECT_EQ(dir.mode("cred.pem"), 0600u);
  EXPECT_EQ(EVP_PKEY_eq(ParseKey(dir.read("cred.pem")).get(), k.get()), 1);
  EXPECT_THROW(WriteKeyFile(path, GenerateKey()), go::Error);
  EXPECT_EQ(EVP_PKEY_eq(ParseKey(dir.read("cred.pem")).get(), k.get()), 1);
  EXPECT_THROW(WriteKeyFile(dir.file("missing/cred.pem"), k), go::Error);
  EXPECT_FALSE(dir.exists("missing/cred.pem"));
}

TEST(SignAssertion, HeaderAndClaimsInOrderWithWholeSeconds) {
  auto key = GenerateKey();
  struct Case {
    int64_t nsec;
    std::string binding;
  } cases[] = {{0, ""}, {999999999, std::string(32, '\x01')}, {500000000, "\xff\xfe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nsec);
    auto now = go::Time::unix(1800000000, c.nsec);
    auto p = split(SignAssertion(key, "cred-1", "user-1", "loc-1", c.binding, now));
    EXPECT_EQ(p.header, R"({"alg":"EdDSA","kid":"cred-1","typ":"vostrel-local-credential+jwt"})");
    auto claims = nlohmann::ordered_json::parse(p.claims);
    std::vector<std::string> keys;
    for (auto it = claims.begin(); it != claims.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> want = {"sub", "aud", "exp", "iat", "jti"};
    if (!c.binding.empty()) want.push_back("cb");
    EXPECT_EQ(keys, want);
    EXPECT_EQ(claims["sub"], "user-1");
    EXPECT_EQ(claims["aud"], nlohmann::ordered_json::array({"loc-1"}));
    EXPECT_EQ(claims["iat"], 1800000000);
    EXPECT_EQ(claims["exp"], 1800000240);
    EXPECT_EQ(claims["jti"].get<std::string>().size(), 36u);
    if (!c.binding.empty()) {
      EXPECT_EQ(claims["cb"], base64URL(c.binding));
    }
    EXPECT_TRUE(verifies(key, p));
  }
}

TEST(SignAssertion, Base64URLHasNoPadding) {
  EXPECT_EQ(base64URL(""), "");
  EXPECT_EQ(base64URL("f"), "Zg");
  EXPECT_EQ(base64URL("fo"), "Zm8");
  EXPECT_EQ(base64URL("foo"), "Zm9v");
  EXPECT_EQ(base64URL("\xfb\xff"), "-_8");
}

// A location speaking TLS 1.3 and HTTP/2 that exports its keying material.
struct Location {
  testing::Cert ca = testing::Cert::authority("Location CA");
  std::unique_ptr<FakeServer> server;
  explicit Location(std::vector<std::string> alpn = {"h2"}, bool answerLogin = true) {
    server = std::make_unique<FakeServer>(testing::ServerOptions{.tls = testing::TLSChain{ca.serving(), {ca}},
                                                                 .minTLS = TLS1_3_VERSION,
                                                                 .alpn = std::move(alpn),
                                                                 .exportLabel = build::kLocalCredEKMLabel});
    if (answerLogin) server->on("POST", "/v1/login").handle(login);
  }
};

TEST(SignInBound, OverTheRelayTheAssertionIsBoundToTheLocationsSession) {
  Location loc;
  loc.server->on("GET", "/v1/a").json(200, "{}");
  testing::RelayPlatform platform(loc.server->port());
  std::string promoted;
  auto c = sdk::New({.Token = "must-not-be-sent",
                     .CAFingerprint = loc.ca.hex().substr(0, 16),
                     .OnPinPromoted = [&](const std::string&, const std::string& full) { promoted = full; },
                     .Stream = [&](const httpx::Context& ctx) {
                       return directstream::Dial(ctx, platform.url(), "id/loc-1", "platform-token");
                     }});
  Assert a;
  auto r = SignInBound(c, httpx::Context(), a.fn());
  EXPECT_EQ(r.token, "tok-1");
  ASSERT_TRUE(r.expiresAt.has_value());
  auto reqs = loc.server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(reqs[0].keyingMaterial.size(), 32u);
  EXPECT_EQ(a.bindings, std::vector<std::string>{reqs[0].keyingMaterial});
  EXPECT_EQ(cbOf(reqs[0]), base64URL(reqs[0].keyingMaterial));
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(promoted, loc.ca.fingerprint());
  // The sign-in borrowed the stream's connection: later requests stay on it.
  c.DoContext(httpx::Context(), "GET", "/v1/a");
  EXPECT_EQ(platform.relays(), 1);
  EXPECT_EQ(loc.server->requests().back().connection, 1);
}

TEST(SignInBound, DirectTheFirstReachableHTTPSEndpointDecides) {
  for (auto alpn : {std::vector<std::string>{"h2"}, std::vector<std::string>{"http/1.1"}}) {
    SCOPED_TRACE(alpn[0]);
    Location loc(alpn);
    std::string url = loc.server->url();
    auto c = sdk::New({.Server = testing::closedURL("https"),
                       .CAFingerprint = loc.ca.fingerprint(),
                       .Endpoints = {"http://127.0.0.1:1", url + "//", url}});
    Assert a;
    auto r = SignInBound(c, httpx::Context(), a.fn());
    EXPECT_EQ(r.token, "tok-1");
    auto reqs = loc.server->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].alpn, alpn[0]);
    EXPECT_EQ(cbOf(reqs[0]), base64URL(reqs[0].keyingMaterial));
    EXPECT_EQ(loc.server->connections(), 1);
  }
}

TEST(SignInBound, DirectARefusalEndsTheWalk) {
  Location first({"h2"}, false), second;
  first.server->on("POST", "/v1/login").json(401, R"({"code":"unauthorized","message":"credential revoked"})");
  auto c = sdk::New({.Server = first.server->url(),
                     .CAFingerprint = first.ca.fingerprint(),
                     .Endpoints = {second.server->url()}});
  Assert a;
  try {
    SignInBound(c, httpx::Context(), a.fn());
    FAIL() << "no error";
  } catch (const sdk::APIError& e) {
    EXPECT_EQ(e.Status, 401);
    EXPECT_EQ(e.Method, "POST");
    EXPECT_EQ(e.Path, "/v1/login");
    EXPECT_STREQ(e.what(), "credential revoked");
  }
  EXPECT_EQ(second.server->connections(), 0);
}

TEST(SignInBound, DirectFailuresAreReported) {
  Location loc;
  auto other = testing::Cert::authority("Other CA");
  struct Case {
    std::string name;
    sdk::Options opts;
    std::vector<std::string> want;
  } cases[] = {
      {"no https", {.Server = "http://127.0.0.1:1", .CAFingerprint = loc.ca.fingerprint()},
       {"the context has no https endpoint to sign in at"}},
      {"every dial fails",
       {.Server = testing::closedURL("https"),
        .CAFingerprint = other.fingerprint(),
        .Endpoints = {loc.server->url()}},
       {"connection refused\n", "server certificate is not issued by the pinned location CA sha256:" + other.hex()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Assert a;
    try {
      SignInBound(sdk::New(c.opts), httpx::Context(), a.fn());
      FAIL() << "no error";
    } catch (const go::Error& e) {
      for (const auto& w : c.want) EXPECT_THAT(e.what(), HasSubstr(w));
    }
    EXPECT_TRUE(a.bindings.empty());
  }
  EXPECT_EQ(loc.server->requestCount(), 0u);
}

TEST(SignInBound, UnboundOnlyOnAConnectionThatChecksTheServer) {
  auto ca = testing::Cert::authority("Public CA");
  FakeServer server({.tls = testing::TLSChain{ca.serving(), {ca}}});
  server.on("POST", "/v1/login").handle(login);
  FakeServer plain;
  plain.on("POST", "/v1/login").handle(login);
  testing::TempDir dir;
  std::string caFile = dir.write("ca.pem", ca.pem());
  const char* old = std::getenv("SSL_CERT_FILE");
  std::string saved = old ? old : "";
  setenv("SSL_CERT_FILE", caFile.c_str(), 1);

  Assert a;
  auto r = SignInBound(sdk::New({.Server = server.url(), .Token = "must-not-be-sent"}), httpx::Context(), a.fn());
  EXPECT_EQ(r.token, "tok-1");
  EXPECT_EQ(a.bindings, std::vector<std::string>{""});
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(cbOf(server.requests()[0]), "");

  struct Case {
    std::string name;
    sdk::Options opts;
    std::string want;
  } cases[] = {
      {"insecure", {.Server = server.url(), .Insecure = true}, "checks no certificate"},
      {"plain HTTP", {.Server = plain.url()}, "without TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Assert b;
    try {
      SignInBound(sdk::New(c.opts), httpx::Context(), b.fn());
      FAIL() << "no error";
    } catch (const go::Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.want));
    }
    EXPECT_TRUE(b.bindings.empty());
  }
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(plain.requestCount(), 0u);
  if (old)
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else
    unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace vost::localcred
