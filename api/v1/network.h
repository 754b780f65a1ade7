// Networks, subnets, reserved addresses and network interfaces: their spec
// records, checks and defaults, the NIC entries of compute instances, and the
// small address helpers (routes, ranges, MTU, physical network names) that the
// other network records reuse.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/gocompat/ip.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// The rights an access entry of a network grants.
inline constexpr std::string_view kRightAttach = "attach";
inline constexpr std::string_view kRightRouter = "router";
inline constexpr std::string_view kRightFloatingIP = "floatingIP";

// One entry of a network's access list: who else may use the network.
struct NetworkAccess {
  std::vector<std::string> projects;  // account/project or account/*
  std::vector<std::string> accounts;  // account names or "*"
  std::vector<std::string> allow;     // attach, router, floatingIP

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("projects", s.projects, rec::Omit::Empty);
    v("accounts", s.accounts, rec::Omit::Empty);
    v("allow", s.allow);
  }
  bool operator==(const NetworkAccess&) const = default;
};

// An inclusive range of addresses.
struct AddrRange {
  go::Addr first;
  go::Addr last;
};

// Reads a pool of two IPv4 addresses joined by "-" (blanks around each allowed).
AddrRange PoolRange(std::string_view pool);

// The discovery limits shared by network boot and provisioning networks; every
// message begins with prefix.
void validateDiscoveryLimits(std::string_view prefix, int64_t limit, const std::vector<std::string>& prefixes);

// Network boot served on an external network.
struct NetbootSettings {
  std::string node;
  std::string dhcp;  // "", "full" or "off"
  bool forceDHCP = false;
  bool discovery = false;
  std::string discoveryTimeout;
  int64_t discoveryLimit = 0;
  std::vector<std::string> discoveryMACPrefixes;
  std::string pool;  // two IPv4 addresses joined by "-"
  std::string address;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("dhcp", s.dhcp, rec::Omit::Empty);
    v("forceDHCP", s.forceDHCP, rec::Omit::Empty);
    v("discovery", s.discovery, rec::Omit::Empty);
    v("discoveryTimeout", s.discoveryTimeout, rec::Omit::Empty);
    v("discoveryLimit", s.discoveryLimit, rec::Omit::Empty);
    v("discoveryMACPrefixes", s.discoveryMACPrefixes, rec::Omit::Empty);
    v("pool", s.pool);
    v("address", s.address, rec::Omit::Empty);
  }
  bool operator==(const NetbootSettings&) const = default;

  void validate() const;
  // The pool's first and last address.
  AddrRange PoolRange() const { return api::PoolRange(pool); }
};

struct NetworkSpec {
  std::string type;  // "external" or "overlay"
  std::string physicalNetwork;
  int64_t vlan = 0;
  std::string addressing;  // "", "external" or "managed"
  std::string role;        // "" or "underlay"
  std::optional<bool> dhcp;
  int64_t mtu = 0;
  std::optional<bool> antiSpoofing;
  std::string description;
  std::string addressChoice;  // "", "assigned" or "requested"
  std::vector<NetworkAccess> access;
  std::optional<NetbootSettings> netboot;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.type);
    v("physicalNetwork", s.physicalNetwork, rec::Omit::Empty);
    v("vlan", s.vlan, rec::Omit::Empty);
    v("addressing", s.addressing, rec::Omit::Empty);
    v("role", s.role, rec::Omit::Empty);
    v("dhcp", s.dhcp, rec::Omit::Empty);
    v("mtu", s.mtu, rec::Omit::Empty);
    v("antiSpoofing", s.antiSpoofing, rec::Omit::Empty);
    v("description", s.description, rec::Omit::Empty);
    v("addressChoice", s.addressChoice, rec::Omit::Empty);
    v("access", s.access, rec::Omit::Empty);
    v("netboot", s.netboot, rec::Omit::Empty);
  }
  bool operator==(const NetworkSpec&) const = default;

  void Validate() const;
  std::string AddressingOrDefault() const;
  std::string AddressChoiceOrDefault() const;
  bool DHCPEnabled() const;
  bool AntiSpoofingEnabled() const;
  // What the access entries grant to one project of one account.
  std::set<std::string> Rights(std::string_view account, std::string_view project) const;
  bool GrantsEveryAccount() const;
};

// A static route; shared by subnets, routers and node networks.
struct Route {
  std::string destination;  // a prefix
  std::string nextHop;      // an address

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("destination", s.destination);
    v("nextHop", s.nextHop);
  }
  bool operator==(const Route&) const = default;

  // Checks the route; a valid prefix also bounds the next hop.
  void validate(const go::Prefix& within = go::Prefix()) const;
};

struct SubnetSpec {
  std::string network;
  std::string cidr;
  std::string gateway;
  std::vector<std::string> allocationRanges;
  std::string allocation;  // "" or "none"
  std::vector<std::string> dns;
  std::vector<std::string> ntp;
  std::vector<Route> routes;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("network", s.network);
    v("cidr", s.cidr);
    v("gateway", s.gateway, rec::Omit::Empty);
    v("allocationRanges", s.allocationRanges, rec::Omit::Empty);
    v("allocation", s.allocation, rec::Omit::Empty);
    v("dns", s.dns, rec::Omit::Empty);
    v("ntp", s.ntp, rec::Omit::Empty);
    v("routes", s.routes, rec::Omit::Empty);
  }
  bool operator==(const SubnetSpec&) const = default;

  void Validate() const;
  // The checked prefix of cidr.
  go::Prefix Prefix() const;
  // The given gateway, else the address after the prefix's first one (the
  // zero address when that runs past the end of the address space).
  go::Addr OverlayGateway() const;
  bool AllocatesNothing() const;
};

// Reads one allocation range "first-last" inside prefix.
AddrRange ParseRange(std::string_view text, const go::Prefix& prefix);

// A name without "." (a physical network of the location).
bool ValidPhysicalNetwork(std::string_view s);
// 0 (the default), or 1280 to 9216.
void validMTU(int64_t mtu);
// A prefix without host bits, or an address as its one-address prefix.
go::Prefix parseCIDROrAddr(std::string_view text);

struct ReservedIPTarget {
  std::string nic;
  std::string address;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("nic", s.nic, rec::Omit::Empty);
    v("address", s.address, rec::Omit::Empty);
  }
  bool operator==(const ReservedIPTarget&) const = default;
};

struct ReservedIPSpec {
  std::string network;
  std::string subnet;
  std::string address;
  std::optional<ReservedIPTarget> target;
  std::string router;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("network", s.network);
    v("subnet", s.subnet, rec::Omit::Empty);
    v("address", s.address, rec::Omit::Empty);
    v("target", s.target, rec::Omit::Empty);
    v("router", s.router, rec::Omit::Empty);
  }
  bool operator==(const ReservedIPSpec&) const = default;

  void Validate() const;
};

struct NICAddress {
  std::string subnet;
  std::string address;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("subnet", s.subnet, rec::Omit::Empty);
    v("address", s.address, rec::Omit::Empty);
  }
  bool operator==(const NICAddress&) const = default;

  // "10.0.0.5 (lan)", "10.0.0.5" or "any in lan".
  std::string String() const;
};

struct NetworkInterfaceSpec {
  std::string network;
  std::string mac;  // "", "auto" or a locally administered unicast MAC
  // Written whenever present: an empty list is kept.
  std::optional<std::vector<NICAddress>> addresses;
  std::vector<std::string> securityGroups;
  std::optional<bool> antiSpoofing;
  std::vector<std::string> allowedAddresses;
  bool autoDelete = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("network", s.network);
    v("mac", s.mac, rec::Omit::Empty);
    v("addresses", s.addresses, rec::Omit::Empty);
    v("securityGroups", s.securityGroups, rec::Omit::Empty);
    v("antiSpoofing", s.antiSpoofing, rec::Omit::Empty);
    v("allowedAddresses", s.allowedAddresses, rec::Omit::Empty);
    v("autoDelete", s.autoDelete, rec::Omit::Empty);
  }
  bool operator==(const NetworkInterfaceSpec&) const = default;

  void Validate() const;
};

// The checks that a NetworkInterface and an instance's new NIC share.
void validateNICFields(const std::optional<std::vector<NICAddress>>& addresses,
                       const std::vector<std::string>& securityGroups,
                       const std::vector<std::string>& allowedAddresses);

// The machine port a bare-metal NIC is on.
struct NICPort {
  std::string label;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("label", s.label);
  }
  bool operator==(const NICPort&) const = default;
};

// One NIC of a compute instance: an existing NetworkInterface by name, or a
// new NIC made on a network for the instance.
struct InstanceNIC {
  std::string nic;
  std::string network;
  std::string name;
  std::optional<std::vector<NICAddress>> addresses;
  std::vector<std::string> securityGroups;
  std::optional<bool> antiSpoofing;
  std::vector<std::string> allowedAddresses;
  std::optional<bool> autoDelete;
  std::optional<NICPort> port;
  std::string vlan;  // bare metal: "", "untagged" or "tagged"

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("nic", s.nic, rec::Omit::Empty);
    v("network", s.network, rec::Omit::Empty);
    v("name", s.name, rec::Omit::Empty);
    v("addresses", s.addresses, rec::Omit::Empty);
    v("securityGroups", s.securityGroups, rec::Omit::Empty);
    v("antiSpoofing", s.antiSpoofing, rec::Omit::Empty);
    v("allowedAddresses", s.allowedAddresses, rec::Omit::Empty);
    v("autoDelete", s.autoDelete, rec::Omit::Empty);
    v("port", s.port, rec::Omit::Empty);
    v("vlan", s.vlan, rec::Omit::Empty);
  }
  bool operator==(const InstanceNIC&) const = default;

  // The plain "default" network with nothing else set.
  bool IsDefault() const;
  // The NetworkInterface to make for a new NIC.
  NetworkInterfaceSpec TemplateSpec() const;
};

// The NIC list of containers and VMs (bareMetal false) and of bare-metal
// instances (bareMetal true).
void validateInstanceNICs(const std::vector<InstanceNIC>& nics, bool bareMetal);

// --- Status records, filled by the location ------------------------------------
// Every key is omitted when empty unless written always; records holding times
// compare with rec::equal.

// An address lease obtained by DHCP.
struct AddressLease {
  std::string server;
  go::Time acked;
  go::Time expires;
  std::string node;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("server", s.server, rec::Omit::Empty);
    v("acked", s.acked);
    v("expires", s.expires);
    v("node", s.node, rec::Omit::Empty);
  }
};

// How a network maps onto one node.
struct NetworkNodeStatus {
  std::string node;
  std::string link;
  std::string state;
  std::string message;
  std::optional<go::Time> checkedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("link", s.link);
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
    v("checkedAt", s.checkedAt, rec::Omit::Empty);
  }
};

struct NetworkDHCPStatus {
  std::string state;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
  }
  bool operator==(const NetworkDHCPStatus&) const = default;
};

// The VLAN a network holds.
struct NetworkVLAN {
  int64_t vlan = 0;
  std::optional<go::Time> since;
  std::optional<go::Time> freedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("vlan", s.vlan);
    v("since", s.since, rec::Omit::Empty);
    v("freedAt", s.freedAt, rec::Omit::Empty);
  }
};

struct NetworkStatus {
  int64_t mtu = 0;
  std::string datapath;
  std::string gatewayMAC;
  std::vector<NetworkNodeStatus> nodes;
  std::vector<std::string> rights;
  std::vector<std::string> families;
  std::optional<NetworkDHCPStatus> dhcp;
  // The network-boot service's state, a provisioning-network status record;
  // nothing here reads it, so it stays as received.
  rec::RawJSON netboot;
  std::optional<NetworkVLAN> vlan;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mtu", s.mtu, rec::Omit::Empty);
    v("datapath", s.datapath, rec::Omit::Empty);
    v("gatewayMAC", s.gatewayMAC, rec::Omit::Empty);
    v("nodes", s.nodes, rec::Omit::Empty);
    v("rights", s.rights, rec::Omit::Empty);
    v("families", s.families, rec::Omit::Empty);
    v("dhcp", s.dhcp, rec::Omit::Empty);
    v("netboot", s.netboot, rec::Omit::Empty);
    v("vlan", s.vlan, rec::Omit::Empty);
  }
};

struct SubnetStatus {
  std::string gateway;
  std::string source;  // "discovered": found on the network rather than declared
  std::optional<go::Time> emptySince;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("gateway", s.gateway, rec::Omit::Empty);
    v("source", s.source, rec::Omit::Empty);
    v("emptySince", s.emptySince, rec::Omit::Empty);
  }
};

// The NIC address a floating IP is forwarded to.
struct FloatingIPStatus {
  std::string nic;
  std::string address;
  std::string router;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("nic", s.nic);
    v("address", s.address, rec::Omit::Empty);
    v("router", s.router, rec::Omit::Empty);
  }
  bool operator==(const FloatingIPStatus&) const = default;
};

struct ReservedIPStatus {
  std::string address;
  std::string subnet;
  std::string owner;
  std::string source;
  std::optional<AddressLease> lease;
  std::string nic;
  bool ownedByNIC = false;
  std::optional<FloatingIPStatus> floatingIP;
  std::string loadBalancer;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address, rec::Omit::Empty);
    v("subnet", s.subnet, rec::Omit::Empty);
    v("owner", s.owner, rec::Omit::Empty);
    v("source", s.source, rec::Omit::Empty);
    v("lease", s.lease, rec::Omit::Empty);
    v("nic", s.nic, rec::Omit::Empty);
    v("ownedByNIC", s.ownedByNIC, rec::Omit::Empty);
    v("floatingIP", s.floatingIP, rec::Omit::Empty);
    v("loadBalancer", s.loadBalancer, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

// The instance a NIC is attached to or was made by.
struct NICAttachment {
  std::string kind;
  std::string name;
  int64_t index = 0;  // the NIC's position on the instance
  std::string replica;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("name", s.name);
    v("index", s.index);
    v("replica", s.replica, rec::Omit::Empty);
  }
  bool operator==(const NICAttachment&) const = default;
};

struct NetworkInterfaceStatus {
  std::string mac;
  std::optional<NICAttachment> attachedTo;
  std::optional<NICAttachment> createdBy;
  std::vector<std::string> addresses;
  bool antiSpoofing = false;
  std::vector<std::string> securityGroups;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mac", s.mac, rec::Omit::Empty);
    v("attachedTo", s.attachedTo, rec::Omit::Empty);
    v("createdBy", s.createdBy, rec::Omit::Empty);
    v("addresses", s.addresses, rec::Omit::Empty);
    v("antiSpoofing", s.antiSpoofing);
    v("securityGroups", s.securityGroups, rec::Omit::Empty);
  }
  bool operator==(const NetworkInterfaceStatus&) const = default;
};

// The body of a NIC's address edit: one of add (one entry) or remove.
struct NICAddressEdit {
  std::vector<NICAddress> add;
  std::vector<std::string> remove;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("add", s.add, rec::Omit::Empty);
    v("remove", s.remove, rec::Omit::Empty);
  }
};

}  // namespace vost::api
