// How nodes wire their own network (NodeNetworkConfig): links of one interface
// or a bond, the physical networks the links carry, the host networks a node
// joins and how a change rolls out. The same record is the schema of a node's
// day-0 network file, which alone may give fixed addresses. Also the DHCP
// leases that nodes report and the configuration a node resolves to.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/machine.h"  // LLDPMatch
#include "api/v1/network.h"
#include "api/v1/object.h"
#include "internal/gocompat/ip.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// Bond modes.
inline constexpr std::string_view kBond8023ad = "802.3ad";
inline constexpr std::string_view kBondActiveBackup = "active-backup";
inline constexpr std::string_view kBondBalanceXOR = "balance-xor";

// The services a node offers on a host network, in the order messages list them.
inline const std::vector<std::string> kNodeServices = {"api", "cluster", "tunnel", "storage", "netboot"};

struct NodeSelector {
  std::map<std::string, std::string> matchLabels;
  std::vector<std::string> matchNames;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("matchLabels", s.matchLabels, rec::Omit::Empty);
    v("matchNames", s.matchNames, rec::Omit::Empty);
  }
  bool operator==(const NodeSelector&) const = default;

  // With matchNames the name must be listed; every matchLabels entry must
  // equal the node's label (a missing label counts as ""). An empty selector
  // matches every node.
  bool Matches(std::string_view node, const std::map<std::string, std::string>& labels) const;
};

// Rules that pick one interface of a node; all given rules apply.
struct InterfaceMatch {
  std::vector<std::string> macs;
  std::string name;    // glob over the kernel's name
  std::string driver;  // glob
  int64_t speedMbps = 0;
  std::string pciSlot;  // glob
  std::optional<LLDPMatch> lldp;
  bool installed = false;  // the interface the node was installed over

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("macs", s.macs, rec::Omit::Empty);
    v("name", s.name, rec::Omit::Empty);
    v("driver", s.driver, rec::Omit::Empty);
    v("speedMbps", s.speedMbps, rec::Omit::Empty);
    v("pciSlot", s.pciSlot, rec::Omit::Empty);
    v("lldp", s.lldp, rec::Omit::Empty);
    v("installed", s.installed, rec::Omit::Empty);
  }
  bool operator==(const InterfaceMatch&) const = default;
};

struct BondSpec {
  std::string mode;        // 802.3ad, active-backup or balance-xor
  std::string lacpRate;    // "", slow or fast
  std::string hashPolicy;  // "", layer2, layer2+3 or layer3+4
  int64_t minLinks = 0;
  std::vector<InterfaceMatch> members;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mode", s.mode);
    v("lacpRate", s.lacpRate, rec::Omit::Empty);
    v("hashPolicy", s.hashPolicy, rec::Omit::Empty);
    v("minLinks", s.minLinks, rec::Omit::Empty);
    v("members", s.members);
  }
  bool operator==(const BondSpec&) const = default;
};

// One link of a node: an interface or a bond, under a name of its own.
struct NodeLink {
  std::string name;
  std::optional<InterfaceMatch> interface;
  std::optional<BondSpec> bond;
  int64_t mtu = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("interface", s.interface, rec::Omit::Empty);
    v("bond", s.bond, rec::Omit::Empty);
    v("mtu", s.mtu, rec::Omit::Empty);
  }
  bool operator==(const NodeLink&) const = default;
};

// A network the node itself joins.
struct HostNetwork {
  std::string network;
  std::string ipv4;  // "" (dhcp), dhcp, static or off
  std::string ipv6;  // "" (off), off, slaac, dhcp or static
  bool defaultRoute = false;
  std::string gateway;
  std::vector<std::string> dns;
  std::vector<std::string> ntp;
  std::vector<Route> routes;
  std::vector<std::string> services;
  std::vector<std::string> addresses;  // day-0 file only: ADDRESS/LENGTH, one per family

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("network", s.network);
    v("ipv4", s.ipv4, rec::Omit::Empty);
    v("ipv6", s.ipv6, rec::Omit::Empty);
    v("defaultRoute", s.defaultRoute, rec::Omit::Empty);
    v("gateway", s.gateway, rec::Omit::Empty);
    v("dns", s.dns, rec::Omit::Empty);
    v("ntp", s.ntp, rec::Omit::Empty);
    v("routes", s.routes, rec::Omit::Empty);
    v("services", s.services, rec::Omit::Empty);
    v("addresses", s.addresses, rec::Omit::Empty);
  }
  bool operator==(const HostNetwork&) const = default;

  std::string V4() const { return ipv4.empty() ? "dhcp" : ipv4; }
  std::string V6() const { return ipv6.empty() ? "off" : ipv6; }
};

struct NetworkRollout {
  int64_t maxUnavailable = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("maxUnavailable", s.maxUnavailable, rec::Omit::Empty);
  }
  bool operator==(const NetworkRollout&) const = default;
};

struct NodeNetworkConfigSpec {
  NodeSelector nodeSelector;
  int64_t priority = 0;
  std::vector<NodeLink> links;
  std::map<std::string, std::string> physicalNetworks;  // physical network -> link
  std::vector<HostNetwork> hostNetworks;
  std::string otherInterfaces;  // "", off or dhcp
  std::optional<NetworkRollout> rollout;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("nodeSelector", s.nodeSelector);
    v("priority", s.priority, rec::Omit::Empty);
    v("links", s.links, rec::Omit::Empty);
    v("physicalNetworks", s.physicalNetworks, rec::Omit::Empty);
    v("hostNetworks", s.hostNetworks, rec::Omit::Empty);
    v("otherInterfaces", s.otherInterfaces, rec::Omit::Empty);
    v("rollout", s.rollout, rec::Omit::Empty);
  }
  bool operator==(const NodeNetworkConfigSpec&) const = default;

  // A config object: host networks carry no fixed addresses.
  void Validate() const;
  // A node's day-0 network file: host networks may carry fixed addresses.
  void ValidateDay0() const;

 private:
  void check(bool day0) const;
};

// "" when name is a valid link name, else why not (callers wrap the text).
std::string ValidLinkName(std::string_view name);

// One host network resolved to a link and VLAN for one node.
struct ResolvedHostNetwork {
  std::string network;
  std::string link;
  int64_t vlan = 0;
  int64_t mtu = 0;
  std::string ipv4;
  std::string ipv6;
  std::vector<std::string> addresses;
  bool defaultRoute = false;
  std::vector<std::string> gateways;
  std::vector<std::string> dns;
  std::vector<std::string> ntp;
  std::vector<Route> routes;
  rec::List<std::string> services;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("network", s.network);
    v("link", s.link);
    v("vlan", s.vlan, rec::Omit::Empty);
    v("mtu", s.mtu, rec::Omit::Empty);
    v("ipv4", s.ipv4);
    v("ipv6", s.ipv6);
    v("addresses", s.addresses, rec::Omit::Empty);
    v("defaultRoute", s.defaultRoute, rec::Omit::Empty);
    v("gateways", s.gateways, rec::Omit::Empty);
    v("dns", s.dns, rec::Omit::Empty);
    v("ntp", s.ntp, rec::Omit::Empty);
    v("routes", s.routes, rec::Omit::Empty);
    v("services", s.services);
  }
  bool operator==(const ResolvedHostNetwork&) const = default;

  // True when the network offers at least one of the services.
  bool Carries(std::initializer_list<std::string_view> services) const;
};

// A node's configuration after merging the configs that select it.
struct ResolvedNodeNetwork {
  // The resolved links, kept as the location sent them.
  rec::List<rec::RawJSON> links;
  rec::List<ResolvedHostNetwork> hostNetworks;
  std::map<std::string, std::string> physicalNetworks;
  std::string otherInterfaces;
  std::vector<std::string> sources;  // the configs merged

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("links", s.links);
    v("hostNetworks", s.hostNetworks);
    v("physicalNetworks", s.physicalNetworks, rec::Omit::Empty);
    v("otherInterfaces", s.otherInterfaces, rec::Omit::Empty);
    v("sources", s.sources, rec::Omit::Empty);
  }
  bool operator==(const ResolvedNodeNetwork&) const = default;
};

// A DHCP lease a node holds.
struct DHCPLease {
  std::string address;  // ADDRESS/LENGTH of the subnet
  std::string gateway;
  std::vector<std::string> dns;
  std::vector<std::string> ntp;
  std::vector<Route> routes;
  int64_t mtu = 0;
  std::string server;
  go::Time acked;
  int64_t seconds = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address);
    v("gateway", s.gateway, rec::Omit::Empty);
    v("dns", s.dns, rec::Omit::Empty);
    v("ntp", s.ntp, rec::Omit::Empty);
    v("routes", s.routes, rec::Omit::Empty);
    v("mtu", s.mtu, rec::Omit::Empty);
    v("server", s.server);
    v("acked", s.acked);
    v("seconds", s.seconds);
  }

  // The address as a prefix (host bits kept): IPv4 of length 8 to 30.
  go::Prefix Prefix() const;
  void Validate() const;
  go::Time Expires() const;
};

// A lease taken while the node was installed, with the interface it was on.
struct InstallLease : DHCPLease {
  std::string interface;
  std::string mac;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("interface", s.interface);
    v("mac", s.mac, rec::Omit::Empty);
    DHCPLease::fields(s, v);
  }
};

// The last address of an IPv4 prefix (every host bit set).
go::Addr lastOfPrefix(const go::Prefix& p);

// How a node's rollout of its network configuration stands.
struct NodeNetworkRollout {
  int64_t target = 0;
  std::string state;  // "blocked" matters to the status table
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("target", s.target);
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
  }
};

// What locald would do on one node: the reply of the diff request and one
// node's part of an apply dry run.
struct NodeNetworkPlan {
  std::string node;
  int64_t running = 0;
  int64_t target = 0;
  std::optional<NodeNetworkRollout> rollout;
  std::optional<ResolvedNodeNetwork> config;
  std::map<std::string, std::string> files;  // file name -> rendered text
  std::string diff;
  std::string gated;
  bool changed = false;
  std::string error;
  std::string note;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("running", s.running);
    v("target", s.target);
    v("rollout", s.rollout, rec::Omit::Empty);
    v("config", s.config, rec::Omit::Empty);
    v("files", s.files, rec::Omit::Empty);
    v("diff", s.diff, rec::Omit::Empty);
    v("gated", s.gated, rec::Omit::Empty);
    v("changed", s.changed);
    v("error", s.error, rec::Omit::Empty);
    v("note", s.note, rec::Omit::Empty);
  }
};

// The network a node was installed with, as it reported it; only kept is read.
struct InstalledNetwork {
  rec::RawJSON reportedAt;
  rec::RawJSON links;
  rec::RawJSON hostNetworks;
  rec::RawJSON otherInterfaces;
  std::string kept;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("reportedAt", s.reportedAt, rec::Omit::Empty);
    v("links", s.links, rec::Omit::Empty);
    v("hostNetworks", s.hostNetworks, rec::Omit::Empty);
    v("otherInterfaces", s.otherInterfaces, rec::Omit::Empty);
    v("kept", s.kept, rec::Omit::Empty);
  }
};

struct NodeNetworkFailure {
  int64_t generation = 0;
  std::string reason;
  rec::RawJSON at;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("generation", s.generation, rec::Omit::Empty);
    v("reason", s.reason, rec::Omit::Empty);
    v("at", s.at, rec::Omit::Empty);
  }
};

// The network member of a node's status. The status table reads state,
// running, installed.kept, failure.reason, conditions and rollout; the other
// members are carried as the node sent them.
struct NodeNetworkStatus {
  int64_t generation = 0;
  std::string state;  // "failed" and "fallback" let a failure's reason show
  int64_t running = 0;
  rec::RawJSON day0;
  std::optional<InstalledNetwork> installed;
  rec::RawJSON installLeases;
  rec::RawJSON recovery;
  rec::RawJSON appliedAt;
  rec::RawJSON links;
  rec::RawJSON addresses;
  std::optional<NodeNetworkFailure> failure;
  std::vector<MachineCondition> conditions;
  std::optional<NodeNetworkRollout> rollout;
  rec::RawJSON ovsBridges;
  rec::RawJSON withoutOVS;
  rec::RawJSON mappings;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("generation", s.generation);
    v("state", s.state);
    v("running", s.running);
    v("day0", s.day0, rec::Omit::Empty);
    v("installed", s.installed, rec::Omit::Empty);
    v("installLeases", s.installLeases, rec::Omit::Empty);
    v("recovery", s.recovery, rec::Omit::Empty);
    v("appliedAt", s.appliedAt, rec::Omit::Empty);
    v("links", s.links, rec::Omit::Empty);
    v("addresses", s.addresses, rec::Omit::Empty);
    v("failure", s.failure, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
    v("rollout", s.rollout, rec::Omit::Empty);
    v("ovsBridges", s.ovsBridges, rec::Omit::Empty);
    v("withoutOVS", s.withoutOVS, rec::Omit::Empty);
    v("mappings", s.mappings, rec::Omit::Empty);
  }
};

}  // namespace vost::api
