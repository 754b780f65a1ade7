// TLS of load balancers: where a listener's or rule's certificate comes from,
// re-encryption to a target group's backends with the CA they are verified
// against, and the derived record of the hosts whose TLS a load balancer ends.
// The checks that tie these to a whole load balancer are members of
// LoadBalancerSpec (loadbalancer.h) and live in tls.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/v1/objectstorage.h"
#include "internal/record/record.h"

namespace vost::api {

struct TargetGroup;

// "location" (the location CA), "none" (backends are not verified) or "secret"
// (CA certificates kept in a secret of a secret store).
using TargetGroupCAKind = std::string;
inline constexpr std::string_view kCALocation = "location";
inline constexpr std::string_view kCANone = "none";
inline constexpr std::string_view kCASecret = "secret";

// An ACME certificate; an empty account means the load balancer's default one.
struct CertificateACME {
  std::string account;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("account", s.account, rec::Omit::Empty);
  }
};

// Where a certificate comes from: exactly one of acme and secret.
struct TLSCertificate {
  std::optional<CertificateACME> acme;
  std::optional<StoreSecretRef> secret;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("acme", s.acme, rec::Omit::Empty);
    v("secret", s.secret, rec::Omit::Empty);
  }
};

// The tls of a load balancer: where ACME certificates are written and the
// ACME account used when a certificate names none.
struct LoadBalancerTLS {
  std::string secretStore;
  std::string acmeAccount;  // "default" when empty
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("secretStore", s.secretStore, rec::Omit::Empty);
    v("acmeAccount", s.acmeAccount, rec::Omit::Empty);
  }
};

// The tls of an https listener: the one host it serves and its certificate.
struct ListenerTLS {
  std::string host;
  TLSCertificate certificate;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("host", s.host);
    v("certificate", s.certificate);
  }
};

// The tls of a tls-passthrough rule: the load balancer ends TLS for the rule's
// host itself and sends plain HTTP on.
struct RuleTLS {
  TLSCertificate certificate;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("certificate", s.certificate);
  }
};

// The CA a proxy load balancer trusts for a target group's backends. Its JSON
// form is the kind as a string ("location", "none"), or {"secret": {...}} for
// CA certificates kept in a secret.
struct TargetGroupCA {
  TargetGroupCAKind kind;
  std::optional<StoreSecretRef> secret;

  std::string MarshalJSON() const;
  // Reads one JSON value; throws the message of a refused form.
  static TargetGroupCA UnmarshalJSON(std::string_view json);
};

}  // namespace vost::api

namespace vost::rec {

template <>
struct Codec<api::TargetGroupCA> {
  static constexpr std::string_view goType = "v1.TargetGroupCA";
  static void decode(Reader& r, api::TargetGroupCA& out);
  static void encode(Writer& w, const api::TargetGroupCA& v);
  static bool empty(const api::TargetGroupCA&) { return false; }
};

}  // namespace vost::rec

namespace vost::api {

// The CA in effect for a target group's re-encryption.
struct EffectiveCAResult {
  TargetGroupCAKind kind;
  std::optional<StoreSecretRef> secret;
};

// The tls of a target group of a proxy load balancer: re-encrypt to the backends.
struct TargetGroupTLS {
  std::string serverName;
  std::optional<TargetGroupCA> ca;  // unset means "location"
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("serverName", s.serverName, rec::Omit::Empty);
    v("ca", s.ca, rec::Omit::Empty);
  }

  // ("location", none) when ca is unset or its kind empty; else the kind and secret.
  EffectiveCAResult EffectiveCA() const;
  // The group's own re-encryption check, run by the group's validate on proxy
  // load balancers.
  void validate(const TargetGroup& group) const;
};

// EffectiveCA of a target group whose tls may be unset ("location" then).
EffectiveCAResult EffectiveCA(const std::optional<TargetGroupTLS>& tls);

// A host whose TLS a load balancer ends (never written as JSON).
struct TerminatedHost {
  std::string Host;
  int64_t Listener = 0;  // the listener's port
  bool HTTPS = false;    // an https listener's host; false for a tls-passthrough rule's
  TLSCertificate Certificate;
  std::string TargetGroup;
};

// One certificate of a load balancer's status.
struct LoadBalancerCertificate {
  std::string host;
  int64_t listener = 0;
  std::string source;
  std::string state;
  std::string account;
  bool served = false;
  std::optional<go::Time> notAfter;
  std::optional<go::Time> nextAttempt;
  std::string message;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("host", s.host);
    v("listener", s.listener);
    v("source", s.source);
    v("state", s.state);
    v("account", s.account, rec::Omit::Empty);
    v("served", s.served);
    v("notAfter", s.notAfter, rec::Omit::Empty);
    v("nextAttempt", s.nextAttempt, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

// Checks the certificate of the TLS record at path (an https listener's
// "listeners[i].tls", a tls-passthrough rule's "listeners[i]: rules[k].tls")
// serving host.
void validCertificate(std::string_view path, const TLSCertificate& certificate, std::string_view host);

}  // namespace vost::api
