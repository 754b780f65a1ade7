// Certificates made at test time: CAs, intermediates and leaves with the names,
// key usages, policies and validity windows a test needs.
//
//   auto ca = testing::Cert::authority("Test CA");
//   auto leaf = ca.issue({.dnsNames = {"locald.example"}, .ips = {"127.0.0.1"},
//                         .policies = {"2.25.224530064868398932841106835556611021873.1"}});
//   testing::FakeServer s({.tls = testing::TLSChain{leaf, {ca}}});
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace vost::testing {

using SysTime = std::chrono::system_clock::time_point;

struct CertSpec {
  std::string commonName = "test";
  std::vector<std::string> dnsNames;
  std::vector<std::string> ips;
  // A CA (basic constraints cA=true, key usage certSign) or an end entity.
  bool isCA = false;
  // Leave basic constraints out altogether.
  bool noBasicConstraints = false;
  // Extended key usages by name: "serverAuth", "clientAuth", "any"; none: no extension.
  std::vector<std::string> ekus;
  // Certificate policies as dotted text (arcs of any size).
  std::vector<std::string> policies;
  // Validity; defaults: an hour ago to a day ahead.
  std::optional<SysTime> notBefore;
  std::optional<SysTime> notAfter;
};

class Cert {
 public:
  // A self-signed root CA.
  static Cert authority(const std::string& name = "Test CA", std::optional<SysTime> notBefore = {},
                        std::optional<SysTime> notAfter = {});
  // A certificate signed by this one. A serving leaf by default:
  // serverAuth, the name "localhost" and the address 127.0.0.1.
  Cert issue(CertSpec spec) const;
  // A leaf for a TLS server on 127.0.0.1 and localhost.
  Cert serving() const;

  X509* x509() const { return cert_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  std::string pem() const;
  std::string der() const;
  std::string keyPem() const;
  // "sha256:" + the lower-case hex SHA-256 of the DER bytes.
  std::string fingerprint() const;
  // The hex digits alone.
  std::string hex() const;

 private:
  std::shared_ptr<X509> cert_;
  std::shared_ptr<EVP_PKEY> key_;
};

// What a TLS server presents: its leaf (with key) and the certificates sent
// after it, in order.
struct TLSChain {
  Cert leaf;
  std::vector<Cert> rest;
};

}  // namespace vost::testing
