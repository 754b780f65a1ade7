/*
 * Checks the provisioning network and machine specs and answers questions about them, with
 * defaults filled in. Each Validate runs its checks in order and throws a go::errorf error at the
 * first one that fails, so the message names one problem at a time. The specs are never rewritten:
 * empty or zero settings stay as they are, and accessors such as DHCPMode, CleaningMethod or
 * CycleOff supply the default when asked. Ports and LAGs share one set of labels, which
 * validatePorts and validateLAGs enforce and which Port, LAG and Members rely on for lookups.
 */
#include "api/v1/machine.h"

#include <initializer_list>
#include <map>
#include <set>

#include "api/v1/fabric.h"
#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "api/v1/network.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/path.h"
#include "internal/gocompat/url.h"

namespace vost::api {

namespace {

// Tests only that readMAC can parse the text. Code that needs exactly six bytes, such as
// validatePorts and DiscoveryAdmits, calls readMAC itself and checks the size.
bool isMAC(std::string_view s) {
  return readMAC(s).has_value();
}

bool isIPv4(std::string_view s) {
  auto a = readAddr(s);
  return a && a->Is4();
}

// Unit for the bounds on discoveryTimeout, whose parsed value is in nanoseconds.
constexpr int64_t kMinuteNanos = 60'000'000'000;
constexpr int64_t kDefaultDiscoveryLimit = 64;
constexpr int64_t kDefaultOffSeconds = 10;
constexpr int64_t kDefaultOnWatts = 15;
constexpr size_t kMaxPorts = 32;

// Only redfish and amt need an address and credentials; manual passes with neither. The
// fingerprint check at the end applies whichever accepted driver is set.
void validateBMC(const BMCSpec& b) {
  if (b.driver == "redfish" || b.driver == "amt") {
    auto u = go::tryParseURL(b.address);
    // Plain http is accepted here, unlike for the power controller, which must be https.
    if (!u || !oneOf(u->scheme, {"https", "http"}) || u->host.empty())
      throw go::errorf("bmc.address must be a URL such as https://192.168.10.20");
    if (b.credentialsSecret.empty()) throw go::errorf("bmc.credentialsSecret is required for the %s driver", b.driver);
    if (!b.system.empty() && b.driver == "amt")
      throw go::errorf("bmc.system is for Redfish BMCs that manage several systems; AMT manages one");
    if (!ValidName(b.credentialsSecret))
      throw go::errorf("bmc.credentialsSecret %q is not a valid name", b.credentialsSecret);
  } else if (b.driver == "ipmi") {
    // A known but unsupported driver gets its own message, so that it isn't mistaken for a typing
    // error.
    throw go::errorf("bmc.driver ipmi is not supported yet");
  } else if (b.driver != "manual") {
    throw go::errorf("bmc.driver must be redfish, amt or manual");
  }
  // An empty fingerprint is allowed. Only the sha256: prefix is tested here, not the hex digits
  // after it.
  if (!b.fingerprint.empty() && !b.fingerprint.starts_with("sha256:"))
    throw go::errorf("bmc.fingerprint must look like sha256:<hex>");
}

void validatePower(const PowerSpec& p) {
  if (p.driver == "snmp-pdu") throw go::errorf("power.driver snmp-pdu is not supported yet");
  if (p.driver != "unifi-pdu") throw go::errorf("power.driver must be unifi-pdu");
  auto u = go::tryParseURL(p.controller);
  if (!u || u->scheme != "https" || u->host.empty() || !(u->path.empty() || u->path == "/"))
    throw go::errorf("power.controller must be an https URL such as https://192.168.10.2");
  if (!ValidName(p.credentialsSecret))
    throw go::errorf("power.credentialsSecret %q is not a valid name", p.credentialsSecret);
  if (!p.site.empty() && !ValidName(p.site)) throw go::errorf("power.site %q is not a valid site name", p.site);
  if (!p.fingerprint.empty() && !p.fingerprint.starts_with("sha256:"))
    throw go::errorf("power.fingerprint must look like sha256:<hex>");
  if (!isMAC(p.pdu)) throw go::errorf("power.pdu %q must be the PDU's MAC address", p.pdu);
  if (p.outlets.empty() || p.outlets.size() > 8)
    throw go::errorf("power.outlets must list the machine's outlets (1 to 8)");
  std::set<int64_t> seen;
  for (const auto& o : p.outlets) {
    if (o.index < 1 || o.index > 1000) throw go::errorf("power.outlets: index %d must be 1 or more", o.index);
    // insert reports false in second when the index is already in the set, which is how a repeated
    // outlet shows up.
    if (!seen.insert(o.index).second) throw go::errorf("power.outlets: outlet %d is listed twice", o.index);
    // Trimming serves as a test only. A name of nothing but blanks trims to empty, and one with
    // blanks around it differs from its trimmed form; both are refused rather than corrected.
    auto trimmed = trimSpace(o.name);
    if (trimmed.empty() || trimmed != o.name || o.name.size() > 64)
      throw go::errorf(
          "power.outlets: outlet %d needs the name it has on the PDU (no surrounding spaces, at most 64 characters)",
          o.index);
    if (defaultOutletName(o.name))
      throw go::errorf(
          "power.outlets: outlet %d's name %q is a default name: name the outlet after the machine on the PDU first",
          o.index, o.name);
  }
  // Zero is valid and means the default, which CycleOff and Threshold put in for offSeconds and
  // onWatts.
  if (p.offSeconds < 0 || p.offSeconds > 600)
    throw go::errorf("power.offSeconds must be from 0 (default %d) to 600", kDefaultOffSeconds);
  if (p.onWatts < 0 || p.onWatts > 5000)
    throw go::errorf("power.onWatts must be from 0 (default %d) to 5000", kDefaultOnWatts);
}

}  // namespace

// --- ProvisioningNetwork ------------------------------------------------------

void ProvisioningNetworkSpec::Validate() const {
  if (node.empty()) throw go::errorf("node is required");

  // Either one identifies the interface. When both are given, the MAC must still parse.
  if (interface.mac.empty() && interface.name.empty()) throw go::errorf("interface needs a mac (or a name)");
  if (!interface.mac.empty() && !isMAC(interface.mac))
    throw go::errorf("interface.mac %q is not a MAC address", interface.mac);
  if (interface.vlan < 0 || interface.vlan > 4094)
    throw go::errorf("interface.vlan must be 1-4094 (or 0 for untagged)");
  if (interface.trunkOnly && interface.vlan == 0) throw go::errorf("interface.trunkOnly needs a vlan");

  auto prefix = readPrefix(address);
  if (!prefix || !prefix->addr().Is4())
    throw go::errorf("address must be an IPv4 address with a prefix length, e.g. 192.168.2.2/24");
  go::Prefix subnet = prefix->Masked();
  go::Addr own = prefix->addr();
  if (prefix->Bits() > 30 || own == subnet.addr())
    throw go::errorf("address %s must be a host address in a subnet of /30 or larger", address);
  if (!gateway.empty()) {
    auto gw = readAddr(gateway);
    if (!gw || !subnet.Contains(*gw)) throw go::errorf("gateway %q must be an address in %s", gateway, subnet.String());
  }
  for (const auto& d : dns)
    if (!isIPv4(d)) throw go::errorf("dns %q must be an IPv4 address", d);

  AddrRange range = PoolRange(pool);
  // A subnet is one unbroken run of addresses, so having both ends inside, together with the order
  // check that follows, puts the whole pool inside.
  if (!subnet.Contains(range.first) || !subnet.Contains(range.last))
    throw go::errorf("pool %s must be inside %s", pool, subnet.String());
  if (range.last < range.first) throw go::errorf("pool %s: the first address is after the last", pool);
  // Both ends of the pool count as part of it. With a pool from .100 to .200, an own address of
  // .100 or .200 is refused and .99 passes.
  if (range.first <= own && own <= range.last)
    throw go::errorf("pool %s contains the service's own address %s", pool, own.String());

  // Tested before the general check so that proxy is reported as unsupported, not as an unknown
  // mode.
  if (dhcp == "proxy") throw go::errorf("dhcp: proxy is not supported yet");
  if (!oneOf(dhcp, {"", "full", "off"})) throw go::errorf("dhcp must be full or off");

  // Empty is left alone here; DiscoveryDuration turns it into one hour.
  if (!discoveryTimeout.empty()) {
    auto d = readDurationNanos(discoveryTimeout);
    if (!d || *d < kMinuteNanos || *d > 24 * 60 * kMinuteNanos)
      throw go::errorf("discoveryTimeout must be a duration from 1m to 24h, e.g. 1h");
  }
  validateDiscoveryLimits("", discoveryLimit, discoveryMACPrefixes);
}

// Falls back to one hour when the text can't be read as a duration or isn't positive, so a caller
// gets a usable value even from a spec that hasn't been validated.
go::Duration ProvisioningNetworkSpec::DiscoveryDuration() const {
  auto d = readDurationNanos(discoveryTimeout);
  if (!d || *d <= 0) return go::kHour;
  return go::Duration(*d);
}

// Zero and negative limits both mean the default of 64, not "none" or "unlimited".
int64_t ProvisioningNetworkSpec::DiscoveryMax() const {
  return discoveryLimit <= 0 ? kDefaultDiscoveryLimit : discoveryLimit;
}

std::string ProvisioningNetworkSpec::DHCPMode() const {
  return dhcp.empty() ? "full" : dhcp;
}

// Keeps the host part of the address; callers that want the subnet must mask it. An unreadable
// address gives a default-constructed Prefix instead of an error.
go::Prefix ProvisioningNetworkSpec::Prefix() const {
  auto p = readPrefix(address);
  return p ? *p : go::Prefix();
}

// Decides whether a MAC may be discovered. Unparseable, non-six-byte, group and all-zero addresses
// are refused before the prefix list is consulted, so listing a prefix can't let them in. An empty
// list admits the rest.
bool ProvisioningNetworkSpec::DiscoveryAdmits(std::string_view mac) const {
  auto hw = readMAC(mac);
  if (!hw || hw->size() != 6) return false;
  // The lowest bit of the first octet marks multicast and broadcast: 01 and ff have it set, 52
  // doesn't.
  if ((*hw)[0] & 1) return false;  // a group address
  bool zero = true;
  for (auto b : *hw) zero = zero && b == 0;
  if (zero) return false;
  if (discoveryMACPrefixes.empty()) return true;
  std::string canonical = NormalizeMAC(mac);
  for (const auto& p : discoveryMACPrefixes) {
    // The added colon makes a prefix match whole octets only: 52:54 becomes "52:54:" and matches
    // 52:54:00:12:34:56, while 52:5 becomes "52:5:" and doesn't.
    std::string want = toLowerUnicode(trimSpace(p)) + ":";
    if (canonical.starts_with(want)) return true;
  }
  return false;
}

// --- Machine -----------------------------------------------------------------

bool defaultOutletName(std::string_view name) {
  // Lower-casing first makes the match ignore case. "Outlet 3" and "USB Outlet 1" count as default
  // names; "Outlet 3 rack" doesn't, because what follows the prefix must be digits alone.
  std::string lower = toLowerUnicode(name);
  for (std::string_view prefix : {"outlet ", "usb outlet "}) {
    if (!std::string_view(lower).starts_with(prefix)) continue;
    std::string_view rest = std::string_view(lower).substr(prefix.size());
    // Without this, a bare prefix would pass the digit loop, which finds nothing to object to in
    // an empty rest.
    if (rest.empty()) continue;
    bool digits = true;
    for (char c : rest) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
  }
  return false;
}

void validatePorts(const std::vector<MachinePort>& ports) {
  std::set<std::string> labels, macs;
  for (size_t i = 0; i < ports.size(); i++) {
    const auto& p = ports[i];
    if (!ValidName(p.label) || !labels.insert(p.label).second)
      throw go::errorf("ports[%d]: label %q must be a name, used once", i, p.label);
    auto hw = readMAC(p.mac);
    if (!hw || hw->size() != 6) throw go::errorf("ports[%d]: mac %q is not a MAC address", i, p.mac);
    // Duplicates are compared in one canonical spelling, so the same address written in two ways
    // is still caught.
    std::string canonical = macText(*hw, ':');
    if (!macs.insert(canonical).second) throw go::errorf("ports[%d]: mac %s is another port's", i, canonical);
    if (!p.physicalNetwork.empty() && !ValidPhysicalNetwork(p.physicalNetwork))
      throw go::errorf("ports[%d]: physicalNetwork %q must be a name", i, p.physicalNetwork);
    // A nonzero VLAN is meaningful only on a named physicalNetwork; zero is allowed with or
    // without one.
    if (p.vlan < 0 || p.vlan > 4094 || (p.vlan != 0 && p.physicalNetwork.empty()))
      throw go::errorf("ports[%d]: vlan must be 1-4094 (0: untagged) on a physicalNetwork", i);
    if (p.lldp) {
      if (p.lldp->switch_.empty() && p.lldp->port.empty()) throw go::errorf("ports[%d]: lldp needs switch or port", i);
      for (const auto& glob : {p.lldp->switch_, p.lldp->port}) {
        // checkPattern signals a bad glob by throwing. The error is replaced by one that names the
        // port's index and the pattern.
        try {
          go::checkPattern(glob);
        } catch (const go::Error&) {
          throw go::errorf("ports[%d]: lldp %q is not a glob", i, glob);
        }
      }
    }
  }
  if (ports.size() > kMaxPorts) throw go::errorf("at most %d ports", kMaxPorts);
}

// Expects port labels already checked by validatePorts. Labels taken by ports and by earlier
// groups are refused for a new group, since Port, LAG and HasPort look names up without saying
// which kind is meant.
void validateLAGs(const std::vector<MachinePort>& ports, const std::vector<MachineLAG>& lags) {
  std::set<std::string> taken, portLabels;
  for (const auto& p : ports) {
    taken.insert(p.label);
    portLabels.insert(p.label);
  }
  std::map<std::string, std::string> heldBy;  // port label -> the group that holds it
  for (size_t i = 0; i < lags.size(); i++) {
    const auto& g = lags[i];
    if (!ValidName(g.label) || taken.count(g.label))
      throw go::errorf("lags[%d]: label %q must be a name that no port or other LAG has", i, g.label);
    taken.insert(g.label);
    if (g.ports.size() < 2 || g.ports.size() > 8) throw go::errorf("lags[%d]: a LAG has 2 to 8 ports", i);
    if (!oneOf(g.formed, {"", "afterProvisioning", "always"}))
      throw go::errorf("lags[%d]: formed must be afterProvisioning or always", i);
    for (const auto& m : g.ports) {
      // Looks in portLabels, not in taken, so a LAG can't be a member of another LAG.
      if (!portLabels.count(m)) throw go::errorf("lags[%d]: port %q isn't in spec.ports", i, m);
      // Also catches a port listed twice in one group: for ports a, a the second a is found held
      // by the group's own label.
      if (auto it = heldBy.find(m); it != heldBy.end())
        throw go::errorf("lags[%d]: port %s is already in LAG %s", i, m, it->second);
      heldBy[m] = g.label;
    }
  }
}

void MachineSpec::Validate() const {
  ValidateTopology(topology);
  if (bmc) validateBMC(*bmc);

  if (bootInterface.mac.empty() || bootInterface.network.empty())
    throw go::errorf("bootInterface needs a mac and a network");
  if (!isMAC(bootInterface.mac)) throw go::errorf("bootInterface.mac %q is not a MAC address", bootInterface.mac);
  if (!ValidName(bootInterface.network))
    throw go::errorf("bootInterface.network %q is not a valid name", bootInterface.network);
  if (!bootInterface.address.empty() && !isIPv4(bootInterface.address))
    throw go::errorf("bootInterface.address %q: want an IPv4 address without prefix length", bootInterface.address);

  if (rootDevice && rootDevice->minSizeGiB < 0) throw go::errorf("rootDevice.minSizeGiB must not be negative");

  if (role == "baremetal") {
    // The same condition as HasPowerControl. Only the presence of spec.power matters here; its
    // contents are checked further down.
    if (!power && !(bmc && bmc->driver != "manual"))
      throw go::errorf("role baremetal needs power control (a BMC driver other than manual, or spec.power)");
  } else if (!oneOf(role, {"", "none", "compute"})) {
    throw go::errorf("role must be none, compute or baremetal");
  }
  if (!oneOf(cleaning, {"", "metadata", "discard", "erase"}))
    throw go::errorf("cleaning must be metadata, discard or erase");

  validatePorts(ports);
  // Runs after validatePorts, so the labels it collects are known to be valid and unique.
  validateLAGs(ports, lags);

  // The kernel splits its command line at blanks, so one entry holding a blank would turn into
  // several arguments.
  for (const auto& arg : kernelArgs)
    if (arg.find_first_of(" \t\n\"'") != std::string::npos)
      throw go::errorf("kernelArgs: %q must be a single argument without quotes", arg);

  if (power) validatePower(*power);
  if (!oneOf(localBoot, {"", "exit", "chain"})) throw go::errorf("localBoot must be exit or chain");
}

std::string MachineSpec::CleaningMethod() const {
  return cleaning.empty() ? "discard" : cleaning;
}

bool MachineSpec::HasBMC() const {
  return bmc && bmc->driver != "manual";
}

bool MachineSpec::HasPowerControl() const {
  return power || HasBMC();
}

// True without a BMC and for the manual and amt drivers; among the accepted drivers that leaves
// redfish as the one giving false.
bool MachineSpec::FirmwareInBand() const {
  return !bmc || bmc->driver == "manual" || bmc->driver == "amt";
}

std::string MachineSpec::NormalMAC() const {
  // Read as written (no trimming): a MAC with blanks around it is no MAC.
  if (auto hw = readMAC(bootInterface.mac)) return macText(*hw, ':');
  // Text that doesn't parse as a MAC is returned lower-cased instead of raising an error, so the
  // result is a real MAC only for a validated spec.
  return toLowerUnicode(bootInterface.mac);
}

// The pointer refers into ports: it is valid only while this spec lives and the vector isn't
// changed. Null means no port has the label.
const MachinePort* MachineSpec::Port(std::string_view label) const {
  for (const auto& p : ports)
    if (p.label == label) return &p;
  return nullptr;
}

const MachineLAG* MachineSpec::LAG(std::string_view label) const {
  for (const auto& g : lags)
    if (g.label == label) return &g;
  return nullptr;
}

// Returns the first group listing the port. validateLAGs allows a port in one group at most, so in
// a validated spec there is no other. Null means the port stands alone or is unknown.
const MachineLAG* MachineSpec::LAGOf(std::string_view portLabel) const {
  for (const auto& g : lags)
    for (const auto& m : g.ports)
      if (m == portLabel) return &g;
  return nullptr;
}

bool MachineSpec::HasPort(std::string_view label) const {
  return Port(label) || LAG(label);
}

// Resolves a label to ports, returned as copies: a port's label gives that port, a LAG's gives its
// members in listed order, and an unknown label gives an empty vector. Members with no matching
// port are skipped.
std::vector<MachinePort> MachineSpec::Members(std::string_view label) const {
  if (const auto* p = Port(label)) return {*p};
  std::vector<MachinePort> out;
  if (const auto* g = LAG(label))
    for (const auto& m : g->ports)
      if (const auto* p = Port(m)) out.push_back(*p);
  return out;
}

// Zero or negative means the default of 10 seconds. The result is the go::Duration for the off
// part of a power cycle.
go::Duration PowerSpec::CycleOff() const {
  int64_t secs = offSeconds <= 0 ? kDefaultOffSeconds : offSeconds;
  // A count of seconds beyond what a duration holds saturates rather than wrapping.
  if (secs > go::kMaxDuration / go::kSecond) return go::kMaxDuration;
  return go::kSecond * secs;
}

// Zero or negative gives the default of 15 watts, so a threshold of zero can't be configured.
double PowerSpec::Threshold() const {
  return onWatts > 0 ? onWatts : kDefaultOnWatts;
}

std::string PowerSpec::SiteName() const {
  return site.empty() ? "default" : site;
}

}  // namespace vost::api
