/*
 * Builds X.509 certificates for tests with OpenSSL, each on a fresh P-256 key. Roots and issued
 * certificates both come from make, which fills one in from a CertSpec and signs it with the
 * issuer's key, or with its own when there is no issuer. A Cert shares ownership of its
 * certificate and key, so copies refer to the same objects, and the export methods read from
 * those.
 */
#include "testing/certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vost::testing {

namespace {

// OpenSSL pointers passed here convert to bool, so null counts as failure.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

std::shared_ptr<EVP_PKEY> newKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  check(k, "key generation");
  return {k, EVP_PKEY_free};
}

// The context gives OpenSSL both certificates: "hash" is computed from the subject's public key,
// while "keyid" is read from the issuer's key identifier. The public key must therefore be set
// before this is called.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext, ("extension " + value).c_str());
  // Adds a copy at the end (-1), so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// {"a", "b"} with "DNS:" gives "DNS:a,DNS:b"; an empty list gives "".
std::string join(const std::vector<std::string>& v, const std::string& prefix) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + prefix + s;
  return out;
}

std::shared_ptr<X509> make(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  std::shared_ptr<X509> c(X509_new(), X509_free);
  X509* x = c.get();
  // The field counts from zero: 2 means version 3, which extensions need.
  X509_set_version(x, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // A clear top bit keeps the serial positive without an extra leading byte in DER.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  auto now = std::chrono::system_clock::now();
  auto nb = spec.notBefore.value_or(now - std::chrono::hours(1));
  auto na = spec.notAfter.value_or(now + std::chrono::hours(24));
  ASN1_TIME_set(X509_getm_notBefore(x), std::chrono::system_clock::to_time_t(nb));
  ASN1_TIME_set(X509_getm_notAfter(x), std::chrono::system_clock::to_time_t(na));
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(spec.commonName.c_str()),
                             -1, -1, 0);
  // The name is copied here, so a self-signed certificate needs its CN set first.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(x, key);
  X509* iss = issuer ? issuer : x;
  addExt(x, iss, NID_subject_key_identifier, "hash");
  if (issuer) addExt(x, iss, NID_authority_key_identifier, "keyid");
  if (!spec.noBasicConstraints)
    addExt(x, iss, NID_basic_constraints, spec.isCA ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExt(x, iss, NID_key_usage,
         spec.isCA ? "critical,keyCertSign,cRLSign,digitalSignature" : "critical,digitalSignature");
  if (!spec.ekus.empty()) {
    std::vector<std::string> names;
    for (const auto& e : spec.ekus) names.push_back(e == "any" ? "anyExtendedKeyUsage" : e);
    addExt(x, iss, NID_ext_key_usage, join(names, ""));
  }
  std::string san = join(spec.dnsNames, "DNS:");
  std::string ips = join(spec.ips, "IP:");
  if (!ips.empty()) san += (san.empty() ? "" : ",") + ips;
  if (!san.empty()) addExt(x, iss, NID_subject_alt_name, san);
  if (!spec.policies.empty()) {
    CERTIFICATEPOLICIES* pols = sk_POLICYINFO_new_null();
    for (const auto& p : spec.policies) {
      POLICYINFO* pi = POLICYINFO_new();
      // The 1 accepts dotted numbers only, not registered names.
      pi->policyid = OBJ_txt2obj(p.c_str(), 1);
      check(pi->policyid, ("policy " + p).c_str());
      sk_POLICYINFO_push(pols, pi);
    }
    X509_add1_ext_i2d(x, NID_certificate_policies, pols, 0, X509V3_ADD_DEFAULT);
    sk_POLICYINFO_pop_free(pols, POLICYINFO_free);
  }
  // Signing comes last, as the signature covers all the fields and extensions above.
  check(X509_sign(x, issuerKey, EVP_sha256()) > 0, "signing");
  return c;
}

}  // namespace

Cert Cert::authority(const std::string& name, std::optional<SysTime> notBefore, std::optional<SysTime> notAfter) {
  Cert c;
  c.key_ = newKey();
  CertSpec spec{.commonName = name, .isCA = true, .notBefore = notBefore, .notAfter = notAfter};
  c.cert_ = make(spec, c.key_.get(), nullptr, c.key_.get());
  return c;
}

// Whether this certificate is itself a CA is not checked.
Cert Cert::issue(CertSpec spec) const {
  Cert c;
  c.key_ = newKey();
  c.cert_ = make(spec, c.key_.get(), cert_.get(), key_.get());
  return c;
}

Cert Cert::serving() const {
  return issue(
      {.commonName = "localhost", .dnsNames = {"localhost"}, .ips = {"127.0.0.1", "::1"}, .ekus = {"serverAuth"}});
}

std::string Cert::der() const {
  // The first call only measures. The second writes and moves p past the end, hence a pointer
  // separate from out.
  int n = i2d_X509(cert_.get(), nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(cert_.get(), &p);
  return out;
}

std::string Cert::pem() const {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert_.get());
  char* data;
  // data points into the BIO's own buffer, so it is copied before the BIO is freed.
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

std::string Cert::keyPem() const {
  BIO* b = BIO_new(BIO_s_mem());
  // The null cipher leaves the key unencrypted.
  PEM_write_bio_PrivateKey(b, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

std::string Cert::hex() const {
  std::string d = der();
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(d.data()), d.size(), md);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : md) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string Cert::fingerprint() const {
  return "sha256:" + hex();
}

}  // namespace vost::testing
