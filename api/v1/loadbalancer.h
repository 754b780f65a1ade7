// Load balancers of a project: frontend, listeners and their host rules,
// target groups with their backends and health checks, and the status the
// location reports. An l4 load balancer forwards TCP and UDP ports and runs
// nothing; a proxy one runs replicas that end TLS and route by host name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "api/v1/tls.h"
#include "internal/record/record.h"

namespace vost::api {

// "l4" or "proxy".
using LoadBalancerKind = std::string;
// "tcp", "udp", "tls-passthrough", "http" or "https".
using ListenerProtocol = std::string;
// "tcp", "udp", "tls" or "http".
using HealthCheckProtocol = std::string;

inline constexpr std::string_view kLoadBalancerL4 = "l4";
inline constexpr std::string_view kLoadBalancerProxy = "proxy";
// The one endpoint a target group may send to: the location's object storage.
inline constexpr std::string_view kEndpointObjectStorage = "object-storage";

struct LoadBalancerFrontend {
  std::string network;  // a network of the project or an external network
  std::string address;  // a fixed frontend address
  std::string router;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("network", s.network);
    v("address", s.address, rec::Omit::Empty);
    v("router", s.router, rec::Omit::Empty);
  }
};

// One host rule of an http or tls-passthrough listener.
struct ListenerRule {
  std::string host;  // a DNS name, "*." and a DNS name, or "*"
  std::string targetGroup;
  std::optional<RuleTLS> tls;  // tls-passthrough listeners only
  std::string redirect;        // http listeners only: "https"
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("host", s.host);
    v("targetGroup", s.targetGroup);
    v("tls", s.tls, rec::Omit::Empty);
    v("redirect", s.redirect, rec::Omit::Empty);
  }
};

struct LoadBalancerListener {
  int64_t port = 0;
  ListenerProtocol protocol;
  std::string targetGroup;  // tcp, udp and https listeners
  std::vector<ListenerRule> rules;
  // http and tls-passthrough: a target group, "refuse" or (http) "redirect-https".
  std::string default_;
  std::optional<ListenerTLS> tls;  // https listeners only
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("port", s.port);
    v("protocol", s.protocol);
    v("targetGroup", s.targetGroup, rec::Omit::Empty);
    v("rules", s.rules, rec::Omit::Empty);
    v("default", s.default_, rec::Omit::Empty);
    v("tls", s.tls, rec::Omit::Empty);
  }
};

struct BackendSelector {
  std::map<std::string, std::string> matchLabels;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("matchLabels", s.matchLabels, rec::Omit::Empty);
  }
  // Every label of matchLabels is among the labels with the same value; an
  // empty selector matches nothing.
  bool Matches(const std::map<std::string, std::string>& labels) const;
};

// Matches of a selector that may be unset (which matches nothing).
bool Matches(const std::optional<BackendSelector>& selector, const std::map<std::string, std::string>& labels);

// Exactly one way of choosing backends.
struct TargetGroupBackend {
  std::optional<BackendSelector> selector;
  std::vector<std::string> nics;
  std::string endpoint;  // "object-storage"
  std::string store;     // with the endpoint only
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("selector", s.selector, rec::Omit::Empty);
    v("nics", s.nics, rec::Omit::Empty);
    v("endpoint", s.endpoint, rec::Omit::Empty);
    v("store", s.store, rec::Omit::Empty);
  }
};

// Zero values mean the defaults (see WithDefaults).
struct HealthCheck {
  HealthCheckProtocol protocol;
  std::string path;
  int64_t intervalSeconds = 0;
  int64_t timeoutSeconds = 0;
  int64_t healthyThreshold = 0;
  int64_t unhealthyThreshold = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("protocol", s.protocol, rec::Omit::Empty);
    v("path", s.path, rec::Omit::Empty);
    v("intervalSeconds", s.intervalSeconds, rec::Omit::Empty);
    v("timeoutSeconds", s.timeoutSeconds, rec::Omit::Empty);
    v("healthyThreshold", s.healthyThreshold, rec::Omit::Empty);
    v("unhealthyThreshold", s.unhealthyThreshold, rec::Omit::Empty);
  }
  // A copy with interval 5, timeout min(interval, 3) and thresholds 2 where unset.
  HealthCheck WithDefaults() const;
};

// WithDefaults of a health check that may be unset (all defaults then).
HealthCheck WithDefaults(const std::optional<HealthCheck>& check);

struct TargetGroup {
  std::string name;
  int64_t port = 0;
  TargetGroupBackend backends;
  std::optional<HealthCheck> healthCheck;
  std::string proxyProtocol;  // proxy only: "v2"
  std::optional<TargetGroupTLS> tls;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("port", s.port);
    v("backends", s.backends);
    v("healthCheck", s.healthCheck, rec::Omit::Empty);
    v("proxyProtocol", s.proxyProtocol, rec::Omit::Empty);
    v("tls", s.tls, rec::Omit::Empty);
  }

  // The group's own check on a load balancer of the given kind.
  void validate(std::string_view kind) const;
  // The group's health check with defaults; an empty protocol follows the
  // listener's: udp for udp, http for http, tls for tls-passthrough, else tcp.
  HealthCheck HealthCheckFor(std::string_view listenerProtocol) const;
  // The name sent and verified when re-encrypting: serverName, or for the
  // object storage endpoint the store's internal name; empty without tls.
  std::string ServerNameFor() const;
};

struct LoadBalancerSpec {
  LoadBalancerKind kind;
  LoadBalancerFrontend frontend;
  std::vector<std::string> subnets;
  int64_t replicas = 0;
  std::vector<LoadBalancerListener> listeners;
  std::vector<TargetGroup> targetGroups;
  std::optional<LoadBalancerTLS> tls;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("frontend", s.frontend);
    v("subnets", s.subnets, rec::Omit::Empty);
    v("replicas", s.replicas, rec::Omit::Empty);
    v("listeners", s.listeners);
    v("targetGroups", s.targetGroups);
    v("tls", s.tls, rec::Omit::Empty);
  }

  void Validate() const;
  // The first target group with exactly that name, or nullptr.
  const TargetGroup* TargetGroupByName(std::string_view name) const;
  TargetGroup* TargetGroupByName(std::string_view name);

  // The TLS checks across listeners and target groups, run by Validate after
  // every listener passed its own checks (tls.cpp).
  void validateTLS(const std::map<std::string, const TargetGroup*, std::less<>>& groups) const;
  // Host -> the ACME account of its certificate (tls.acmeAccount or "default"
  // when the certificate names none); a later listener or rule wins.
  std::map<std::string, std::string> ACMEHosts() const;
  // The hosts whose TLS the load balancer ends, by port and then host.
  std::vector<TerminatedHost> TerminatedHosts() const;
  // The secret stores the load balancer reads or writes, sorted, each once.
  std::vector<std::string> SecretStores() const;
};

// "udp" for udp, "tcp" for every other listener protocol.
std::string_view Transport(std::string_view protocol);

// The host rule of listeners and rules: "*", a DNS name, or "*." and a DNS
// name of two labels or more; lower case, at most 253 bytes.
bool validHost(std::string_view host);

// Status records, written by the location.

struct LoadBalancerNIC {
  std::string name;
  std::string network;
  std::vector<std::string> addresses;
  std::string replica;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("network", s.network);
    v("addresses", s.addresses, rec::Omit::Empty);
    v("replica", s.replica, rec::Omit::Empty);
  }
};

struct LoadBalancerReplica {
  std::string name;
  std::string node;
  std::string state;  // "ready" when serving
  std::vector<std::string> addresses;
  std::string message;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("node", s.node, rec::Omit::Empty);
    v("state", s.state, rec::Omit::Empty);
    v("addresses", s.addresses, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

// The two security groups a load balancer made.
struct LoadBalancerGroups {
  std::string replicas;
  std::string backends;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("replicas", s.replicas);
    v("backends", s.backends);
  }
};

struct TargetGroupStatus {
  std::string name;
  int64_t backends = 0;
  int64_t healthy = 0;
  int64_t unhealthy = 0;
  std::string message;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("backends", s.backends);
    v("healthy", s.healthy);
    v("unhealthy", s.unhealthy);
    v("message", s.message, rec::Omit::Empty);
  }
};

struct LoadBalancerStatus {
  std::string address;
  std::string router;
  std::vector<std::string> subnets;
  std::vector<LoadBalancerNIC> nics;
  std::vector<LoadBalancerReplica> replicas;
  std::optional<LoadBalancerGroups> securityGroups;
  std::vector<TargetGroupStatus> targetGroups;
  std::vector<LoadBalancerCertificate> certificates;
  std::vector<Condition> conditions;
  std::string message;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address, rec::Omit::Empty);
    v("router", s.router, rec::Omit::Empty);
    v("subnets", s.subnets, rec::Omit::Empty);
    v("nics", s.nics, rec::Omit::Empty);
    v("replicas", s.replicas, rec::Omit::Empty);
    v("securityGroups", s.securityGroups, rec::Omit::Empty);
    v("targetGroups", s.targetGroups, rec::Omit::Empty);
    v("certificates", s.certificates, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

}  // namespace vost::api
