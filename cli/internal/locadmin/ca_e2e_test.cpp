// `location ca` as the built binary runs it against a recording fake location:
// which certificates pass, what reaches standard output, standard error and
// files, and what is sent.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/internal/locadmin/ca.h"
#include "testing/certs.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// A version 1 self-signed certificate: no extensions, so no basic constraints.
std::string v1SelfSigned() {
  // Each OpenSSL object sits in a unique_ptr with its own free function, so an early exit releases
  // whatever exists by then.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                          EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  // The version field counts from zero, so 0 means version 1. Extensions came only with version 3,
  // which is why parseLocationCA can find no cA flag here.
  X509_set_version(x.get(), 0);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
  // Valid from an hour ago until a day from now, so its dates give no reason to refuse it.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  // The name still belongs to the certificate and is edited in place, while X509_set_issuer_name
  // copies it. The CN must therefore be added first, or the issuer would stay empty and the
  // certificate wouldn't be self-issued.
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("v1 CA"), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_set_pubkey(x.get(), key.get());
  // Signing comes last because the signature covers the version, serial number, dates, names and
  // key set above.
  X509_sign(x.get(), key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), x.get());
  char* p = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminator and goes away on return,
  // so the text is copied by its length.
  long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

// Shared by the tests below, so the PEM and the fingerprint they expect belong to the very
// certificate the fake location serves.
const testing::Cert kCA = testing::Cert::authority("Location CA");

TEST(ParseLocationCA, Answers) {
  const testing::Cert leaf = kCA.serving();
  struct Case {
    std::string name;
    std::string answer;
    std::string error;  // "" for a CA that passes
  };
  // The PEM frame and its base64 are well formed, so this case passes the PEM step and fails only
  // when the bytes are parsed as a certificate.
  std::string garbage = "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n";
  // The first block decides before the count does: a key ahead of a good CA is "not a PEM
  // certificate", not "more than one block".
  std::vector<Case> cases = {
      {"a CA", kCA.pem(), ""},
      {"text around it", "issued by the location\r\n" + kCA.pem() + "trailing words\n", ""},
      {"a leaf", leaf.pem(), "the location's certificate isn't a CA certificate"},
      {"a v1 self-signed certificate", v1SelfSigned(), "the location's certificate isn't a CA certificate"},
      {"two certificates", kCA.pem() + leaf.pem(), "the location's answer holds more than one PEM block"},
      {"a key first", kCA.keyPem() + kCA.pem(), "the location's answer isn't a PEM certificate"},
      {"no PEM", "<html>welcome</html>", "the location's answer isn't a PEM certificate"},
      {"bytes that aren't a certificate", garbage, "the location's CA certificate: x509: malformed certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      LocationCA ca = parseLocationCA(c.answer);
      // Compared with the bare block, also for the answer with text around it: that text must not
      // reach the result.
      EXPECT_EQ(ca.pem, kCA.pem());
      EXPECT_EQ(ca.fingerprint, kCA.fingerprint());
      continue;
    }
    try {
      parseLocationCA(c.answer);
      // ADD_FAILURE doesn't throw, so a certificate wrongly accepted is recorded and the remaining
      // cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      // Only the start is compared, as a message may go on with detail.
      EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
    }
  }
}

// A location without a pinned CA (plain HTTP), and one context on the platform.
class CAE2E : public testing::FakeLocationTest {
 protected:
  const std::string kWarning =
      "warning: this context doesn't pin the location CA, so nothing checked this certificate.\n"
      "         Compare its fingerprint with the one on a node's console before you install it.\n";
};

TEST_F(CAE2E, PrintsTheCAAndItsFingerprint) {
  server.on("GET", "/v1/location/ca").reply(200, "the location's CA:\n" + kCA.pem(), {{"Content-Type", "text/plain"}});
  auto r = vost.run({"location", "ca"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Standard output holds the PEM block and nothing else, so it can be redirected to a file. The
  // served heading is dropped, and the warning and the fingerprint go to standard error.
  EXPECT_EQ(r.out, kCA.pem());
  EXPECT_EQ(r.err, kWarning + "Fingerprint: " + kCA.fingerprint() + "\n");
  EXPECT_EQ(last().header("Authorization"), "Bearer t");
}

// The whole of standard error is compared, so a refused answer must not bring the missing-pin
// warning or a fingerprint either.
TEST_F(CAE2E, RefusedAnswersPrintNothing) {
  struct Case {
    std::string name;
    std::string answer;
    std::string error;
  };
  // Two copies of the same CA are refused like two different ones. In the last case the
  // certificate starts after 71,680 bytes of text, beyond the 65,536 that are read.
  std::vector<Case> cases = {
      {"a leaf", kCA.serving().pem(), "the location's certificate isn't a CA certificate"},
      {"v1", v1SelfSigned(), "the location's certificate isn't a CA certificate"},
      {"two blocks", kCA.pem() + kCA.pem(), "the location's answer holds more than one PEM block"},
      // Only the first 64 KiB are read: the certificate after 70 KiB of text is never seen.
      {"70 KiB", std::string(70 * 1024, 'x') + "\n" + kCA.pem(), "the location's answer isn't a PEM certificate"},
  };
  // All cases share one path, and each checks that it is still absent, so no case can leave a file
  // that hides a later one's result.
  std::string out = dir.file("ca.pem");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("GET", "/v1/location/ca").clear().reply(200, c.answer);
    auto r = vost.run({"location", "ca", "--out", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
    EXPECT_FALSE(dir.exists("ca.pem"));
  }
  // An error status takes another path: the message comes from the location's JSON, with the
  // context's name added, and not from parseLocationCA.
  server.on("GET", "/v1/location/ca").clear().json(404, R"({"code":"not_found","message":"no CA here"})");
  auto r = vost.run({"location", "ca"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: no CA here (context lab).\n");
}

TEST_F(CAE2E, OnlyOnALocationContext) {
  // Both contexts point at the same fake server, so a request sent by mistake under either would
  // be counted below.
  dir.write("config.yaml",
            R"({"current":"plat","contexts":{"plat":{"kind":"platform","server":")" + server.url() +
                R"(","token":"t","refreshToken":"r"},"lab":{"kind":"location","server":")" + server.url() +
                R"(","token":"t"}}})",
            0600);
  const std::string message =
      "error: the location CA is served only at the location's own address: use a location context (vost login "
      "--server https://LOCATION:8443)\n";
  // Neither naming a location nor the workload flag gets a platform context past the refusal.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"location", "ca"}, {"location", "ca", "--location", "acme/lab"}, {"location", "ca", "--as-workload"}}) {
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, message);
  }
  EXPECT_EQ(server.requestCount(), 0u);
  // The command in the hint's parentheses is there, with the flag it names.
  std::istringstream hint(message.substr(message.find('(') + 1, message.find(')') - message.find('(') - 1));
  // Splits the hint into vost, login, --server and the address.
  std::vector<std::string> words{std::istream_iterator<std::string>(hint), std::istream_iterator<std::string>()};
  ASSERT_EQ(words.front(), "vost");
  // The runner starts the program itself, so its name is dropped. With --help added the command
  // only describes itself and doesn't log in.
  words.erase(words.begin());
  words.push_back("--help");
  auto help = vost.run(words);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_NE(help.out.find("\nUsage:\n  vost login [flags]\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("\n      --server string "), std::string::npos) << help.out;
  // An unknown context is resolve's to report.
  auto r = vost.run({"location", "ca", "--context", "nope"});
  EXPECT_EQ(r.err, "error: unknown context \"nope\"\n");
}

// A location on HTTPS whose context pins its CA.
class PinnedCAE2E : public ::testing::Test {
 protected:
  // The location presents a certificate issued by kCA and sends kCA along. The runner is built
  // from dir, so dir must be declared before it.
  testing::FakeServer server{{.tls = testing::TLSChain{kCA.serving(), {kCA}}}};
  testing::TempDir dir;
  testing::VostRunner vost{dir};

  // Writes the whole configuration anew, so each call replaces the earlier pin. It must come
  // before the run that should see it.
  void pin(const std::string& fingerprint) {
    dir.write("config.yaml",
              R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + server.url() +
                  R"(","token":"t","caFingerprint":")" + fingerprint + R"("}}})",
              0600);
  }
};

TEST_F(PinnedCAE2E, SavesACAThatMatchesThePin) {
  server.on("GET", "/v1/location/ca").reply(200, kCA.pem());
  // The older file is private on purpose: the 0644 expected below shows that the first save
  // doesn't keep the old file's mode.
  std::string out = dir.write("ca.pem", "an older certificate, replaced", 0600);
  // The first 16 hex digits, in capitals with colons, and without "sha256:".
  std::string shortPin;
  // Digits ab12cd... become AB:12:CD:..., eight pairs and seven colons.
  for (size_t i = 0; i < 16; i += 2) shortPin += (i ? ":" : "") + kCA.hex().substr(i, 2);
  for (auto& ch : shortPin) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& p : {kCA.fingerprint(), shortPin}) {
    SCOPED_TRACE(p);
    pin(p);
    auto r = vost.run({"location", "ca", "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // (A prefix pin is first promoted to the full fingerprint, which the core tells.)
    EXPECT_TRUE(r.err.ends_with("Saved the location CA to " + out + "\nFingerprint: " + kCA.fingerprint() + "\n"))
        << r.err;
    EXPECT_EQ(dir.read("ca.pem"), kCA.pem());
    EXPECT_EQ(dir.mode("ca.pem"), 0644u);
  }
}

// The connection itself matches the pin, since the server's chain ends in kCA. Only the
// certificate in the answer differs, and it is a valid CA, so the comparison with the pin is what
// refuses it.
TEST_F(PinnedCAE2E, RefusesACAOtherThanThePinned) {
  testing::Cert other = testing::Cert::authority("Another CA");
  server.on("GET", "/v1/location/ca").reply(200, other.pem());
  pin(kCA.fingerprint());
  auto r = vost.run({"location", "ca", "--out", dir.file("ca.pem")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: the location served a CA certificate with fingerprint " + other.fingerprint() +
                       ", not the " + kCA.fingerprint() + " this context pins: not saved\n");
  EXPECT_FALSE(dir.exists("ca.pem"));
}

}  // namespace
}  // namespace vost::cli
