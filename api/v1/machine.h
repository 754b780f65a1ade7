// Physical servers of a location and the network boot service that finds and
// installs them: the ProvisioningNetwork and Machine spec records, their
// checks and the accessors that give every optional field its effective value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/maintenance.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/ip.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// --- ProvisioningNetwork ------------------------------------------------------

// The node interface that carries a provisioning network (not the
// NetworkInterface kind, whose spec is NetworkInterfaceSpec).
struct NetworkInterface {
  std::string mac;
  std::string name;
  int64_t vlan = 0;  // 0: untagged
  bool trunkOnly = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mac", s.mac, rec::Omit::Empty);
    v("name", s.name, rec::Omit::Empty);
    v("vlan", s.vlan, rec::Omit::Empty);
    v("trunkOnly", s.trunkOnly, rec::Omit::Empty);
  }
  bool operator==(const NetworkInterface&) const = default;
};

struct ProvisioningNetworkSpec {
  std::string node;
  NetworkInterface interface;
  std::string address;  // the service's IPv4 address with its prefix length
  std::string gateway;
  std::vector<std::string> dns;
  std::string pool;  // "first-last"
  std::string dhcp;  // "", "full" or "off"
  bool forceDHCP = false;
  bool discovery = false;
  std::string discoveryTimeout;
  int64_t discoveryLimit = 0;
  std::vector<std::string> discoveryMACPrefixes;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("interface", s.interface);
    v("address", s.address);
    v("gateway", s.gateway, rec::Omit::Empty);
    v("dns", s.dns, rec::Omit::Empty);
    v("pool", s.pool);
    v("dhcp", s.dhcp, rec::Omit::Empty);
    v("forceDHCP", s.forceDHCP, rec::Omit::Empty);
    v("discovery", s.discovery, rec::Omit::Empty);
    v("discoveryTimeout", s.discoveryTimeout, rec::Omit::Empty);
    v("discoveryLimit", s.discoveryLimit, rec::Omit::Empty);
    v("discoveryMACPrefixes", s.discoveryMACPrefixes, rec::Omit::Empty);
  }
  bool operator==(const ProvisioningNetworkSpec&) const = default;

  void Validate() const;

  // discoveryTimeout; 1 hour when empty, unreadable, zero or negative.
  go::Duration DiscoveryDuration() const;
  // discoveryLimit; 64 when 0 or negative.
  int64_t DiscoveryMax() const;
  // dhcp; "full" when empty.
  std::string DHCPMode() const;
  // address as a prefix; the zero prefix when it does not read.
  go::Prefix Prefix() const;
  // Whether discovery may take the machine with this MAC address: a 6-octet
  // unicast address that is not zero and, when prefixes are given, begins
  // with one of them.
  bool DiscoveryAdmits(std::string_view mac) const;
};

struct ProvisioningNetworkStatus {
  bool ready = false;
  std::string interface;
  std::string message;
  int64_t observedGeneration = 0;
  std::optional<go::Time> updatedAt;
  std::optional<go::Time> discoveryUntil;
  int64_t discoveryGeneration = 0;
  int64_t discovered = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ready", s.ready);
    v("interface", s.interface, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("observedGeneration", s.observedGeneration, rec::Omit::Empty);
    v("updatedAt", s.updatedAt, rec::Omit::Empty);
    v("discoveryUntil", s.discoveryUntil, rec::Omit::Empty);
    v("discoveryGeneration", s.discoveryGeneration, rec::Omit::Empty);
    v("discovered", s.discovered, rec::Omit::Empty);
  }
};

// --- Machine -----------------------------------------------------------------

// The management controller. driver: "redfish", "amt" or "manual".
struct BMCSpec {
  std::string driver;
  std::string address;  // http(s) URL
  std::string credentialsSecret;
  std::string fingerprint;  // "sha256:..."
  bool insecureSkipVerify = false;
  std::string system;  // Redfish only

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("driver", s.driver);
    v("address", s.address, rec::Omit::Empty);
    v("credentialsSecret", s.credentialsSecret, rec::Omit::Empty);
    v("fingerprint", s.fingerprint, rec::Omit::Empty);
    v("insecureSkipVerify", s.insecureSkipVerify, rec::Omit::Empty);
    v("system", s.system, rec::Omit::Empty);
  }
  bool operator==(const BMCSpec&) const = default;
};

struct PDUOutlet {
  int64_t index = 0;
  std::string name;  // the name the outlet carries on the unit

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("index", s.index);
    v("name", s.name);
  }
  bool operator==(const PDUOutlet&) const = default;
};

// Power through the outlets of a power distribution unit. driver: "unifi-pdu".
struct PowerSpec {
  std::string driver;
  std::string controller;  // https URL without a path
  std::string site;
  std::string credentialsSecret;
  std::string fingerprint;
  bool insecureSkipVerify = false;
  std::string pdu;  // the unit's MAC address
  std::vector<PDUOutlet> outlets;
  double onWatts = 0;
  int64_t offSeconds = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("driver", s.driver);
    v("controller", s.controller);
    v("site", s.site, rec::Omit::Empty);
    v("credentialsSecret", s.credentialsSecret);
    v("fingerprint", s.fingerprint, rec::Omit::Empty);
    v("insecureSkipVerify", s.insecureSkipVerify, rec::Omit::Empty);
    v("pdu", s.pdu);
    v("outlets", s.outlets);
    v("onWatts", s.onWatts, rec::Omit::Empty);
    v("offSeconds", s.offSeconds, rec::Omit::Empty);
  }
  bool operator==(const PowerSpec&) const = default;

  // offSeconds as a duration; 10 seconds when 0 or negative.
  go::Duration CycleOff() const;
  // onWatts; 15 when not above 0.
  double Threshold() const;
  // site; "default" when empty.
  std::string SiteName() const;
};

struct BootInterface {
  std::string mac;
  std::string network;
  std::string address;  // a fixed IPv4 address, no prefix length

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mac", s.mac);
    v("network", s.network);
    v("address", s.address, rec::Omit::Empty);
  }
  bool operator==(const BootInterface&) const = default;
};

// Which disk receives the operating system; carried to the location.
struct RootDeviceHints {
  std::string serial;
  std::string wwn;
  std::string model;
  std::string path;
  int64_t minSizeGiB = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("serial", s.serial, rec::Omit::Empty);
    v("wwn", s.wwn, rec::Omit::Empty);
    v("model", s.model, rec::Omit::Empty);
    v("path", s.path, rec::Omit::Empty);
    v("minSizeGiB", s.minSizeGiB, rec::Omit::Empty);
  }
  bool operator==(const RootDeviceHints&) const = default;
};

// Glob patterns that a port's LLDP neighbour must match.
struct LLDPMatch {
  std::string switch_;
  std::string port;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("switch", s.switch_, rec::Omit::Empty);
    v("port", s.port, rec::Omit::Empty);
  }
  bool operator==(const LLDPMatch&) const = default;
};

struct MachinePort {
  std::string label;
  std::string mac;
  std::string physicalNetwork;
  int64_t vlan = 0;  // 0: untagged
  std::optional<LLDPMatch> lldp;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("label", s.label);
    v("mac", s.mac);
    v("physicalNetwork", s.physicalNetwork, rec::Omit::Empty);
    v("vlan", s.vlan, rec::Omit::Empty);
    v("lldp", s.lldp, rec::Omit::Empty);
  }
  bool operator==(const MachinePort&) const = default;
};

// A link aggregation group. formed: "afterProvisioning" or "always".
struct MachineLAG {
  std::string label;
  std::vector<std::string> ports;
  std::string formed;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("label", s.label);
    v("ports", s.ports);
    v("formed", s.formed, rec::Omit::Empty);
  }
  bool operator==(const MachineLAG&) const = default;
};

struct MachineSpec {
  std::optional<BMCSpec> bmc;
  BootInterface bootInterface;
  std::optional<RootDeviceHints> rootDevice;
  std::string role;  // "", "none", "compute" or "baremetal"
  bool maintenance = false;
  std::vector<std::string> kernelArgs;
  std::optional<PowerSpec> power;
  std::string localBoot;  // "exit" or "chain"
  std::vector<MachinePort> ports;
  std::vector<MachineLAG> lags;
  std::string cleaning;  // "metadata", "discard" or "erase"
  std::optional<Topology> topology;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("bmc", s.bmc, rec::Omit::Empty);
    v("bootInterface", s.bootInterface);
    v("rootDevice", s.rootDevice, rec::Omit::Empty);
    v("role", s.role, rec::Omit::Empty);
    v("maintenance", s.maintenance, rec::Omit::Empty);
    v("kernelArgs", s.kernelArgs, rec::Omit::Empty);
    v("power", s.power, rec::Omit::Empty);
    v("localBoot", s.localBoot, rec::Omit::Empty);
    v("ports", s.ports, rec::Omit::Empty);
    v("lags", s.lags, rec::Omit::Empty);
    v("cleaning", s.cleaning, rec::Omit::Empty);
    v("topology", s.topology, rec::Omit::Empty);
  }

  void Validate() const;

  // cleaning; "discard" when empty.
  std::string CleaningMethod() const;
  // A controller that can be driven: present and not "manual".
  bool HasBMC() const;
  bool HasPowerControl() const;
  // Firmware is reached from inside the machine: no controller, "manual" or "amt".
  bool FirmwareInBand() const;
  // bootInterface.mac in canonical form; when it is no MAC address, the text
  // lower-cased as it stands.
  std::string NormalMAC() const;
  // The first port / group with the label, or nullptr.
  const MachinePort* Port(std::string_view label) const;
  const MachineLAG* LAG(std::string_view label) const;
  // The first group whose ports list the port label, or nullptr.
  const MachineLAG* LAGOf(std::string_view portLabel) const;
  // A port or a group has the label.
  bool HasPort(std::string_view label) const;
  // The port with the label, or the ports of the group with the label in the
  // group's order (members naming no port skipped), or nothing.
  std::vector<MachinePort> Members(std::string_view label) const;
};

// "Outlet 7" and "USB Outlet 12": the names a unit gives its outlets at the
// factory, which say nothing about the machine behind them.
bool defaultOutletName(std::string_view name);

// The port and link aggregation group checks of a machine.
void validatePorts(const std::vector<MachinePort>& ports);
void validateLAGs(const std::vector<MachinePort>& ports, const std::vector<MachineLAG>& lags);

}  // namespace vost::api
