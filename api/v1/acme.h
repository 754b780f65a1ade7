// ACME accounts of an account, the limits on load balancers' ACME orders and
// the public addresses of the location's network settings, and serving
// certificates: certificates for names in the owner's own domains under which
// the location is reached, uploaded or obtained by ACME.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "internal/record/record.h"

namespace vost::api {

// "upload", "acme-dns01" or "acme-http01".
using ServingCertificateSource = std::string;
// One of kDNSProviders.
using DNSProvider = std::string;
// "auto" or "dns".
using ACMEPrecheck = std::string;

// The DNS services whose records the DNS-01 challenge writes, in this order.
inline constexpr std::string_view kDNSProviders[] = {"cloudflare", "route53", "digitalocean",
                                                     "hetzner",    "rfc2136", "httpreq"};

struct ACMEAccountSpec {
  std::string directoryURL;
  std::string directoryCA;  // PEM
  std::string email;
  bool termsOfServiceAgreed = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("directoryURL", s.directoryURL, rec::Omit::Empty);
    v("directoryCA", s.directoryCA, rec::Omit::Empty);
    v("email", s.email, rec::Omit::Empty);
    v("termsOfServiceAgreed", s.termsOfServiceAgreed);
  }
  void Validate() const;
  // directoryURL, or the default directory when it is empty.
  std::string Directory() const;
};

struct ACMEAccountStatus {
  std::string registration;
  std::string directory;
  int64_t failures = 0;
  std::optional<go::Time> nextAttempt;
  std::vector<Condition> conditions;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("registration", s.registration, rec::Omit::Empty);
    v("directory", s.directory, rec::Omit::Empty);
    v("failures", s.failures, rec::Omit::Empty);
    v("nextAttempt", s.nextAttempt, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
  }
};

// Limits on each load balancer's ACME orders; 0 means the default.
struct LoadBalancerACMELimits {
  int64_t ordersPerHour = 0;       // default 20
  int64_t ordersPerDay = 0;        // default 100
  int64_t names = 0;               // default 25
  int64_t pauseAfterFailures = 0;  // default 5
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ordersPerHour", s.ordersPerHour, rec::Omit::Empty);
    v("ordersPerDay", s.ordersPerDay, rec::Omit::Empty);
    v("names", s.names, rec::Omit::Empty);
    v("pauseAfterFailures", s.pauseAfterFailures, rec::Omit::Empty);
  }
  // Each value of 0 or less replaced by its default.
  LoadBalancerACMELimits Effective() const;
  void validate() const;
};

// Effective and validate of limits that may be unset (all defaults; valid).
LoadBalancerACMELimits Effective(const std::optional<LoadBalancerACMELimits>& limits);
void validate(const std::optional<LoadBalancerACMELimits>& limits);

// The location's public addresses (global unicast, canonical text, at most 16,
// none twice) and how load balancers' ACME names are checked.
void validatePublicAddresses(const std::vector<std::string>& addresses, std::string_view precheck);

struct ServingCertificateDNS01 {
  DNSProvider provider;
  std::string credentialsSecret;  // a location secret with the provider's credentials
  std::vector<std::string> resolvers;
  int64_t propagationWaitSeconds = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("provider", s.provider);
    v("credentialsSecret", s.credentialsSecret);
    v("resolvers", s.resolvers, rec::Omit::Empty);
    v("propagationWaitSeconds", s.propagationWaitSeconds, rec::Omit::Empty);
  }
};

struct ServingCertificateACME {
  std::string directoryURL;
  std::string directoryCA;
  std::string email;
  bool termsOfServiceAgreed = false;
  std::optional<ServingCertificateDNS01> dns01;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("directoryURL", s.directoryURL, rec::Omit::Empty);
    v("directoryCA", s.directoryCA, rec::Omit::Empty);
    v("email", s.email, rec::Omit::Empty);
    v("termsOfServiceAgreed", s.termsOfServiceAgreed);
    v("dns01", s.dns01, rec::Omit::Empty);
  }
  void validate(std::string_view source) const;
};

struct ServingCertificateSpec {
  std::vector<std::string> names;
  ServingCertificateSource source;
  std::string certificateSecret;  // upload: a location secret with tls.crt and tls.key
  std::optional<ServingCertificateACME> acme;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("names", s.names);
    v("source", s.source);
    v("certificateSecret", s.certificateSecret, rec::Omit::Empty);
    v("acme", s.acme, rec::Omit::Empty);
  }
  void Validate() const;
};

// A name a serving certificate may carry: lower case, two labels or more, a
// wildcard only as "*." in front, not an address and not the location's own.
// Refusals read "names: %q <reason>".
void ValidServingName(std::string_view name);

struct CertificateChainEntry {
  std::string subject;
  std::string keyAlgorithm;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("subject", s.subject, rec::Omit::Empty);
    v("keyAlgorithm", s.keyAlgorithm, rec::Omit::Empty);
  }
};

struct ServingCertificateStatus {
  std::string phase;  // shown as "Pending" when empty
  std::vector<std::string> names;
  std::string issuer;
  std::optional<go::Time> notBefore;
  std::optional<go::Time> notAfter;
  std::string fingerprint;
  std::string directory;
  std::optional<go::Time> lastRenewal;
  std::optional<go::Time> lastAttempt;
  std::string lastError;
  int64_t failures = 0;
  std::optional<go::Time> nextAttempt;
  int64_t observedGeneration = 0;
  std::vector<CertificateChainEntry> chain;
  std::vector<Condition> conditions;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.phase, rec::Omit::Empty);
    v("names", s.names, rec::Omit::Empty);
    v("issuer", s.issuer, rec::Omit::Empty);
    v("notBefore", s.notBefore, rec::Omit::Empty);
    v("notAfter", s.notAfter, rec::Omit::Empty);
    v("fingerprint", s.fingerprint, rec::Omit::Empty);
    v("directory", s.directory, rec::Omit::Empty);
    v("lastRenewal", s.lastRenewal, rec::Omit::Empty);
    v("lastAttempt", s.lastAttempt, rec::Omit::Empty);
    v("lastError", s.lastError, rec::Omit::Empty);
    v("failures", s.failures, rec::Omit::Empty);
    v("nextAttempt", s.nextAttempt, rec::Omit::Empty);
    v("observedGeneration", s.observedGeneration, rec::Omit::Empty);
    v("chain", s.chain, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
  }
};

}  // namespace vost::api
