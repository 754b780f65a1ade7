/*
 * Checks the storage cluster and storage device specs and works out the settings that take effect.
 * Validate throws on the first bad value; the counting and on/off methods then replace unset
 * values by defaults without storing them in the record. The free functions build notices and
 * names or classify text, and the only lasting data is a constant table of views.
 */
#include "api/v1/storagecluster.h"

#include <algorithm>
#include <initializer_list>

#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/utf8.h"

namespace vost::api {

namespace {

constexpr int64_t kMinOSDMemoryMiB = 896;
constexpr int64_t kMaxOSDMemoryMiB = 1048576;
constexpr int64_t kDefaultOSDMemoryMiB = 4096;
constexpr int64_t kMaxGateways = 5;

bool asciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "^[A-Za-z0-9][A-Za-z0-9_.:+@-]{0,190}$": a drive ID as a node reports it.
bool validDriveID(std::string_view s) {
  // The empty test must come before s[0] is read. The limit of 191 is the first character plus up
  // to 190 more.
  if (s.empty() || s.size() > 191 || !asciiAlnum(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return asciiAlnum(c) || c == '_' || c == '.' || c == ':' || c == '+' || c == '@' || c == '-';
  });
}

}  // namespace

void CephClusterSpec::Validate() const {
  for (const auto& w : acceptWarnings)
    if (!oneOf(w, {kCephWarningNetwork, kCephWarningPowerLossProtection, kCephWarningMemory, kCephWarningSharedHost,
                   kCephWarningSMR}))
      throw go::errorf("acceptWarnings: %q is not a warning (network, powerLossProtection, memory, sharedHost, smr)",
                       w);
  // 0 means unset and passes; a negative value is refused as below the minimum.
  if (osdMemoryTargetMiB != 0 && (osdMemoryTargetMiB < kMinOSDMemoryMiB || osdMemoryTargetMiB > kMaxOSDMemoryMiB))
    throw go::errorf("osdMemoryTargetMiB: %d is out of range (%d to %d)", osdMemoryTargetMiB, kMinOSDMemoryMiB,
                     kMaxOSDMemoryMiB);
  if (!oneOf(encryption, {"", "location", "off"})) throw go::errorf("encryption must be location or off");
  if (!oneOf(monitors, {"", "auto", "3", "5"})) throw go::errorf("monitors must be auto, 3 or 5");
  // The checks below follow objectStorage, so they need it present. They run even when its enabled
  // is false.
  if (!objectStorage) return;
  if (!oneOf(objectStorage->gateways, {"", "auto", "1", "2", "3", "4", "5"}))
    throw go::errorf("objectStorage.gateways must be auto or 1 to 5");
  if (const auto& tier = objectStorage->capacityTier; tier && !oneOf(tier->protection, {"", "replicated"}))
    throw go::errorf("objectStorage.capacityTier.protection must be replicated");
}

bool CephClusterSpec::ObjectStorageOn() const {
  return objectStorage && objectStorage->enabled;
}

bool CephClusterSpec::CapacityTierOn() const {
  // ObjectStorageOn comes first because it also proves that objectStorage is present. A tier
  // enabled under disabled object storage counts as off.
  return ObjectStorageOn() && objectStorage->capacityTier && objectStorage->capacityTier->enabled;
}

bool CephClusterSpec::TenantHostnamesAllowed() const {
  // Tests whether the setting is present, not whether it is true, so an explicit false is returned
  // as false.
  if (objectStorage && objectStorage->tenantHostnames) return *objectStorage->tenantHostnames;
  return true;
}

// With gateways "3", 4 available nodes give 3 and 2 give 2; with "auto", 8 nodes give 5.
int64_t CephClusterSpec::GatewayCount(int64_t available) const {
  int64_t n = available;
  if (objectStorage) {
    auto want = readDecimal(objectStorage->gateways);
    if (want && *want > 0 && available >= *want) n = *want;
  }
  return std::min(n, kMaxGateways);
}

int64_t CephClusterSpec::MonitorCount(int64_t nodes) const {
  if (monitors == "3") return 3;
  if (monitors == "5") return 5;
  return nodes < 5 ? 3 : 5;
}

bool CephClusterSpec::Accepts(std::string_view warning) const {
  return std::find(acceptWarnings.begin(), acceptWarnings.end(), warning) != acceptWarnings.end();
}

int64_t CephClusterSpec::OSDMemoryMiB() const {
  return osdMemoryTargetMiB <= 0 ? kDefaultOSDMemoryMiB : osdMemoryTargetMiB;
}

// Any code other than sharedHost, even an unknown one, counts as a hardware warning. Each notice
// appears at most once, hardware first.
std::string CephNotice(const std::vector<std::string>& warnings) {
  bool hardware = false, shared = false;
  for (const auto& w : warnings) {
    if (w == kCephWarningSharedHost)
      shared = true;
    else
      hardware = true;
  }
  std::string out;
  if (hardware) out = kCephHardwareNotice;
  if (shared) {
    if (!out.empty()) out += ' ';
    out += kCephSharedHostNotice;
  }
  return out;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& CephViews() {
  // Built once, on the first call, so the returned reference stays valid. std::less<> lets callers
  // look up a string_view without making a string.
  static const std::map<std::string, std::vector<std::string>, std::less<>> views = {
      {"status", {"status"}},
      {"health", {"health", "detail"}},
      {"osd-tree", {"osd", "tree"}},
      {"df", {"df", "detail"}},
      {"pg-stuck", {"pg", "dump_stuck", "inactive", "unclean", "stale", "undersized", "degraded"}},
  };
  return views;
}

void StorageDeviceSpec::Validate() const {
  if (!ValidName(node)) throw go::errorf("node must name a node");
  if (!validDriveID(device)) throw go::errorf("device must be a drive's ID from the node's status.disks");
  if (!oneOf(use, {"", "ceph"})) throw go::errorf("use must be ceph");
  if (!replaces.empty() && !ValidName(replaces)) throw go::errorf("replaces must name a storage device");
}

// Node "Node1" and device "SN_4.A" give "node1-sn-4-a". A character of several bytes becomes a
// single dash.
std::string StorageDeviceName(std::string_view node, std::string_view device) {
  std::string joined;
  joined.append(node).append("-").append(device);
  std::string lower = go::toLower(joined);
  std::string out;
  out.reserve(lower.size());
  for (std::string_view rest = lower; !rest.empty();) {
    auto r = go::decodeRune(rest);
    // A width of 0 is taken as 1 so that the loop always advances.
    size_t width = r.width ? r.width : 1;
    char32_t c = r.rune;
    bool keep = width == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    out += keep ? static_cast<char>(c) : '-';
    rest.remove_prefix(width);
  }
  // The text is plain ASCII by now, so the cut can't split a character. Dashes are trimmed only
  // after a cut; a shorter name keeps its own.
  if (out.size() >= 64) {
    out.resize(63);
    while (!out.empty() && out.back() == '-') out.pop_back();
  }
  return out;
}

// Any other text, the empty one included, counts as unprotected.
bool Protected(std::string_view powerLossProtection) {
  return oneOf(powerLossProtection, {"reported", "measured", "asserted"});
}

std::string NodeDisk::DeviceClass() const {
  // Rotation is tested first, so it outweighs the transport.
  if (rotational) return "hdd";
  return transport == "nvme" ? "nvme" : "ssd";
}

std::string NodeDisk::CRUSHClass() const {
  // Unlike DeviceClass, this puts NVMe drives under "ssd".
  return rotational ? "hdd" : "ssd";
}

}  // namespace vost::api
