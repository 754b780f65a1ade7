/*
 * Validates a node's network configuration and the DHCP leases it holds, and stops at the first
 * problem by throwing an error that names the entry at fault. Both public checks of the
 * configuration run the same code and differ in one flag, which permits fixed addresses in a day-0
 * file. That code walks the links, the physical networks and the host networks, and leaves the
 * details to the local helpers. A lease is checked from its own address outwards, since the subnet
 * found there is what the gateway and routes are tested against.
 */
#include "api/v1/nodenetwork.h"

#include <algorithm>
#include <set>

#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/mac.h"
#include "internal/gocompat/path.h"

namespace vost::api {
namespace {

// Turns the exception for a malformed pattern into a bool, so the caller can report it under its
// own label.
bool validGlob(std::string_view pattern) {
  try {
    go::checkPattern(pattern);
    return true;
  } catch (const go::Error&) {
    return false;
  }
}

// An empty glob is a rule that wasn't given, so it is skipped and not tested as a pattern.
void checkGlobs(std::string_view label, std::initializer_list<std::string_view> globs) {
  for (auto g : globs)
    if (!g.empty() && !validGlob(g)) throw go::errorf("%s: bad glob %q", label, g);
}

void checkInterfaceMatch(const std::optional<InterfaceMatch>& m, std::string_view label) {
  if (!m) throw go::errorf("%s: no match rule", label);
  // A negative speed or an lldp block without content counts as given here; both are turned down
  // further on.
  bool others = !m->macs.empty() || !m->name.empty() || !m->driver.empty() || m->speedMbps != 0 ||
                !m->pciSlot.empty() || m->lldp.has_value();
  // Handled before the test for other rules, because installed is sufficient alone and must not be
  // combined.
  if (m->installed) {
    if (others) throw go::errorf("%s: installed: true is a rule of its own: leave out the other rules", label);
    return;
  }
  if (!others)
    throw go::errorf("%s: give at least one match rule (macs, name, driver, speedMbps, pciSlot, lldp, installed)",
                     label);
  for (const auto& mac : m->macs)
    if (!go::tryParseMAC(mac)) throw go::errorf("%s: %q is not a MAC address", label, mac);
  checkGlobs(label, {m->name, m->driver, m->pciSlot});
  if (m->speedMbps < 0) throw go::errorf("%s: speedMbps must not be negative", label);
  if (m->lldp) {
    // Without this an empty lldp block would pass as a match rule although it narrows nothing
    // down.
    if (m->lldp->switch_.empty() && m->lldp->port.empty()) throw go::errorf("%s: lldp needs switch or port", label);
    checkGlobs(label, {m->lldp->switch_, m->lldp->port});
  }
}

void checkBond(const BondSpec& b, std::string_view link) {
  if (!oneOf(b.mode, {kBond8023ad, kBondActiveBackup, kBondBalanceXOR}))
    throw go::errorf("link %s: bond mode must be 802.3ad, active-backup or balance-xor", link);
  bool lacp = b.mode == kBond8023ad;
  if (!oneOf(b.lacpRate, {"", "slow", "fast"})) throw go::errorf("link %s: lacpRate must be slow or fast", link);
  // Only "fast" is tied to 802.3ad; an explicit "slow" is accepted in the other modes too.
  if (b.lacpRate == "fast" && !lacp) throw go::errorf("link %s: lacpRate is for 802.3ad bonds only", link);
  if (!oneOf(b.hashPolicy, {"", "layer2", "layer2+3", "layer3+4"}))
    throw go::errorf("link %s: hashPolicy must be layer2, layer2+3 or layer3+4", link);
  if (!b.hashPolicy.empty() && b.mode == kBondActiveBackup)
    throw go::errorf("link %s: hashPolicy doesn't apply to active-backup bonds", link);
  if (b.minLinks < 0 || (b.minLinks > 0 && !lacp))
    throw go::errorf("link %s: minLinks is for 802.3ad bonds only", link);
  if (b.members.empty()) throw go::errorf("link %s: a bond needs member rules", link);
  // Members are counted from 1 in messages, so the first bad one on link data reads "link data
  // member 1".
  for (size_t i = 0; i < b.members.size(); i++)
    checkInterfaceMatch(b.members[i], go::sprintf("link %s member %d", link, i + 1));
}

void checkHostAddresses(const HostNetwork& h, std::string_view label) {
  bool seen4 = false, seen6 = false;
  for (const auto& text : h.addresses) {
    auto p = readPrefix(text);
    if (!p)
      throw go::errorf("%s: address %q must be an address with its prefix length, e.g. 192.168.110.11/24", label, text);
    // An IPv4-mapped address belongs to the IPv6 family.
    bool v4 = p->addr().Is4();
    // A reference, so that setting it below marks the right family. With two IPv4 addresses the
    // second finds seen4 already true and is refused, while one IPv4 and one IPv6 address pass.
    bool& seen = v4 ? seen4 : seen6;
    if (seen) throw go::errorf("%s: one address per family", label);
    seen = true;
    std::string family = v4 ? "ipv4" : "ipv6";
    if ((v4 ? h.V4() : h.V6()) != "static") throw go::errorf("%s: address %s needs %s: static", label, *p, family);
    if (p->addr() == p->Masked().addr()) throw go::errorf("%s: %s is its subnet's network address", label, *p);
  }
}

void checkHostNetwork(const HostNetwork& h, bool day0) {
  if (!ValidName(h.network)) throw go::errorf("host network: network %q is not a valid name", h.network);
  std::string label = "host network " + h.network;
  if (!oneOf(h.ipv4, {"", "dhcp", "static", "off"})) throw go::errorf("%s: ipv4 must be dhcp, static or off", label);
  if (!oneOf(h.ipv6, {"", "off", "slaac", "dhcp", "static"}))
    throw go::errorf("%s: ipv6 must be off, slaac, dhcp or static", label);
  if (h.ipv4 == "off" && h.V6() == "off") throw go::errorf("%s: ipv4 and ipv6 are both off", label);
  if (!h.gateway.empty() && !readAddr(h.gateway))
    throw go::errorf("%s: gateway %q is not an address", label, h.gateway);
  for (const auto* list : {&h.dns, &h.ntp})
    for (const auto& a : *list)
      if (!readAddr(a)) throw go::errorf("%s: %q is not an address", label, a);
  for (const auto& r : h.routes) {
    // No subnet is passed, so the next hop isn't tested against one. The error is wrapped to add
    // which host network the route belongs to.
    try {
      r.validate();
    } catch (const go::Error& e) {
      throw go::errorf("%s: %w", label, e);
    }
  }
  if (!h.addresses.empty()) {
    if (!day0)
      throw go::errorf(
          "%s: addresses are for a node's day-0 network.yaml; give a node an address with `vost node address`", label);
    checkHostAddresses(h, label);
  }
  // Holds views into the strings of h.services, which stay unchanged while the set lives.
  std::set<std::string_view> services;
  for (const auto& s : h.services) {
    if (std::find(kNodeServices.begin(), kNodeServices.end(), s) == kNodeServices.end())
      throw go::errorf("%s: unknown service %q (api, cluster, tunnel, storage, netboot)", label, s);
    if (!services.insert(s).second) throw go::errorf("%s: service %s is listed twice", label, s);
  }
}

}  // namespace

// Returns the reason a name is refused, or an empty string for a valid one. It doesn't throw, so a
// caller can put its own context in front, as the check of physicalNetworks does.
std::string ValidLinkName(std::string_view name) {
  // The test for an empty name comes first, since name[0] may not be read without a character
  // there.
  bool ok = !name.empty() && name.size() <= 10 && name[0] >= 'a' && name[0] <= 'z';
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok)
    return go::sprintf("link name %q must be 1-10 lowercase letters, digits and dashes, starting with a letter", name);
  // The kernel and the usual daemons name their interfaces so: a link named
  // like them could be taken for one of theirs.
  for (std::string_view prefix :
       {"en", "eth", "wl", "ww", "ib", "lo", "nb", "vx", "tap", "veth", "br-", "bond", "docker", "virbr"})
    if (name.starts_with(prefix))
      return go::sprintf("link name %q must not start with %q (kernel and system interface names do)", name, prefix);
  return "";
}

// Names and labels must both match, and an empty selector matches every node. A label the node
// lacks compares as an empty string, so wanting "" for a key also accepts nodes without that key.
bool NodeSelector::Matches(std::string_view node, const std::map<std::string, std::string>& labels) const {
  if (!matchNames.empty() && std::find(matchNames.begin(), matchNames.end(), node) == matchNames.end()) return false;
  for (const auto& [key, want] : matchLabels) {
    auto it = labels.find(key);
    if ((it == labels.end() ? std::string() : it->second) != want) return false;
  }
  return true;
}

void NodeNetworkConfigSpec::Validate() const {
  check(false);
}

void NodeNetworkConfigSpec::ValidateDay0() const {
  check(true);
}

// Map entries are checked in key order, so the first bad entry by name is the
// one reported.
void NodeNetworkConfigSpec::check(bool day0) const {
  for (const auto& n : nodeSelector.matchNames)
    if (!ValidName(n)) throw go::errorf("nodeSelector.matchNames: %q is not a node name", n);
  std::set<std::string_view> linkNames;
  for (const auto& l : links) {
    if (auto why = ValidLinkName(l.name); !why.empty()) throw go::Error(why);
    if (!linkNames.insert(l.name).second) throw go::errorf("link %s is listed twice", l.name);
    // Equal means both are given or neither is; exactly one is required, and the branch below
    // relies on it when it dereferences the bond.
    if (l.interface.has_value() == l.bond.has_value())
      throw go::errorf("link %s: give either interface or bond", l.name);
    if (l.interface)
      checkInterfaceMatch(l.interface, "link " + l.name);
    else
      checkBond(*l.bond, l.name);
    try {
      validMTU(l.mtu);
    } catch (const go::Error& e) {
      throw go::errorf("link %s: %w", l.name, e);
    }
  }
  for (const auto& [network, link] : physicalNetworks) {
    if (!ValidPhysicalNetwork(network))
      throw go::errorf("physicalNetworks: %q is not a valid physical network name", network);
    if (auto why = ValidLinkName(link); !why.empty()) throw go::errorf("physicalNetworks.%s: %s", network, why);
  }
  std::set<std::string_view> networks;
  for (const auto& h : hostNetworks) {
    checkHostNetwork(h, day0);
    // Comes after the entry's own check, so a malformed name is reported as such before it can
    // count as a duplicate.
    if (!networks.insert(h.network).second) throw go::errorf("host network %s is listed twice", h.network);
  }
  if (!oneOf(otherInterfaces, {"", "off", "dhcp"})) throw go::errorf("otherInterfaces must be off or dhcp");
  if (rollout && rollout->maxUnavailable < 0) throw go::errorf("rollout.maxUnavailable must not be negative");
}

// One match is enough; an empty list of wanted services gives false.
bool ResolvedHostNetwork::Carries(std::initializer_list<std::string_view> wanted) const {
  for (auto w : wanted)
    if (std::find(services.begin(), services.end(), w) != services.end()) return true;
  return false;
}

// --- DHCP leases -------------------------------------------------------------

go::Addr lastOfPrefix(const go::Prefix& p) {
  auto b = p.Masked().addr().As4();
  uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  int bits = p.Bits();
  // Shifting a 32-bit value by 32 is undefined in C++, so a /32 is left as it is; it has no host
  // bits to set anyway.
  if (bits < 32) v |= bits <= 0 ? ~uint32_t{0} : (~uint32_t{0} >> bits);
  return go::Addr::from4({uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

go::Prefix DHCPLease::Prefix() const {
  auto p = readPrefix(address);
  if (!p || !p->addr().Is4() || p->Bits() < 8 || p->Bits() > 30)
    throw go::errorf("lease address %q must be an IPv4 address with its subnet's length (/8 to /30)", address);
  return *p;
}

void DHCPLease::Validate() const {
  // Has to come first: it throws unless the address is IPv4 with a length of /8 to /30, which
  // lastOfPrefix depends on.
  go::Prefix p = Prefix();
  go::Prefix net = p.Masked();
  go::Addr a = p.addr();
  if (a == net.addr() || a == lastOfPrefix(p) || !a.IsGlobalUnicast())
    throw go::errorf("lease address %s is not a host address", p);
  if (!gateway.empty()) {
    auto gw = readAddr(gateway);
    if (!gw || !net.Contains(*gw)) throw go::errorf("lease gateway %q must be an address in %s", gateway, net);
  }
  if (!readAddr(server)) throw go::errorf("lease server %q must be an address", server);
  for (const auto* list : {&dns, &ntp}) {
    // The limit is for each list by itself: eight DNS servers and eight NTP servers together are
    // fine.
    if (list->size() > 8) throw go::errorf("lease: at most 8 DNS and NTP servers");
    for (const auto& s : *list)
      if (!readAddr(s)) throw go::errorf("lease: %q is not an address", s);
  }
  if (routes.size() > 16) throw go::errorf("lease: at most 16 routes");
  for (const auto& r : routes) {
    try {
      // Unlike a host network's routes, these are checked against the subnet, which the lease
      // makes known.
      r.validate(net);
    } catch (const go::Error& e) {
      throw go::errorf("lease: %w", e);
    }
  }
  if (seconds < 60 || acked.IsZero()) throw go::errorf("lease: acked and seconds (at least 60) are required");
  // 0 means the lease gave no MTU, so it is exempt from the range.
  if (mtu != 0 && (mtu < 576 || mtu > 9216)) throw go::errorf("lease: mtu %d out of range", mtu);
}

go::Time DHCPLease::Expires() const {
  // A lease time too long for a duration saturates rather than wrapping round.
  constexpr int64_t kMaxSeconds = go::kMaxDuration.Nanoseconds() / go::kSecond.Nanoseconds();
  // Durations count nanoseconds in 64 bits, which makes the limit 9223372036 seconds, about 292
  // years. One second more would overflow in the multiplication below.
  if (seconds > kMaxSeconds) return acked.Add(go::kMaxDuration);
  if (seconds < -kMaxSeconds) return acked.Add(go::kMinDuration);
  return acked.Add(go::kSecond * seconds);
}

}  // namespace vost::api
