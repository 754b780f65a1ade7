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

}  // namespace vost::api
