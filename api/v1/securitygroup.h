// Port ranges, security groups and the hostname rule of egress rules,
// routers and private endpoints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/network.h"
#include "internal/record/record.h"

namespace vost::api {

// One port (First == Last) or an inclusive range of ports. In JSON a single
// port is a number (80) and a range a text ("8000-8100"). Reading sets no
// bounds: the rule checks refuse 0, negative and descending ranges.
struct PortRange {
  int64_t First = 0;
  int64_t Last = 0;

  bool operator==(const PortRange&) const = default;

  std::string MarshalJSON() const;
  // Reads one JSON value; JSON null reads as 0-0.
  static PortRange UnmarshalJSON(std::string_view json);
};

}  // namespace vost::api

namespace vost::rec {

// PortRange's own JSON form inside records.
template <>
struct Codec<api::PortRange> {
  static constexpr std::string_view goType = "v1.PortRange";
  static void decode(Reader& r, api::PortRange& out);
  static void encode(Writer& w, const api::PortRange& v);
};

}  // namespace vost::rec

namespace vost::api {

// The sender (ingress) or receiver (egress) of a rule: one of cidr,
// securityGroup or hostname.
struct RulePeer {
  std::string cidr;
  std::string securityGroup;
  std::string hostname;
  bool privateAddresses = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("cidr", s.cidr, rec::Omit::Empty);
    v("securityGroup", s.securityGroup, rec::Omit::Empty);
    v("hostname", s.hostname, rec::Omit::Empty);
    v("privateAddresses", s.privateAddresses, rec::Omit::Empty);
  }
  bool operator==(const RulePeer&) const = default;
};

struct SecurityRule {
  std::string protocol;  // "tcp", "udp", "icmp", "icmpv6" or "" for any
  std::vector<PortRange> ports;
  std::optional<RulePeer> from;  // ingress only
  std::optional<RulePeer> to;    // egress only

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("protocol", s.protocol, rec::Omit::Empty);
    v("ports", s.ports, rec::Omit::Empty);
    v("from", s.from, rec::Omit::Empty);
    v("to", s.to, rec::Omit::Empty);
  }
  bool operator==(const SecurityRule&) const = default;

  void validate(bool ingress) const;
  // The from peer when set, else the to peer (nullptr when neither is).
  const RulePeer* Peer() const;
};

struct SecurityGroupSpec {
  std::string description;
  std::vector<SecurityRule> ingress;
  std::vector<SecurityRule> egress;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("description", s.description, rec::Omit::Empty);
    v("ingress", s.ingress, rec::Omit::Empty);
    v("egress", s.egress, rec::Omit::Empty);
  }
  bool operator==(const SecurityGroupSpec&) const = default;

  void Validate() const;
  bool HasHostnameRules() const;
};

// The hostname rule of egress peers and kit grants: a lower-case DNS name of
// two or more labels, or "*." over a name that is no public suffix.
void ValidRuleHostname(std::string_view hostname);

struct RouterConnection {
  std::string network;
  std::string address;
  bool nat = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("network", s.network);
    v("address", s.address, rec::Omit::Empty);
    v("nat", s.nat, rec::Omit::Empty);
  }
  bool operator==(const RouterConnection&) const = default;

  // Without an address of its own the router holds the network's gateway.
  bool HoldsGateway() const { return address.empty(); }
};

struct RouterSpec {
  std::vector<RouterConnection> connections;
  std::vector<Route> routes;
  std::string defaultRoute;  // "auto", "none" or a connected network

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("connections", s.connections, rec::Omit::Empty);
    v("routes", s.routes, rec::Omit::Empty);
    v("defaultRoute", s.defaultRoute, rec::Omit::Empty);
  }
  bool operator==(const RouterSpec&) const = default;

  void Validate() const;
};

// The services a private endpoint offers, in the order messages list them.
inline const std::vector<std::string> kEndpointServices = {"workload-identity", "metrics", "logging", "object-storage"};

struct PrivateEndpointSpec {
  std::string network;
  std::string service;
  std::string address;  // "" or "shared"
  std::optional<bool> enabled;
  std::vector<std::string> stores;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("network", s.network);
    v("service", s.service);
    v("address", s.address, rec::Omit::Empty);
    v("enabled", s.enabled, rec::Omit::Empty);
    v("stores", s.stores, rec::Omit::Empty);
  }
  bool operator==(const PrivateEndpointSpec&) const = default;

  void Validate() const;
  bool IsEnabled() const { return !enabled || *enabled; }
};

// --- Status records, filled by the location ------------------------------------
// Every key is omitted when empty unless written always; records holding times
// compare with rec::equal.

// Addresses learned for a rule's host name.
struct LearnedCounts {
  int64_t ipv4 = 0;
  int64_t ipv6 = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ipv4", s.ipv4);
    v("ipv6", s.ipv6);
  }
  bool operator==(const LearnedCounts&) const = default;
};

struct HostnameRuleStatus {
  std::string rule;
  std::string hostname;
  LearnedCounts addresses;
  std::optional<go::Time> lastLearned;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("rule", s.rule, rec::Omit::Empty);
    v("hostname", s.hostname);
    v("addresses", s.addresses);
    v("lastLearned", s.lastLearned, rec::Omit::Empty);
  }
};

struct GroupWarning {
  std::string reason;
  std::string rule;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("reason", s.reason);
    v("rule", s.rule, rec::Omit::Empty);
    v("message", s.message);
  }
  bool operator==(const GroupWarning&) const = default;
};

struct SecurityGroupStatus {
  std::vector<HostnameRuleStatus> hostnames;
  std::vector<GroupWarning> warnings;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("hostnames", s.hostnames, rec::Omit::Empty);
    v("warnings", s.warnings, rec::Omit::Empty);
  }
};

// One connection of a router as realised.
struct RouterConnectionStatus {
  std::string network;
  std::vector<std::string> addresses;
  bool gateway = false;
  std::string mac;
  bool external = false;
  bool nat = false;
  std::optional<AddressLease> lease;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("network", s.network);
    v("addresses", s.addresses, rec::Omit::Empty);
    v("gateway", s.gateway, rec::Omit::Empty);
    v("mac", s.mac, rec::Omit::Empty);
    v("external", s.external, rec::Omit::Empty);
    v("nat", s.nat, rec::Omit::Empty);
    v("lease", s.lease, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

struct RouterStatus {
  std::vector<RouterConnectionStatus> connections;
  std::string defaultRoute;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("connections", s.connections, rec::Omit::Empty);
    v("defaultRoute", s.defaultRoute, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

struct EndpointPort {
  int64_t port = 0;
  std::string protocol;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("port", s.port);
    v("protocol", s.protocol);
  }
  bool operator==(const EndpointPort&) const = default;
};

struct PrivateEndpointStatus {
  std::string source;
  std::vector<std::string> addresses;
  std::vector<EndpointPort> ports;
  std::string dns;  // the endpoint's name in DNS
  std::vector<std::string> names;
  std::string state;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("source", s.source, rec::Omit::Empty);
    v("addresses", s.addresses, rec::Omit::Empty);
    v("ports", s.ports, rec::Omit::Empty);
    v("dns", s.dns, rec::Omit::Empty);
    v("names", s.names, rec::Omit::Empty);
    v("state", s.state, rec::Omit::Empty);
  }
  bool operator==(const PrivateEndpointStatus&) const = default;
};

}  // namespace vost::api
