/*
 * Checks, normalizes and prints the settings of a network fabric's switches and ports. The
 * Validate methods throw at the first rule that is broken, so their order decides which message a
 * user sees. MAC addresses are compared in one normal form, lowercase with colons, so the same
 * address typed in two ways counts as one. The accessors of FabricSpec put defaults in place of
 * unset values, and the status keeps one condition per type.
 */
#include "api/v1/fabric.h"

#include <algorithm>
#include <set>

#include "api/v1/netparse.h"
#include "api/v1/network.h"
#include "internal/gocompat/format.h"

namespace vost::api {

namespace {

// A MAC address of exactly six bytes.
std::optional<std::vector<uint8_t>> readEthernetMAC(std::string_view s) {
  auto hw = readMAC(s);
  if (!hw || hw->size() != 6) return std::nullopt;
  return hw;
}

// Joins without spaces: 10 and 20 give "10,20", an empty list gives "".
std::string joinInts(const std::vector<int64_t>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); i++) out += (i ? "," : "") + std::to_string(v[i]);
  return out;
}

std::string joinTexts(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); i++) out += (i ? "," : "") + v[i];
  return out;
}

}  // namespace

// Never throws: a text that isn't an address comes back trimmed and in lowercase, so lookups and
// comparisons still work on it. Callers that need a real address must check it themselves.
std::string NormalizeMAC(std::string_view text) {
  auto t = trimSpace(text);
  if (auto hw = readMAC(t)) return macText(*hw, ':');
  return toLowerUnicode(t);
}

// Unlike NormalizeMAC, throws when the text can't be read as an address. Octets are joined by
// dashes here, not colons.
std::string MACPath(std::string_view mac) {
  // The segment goes into a request path: only the hex octets of a parsed
  // address may reach it, never the text as typed.
  auto hw = readMAC(trimSpace(mac));
  if (!hw) throw go::errorf("%q is not a MAC address", mac);
  return macText(*hw, '-');
}

VLANRange ParseVLANRange(std::string_view text) {
  // Without a dash both ends are read from the whole text, so "100" is the range 100 to 100.
  auto dash = text.find('-');
  auto first = readDecimal(trimSpace(dash == std::string_view::npos ? text : text.substr(0, dash)));
  auto last = readDecimal(trimSpace(dash == std::string_view::npos ? text : text.substr(dash + 1)));
  // The two null checks must come first, as the later terms dereference the results.
  if (!first || !last || *first < 2 || *last > 4094 || *last < *first)
    throw go::errorf("vlanPool %q must be first-last, VLANs 2-4094", text);
  constexpr int64_t kMaxVLANs = 1000;
  // Both ends count: 2000-2999 has 1000 VLANs and passes, 2000-3000 has 1001 and is refused.
  if (int64_t n = *last - *first + 1; n > kMaxVLANs)
    throw go::errorf("vlanPool %q has %d VLANs: switches support %d", text, n, kMaxVLANs);
  return {*first, *last};
}

// --- FabricSpec ------------------------------------------------------------------

VLANRange FabricSpec::Pool() const {
  // Parses on each call, and throws if vlanPool is malformed.
  return ParseVLANRange(vlanPool.empty() ? kDefaultVLANPool : vlanPool);
}

go::Duration FabricSpec::CheckInterval() const {
  // Zero or less means unset and gives three minutes.
  if (checkIntervalSeconds > 0) return go::kSecond * checkIntervalSeconds;
  return 3 * go::kMinute;
}

// Returns a pointer into switches, valid only until that list changes, or nullptr if no switch has
// the address.
const FabricSwitch* FabricSpec::Switch(std::string_view mac) const {
  auto want = NormalizeMAC(mac);
  for (const auto& s : switches)
    if (NormalizeMAC(s.mac) == want) return &s;
  return nullptr;
}

void FabricSpec::Validate() const {
  if (driver != "unifi") throw go::errorf("driver %q: the only fabric driver is %s", driver, "unifi");
  if (!ValidPhysicalNetwork(physicalNetwork))
    throw go::errorf("physicalNetwork %q must be a name (lowercase letters, digits and dashes)", physicalNetwork);
  // Called only for its exception; the range itself is dropped.
  Pool();
  // Must come before the checks below, which dereference unifi.
  if (!unifi) throw go::errorf("unifi: give the controller, the site and credentialsSecret");
  if (!unifi->controller.starts_with("https://"))
    throw go::errorf("unifi.controller %q must be an https:// URL", unifi->controller);
  if (unifi->credentialsSecret.empty())
    throw go::errorf("unifi.credentialsSecret names the secret with the controller user's apiKey");
  if (!unifi->fingerprint.empty() && !unifi->fingerprint.starts_with("sha256:"))
    throw go::errorf("unifi.fingerprint must be sha256:<hex>");
  if (switches.empty()) throw go::errorf("switches: a fabric needs at least one switch");
  std::set<std::string> macs;
  for (size_t i = 0; i < switches.size(); i++) {
    const auto& s = switches[i];
    auto hw = readEthernetMAC(s.mac);
    if (!hw) throw go::errorf("switches[%d].mac %q is not a MAC address", i, s.mac);
    auto normal = macText(*hw, ':');
    // The set holds normal forms, so one switch written once with dashes and once with colons is
    // caught as a duplicate.
    if (!macs.insert(normal).second) throw go::errorf("switches[%d]: switch %s is listed twice", i, normal);
    // A new set for each switch: two switches may both list port 1.
    std::set<int64_t> ports;
    for (auto p : s.trunkPorts)
      if (p < 1 || p > 512 || !ports.insert(p).second)
        throw go::errorf("switches[%d].trunkPorts: %d is not a port number, or listed twice", i, p);
  }
  // 0 is allowed and stands for the default that CheckInterval fills in.
  if (checkIntervalSeconds != 0 && (checkIntervalSeconds < 30 || checkIntervalSeconds > 3600))
    throw go::errorf("checkIntervalSeconds must be between 30 and 3600");
}

// --- FabricStatus ----------------------------------------------------------------

void FabricStatus::SetCondition(const go::Time& now, const api::Condition& c) {
  for (auto& have : conditions) {
    if (have.type != c.type) continue;
    // Has to be worked out before the status is overwritten below. The time is that of the last
    // status change: a new reason or message alone keeps it.
    bool keepSince = have.status == c.status && have.since.has_value();
    have.type = c.type;
    have.status = c.status;
    have.reason = c.reason;
    have.message = c.message;
    if (!keepSince) have.since = now;
    return;
  }
  api::Condition added = c;
  // Replaces any time that came with c.
  added.since = now;
  conditions.push_back(std::move(added));
}

// The pointer goes into conditions, so a later SetCondition that adds an entry can invalidate it.
const api::Condition* FabricStatus::Condition(std::string_view type) const {
  for (const auto& c : conditions)
    if (c.type == type) return &c;
  return nullptr;
}

// --- FabricPortIntent ------------------------------------------------------------

void FabricPortIntent::Validate() const {
  if (disabled && (nativeVLAN != 0 || !taggedVLANs.empty())) throw go::errorf("a disabled port carries no VLANs");
  // 0 means no native VLAN; 1 is refused like any number outside 2-4094.
  if (nativeVLAN < 0 || nativeVLAN == 1 || nativeVLAN > 4094)
    throw go::errorf("nativeVLAN %d: VLANs are 2-4094", nativeVLAN);
  std::set<int64_t> tagged;
  // The insert runs last, only for values that passed the other tests, and its failure reveals a
  // repeat.
  for (auto v : taggedVLANs)
    if (v < 2 || v > 4094 || v == nativeVLAN || !tagged.insert(v).second)
      throw go::errorf("taggedVLANs: %d is not a VLAN, is listed twice or is the native VLAN", v);
  if (egressKbps != 0 && (egressKbps < 64 || egressKbps > 10000000))
    throw go::errorf("egressKbps is 64 to 10000000 (64 kb/s to 10 Gb/s), or 0 for no limit");
  if (!disabled && nativeVLAN == 0 && taggedVLANs.empty())
    throw go::errorf("give nativeVLAN or taggedVLANs, or disabled");
  if (disabled && !lag.empty()) throw go::errorf("a disabled port isn't in a LAG");
  std::set<std::string> seen;
  for (const auto& m : lag) {
    auto hw = readEthernetMAC(m);
    if (!hw || !seen.insert(macText(*hw, ':')).second)
      throw go::errorf("lag: %q is not a MAC address, or listed twice", m);
  }
  // Seven other NICs besides this port's own: eight ports in all.
  if (lag.size() > 7) throw go::errorf("lag: a LAG has at most 8 ports");
  if (disabled && !allowedMACs.empty()) throw go::errorf("a disabled port has no allowlist");
  // The set is reused, so an address may be in both lag and allowedMACs, but only once in each.
  seen.clear();
  for (const auto& m : allowedMACs) {
    auto hw = readEthernetMAC(m);
    // The lowest bit of the first octet marks group addresses: 01:... is refused, 02:... passes.
    // Octet 0 is sure to exist because readEthernetMAC returns exactly six bytes.
    if (!hw || ((*hw)[0] & 0x01) != 0 || !seen.insert(macText(*hw, ':')).second)
      throw go::errorf("allowedMACs: %q is not a unicast MAC address, or listed twice", m);
  }
  constexpr size_t kMaxAllowed = 8;
  if (allowedMACs.size() > kMaxAllowed) throw go::errorf("allowedMACs: at most %d", kMaxAllowed);
}

// Sorts the lists and unifies the addresses, so order and spelling don't matter. Equal compares
// these copies: a field not copied here would keep its default on both sides and differences in it
// would go unnoticed.
FabricPortIntent FabricPortIntent::Normalized() const {
  FabricPortIntent n;
  n.nativeVLAN = nativeVLAN;
  n.egressKbps = egressKbps;
  n.disabled = disabled;
  n.taggedVLANs = taggedVLANs;
  std::sort(n.taggedVLANs.begin(), n.taggedVLANs.end());
  for (const auto& m : lag) n.lag.push_back(NormalizeMAC(m));
  std::sort(n.lag.begin(), n.lag.end());
  for (const auto& m : allowedMACs) n.allowedMACs.push_back(NormalizeMAC(m));
  std::sort(n.allowedMACs.begin(), n.allowedMACs.end());
  return n;
}

bool FabricPortIntent::Equal(const FabricPortIntent& other) const {
  return Normalized() == other.Normalized();
}

// Lists only what is set, in stored order, such as "native 10, tagged 20,30, egress 1000 kb/s". An
// intent with nothing set gives "".
std::string FabricPortIntent::String() const {
  if (disabled) return "disabled";
  std::vector<std::string> parts;
  if (nativeVLAN != 0) parts.push_back("native " + std::to_string(nativeVLAN));
  if (!taggedVLANs.empty()) parts.push_back("tagged " + joinInts(taggedVLANs));
  if (egressKbps > 0) parts.push_back("egress " + std::to_string(egressKbps) + " kb/s");
  if (!lag.empty()) parts.push_back("LAG with " + joinTexts(lag));
  if (!allowedMACs.empty()) parts.push_back("allows " + joinTexts(allowedMACs));
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) out += (i ? ", " : "") + parts[i];
  return out;
}

}  // namespace vost::api
