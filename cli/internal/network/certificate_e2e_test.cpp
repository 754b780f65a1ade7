// acme-account and location certificate as the built binary runs them
// against a recording fake location: the objects sent, the secrets written
// before the certificates, and every refusal made before any request.
#include <gtest/gtest.h>

#include "testing/certs.h"
#include "testing/fake_location.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

// The paths are spelled out instead of taken from sdk::paths, so a changed path builder fails
// these tests rather than changing the expectation along with it.
constexpr const char* kAccounts = "/v1/accounts/acme/acmeaccounts";
constexpr const char* kCerts = "/v1/location/servingcertificates";
constexpr const char* kSecrets = "/v1/location/secrets";

class ACMEAccountE2E : public testing::FakeLocationTest {};

// Follows one account through its commands on the same fake server. Later steps look at
// requests().back(), because the recorded requests pile up from step to step.
TEST_F(ACMEAccountE2E, CreateGetDelete) {
  server.on("POST", kAccounts).json(201, "{}");
  std::string ca = dir.write("ca.pem", "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n");
  auto r = vost.run({"acme-account", "create", "default", "--email", "ops@example.com", "--agree-tos"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "acmeaccount/default created\n");
  auto reqs = server.requests();
  // An ASSERT, since the lines below index into the list and must not run on an empty one.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, kAccounts);
  EXPECT_TRUE(reqs[0].has("Idempotency-Key"));
  // The whole body is compared, which fixes the field order and shows that a directory that was
  // not given is left out instead of sent empty.
  EXPECT_EQ(
      reqs[0].body,
      R"({"apiVersion":"infra.)" + std::string(build::kAPIDomain) +
          R"(/v1","kind":"ACMEAccount","metadata":{"name":"default"},"spec":{"email":"ops@example.com","termsOfServiceAgreed":true}})");

  // The CA file's text has to arrive in the spec as it is, with its line breaks escaped for JSON.
  // The match stops inside the PEM text and leaves the rest of the body open.
  r = vost.run({"acme-account", "create", "private", "--directory", "https://ca.lan/directory", "--directory-ca", ca,
                "--agree-tos"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(
      server.requests().back().body.find(
          R"("spec":{"directoryURL":"https://ca.lan/directory","directoryCA":"-----BEGIN CERTIFICATE-----\nAA==\n)"),
      std::string::npos)
      << server.requests().back().body;

  // The apiVersion "v" is no real one. It comes back unchanged in the output, so get prints what
  // the server sent and does not put in its own value.
  server.on("GET", std::string(kAccounts) + "/default")
      .json(200, R"({"apiVersion":"v","kind":"ACMEAccount","metadata":{"name":"default"},"spec":{"email":"e"}})");
  r = vost.run({"acme-account", "get", "default"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"apiVersion\": \"v\",\n  \"kind\": \"ACMEAccount\",\n  \"metadata\": {\n    \"name\": \"default\"\n"
            "  },\n  \"spec\": {\n    \"email\": \"e\"\n  }\n}\n");

  server.on("DELETE", std::string(kAccounts) + "/default").json(200, "{}");
  r = vost.run({"acme-account", "delete", "default"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "acmeaccount/default deleted\n");
  // A delete is keyed like a create but has an empty body.
  EXPECT_TRUE(server.requests().back().has("Idempotency-Key"));
  EXPECT_EQ(server.requests().back().body, "");
}

// The fake server gets no routes here. The refusals come from three places: the spec's validation,
// the reading of the CA file and the building of the path from the name.
TEST_F(ACMEAccountE2E, RefusedBeforeAnyRequest) {
  struct Row {
    std::vector<std::string> args;
    std::string err;  // a part of the error
  };
  // The first two rows fail validation, one for the missing agreement and one for a directory that
  // is plain http. Only the start of the message is given, so the validator's wording stays free.
  for (const Row& row : std::vector<Row>{
           {{"acme-account", "create", "default", "--email", "ops@example.com"}, "error: ACMEAccount spec: "},
           {{"acme-account", "create", "default", "--agree-tos", "--directory", "http://x"},
            "error: ACMEAccount spec: "},
           {{"acme-account", "create", "default", "--agree-tos", "--directory-ca", "/nonexistent/ca.pem"},
            "error: open /nonexistent/ca.pem"},
           {{"acme-account", "get", ".."}, "error: invalid name \"..\""},
           {{"acme-account", "delete", "."}, "error: invalid name \".\""},
       }) {
    auto r = vost.run(row.args);
    // The last argument labels the failure, as the rows run in a loop and would otherwise look
    // alike.
    EXPECT_EQ(r.exitCode, 1) << row.args.back();
    // rfind with position 0 can only match at the start, so this is a test for the prefix.
    EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Checked once after the loop; a request from any of the rows would show in the count.
  EXPECT_EQ(server.requestCount(), 0u);
}

// Three accounts for three forms of the last column: a true condition shows its reason alone, a
// false one shows "False" and the reason, and an account without status shows a dash. The third
// has a number as its email, which must give a dash and not fail the whole list.
TEST_F(ACMEAccountE2E, ListTable) {
  server.on("GET", kAccounts).json(200, R"({"items":[
        {"kind":"ACMEAccount","metadata":{"name":"default"},"spec":{"termsOfServiceAgreed":true},
         "status":{"conditions":[{"type":"Ready","status":"True"},{"type":"Registered","status":"True","reason":"Valid"}]}},
        {"kind":"ACMEAccount","metadata":{"name":"private"},
         "spec":{"directoryURL":"https://ca.lan/dir","email":"ops@example.com"},
         "status":{"conditions":[{"type":"Registered","status":"False","reason":"Unreachable"}]}},
        {"kind":"ACMEAccount","metadata":{"name":"new"},"spec":{"email":7}}]})");
  auto r = vost.run({"acme-account", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The default directory is the longest cell of its column and sets the width. The padding is
  // computed from its length, so the test holds when the constant changes: the private row gets
  // that length less the 18 characters of its own URL.
  std::string dflt = build::kDefaultACMEDirectory;
  std::string pad(dflt.size() - std::string("https://ca.lan/dir").size(), ' ');
  std::string head(dflt.size() - std::string("DIRECTORY").size(), ' ');
  EXPECT_EQ(r.out, "NAME     DIRECTORY" + head + "  EMAIL            REGISTERED\n" + "default  " + dflt +
                       "  -                Valid\n" + "private  https://ca.lan/dir" + pad +
                       "  ops@example.com  False Unreachable\n" + "new      " + dflt + "  -                -\n");
}

// ---------------------------------------------------------------- serving certificates

class ServingCertE2E : public testing::FakeLocationTest {
 protected:
  // The base class is set up first. The fixed zone makes local times predictable, and as it is not
  // UTC a forgotten conversion shows: midnight UTC in summer prints as 02:00.
  void SetUp() override {
    FakeLocationTest::SetUp();
    vost.tz = "Europe/Paris";
  }
  // GoogleTest builds a new fixture for each test, so this authority is not shared between tests.
  testing::Cert ca = testing::Cert::authority("Test CA");
};

// The order of the two requests is the point: the certificate names the secret, which therefore
// has to exist first.
TEST_F(ServingCertE2E, UploadWritesTheSecretThenTheCertificate) {
  // b stands before a to show that the order of the certificate is kept and not sorted. The
  // address shows that entries other than DNS names are dropped.
  auto leaf = ca.issue({.dnsNames = {"b.example.com", "a.example.com"}, .ips = {"10.0.0.1"}});
  // Leaf first, CA after it. The names must come from the leaf alone, while the secret receives
  // both blocks.
  std::string cert = dir.write("c.pem", leaf.pem() + ca.pem());
  std::string key = dir.write("k.pem", leaf.keyPem(), 0600);
  server.on("PUT", std::string(kSecrets) + "/web-tls").json(200, R"({"keys":["tls.crt","tls.key"]})");
  server.on("PUT", std::string(kCerts) + "/web").json(200, "{}");
  auto r = vost.run({"location", "certificate", "upload", "web", "--cert", cert, "--key", key});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "secret/web-tls set (tls.crt, tls.key)\n"
            "servingcertificate/web written: the location serves it for b.example.com, a.example.com once it checks "
            "out (vost location certificate show web)\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, std::string(kSecrets) + "/web-tls");
  // The secret's write carries no idempotency key, the certificate's write below does.
  EXPECT_FALSE(reqs[0].has("Idempotency-Key"));
  // Parsed rather than compared as text, because the PEM contents are full of escaped line breaks.
  // The size check further down makes sure that "data" is the only member.
  nlohmann::json secret = nlohmann::json::parse(reqs[0].body);
  EXPECT_EQ(secret["data"]["tls.crt"], leaf.pem() + ca.pem());
  EXPECT_EQ(secret["data"]["tls.key"], leaf.keyPem());
  EXPECT_EQ(secret.size(), 1u);
  EXPECT_EQ(reqs[1].target, std::string(kCerts) + "/web");
  EXPECT_TRUE(reqs[1].has("Idempotency-Key"));
  EXPECT_EQ(reqs[1].body, R"({"apiVersion":"infra.)" + std::string(build::kAPIDomain) +
                              R"(/v1","kind":"ServingCertificate","metadata":{"name":"web"},"spec":{"names":)"
                              R"(["b.example.com","a.example.com"],"source":"upload","certificateSecret":"web-tls"}})");

  // --name is taken whole and the certificate is not read for names; --secret names the secret.
  testing::FakeServer s2;
  // A second server starts with no requests and knows only the secret mine, so the count below
  // covers this run alone and a write to web-tls would find no route.
  pointAt(s2);
  s2.on("PUT", std::string(kSecrets) + "/mine").json(200, "{}");
  s2.on("PUT", std::string(kCerts) + "/web").json(200, "{}");
  // Without --name this certificate is refused for having no DNS names. That the run succeeds
  // proves the flag was used instead.
  std::string ipOnly = dir.write("ip.pem", ca.issue({.dnsNames = {}, .ips = {"10.0.0.1"}}).pem());
  r = vost.run(
      {"location", "cert", "upload", "web", "--cert", ipOnly, "--key", key, "--name", "a,b", "--secret", "mine"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(s2.requests().size(), 2u);
  // The comma stays inside one name; a flag that split lists would send two.
  EXPECT_NE(s2.requests()[1].body.find(R"("names":["a,b"])"), std::string::npos);
}

// Every refusal has to come before the secret is written, so the rows share one server, and its
// request count must still be zero at the end.
TEST_F(ServingCertE2E, UploadRefusals) {
  auto leaf = ca.issue({.dnsNames = {"a.example.com"}});
  std::string key = dir.write("k.pem", leaf.keyPem(), 0600);
  // The file does hold the certificate, only behind the key. It is refused all the same, since
  // just the first block is looked at.
  std::string keyFirst = dir.write("kc.pem", leaf.keyPem() + leaf.pem());
  std::string ipOnly = dir.write("ip.pem", ca.issue({.dnsNames = {}, .ips = {"10.0.0.1"}}).pem());
  std::string cert = dir.write("c.pem", leaf.pem());
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // The row with the secret ".." gets furthest: files and names are fine, and it fails only when
  // the secret's path is built, just before sending. The last row fails in the flag check, before
  // any file is opened.
  for (const Row& row : std::vector<Row>{
           {{"--cert", keyFirst, "--key", key}, "error: --cert holds no PEM certificate\n"},
           {{"--cert", key, "--key", key}, "error: --cert holds no PEM certificate\n"},
           {{"--cert", ipOnly, "--key", key}, "error: the certificate carries no DNS names: give --name\n"},
           {{"--cert", cert, "--key", "/nonexistent/k.pem"},
            "error: open /nonexistent/k.pem: no such file or directory\n"},
           {{"--cert", cert, "--key", key, "--secret", ".."}, "error: invalid name \"..\"\n"},
           {{"--key", key}, "error: required flag(s) \"cert\" not set\nUsage: "},
       }) {
    std::vector<std::string> args = {"location", "certificate", "upload", "web"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1) << row.err;
    // Compares only as many characters as the row gives, because a missing flag prints the usage
    // text after its message. The other rows end in a line break and so fix the whole first line.
    EXPECT_EQ(r.err.substr(0, row.err.size()), row.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

// The secret is accepted and the certificate refused with 422. Standard output must still report
// the secret, while the exit code and the error tell of the failure; there is no undoing request,
// so the count stays at two.
TEST_F(ServingCertE2E, FailedCertificateKeepsTheSecretLine) {
  auto leaf = ca.issue({.dnsNames = {"a.example.com"}});
  std::string cert = dir.write("c.pem", leaf.pem());
  std::string key = dir.write("k.pem", leaf.keyPem(), 0600);
  server.on("PUT", std::string(kSecrets) + "/web-tls").json(200, "{}");
  server.on("PUT", std::string(kCerts) + "/web").json(422, R"({"code":"invalid","message":"names: bad"})");
  auto r = vost.run({"location", "certificate", "upload", "web", "--cert", cert, "--key", key});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "secret/web-tls set (tls.crt, tls.key)\n");
  EXPECT_NE(r.err.find("names: bad"), std::string::npos) << r.err;
  EXPECT_EQ(server.requestCount(), 2u);
}

// One full DNS-01 order compared closely, then shorter runs for the cases in which no secret is
// written.
TEST_F(ServingCertE2E, ACMEOrders) {
  server.on("PUT", std::string(kSecrets) + "/web-dns").json(200, "{}");
  server.on("PUT", std::string(kCerts) + "/web").json(200, "{}");
  // The quote in the value checks that the secret's hand-built JSON body escapes what it contains.
  vost.env["CF_TOKEN"] = "s3cr\"t";
  vost.env["OTHER"] = "o";
  // K is given twice and the later CF_TOKEN must win. The resolver "a,b" must stay one entry, and
  // 90s must arrive as the number 90.
  auto r = vost.run({"location",
                     "certificate",
                     "acme",
                     "web",
                     "--name",
                     "h",
                     "--name",
                     "*.h",
                     "--dns01",
                     "cloudflare",
                     "--credentials-from-env",
                     "K=OTHER",
                     "--credentials-from-env",
                     "K=CF_TOKEN",
                     "--credentials-from-env",
                     "Z=OTHER",
                     "--resolver",
                     "1.1.1.1:53",
                     "--resolver",
                     "a,b",
                     "--propagation-wait",
                     "90s",
                     "--agree-tos",
                     "--email",
                     "ops@example.com"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "secret/web-dns set\n"
            "servingcertificate/web written: the location serves it for h, *.h once it checks out (vost location "
            "certificate show web)\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The keys come out sorted, K before Z, each once. OTHER's value survives only under Z.
  EXPECT_EQ(reqs[0].body, R"({"data":{"K":"s3cr\"t","Z":"o"}})");
  EXPECT_FALSE(reqs[0].has("Idempotency-Key"));
  // The match runs to the closing braces of the body, so an additional field after the wait would
  // break it.
  EXPECT_NE(
      reqs[1].body.find(R"("spec":{"names":["h","*.h"],"source":"acme-dns01","acme":{"email":"ops@example.com",)"
                        R"("termsOfServiceAgreed":true,"dns01":{"provider":"cloudflare","credentialsSecret":"web-dns",)"
                        R"("resolvers":["1.1.1.1:53","a,b"],"propagationWaitSeconds":90}}}})"),
      std::string::npos)
      << reqs[1].body;

  struct Row {
    std::vector<std::string> args;
    std::string spec;  // the spec sent, nothing written before it
  };
  // In the first row 1.5s is cut to 1 and the secret dns is only referred to. In the second
  // --http01 makes the DNS flags irrelevant: UNSET does not exist, yet there is no error, and
  // neither resolver nor wait appears in the spec. Both omit --agree-tos, which is sent as false.
  for (const Row& row : std::vector<Row>{
           {{"--dns01", "hetzner", "--propagation-wait", "1.5s", "--credentials-secret", "dns"},
            R"({"names":["h"],"source":"acme-dns01","acme":{"termsOfServiceAgreed":false,"dns01":)"
            R"({"provider":"hetzner","credentialsSecret":"dns","propagationWaitSeconds":1}}})"},
           {{"--http01", "--credentials-from-env", "K=UNSET", "--resolver", "r", "--propagation-wait", "5s",
             "--directory", "https://ca.lan/d"},
            R"({"names":["h"],"source":"acme-http01","acme":{"directoryURL":"https://ca.lan/d",)"
            R"("termsOfServiceAgreed":false}})"},
       }) {
    // A new server for each row, so that exactly one request means this run wrote the certificate
    // and no secret.
    testing::FakeServer s;
    pointAt(s);
    s.on("PUT", std::string(kCerts) + "/web").json(200, "{}");
    std::vector<std::string> args = {"location", "certificate", "acme", "web", "--name", "h"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_EQ(s.requests()[0].target, std::string(kCerts) + "/web");
    EXPECT_NE(s.requests()[0].body.find(R"("spec":)" + row.spec), std::string::npos) << s.requests()[0].body;
  }
}

// These checks need no server answer, so none is set up. The messages are compared whole,
// including the final line break, which also shows that no usage text follows them.
TEST_F(ServingCertE2E, ACMERefusals) {
  vost.env["GOOD"] = "g";
  // Set but empty, as opposed to MISSING, which is not set at all; both must give the same
  // message.
  vost.env["EMPTY"] = "";
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // The first two rows give both challenge types and none, and get one message. In the third the
  // entry K=GOOD is fine, but the missing second variable must stop the run before K is written.
  // The last row has a tab where the equals sign belongs, and the message shows it escaped as \t.
  for (const Row& row : std::vector<Row>{
           {{"--dns01", "cloudflare", "--http01"}, "error: give one of --dns01 PROVIDER or --http01\n"},
           {{}, "error: give one of --dns01 PROVIDER or --http01\n"},
           {{"--dns01", "cloudflare", "--credentials-from-env", "K=GOOD", "--credentials-from-env", "K=MISSING"},
            "error: --credentials-from-env: environment variable MISSING is not set\n"},
           {{"--dns01", "cloudflare", "--credentials-from-env", "K=EMPTY"},
            "error: --credentials-from-env: environment variable EMPTY is not set\n"},
           {{"--dns01", "cloudflare", "--credentials-from-env", "=GOOD"},
            "error: --credentials-from-env \"=GOOD\": want KEY=ENV_VAR\n"},
           {{"--dns01", "cloudflare", "--credentials-from-env", "K\tGOOD"},
            "error: --credentials-from-env \"K\\tGOOD\": want KEY=ENV_VAR\n"},
       }) {
    std::vector<std::string> args = {"location", "certificate", "acme", "web", "--name", "h"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
  }
  // A missing required flag is noticed before the command's own code runs, and here the usage text
  // does follow the message. Hence the comparison of the start only.
  auto r = vost.run({"location", "certificate", "acme", "web", "--http01"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("error: required flag(s) \"name\" not set\nUsage: ", 0), 0u) << r.err;
  EXPECT_EQ(server.requestCount(), 0u);
}

// Made to reach the less common branches of the report: an error with zero failures prints without
// a count, a missing directoryURL prints the default directory, and the absent lastRenewal and
// nextAttempt leave out their lines.
constexpr const char* kCertObject = R"({"kind":"ServingCertificate","metadata":{"name":"web"},
  "spec":{"names":["a.example.com","b.example.com"],"source":"acme-dns01",
          "acme":{"termsOfServiceAgreed":true,"dns01":{"provider":"cloudflare","credentialsSecret":"web-dns"}}},
  "status":{"phase":"Ready","names":["a.example.com","b.example.com"],"issuer":"R11",
            "notBefore":"2026-07-01T00:00:00Z","notAfter":"2026-09-29T00:00:00Z","fingerprint":"ab:cd",
            "chain":[{"subject":"CN=R11","keyAlgorithm":"RSA"}],
            "lastError":"rate limited","failures":0,
            "conditions":[{"type":"Ready","status":"True","reason":"Served","message":"served on 443"}]}})";

TEST_F(ServingCertE2E, ShowListRenewDelete) {
  server.on("GET", std::string(kCerts) + "/web").json(200, kCertObject);
  // yaml is accepted but gives the text report, the same as without a format.
  auto r = vost.run({"location", "certificates", "show", "web", "-o", "yaml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string report = r.out;
  // The time left follows the real clock here; the library test pins it.
  size_t left = report.find(" left)\n");
  ASSERT_NE(left, std::string::npos) << report;
  // Searches backwards from " left)" for its opening bracket, so the brackets around the secret's
  // name earlier in the report are not hit. The duration between them becomes LEFT, whatever the
  // day of the run.
  size_t open = report.rfind('(', left);
  report.replace(open, left - open, "(LEFT");
  EXPECT_EQ(report,
            "Serving certificate web: Ready\n"
            "  Names:   a.example.com, b.example.com\n"
            "  Source:  acme-dns01 via cloudflare (secret web-dns), " +
                std::string(build::kDefaultACMEDirectory) +
                "\n"
                "Served:    a.example.com, b.example.com\n"
                "  Issuer:  R11\n"
                "  Valid:   2026-07-01 02:00:00 to 2026-09-29 02:00:00 (LEFT left)\n"
                "  SHA-256: ab:cd\n"
                "  CA:      CN=R11 (RSA)\n"
                "Last error: rate limited\n"
                "Conditions:\n"
                "  Ready    True   Served served on 443\n");

  r = vost.run({"location", "certificate", "show", "web", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The served object has no apiVersion, and it is printed as an empty string: the output is the
  // decoded object written anew, not the server's text.
  EXPECT_EQ(r.out.rfind("{\n  \"apiVersion\": \"\",\n  \"kind\": \"ServingCertificate\",", 0), 0u) << r.out;

  // The second object has no status, which gives Pending and two dashes. Its short name also shows
  // the columns padded to their widest cell.
  server.on("GET", kCerts)
      .json(200, R"({"items":[)" + std::string(kCertObject) +
                     R"(,{"kind":"ServingCertificate","metadata":{"name":"up"},
                        "spec":{"names":["c.example.com"],"source":"upload","certificateSecret":"up-tls"}}]})");
  r = vost.run({"location", "cert", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  SOURCE      NAMES                        PHASE    EXPIRES           ISSUER\n"
            "web   acme-dns01  a.example.com,b.example.com  Ready    2026-09-29 02:00  R11\n"
            "up    upload      c.example.com                Pending  -                 -\n");

  server.on("POST", std::string(kCerts) + "/web:renew").json(200, R"({"message":"ordering now"})");
  r = vost.run({"location", "certificate", "renew", "web"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ordering now\n");
  // Renewing has nothing to say beyond its path, yet it sends an empty object and not an empty
  // body.
  EXPECT_EQ(server.requests().back().body, "{}");
  EXPECT_TRUE(server.requests().back().has("Idempotency-Key"));

  // Only the certificate's path is routed, as delete does not touch the secrets.
  server.on("DELETE", std::string(kCerts) + "/web").json(200, "{}");
  r = vost.run({"location", "certificate", "delete", "web"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "servingcertificate/web deleted: its names get the location CA's certificate\n");
  EXPECT_TRUE(server.requests().back().has("Idempotency-Key"));
}

}  // namespace
}  // namespace vost::cli
