/*
 * Judges what a location reports about a machine: which disks stay with it, whether its serial and
 * endorsement key match the pinned ones, and which failed conditions keep it from a tenant.
 * Serials pass through SMBIOSValue before SameSerial compares them, and MachineIdentity::Differs
 * builds its text on that result. TenantBlock reads the conditions that SetCondition and
 * RemoveCondition maintain, while AddTenantDisks filters with FixedDisk and removes duplicates
 * with DiskRef::Is. The request and settings types throw from Validate on the first bad value; the
 * settings readers fall back to defaults instead.
 */
#include "api/v1/machinestatus.h"

#include <algorithm>
#include <initializer_list>

#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"

namespace vost::api {

namespace {

// The first n bytes of s, or all of s when it is shorter: a reported key may
// be cut short, and showing what there is beats failing.
std::string_view head(std::string_view s, size_t n) {
  return s.substr(0, std::min(n, s.size()));
}

}  // namespace

// --- Inventory ---------------------------------------------------------------

bool DiskInfo::FixedDisk() const {
  // The comparison is exact, so a disk with an empty or unfamiliar transport counts as fixed
  // unless it is marked removable.
  return !removable && transport != "usb";
}

// The result points into ports, so it is valid only until that vector changes or goes away.
const SerialPortInfo* SerialInventory::SerialPort(std::string_view name) const {
  for (const auto& p : ports)
    if (p.name == name) return &p;
  return nullptr;
}

const SerialPortInfo* SerialPort(const std::optional<SerialInventory>& inventory, std::string_view name) {
  return inventory ? inventory->SerialPort(name) : nullptr;
}

// --- Disks and identity ------------------------------------------------------------

bool DiskRef::Is(std::string_view otherName, std::string_view otherSerial) const {
  // One serial is enough to rule out the name: "S1" against "" is false even when both disks are
  // called sda, since names can move between disks.
  if (!serial.empty() || !otherSerial.empty()) return go::equalFold(go::trimSpace(serial), go::trimSpace(otherSerial));
  return name == otherName;
}

std::string DiskRef::String() const {
  if (serial.empty()) return name;
  return go::sprintf("%s (serial %q)", name, serial);
}

std::string SMBIOSValue(std::string_view serial) {
  std::string_view t = go::trimSpace(serial);
  static constexpr std::string_view kPlaceholders[] = {
      "",
      "na",
      "n/a",
      "none",
      "empty",
      "invalid",
      "unknown",
      "123456789",
      "0123456789",
      "1234567890",
      "not specified",
      "default string",
      "not applicable",
      "system serial number",
      "chassis serial number",
      "to be filled by o.e.m.",
  };
  // The table is lower case, so the lookup needs a lowered copy; the value returned at the end
  // keeps its own case.
  std::string lower = go::toLower(t);
  for (auto p : kPlaceholders)
    if (lower == p) return "";
  // Catches fillers of any length made of one repeated character, such as "00000000" or "FFFF". A
  // one-character serial such as "7" is dropped too.
  if (std::all_of(t.begin(), t.end(), [&](char c) { return c == t.front(); })) return "";
  return std::string(t);
}

bool SameSerial(std::string_view a, std::string_view b) {
  // Testing x alone is enough: if b is a placeholder it becomes empty, which cannot equal a
  // non-empty x.
  std::string x = SMBIOSValue(a);
  return !x.empty() && go::equalFold(x, SMBIOSValue(b));
}

std::string MachineIdentity::Differs(const MachineIdentity& reported) const {
  std::vector<std::string> parts;
  if (!serial.empty() && !SameSerial(serial, reported.serial)) {
    // Plain quotes, no escaping: the serials are shown as the machine gave them.
    if (!reported.serial.empty())
      parts.push_back("it reported system serial \"" + reported.serial + "\", and \"" + serial + "\" is pinned");
    else
      parts.push_back("it reported no system serial, and \"" + serial + "\" is pinned");
  }
  // Unlike the serial, the hash is compared exactly, including the case of its hex digits. The
  // message shows just the first 16 characters of each.
  if (!endorsementKeySHA256.empty() && reported.endorsementKeySHA256 != endorsementKeySHA256) {
    if (!reported.endorsementKeySHA256.empty())
      parts.push_back("it reported another TPM endorsement key (" +
                      std::string(head(reported.endorsementKeySHA256, 16)) + ", " +
                      std::string(head(endorsementKeySHA256, 16)) + " is pinned)");
    else
      parts.push_back("it reported no TPM endorsement key, and one is pinned");
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "; ";
    out += p;
  }
  return out;
}

// --- Status ------------------------------------------------------------------

void MachineStatus::SetCondition(std::string_view type, std::string_view status, std::string_view reason,
                                 std::string_view message) {
  // Built before the search so that it owns its text: the arguments may be views into the very
  // condition that is overwritten below.
  MachineCondition c{std::string(type), std::string(status), std::string(reason), std::string(message)};
  for (auto& existing : conditions) {
    if (existing.type == type) {
      existing = std::move(c);
      return;
    }
  }
  conditions.push_back(std::move(c));
}

void MachineStatus::RemoveCondition(std::string_view type) {
  std::erase_if(conditions, [&](const MachineCondition& c) { return c.type == type; });
}

// The pointer refers to an element of conditions; a later SetCondition or RemoveCondition can
// invalidate it.
const MachineCondition* MachineStatus::Condition(std::string_view type) const {
  for (const auto& c : conditions)
    if (c.type == type) return &c;
  return nullptr;
}

std::vector<MachineCondition> MachineStatus::FailedConditions() const {
  std::vector<MachineCondition> out;
  for (const auto& c : conditions)
    if (c.status == "False") out.push_back(c);
  return out;
}

std::string MachineStatus::TenantBlock(std::string_view account, bool local, std::string_view setting) const {
  const bool system = account == "system";
  std::string out;
  for (const auto& c : conditions) {
    // Only an exact "False" can block; a condition that is absent or has another status does not.
    if (c.status != "False") continue;
    bool blocks = false;
    // These two block every account, "system" included.
    if (c.type == kConditionNetworkBoot || c.type == kConditionManagementNIC) {
      blocks = true;
    } else if (c.type == kConditionBootNICIsolated && c.reason == kReasonNoFabric && !system) {
      // With setting "local-accounts", a local account passes and another gets "BootNICIsolated
      // (NoFabric)". An empty setting blocks like "off". This branch must stay ahead of the next
      // one, which would block tenants whatever the setting.
      blocks = !(setting == "on" || (setting == "local-accounts" && local));
    } else if (c.type == kConditionBootNICIsolated || c.type == kConditionBootOverride ||
               c.type == kConditionBMCInBandLocked) {
      // "system" with reason NoFabric also lands here and is let through.
      blocks = !system;
    }
    if (!blocks) continue;
    if (!out.empty()) out += ", ";
    out += c.type + " (" + c.reason + ")";
  }
  return out;
}

void MachineStatus::AddTenantDisks(const MachineInventory* inventory) {
  if (!inventory) return;
  for (const auto& d : inventory->disks) {
    if (!d.FixedDisk()) continue;
    // Searches the list as it grows, so a disk listed twice in one inventory is added once, and
    // repeated calls add only new disks.
    bool known =
        std::any_of(tenantDisks.begin(), tenantDisks.end(), [&](const DiskRef& r) { return r.Is(d.name, d.serial); });
    if (!known) tenantDisks.push_back(DiskRef{d.name, std::string(go::trimSpace(d.serial))});
  }
}

// --- Requests and settings ----------------------------------------------------

void MachineInstallRequest::Validate() const {
  if (!ValidName(location))
    throw go::errorf("location %q is not a valid name (lowercase letters, digits, '-')", location);
  if (!address.empty()) {
    auto p = readPrefix(address);
    if (!p || !p->addr().Is4() || p->Bits() == 32 || p->addr() == p->Masked().addr())
      throw go::errorf("address %q: want the node's IPv4 address with its prefix length, e.g. 192.168.110.11/24",
                       address);
  }
  if (release.empty() && image.empty()) throw go::errorf("give a release (release manifest) or a node OS image");
  // Whichever of the two was left empty passes this check; both may also be given.
  for (const auto* ref : {&release, &image})
    if (ref->find_first_of(" \t\n\"'") != std::string::npos) throw go::errorf("%q is not an image reference", *ref);
  for (const auto& arg : agentArgs)
    if (arg.empty() || arg.find_first_of(" \t\n\"'\\$") != std::string::npos)
      throw go::errorf("agentArgs: %q must be a single argument without quotes, spaces or $", arg);
}

void HardwareHealthSettings::Validate() const {
  // Zero is allowed because WithDefaults takes it as unset.
  if (stormPerMinute < 0 || degradedPerDay < 0)
    throw go::errorf("stormPerMinute and degradedPerDay must not be negative");
  if (!clockDrift.empty()) {
    auto d = readDurationNanos(clockDrift);
    if (!d || go::Duration(*d) < go::kSecond) throw go::errorf("clockDrift must be a duration of at least 1s, e.g. 1m");
  }
  if (!pollInterval.empty()) {
    auto d = readDurationNanos(pollInterval);
    if (!d || go::Duration(*d) < 10 * go::kSecond)
      throw go::errorf("pollInterval must be a duration of at least 10s, e.g. 5m");
  }
  if (!oneOf(enrollmentBurnIn, {"", "none", "quick", "full"}))
    throw go::errorf("enrollmentBurnIn must be none, quick or full");
}

HardwareHealthSettings HardwareHealthSettings::WithDefaults() const {
  HardwareHealthSettings s = *this;
  // Only unset values are filled in; text that is present but unreadable is kept, and Poll and
  // Drift deal with it when they read it.
  if (s.stormPerMinute <= 0) s.stormPerMinute = 10;
  if (s.degradedPerDay <= 0) s.degradedPerDay = 100;
  if (s.clockDrift.empty()) s.clockDrift = go::kMinute.String();
  if (s.pollInterval.empty()) s.pollInterval = (5 * go::kMinute).String();
  if (s.enrollmentBurnIn.empty()) s.enrollmentBurnIn = "quick";
  return s;
}

go::Duration HardwareHealthSettings::Poll() const {
  auto d = readDurationNanos(pollInterval);
  // Too short an interval yields the default, not the minimum: "9s" gives 5 minutes, not 10
  // seconds.
  if (!d || go::Duration(*d) < 10 * go::kSecond) return 5 * go::kMinute;
  return go::Duration(*d);
}

go::Duration HardwareHealthSettings::Drift() const {
  auto d = readDurationNanos(clockDrift);
  // Looser than Validate, which wants at least 1s: "500ms" is returned here as it stands.
  if (!d || *d <= 0) return go::kMinute;
  return go::Duration(*d);
}

void BareMetalSettings::Validate() const {
  if (!oneOf(tenantsWithoutFabric, {"", "off", "local-accounts", "on"}))
    throw go::errorf("tenantsWithoutFabric must be off, local-accounts or on");
}

BareMetalSettings BareMetalSettings::WithDefaults() const {
  // The result is built from this one field, so a field added to the struct must be carried over
  // here as well.
  return BareMetalSettings{tenantsWithoutFabric.empty() ? "off" : tenantsWithoutFabric};
}

}  // namespace vost::api
