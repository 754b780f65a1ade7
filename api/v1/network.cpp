/*
 * Checks user-written network, subnet, reserved address and NIC records, and works out the values
 * that apply when a field is left empty. The validation methods return nothing: they stop at the
 * first broken rule by throwing a go::Error whose text names the field. Outer validators call
 * shared helpers and, where a helper's message lacks context, catch the error and wrap it with a
 * field or list position. The code keeps no state between calls and stores no parsed values, so
 * methods such as OverlayGateway read the text again. Whether a named network, subnet or NIC
 * exists is not looked up here.
 */
#include "api/v1/network.h"

#include <cctype>
#include <initializer_list>

#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"

namespace vost::api {

namespace {

// "^[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){0,4}$": one to five octets of a MAC.
bool validMACPrefix(std::string_view s) {
  // n octets with their colons take 3n-1 characters, so the valid lengths are 2, 5, 8, 11 and 14,
  // all of which leave 2 when divided by 3. "ec:0d:9a" has 8.
  if (s.size() < 2 || s.size() > 14 || s.size() % 3 != 2) return false;
  for (size_t i = 0; i < s.size(); i++) {
    // Colons fall on indexes 2, 5, 8 and 11. The length test makes the last index one less than
    // such a position, so a prefix can't end in a colon.
    if (i % 3 == 2) {
      if (s[i] != ':') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

void validateAccess(const NetworkAccess& a) {
  if (a.projects.empty() && a.accounts.empty()) throw go::errorf("access: each entry needs projects or accounts");
  for (const auto& p : a.projects) {
    auto slash = p.find('/');
    // The slash test comes first because ValidName must see only the account part, and that part
    // exists only when a slash was found.
    bool ok = slash != std::string::npos && ValidName(std::string_view(p).substr(0, slash));
    if (ok) {
      auto rest = std::string_view(p).substr(slash + 1);
      ok = rest == "*" || ValidName(rest);
    }
    if (!ok) throw go::errorf("access: project %q must be account/project or account/*", p);
  }
  for (const auto& acct : a.accounts)
    if (acct != "*" && !ValidName(acct))
      throw go::errorf("access: %q is not an account name (or \"*\" for every account)", acct);
  if (a.allow.empty()) throw go::errorf("access: allow lists the rights: attach, router, floatingIP");
  for (const auto& r : a.allow)
    if (!oneOf(r, {kRightAttach, kRightRouter, kRightFloatingIP}))
      throw go::errorf("access: %q is not a right (attach, router, floatingIP)", r);
}

bool accessMatches(const NetworkAccess& a, std::string_view account, std::string_view project) {
  for (const auto& acct : a.accounts)
    if (acct == account || acct == "*") return true;
  for (const auto& p : a.projects) {
    auto slash = p.find('/');
    // Without this skip, npos + 1 would wrap to 0 and both halves would be the whole text, so an
    // entry "acme" would match project acme of account acme.
    if (slash == std::string::npos) continue;
    auto rest = std::string_view(p).substr(slash + 1);
    if (std::string_view(p).substr(0, slash) == account && (rest == project || rest == "*")) return true;
  }
  return false;
}

}  // namespace

// --- shared helpers --------------------------------------------------------

bool ValidPhysicalNetwork(std::string_view s) {
  return ValidName(s) && s.find('.') == std::string_view::npos;
}

void validMTU(int64_t mtu) {
  if (mtu != 0 && (mtu < 1280 || mtu > 9216)) throw go::errorf("mtu must be 1280-9216");
}

go::Prefix parseCIDROrAddr(std::string_view text) {
  if (auto p = readPrefix(text)) {
    if (*p != p->Masked()) throw go::errorf("%q has host bits set (did you mean %s?)", text, p->Masked());
    return *p;
  }
  if (auto a = readAddr(text)) {
    // The zone is dropped, so a scoped IPv6 address yields the same one-address prefix as the bare
    // one.
    auto bare = a->WithZone("");
    return go::Prefix(bare, bare.BitLen());
  }
  throw go::errorf("%q is not a CIDR or an address", text);
}

// Only the form and the address family are checked. A descending pool is returned as it stands, so
// a caller that needs order must compare the ends, as NetbootSettings::validate does.
AddrRange PoolRange(std::string_view pool) {
  auto fail = [] { return go::errorf("pool must be a range of IPv4 addresses, e.g. 192.168.2.100-192.168.2.199"); };
  auto dash = pool.find('-');
  if (dash == std::string_view::npos) throw fail();
  auto first = readAddr(trimSpace(pool.substr(0, dash)));
  auto last = readAddr(trimSpace(pool.substr(dash + 1)));
  // Both results are tested for presence before Is4 is called on them; keep that order, since an
  // empty optional must not be dereferenced.
  if (!first || !last || !first->Is4() || !last->Is4()) throw fail();
  return {*first, *last};
}

void validateDiscoveryLimits(std::string_view prefix, int64_t limit, const std::vector<std::string>& prefixes) {
  // Zero passes although the message starts the range at 1, because it stands for the default.
  if (limit < 0 || limit > 1000)
    throw go::errorf("%sdiscoveryLimit must be from 1 to %d (0: the default, %d)", prefix, 1000, 64);
  if (prefixes.size() > 64) throw go::errorf("%sdiscoveryMACPrefixes: at most 64", prefix);
  for (const auto& p : prefixes)
    if (!validMACPrefix(p))
      throw go::errorf("%sdiscoveryMACPrefixes: %q must be one to five octets of a MAC, e.g. ec:0d:9a", prefix, p);
}

// --- Network -----------------------------------------------------------------

void NetbootSettings::validate() const {
  if (!ValidName(node)) throw go::errorf("netboot.node is required");
  // Tested ahead of the general list so that "proxy" gets its own message.
  if (dhcp == "proxy") throw go::errorf("netboot.dhcp: proxy is not supported yet");
  if (!oneOf(dhcp, {"", "full", "off"})) throw go::errorf("netboot.dhcp must be full or off");
  if (!discoveryTimeout.empty()) {
    auto d = readDurationNanos(discoveryTimeout);
    constexpr int64_t kMinute = 60'000'000'000;
    // Both ends are allowed. The upper one is 1440 minutes, or 86,400,000,000,000 ns, which needs
    // the 64-bit type of kMinute.
    if (!d || *d < kMinute || *d > 24 * 60 * kMinute)
      throw go::errorf("netboot.discoveryTimeout must be a duration from 1m to 24h, e.g. 1h");
  }
  validateDiscoveryLimits("netboot.", discoveryLimit, discoveryMACPrefixes);
  AddrRange r;
  // The pool error starts with "pool must be", so wrapping it gives "netboot.pool must be", in
  // line with the other messages here.
  try {
    r = PoolRange();
  } catch (const go::Error& e) {
    throw go::errorf("netboot.%w", e);
  }
  // Equal ends pass, which gives a pool of one address.
  if (r.last < r.first) throw go::errorf("netboot.pool %s: the first address is after the last", pool);
  if (!address.empty()) {
    auto a = readAddr(address);
    if (!a || !a->Is4()) throw go::errorf("netboot.address %q must be an IPv4 address", address);
  }
}

void NetworkSpec::Validate() const {
  if (type.empty()) throw go::errorf("type is required (external or overlay)");
  // Overlay networks are settled in this branch and return early, so the rules further down hold
  // for external networks only. dhcp and antiSpoofing are missing from the refused fields because
  // an overlay may set both.
  if (type == "overlay") {
    if (!physicalNetwork.empty() || !addressing.empty() || !role.empty() || !addressChoice.empty() || vlan != 0 ||
        !access.empty() || netboot)
      throw go::errorf(
          "physicalNetwork, vlan, addressing, role, addressChoice, access and netboot are for external networks only");
    validMTU(mtu);
    return;
  }
  if (type != "external") throw go::errorf("type must be external or overlay, not %q", type);

  if (!ValidPhysicalNetwork(physicalNetwork))
    throw go::errorf("physicalNetwork %q must be a name (lowercase letters, digits and dashes)", physicalNetwork);
  if (vlan < 0 || vlan > 4094) throw go::errorf("vlan must be 1-4094, or 0 for untagged");
  if (!oneOf(addressing, {"", "external", "managed"})) throw go::errorf("addressing must be external or managed");
  // The test is on presence, not value: even dhcp set to false is refused unless addressing is
  // "managed". An empty addressing counts as external.
  if (dhcp && addressing != "managed")
    throw go::errorf("dhcp is for overlay networks and managed external networks only");
  // Leaving the field out or setting it to true passes; only an explicit false is refused.
  // AntiSpoofingEnabled relies on the same rule.
  if (antiSpoofing && !*antiSpoofing) throw go::errorf("anti-spoofing is always on for external networks");
  validMTU(mtu);
  if (!oneOf(role, {"", "underlay"})) throw go::errorf("role must be underlay or empty");
  if (!oneOf(addressChoice, {"", "assigned", "requested"}))
    throw go::errorf("addressChoice must be assigned or requested");
  if (role == "underlay" && !access.empty())
    throw go::errorf("access: the underlay isn't shared: nothing attaches to it");
  for (const auto& a : access) validateAccess(a);
  if (netboot) netboot->validate();
}

std::string NetworkSpec::AddressingOrDefault() const {
  return addressing.empty() ? "external" : addressing;
}

std::string NetworkSpec::AddressChoiceOrDefault() const {
  return addressChoice.empty() ? "assigned" : addressChoice;
}

// Unset means on. Only this field is read, so a network with external addressing, which can't set
// it, also gives true; look at the addressing as well where that matters.
bool NetworkSpec::DHCPEnabled() const {
  return !dhcp || *dhcp;
}

// External networks give true whatever the field holds; for the others, unset means on.
bool NetworkSpec::AntiSpoofingEnabled() const {
  if (type == "external") return true;
  return !antiSpoofing || *antiSpoofing;
}

// The result is the union over all matching entries, so a later entry can add rights but not take
// them away. An entry allowing only router yields both router and floatingIP; with no match the
// set is empty.
std::set<std::string> NetworkSpec::Rights(std::string_view account, std::string_view project) const {
  std::set<std::string> rights;
  for (const auto& a : access) {
    if (!accessMatches(a, account, project)) continue;
    for (const auto& r : a.allow) {
      rights.insert(r);
      // A router right carries floating IPs with it: a router is what maps them.
      if (r == kRightRouter) rights.insert(std::string(kRightFloatingIP));
    }
  }
  return rights;
}

bool NetworkSpec::GrantsEveryAccount() const {
  for (const auto& a : access)
    for (const auto& acct : a.accounts)
      if (acct == "*") return true;
  return false;
}

// --- Subnet ------------------------------------------------------------------

void Route::validate(const go::Prefix& within) const {
  if (!readPrefix(destination)) throw go::errorf("route destination %q must be a CIDR", destination);
  auto hop = readAddr(nextHop);
  if (!hop) throw go::errorf("route nextHop %q must be an address", nextHop);
  // SubnetSpec::Validate passes its own prefix, so a subnet's next hops must lie inside the
  // subnet. The default argument is not a valid prefix and skips this test.
  if (within.IsValid() && !within.Contains(*hop)) throw go::errorf("route nextHop %s must be in %s", *hop, within);
}

go::Prefix SubnetSpec::Prefix() const {
  auto p = readPrefix(cidr);
  if (!p) throw go::errorf("cidr %q must be a CIDR, e.g. 192.168.110.0/24", cidr);
  if (*p != p->Masked()) throw go::errorf("cidr %q has host bits set (did you mean %s?)", cidr, p->Masked());
  // The smallest subnets accepted are /30 for IPv4 and /126 for IPv6, which hold four addresses
  // each.
  if ((p->addr().Is4() && p->Bits() > 30) || (!p->addr().Is4() && p->Bits() > 126))
    throw go::errorf("cidr %s is too small", *p);
  return *p;
}

AddrRange ParseRange(std::string_view text, const go::Prefix& prefix) {
  auto dash = text.find('-');
  std::optional<go::Addr> first, last;
  if (dash != std::string_view::npos) {
    first = readAddr(trimSpace(text.substr(0, dash)));
    last = readAddr(trimSpace(text.substr(dash + 1)));
  }
  // Text without a dash leaves both ends unset, so it ends in the same error as an unreadable
  // address.
  if (!first || !last)
    throw go::errorf("allocation range %q must be first-last, e.g. 192.168.110.10-192.168.110.99", text);
  if (!prefix.Contains(*first) || !prefix.Contains(*last) || *last < *first)
    throw go::errorf("allocation range %q must be ascending and within %s", text, prefix);
  return {*first, *last};
}

void SubnetSpec::Validate() const {
  if (!ValidName(network)) throw go::errorf("network is required");
  // This call also checks cidr, and must come before the gateway, range and route checks that are
  // bounded by the result.
  auto p = Prefix();
  if (!gateway.empty()) {
    auto gw = readAddr(gateway);
    if (!gw || !p.Contains(*gw)) throw go::errorf("gateway %q must be an address in %s", gateway, p);
  }
  // Called only for its errors; the parsed range is dropped.
  for (const auto& r : allocationRanges) ParseRange(r, p);
  if (!oneOf(allocation, {"", "none"})) throw go::errorf("allocation must be none, or left out");
  // Looping over pointers checks both lists without copying them. Entries must be addresses, so
  // host names are refused, but they may lie outside the subnet.
  for (const auto* list : {&dns, &ntp})
    for (const auto& a : *list)
      if (!readAddr(a)) throw go::errorf("%q is not an address", a);
  for (const auto& r : routes) r.validate(p);
}

go::Addr SubnetSpec::OverlayGateway() const {
  // Runs even when a gateway is given, so a bad cidr throws either way.
  auto p = Prefix();
  if (!gateway.empty()) return go::parseAddr(gateway);
  return p.addr().Next();
}

// An explicit range outweighs "none": with both set, the subnet still allocates from its ranges.
bool SubnetSpec::AllocatesNothing() const {
  return allocation == "none" && allocationRanges.empty();
}

// --- ReservedIP ----------------------------------------------------------------

void ReservedIPSpec::Validate() const {
  if (!ValidName(network)) throw go::errorf("network is required");
  if (!subnet.empty() && !ValidName(subnet)) throw go::errorf("subnet %q is not a valid name", subnet);
  if (!address.empty() && !readAddr(address)) throw go::errorf("address %q is not an address", address);
  if (target) {
    // The target address is optional, but once a target is given its nic is required, with or
    // without an address.
    if (!target->address.empty()) {
      auto a = readAddr(target->address);
      if (!a || !a->Zone().empty()) throw go::errorf("target.address %q is not an address", target->address);
      if (!a->Is4()) throw go::errorf("target.address %s: floating IPs map IPv4 addresses (no NAT66)", *a);
    }
    if (!ValidName(target->nic)) throw go::errorf("target.nic is required");
  }
  if (!router.empty()) {
    if (!ValidName(router)) throw go::errorf("router %q is not a valid name", router);
    if (!target) throw go::errorf("router is for floating IPs: give a target");
  }
}

// --- NetworkInterface ----------------------------------------------------------

std::string NICAddress::String() const {
  if (!address.empty() && !subnet.empty()) return address + " (" + subnet + ")";
  if (!address.empty()) return address;
  // Entries that passed validateNICFields have a subnet whenever the address is empty, so the text
  // names one.
  return "any in " + subnet;
}

void validateNICFields(const std::optional<std::vector<NICAddress>>& addresses,
                       const std::vector<std::string>& securityGroups,
                       const std::vector<std::string>& allowedAddresses) {
  // An absent list and an empty one both pass; the difference is kept in the record and matters to
  // IsDefault.
  if (addresses) {
    // Keyed by address alone, so the same address under two subnets is still a duplicate.
    std::set<std::string> seen;
    for (const auto& a : *addresses) {
      if (a.subnet.empty() && a.address.empty()) throw go::errorf("each address needs a subnet or an address");
      if (!a.subnet.empty() && !ValidName(a.subnet)) throw go::errorf("subnet %q is not a valid name", a.subnet);
      // Entries with only a subnet skip the duplicate check, so a NIC may ask for several
      // addresses from one subnet.
      if (a.address.empty()) continue;
      auto addr = readAddr(a.address);
      if (!addr || !addr->Zone().empty()) throw go::errorf("address %q is not an address", a.address);
      // Compared in canonical form: two spellings of one IPv6 address are one address.
      if (!seen.insert(addr->String()).second) throw go::errorf("address %s is listed twice", *addr);
    }
  }
  for (const auto& g : securityGroups)
    if (!ValidName(g)) throw go::errorf("security group %q is not a valid name", g);
  for (const auto& a : allowedAddresses) {
    try {
      // Only the check is wanted here; the prefix is discarded.
      parseCIDROrAddr(a);
    } catch (const go::Error& e) {
      throw go::errorf("allowedAddresses: %w", e);
    }
  }
}

void NetworkInterfaceSpec::Validate() const {
  if (!ValidName(network)) throw go::errorf("network is required");
  // Empty and "auto" both leave the choice of address open, so there is nothing to parse.
  if (!mac.empty() && mac != "auto") {
    auto hw = readMAC(mac);
    // Requiring six octets here also makes it valid to read the first one below. There, 0x52
    // passes, 0x00 fails for its clear local bit and 0x03 for its group bit.
    if (!hw || hw->size() != 6) throw go::errorf("mac %q must be auto or an Ethernet address", mac);
    // The group bit must be clear and the locally administered bit set: the
    // location hands out only addresses that can't collide with a vendor's.
    if (((*hw)[0] & 0x01) != 0 || ((*hw)[0] & 0x02) == 0)
      throw go::errorf("mac %s must be a locally administered unicast address (second hex digit 2, 6, a or e)",
                       macText(*hw, ':'));
  }
  validateNICFields(addresses, securityGroups, allowedAddresses);
}

// Optional fields count as set by being present, so an empty addresses list, or autoDelete given
// as true, already makes the NIC non-default.
bool InstanceNIC::IsDefault() const {
  return network == "default" && nic.empty() && name.empty() && !addresses && securityGroups.empty() && !antiSpoofing &&
         allowedAddresses.empty() && !autoDelete && !port && vlan.empty();
}

// Meant for entries that name a network rather than an existing NIC. The name, port and vlan have
// no place in the spec and are not carried over, and mac stays empty.
NetworkInterfaceSpec InstanceNIC::TemplateSpec() const {
  NetworkInterfaceSpec s;
  s.network = network;
  s.addresses = addresses;
  s.securityGroups = securityGroups;
  s.antiSpoofing = antiSpoofing;
  s.allowedAddresses = allowedAddresses;
  // Unset turns into true here, although the spec's own field starts as false: a NIC made for an
  // instance is marked for automatic deletion unless the entry says otherwise.
  s.autoDelete = autoDelete.value_or(true);
  return s;
}

void validateInstanceNICs(const std::vector<InstanceNIC>& nics, bool bareMetal) {
  // Holds existing and new NIC names together, so a new NIC can't take the name of an existing one
  // in the same list.
  std::set<std::string> names;
  std::set<std::string> untaggedPorts;
  for (size_t i = 0; i < nics.size(); i++) {
    const auto& n = nics[i];
    if (!bareMetal && (n.port || !n.vlan.empty()))
      throw go::errorf("nics[%d]: port and vlan are for bare metal NICs only", i);
    // Beyond this check a bare-metal entry has a port, which the untagged check below dereferences
    // without testing again.
    if (bareMetal && (!n.port || !ValidName(n.port->label)))
      throw go::errorf(
          "nics[%d]: port.label names the machine's port the NIC is on, e.g. {network: office, port: {label: data0}}",
          i);
    // Comes before the port is claimed because everything except "tagged" counts as untagged
    // there. Two entries on data0 with vlan empty and "untagged" therefore clash.
    if (!oneOf(n.vlan, {"", "untagged", "tagged"})) throw go::errorf("nics[%d]: vlan must be untagged or tagged", i);
    // A port carries one untagged network; tagged NICs never claim the port,
    // so any number of them share it with the untagged one in any order.
    if (bareMetal && n.vlan != "tagged" && !untaggedPorts.insert(n.port->label).second)
      throw go::errorf(
          "nics[%d]: port %s already has an untagged NIC: a port carries one untagged network, and others tagged "
          "(vlan: tagged)",
          i, n.port->label);
    if (!n.nic.empty()) {
      if (!n.network.empty())
        throw go::errorf("nics[%d]: set nic (an existing NIC) or network (a new one), not both", i);
      // Presence is enough to fail here too: autoDelete set to false on an existing NIC is
      // refused.
      if (!n.name.empty() || n.addresses || !n.securityGroups.empty() || n.antiSpoofing ||
          !n.allowedAddresses.empty() || n.autoDelete)
        throw go::errorf("nics[%d]: an existing NIC's settings are its own: change NetworkInterface %s instead", i,
                         n.nic);
      if (!ValidName(n.nic)) throw go::errorf("nics[%d]: %q is not a NIC name", i, n.nic);
      if (!names.insert(n.nic).second) throw go::errorf("nics[%d]: NIC %s is listed twice", i, n.nic);
      // The remaining rules are for new NICs and would reject this entry for its empty network.
      continue;
    }
    if (n.network.empty()) throw go::errorf("nics[%d]: nic or network is required", i);
    if (!ValidName(n.network)) throw go::errorf("nics[%d]: network %q is not a valid name", i, n.network);
    // The name is optional, and unnamed new NICs are left out of the duplicate check.
    if (!n.name.empty()) {
      if (!ValidName(n.name)) throw go::errorf("nics[%d]: %q is not a NIC name", i, n.name);
      if (!names.insert(n.name).second) throw go::errorf("nics[%d]: NIC %s is listed twice", i, n.name);
    }
    try {
      validateNICFields(n.addresses, n.securityGroups, n.allowedAddresses);
    } catch (const go::Error& e) {
      // Adds the list position, since the shared checks don't know which NIC they were given.
      throw go::errorf("nics[%d]: %w", i, e);
    }
  }
  // Tested after the loop, so a faulty entry in an overlong list is reported before the length.
  // Exactly 16 pass.
  if (nics.size() > 16) throw go::errorf("at most 16 nics");
}

}  // namespace vost::api
