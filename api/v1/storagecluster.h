// The location's distributed storage: the CephCluster settings, the drives
// claimed for it (StorageDevice), their status records, the notice shown
// before hardware warnings are accepted, the read-only cluster views and the
// small classifications of a node's disks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// The hardware warnings an administrator may accept.
inline constexpr std::string_view kCephWarningNetwork = "network";
inline constexpr std::string_view kCephWarningPowerLossProtection = "powerLossProtection";
inline constexpr std::string_view kCephWarningMemory = "memory";
inline constexpr std::string_view kCephWarningSharedHost = "sharedHost";
inline constexpr std::string_view kCephWarningSMR = "smr";

// The two texts of CephNotice.
inline constexpr std::string_view kCephHardwareNotice =
    "This hardware does not meet the recommendations for running Ceph and will experience performance issues. It "
    "should only be used for development or testing, never in a production environment.";
inline constexpr std::string_view kCephSharedHostNotice =
    "Storage nodes that share a machine keep several copies of the data on it: the cluster survives a drive's loss, "
    "not the machine's. Keep only data on it that can be rebuilt or has a copy elsewhere.";

struct CephCapacityTierSpec {
  bool enabled = false;
  std::string protection;  // only "replicated"

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("enabled", s.enabled);
    v("protection", s.protection, rec::Omit::Empty);
  }
  bool operator==(const CephCapacityTierSpec&) const = default;
};

struct CephObjectStorage {
  bool enabled = false;
  std::string gateways;                 // "auto" or "1" to "5"
  std::optional<bool> tenantHostnames;  // absent: allowed
  std::optional<CephCapacityTierSpec> capacityTier;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("enabled", s.enabled);
    v("gateways", s.gateways, rec::Omit::Empty);
    v("tenantHostnames", s.tenantHostnames, rec::Omit::Empty);
    v("capacityTier", s.capacityTier, rec::Omit::Empty);
  }
  bool operator==(const CephObjectStorage&) const = default;
};

struct CephClusterSpec {
  bool enabled = false;
  std::vector<std::string> acceptWarnings;
  int64_t osdMemoryTargetMiB = 0;
  std::string encryption;  // "location" or "off"
  std::string monitors;    // "auto", "3" or "5"
  std::optional<CephObjectStorage> objectStorage;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("enabled", s.enabled);
    v("acceptWarnings", s.acceptWarnings, rec::Omit::Empty);
    v("osdMemoryTargetMiB", s.osdMemoryTargetMiB, rec::Omit::Empty);
    v("encryption", s.encryption, rec::Omit::Empty);
    v("monitors", s.monitors, rec::Omit::Empty);
    v("objectStorage", s.objectStorage, rec::Omit::Empty);
  }
  bool operator==(const CephClusterSpec&) const = default;

  void Validate() const;

  bool ObjectStorageOn() const;
  bool CapacityTierOn() const;
  // objectStorage.tenantHostnames when present; true otherwise.
  bool TenantHostnamesAllowed() const;
  // How many object gateways run given the nodes available for them: the
  // set count when that many are available, else one per node; at most 5.
  int64_t GatewayCount(int64_t available) const;
  // 3 or 5 monitors: as set, else 3 below five nodes and 5 from five on.
  int64_t MonitorCount(int64_t nodes) const;
  // acceptWarnings lists the warning (exact text).
  bool Accepts(std::string_view warning) const;
  // osdMemoryTargetMiB; 4096 when 0 or negative.
  int64_t OSDMemoryMiB() const;
};

// The notice shown before the warnings are accepted; empty for no warnings.
std::string CephNotice(const std::vector<std::string>& warnings);

// The read-only cluster views: the view name and the words of the Ceph
// command that shows it.
const std::map<std::string, std::vector<std::string>, std::less<>>& CephViews();

struct StorageDeviceSpec {
  std::string node;
  std::string device;  // the drive's ID among the node's status.disks
  std::string use;     // only "ceph"
  bool wipe = false;
  std::string replaces;
  bool assertPowerLossProtection = false;
  bool assertConventional = false;
  bool drain = false;
  bool remove = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("device", s.device);
    v("use", s.use, rec::Omit::Empty);
    v("wipe", s.wipe, rec::Omit::Empty);
    v("replaces", s.replaces, rec::Omit::Empty);
    v("assertPowerLossProtection", s.assertPowerLossProtection, rec::Omit::Empty);
    v("assertConventional", s.assertConventional, rec::Omit::Empty);
    v("drain", s.drain, rec::Omit::Empty);
    v("remove", s.remove, rec::Omit::Empty);
  }
  bool operator==(const StorageDeviceSpec&) const = default;

  void Validate() const;
};

// The object name of the storage device for a node's drive: "node-device"
// lower-cased, every other character a "-", cut to 63 bytes without trailing
// dashes when 64 bytes or longer.
std::string StorageDeviceName(std::string_view node, std::string_view device);

// "reported", "measured" and "asserted" count as protected against power loss.
bool Protected(std::string_view powerLossProtection);

// One disk a node reports.
struct NodeDisk {
  std::string id;
  std::string path;
  std::string model;
  std::string serial;
  int64_t sizeBytes = 0;
  std::string transport;  // such as "nvme"
  bool rotational = false;
  int64_t logicalBlockBytes = 0;
  std::string volatileWriteCache;
  std::string zoned;
  bool discard = false;
  std::string holds;
  std::vector<std::string> signatures;
  std::string cephFSID;
  std::optional<int64_t> cephOSD;
  bool eligible = false;
  std::string reason;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("path", s.path);
    v("model", s.model, rec::Omit::Empty);
    v("serial", s.serial, rec::Omit::Empty);
    v("sizeBytes", s.sizeBytes);
    v("transport", s.transport, rec::Omit::Empty);
    v("rotational", s.rotational);
    v("logicalBlockBytes", s.logicalBlockBytes, rec::Omit::Empty);
    v("volatileWriteCache", s.volatileWriteCache, rec::Omit::Empty);
    v("zoned", s.zoned, rec::Omit::Empty);
    v("discard", s.discard, rec::Omit::Empty);
    v("holds", s.holds);
    v("signatures", s.signatures, rec::Omit::Empty);
    v("cephFSID", s.cephFSID, rec::Omit::Empty);
    v("cephOSD", s.cephOSD, rec::Omit::Empty);
    v("eligible", s.eligible);
    v("reason", s.reason);
  }
  bool operator==(const NodeDisk&) const = default;

  // "hdd", "nvme" or "ssd".
  std::string DeviceClass() const;
  // "hdd" or "ssd".
  std::string CRUSHClass() const;
  // A spinning disk that advertises discard is likely shingled.
  bool SMRSuspected() const { return rotational && discard; }
};

// One requirement that the hardware meets only as a warning: enabling the
// cluster on it means accepting it.
struct CephRequirementWarning {
  std::string warning;  // a CephWarning code
  std::string reason;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("warning", s.warning);
    v("reason", s.reason);
    v("message", s.message);
  }
};

// The details of the location's refusal to enable the cluster whose reason is
// "ceph_warnings": the warnings not accepted yet.
struct CephWarningsRefusal {
  std::vector<CephRequirementWarning> warnings;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("warnings", s.warnings);
  }
};

// --- Status records, filled by the location ------------------------------------

struct CephHealthCheck {
  std::string name;
  std::string severity;
  std::string summary;
  bool muted = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("severity", s.severity);
    v("summary", s.summary);
    v("muted", s.muted);
  }
};

struct CephMonitors {
  std::vector<std::string> members;
  std::vector<std::string> quorum;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("members", s.members);
    v("quorum", s.quorum);
  }
};

struct CephManagers {
  std::string active;
  std::vector<std::string> standby;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("active", s.active);
    v("standby", s.standby);
  }
};

struct CephOSDCounts {
  int64_t total = 0;
  int64_t up = 0;
  int64_t in = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("total", s.total);
    v("up", s.up);
    v("in", s.in);
  }
};

struct CephPGCounts {
  int64_t total = 0;
  int64_t activeClean = 0;
  int64_t inactive = 0;
  int64_t degraded = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("total", s.total);
    v("activeClean", s.activeClean);
    v("inactive", s.inactive);
    v("degraded", s.degraded);
  }
};

struct CephCapacityTier {
  std::string name;
  std::string deviceClass;
  int64_t nodes = 0;
  int64_t osds = 0;
  int64_t rawGiB = 0;
  int64_t usedGiB = 0;
  int64_t usableGiB = 0;
  int64_t strandedGiB = 0;
  int64_t objects = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("deviceClass", s.deviceClass);
    v("nodes", s.nodes);
    v("osds", s.osds);
    v("rawGiB", s.rawGiB);
    v("usedGiB", s.usedGiB);
    v("usableGiB", s.usableGiB);
    v("strandedGiB", s.strandedGiB);
    v("objects", s.objects);
  }
};

struct CephCapacity {
  int64_t rawGiB = 0;
  int64_t usedGiB = 0;
  int64_t usableGiB = 0;
  std::vector<CephCapacityTier> tiers;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("rawGiB", s.rawGiB);
    v("usedGiB", s.usedGiB);
    v("usableGiB", s.usableGiB);
    v("tiers", s.tiers);
  }
};

struct CephGateways {
  int64_t total = 0;
  int64_t ready = 0;
  std::vector<std::string> nodes;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("total", s.total);
    v("ready", s.ready);
    v("nodes", s.nodes);
  }
};

// The location registry's copies in object storage.
struct CephRegistry {
  int64_t blobs = 0;
  int64_t bytes = 0;
  int64_t moving = 0;
  bool draining = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("blobs", s.blobs);
    v("bytes", s.bytes);
    v("moving", s.moving);
    v("draining", s.draining);
  }
};

// A spinning drive that no claim uses.
struct CephIdleDrive {
  std::string node;
  std::string device;
  int64_t sizeGiB = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("device", s.device);
    v("sizeGiB", s.sizeGiB);
  }
};

struct CephRecovery {
  std::string profile;
  std::string setBy;  // "vostrel" or "administrator"
  std::optional<go::Time> since;
  std::vector<std::string> overrides;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("profile", s.profile);
    v("setBy", s.setBy);
    v("since", s.since, rec::Omit::Empty);
    v("overrides", s.overrides);
  }
};

struct CephClusterStatus {
  std::string phase;
  std::string message;
  std::string fsid;
  std::string version;
  std::string health;
  std::vector<CephHealthCheck> checks;
  std::optional<CephMonitors> monitors;
  std::optional<CephManagers> managers;
  std::optional<CephOSDCounts> osds;
  std::optional<CephPGCounts> pgs;
  std::optional<CephCapacity> capacity;
  std::vector<std::string> flags;
  std::vector<std::string> nooutHosts;
  std::optional<CephGateways> gateways;
  std::optional<CephRegistry> registry;
  std::optional<go::Time> checkedAt;
  std::vector<Condition> conditions;
  std::string requireOSDRelease;
  std::vector<CephIdleDrive> idleDrives;
  std::optional<CephRecovery> recovery;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.phase, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("fsid", s.fsid, rec::Omit::Empty);
    v("version", s.version, rec::Omit::Empty);
    v("health", s.health, rec::Omit::Empty);
    v("checks", s.checks, rec::Omit::Empty);
    v("monitors", s.monitors, rec::Omit::Empty);
    v("managers", s.managers, rec::Omit::Empty);
    v("osds", s.osds, rec::Omit::Empty);
    v("pgs", s.pgs, rec::Omit::Empty);
    v("capacity", s.capacity, rec::Omit::Empty);
    v("flags", s.flags, rec::Omit::Empty);
    v("nooutHosts", s.nooutHosts, rec::Omit::Empty);
    v("gateways", s.gateways, rec::Omit::Empty);
    v("registry", s.registry, rec::Omit::Empty);
    v("checkedAt", s.checkedAt, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
    v("requireOSDRelease", s.requireOSDRelease, rec::Omit::Empty);
    v("idleDrives", s.idleDrives, rec::Omit::Empty);
    v("recovery", s.recovery, rec::Omit::Empty);
  }
};

// A drive's measured synchronous write rate.
struct SyncWriteProbe {
  int64_t iops4k = 0;
  std::optional<go::Time> measuredAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("iops4k", s.iops4k);
    v("measuredAt", s.measuredAt, rec::Omit::Empty);
  }
};

struct StorageDeviceStatus {
  std::string phase;  // shown as "Pending" while empty
  std::string message;
  std::optional<int64_t> osd;
  std::string uuid;
  std::string deviceClass;
  int64_t sizeGiB = 0;
  bool encrypted = false;
  std::vector<std::string> wiped;
  std::optional<SyncWriteProbe> syncWrites;
  std::string powerLossProtection;
  bool adopted = false;
  std::optional<go::Time> downSince;
  std::vector<Condition> conditions;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.phase, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("osd", s.osd, rec::Omit::Empty);
    v("uuid", s.uuid, rec::Omit::Empty);
    v("deviceClass", s.deviceClass, rec::Omit::Empty);
    v("sizeGiB", s.sizeGiB, rec::Omit::Empty);
    v("encrypted", s.encrypted, rec::Omit::Empty);
    v("wiped", s.wiped, rec::Omit::Empty);
    v("syncWrites", s.syncWrites, rec::Omit::Empty);
    v("powerLossProtection", s.powerLossProtection, rec::Omit::Empty);
    v("adopted", s.adopted, rec::Omit::Empty);
    v("downSince", s.downSince, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
  }
};

}  // namespace vost::api
