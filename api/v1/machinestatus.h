// What a location reports about each machine (its status: state, power,
// inventory, operations, conditions, tenant disks and pinned identity), the
// operations that judge it, and the small records that travel on their own:
// the install request and the location-wide hardware-health and bare-metal
// settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// Parts of the status that nothing here reads and whose keys this build does
// not list: kept as received so that printing a status back loses nothing.
using HardwareHealth = rec::RawJSON;
using MachinePortStatus = rec::RawJSON;
using MachineFabric = rec::RawJSON;
using FirmwareInfo = rec::RawJSON;
using TPMInfo = rec::RawJSON;

// --- Inventory ---------------------------------------------------------------

// One disk of an inventory.
struct DiskInfo {
  std::string name;
  std::string path;
  std::string model;
  std::string serial;
  std::string wwn;
  int64_t sizeBytes = 0;
  int64_t logicalBlockSize = 0;
  bool rotational = false;
  bool removable = false;
  std::string transport;  // such as "usb"
  std::string controller;
  std::string fsLabel;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("path", s.path, rec::Omit::Empty);
    v("model", s.model, rec::Omit::Empty);
    v("serial", s.serial, rec::Omit::Empty);
    v("wwn", s.wwn, rec::Omit::Empty);
    v("sizeBytes", s.sizeBytes);
    v("logicalBlockSize", s.logicalBlockSize, rec::Omit::Empty);
    v("rotational", s.rotational, rec::Omit::Empty);
    v("removable", s.removable, rec::Omit::Empty);
    v("transport", s.transport, rec::Omit::Empty);
    v("controller", s.controller, rec::Omit::Empty);
    v("fsLabel", s.fsLabel, rec::Omit::Empty);
  }
  bool operator==(const DiskInfo&) const = default;

  // Not removable and not on USB: a disk that stays with the machine.
  bool FixedDisk() const;
};

struct NVMeNamespaceLayout {
  int64_t id = 0;
  int64_t sizeBytes = 0;
  bool detached = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("sizeBytes", s.sizeBytes, rec::Omit::Empty);
    v("detached", s.detached, rec::Omit::Empty);
  }
  bool operator==(const NVMeNamespaceLayout&) const = default;
};

// An NVMe controller's namespace layout, as in an inventory and a status.
struct NVMeLayout {
  std::string controller;
  std::string model;
  std::string serial;
  std::vector<NVMeNamespaceLayout> namespaces;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("controller", s.controller);
    v("model", s.model, rec::Omit::Empty);
    v("serial", s.serial, rec::Omit::Empty);
    v("namespaces", s.namespaces, rec::Omit::Empty);
  }
  bool operator==(const NVMeLayout&) const = default;
};

struct SerialPortInfo {
  std::string name;
  std::string uart;
  std::string address;
  int64_t irq = 0;
  std::optional<bool> transmits;  // absent: not known
  std::string error;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("uart", s.uart, rec::Omit::Empty);
    v("address", s.address, rec::Omit::Empty);
    v("irq", s.irq, rec::Omit::Empty);
    v("transmits", s.transmits, rec::Omit::Empty);
    v("error", s.error, rec::Omit::Empty);
  }
  bool operator==(const SerialPortInfo&) const = default;
};

struct SerialInventory {
  std::vector<SerialPortInfo> ports;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ports", s.ports);
  }
  bool operator==(const SerialInventory&) const = default;

  // The first port with the name, or nullptr.
  const SerialPortInfo* SerialPort(std::string_view name) const;
};
// The same for an inventory that may be absent.
const SerialPortInfo* SerialPort(const std::optional<SerialInventory>& inventory, std::string_view name);

// The system and the management controller of an inventory.
struct SystemInfo {
  std::string manufacturer;
  std::string model;
  std::string serial;
  std::string firmware;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("manufacturer", s.manufacturer, rec::Omit::Empty);
    v("model", s.model, rec::Omit::Empty);
    v("serial", s.serial, rec::Omit::Empty);
    v("firmware", s.firmware, rec::Omit::Empty);
  }
  bool operator==(const SystemInfo&) const = default;
};

struct BMCNetwork {
  std::string ip;
  std::string mac;
  std::string source;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ip", s.ip, rec::Omit::Empty);
    v("mac", s.mac, rec::Omit::Empty);
    v("source", s.source, rec::Omit::Empty);
  }
  bool operator==(const BMCNetwork&) const = default;
};

struct LLDPNeighbor {
  std::string chassisID;
  std::string portID;
  std::string portDescription;
  std::string systemName;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("chassisID", s.chassisID, rec::Omit::Empty);
    v("portID", s.portID, rec::Omit::Empty);
    v("portDescription", s.portDescription, rec::Omit::Empty);
    v("systemName", s.systemName, rec::Omit::Empty);
  }
  bool operator==(const LLDPNeighbor&) const = default;
};

struct NICInfo {
  std::string name;
  std::string mac;
  bool link = false;
  int64_t speedMbps = 0;
  int64_t maxSpeedMbps = 0;
  std::string driver;
  std::optional<LLDPNeighbor> lldp;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("mac", s.mac);
    v("link", s.link);
    v("speedMbps", s.speedMbps, rec::Omit::Empty);
    v("maxSpeedMbps", s.maxSpeedMbps, rec::Omit::Empty);
    v("driver", s.driver, rec::Omit::Empty);
    v("lldp", s.lldp, rec::Omit::Empty);
  }
  bool operator==(const NICInfo&) const = default;
};

// What a machine reported about itself.
struct MachineInventory {
  int64_t cpus = 0;
  int64_t cpuSockets = 0;
  int64_t cpuCores = 0;
  std::string cpuModel;
  int64_t memoryMiB = 0;
  std::vector<DiskInfo> disks;
  std::vector<NICInfo> nics;
  std::optional<SystemInfo> system;
  std::optional<SystemInfo> bmc;
  std::optional<BMCNetwork> bmcNetwork;
  FirmwareInfo firmware;
  std::vector<NVMeLayout> nvme;
  TPMInfo tpm;
  std::optional<SerialInventory> serial;
  std::optional<go::Time> reportedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("cpus", s.cpus, rec::Omit::Empty);
    v("cpuSockets", s.cpuSockets, rec::Omit::Empty);
    v("cpuCores", s.cpuCores, rec::Omit::Empty);
    v("cpuModel", s.cpuModel, rec::Omit::Empty);
    v("memoryMiB", s.memoryMiB, rec::Omit::Empty);
    v("disks", s.disks, rec::Omit::Empty);
    v("nics", s.nics, rec::Omit::Empty);
    v("system", s.system, rec::Omit::Empty);
    v("bmc", s.bmc, rec::Omit::Empty);
    v("bmcNetwork", s.bmcNetwork, rec::Omit::Empty);
    v("firmware", s.firmware, rec::Omit::Empty);
    v("nvme", s.nvme, rec::Omit::Empty);
    v("tpm", s.tpm, rec::Omit::Empty);
    v("serial", s.serial, rec::Omit::Empty);
    v("reportedAt", s.reportedAt, rec::Omit::Empty);
  }
};

// --- Operations and reports ------------------------------------------------------

struct OperationCancel {
  std::string by;
  std::string reason;
  std::optional<go::Time> at;
  std::string powerOff;  // "pending" until the controller has acted

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("by", s.by, rec::Omit::Empty);
    v("reason", s.reason, rec::Omit::Empty);
    v("at", s.at, rec::Omit::Empty);
    v("powerOff", s.powerOff, rec::Omit::Empty);
  }
};

// A machine's current or last operation.
struct MachineOperation {
  std::string id;
  std::string kind;
  std::string phase;
  std::string image;
  std::string progress;
  std::string imageDigest;
  std::string error;
  std::string role;
  std::optional<go::Time> startedAt;
  std::optional<go::Time> finishedAt;
  std::optional<go::Time> deadline;
  bool powerOffAfterDeploy = false;
  std::string profile;  // burn-in profile
  std::string method;   // cleaning method
  std::optional<OperationCancel> cancel;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("kind", s.kind);
    v("phase", s.phase);
    v("image", s.image, rec::Omit::Empty);
    v("progress", s.progress, rec::Omit::Empty);
    v("imageDigest", s.imageDigest, rec::Omit::Empty);
    v("error", s.error, rec::Omit::Empty);
    v("role", s.role, rec::Omit::Empty);
    v("startedAt", s.startedAt, rec::Omit::Empty);
    v("finishedAt", s.finishedAt, rec::Omit::Empty);
    v("deadline", s.deadline, rec::Omit::Empty);
    v("powerOffAfterDeploy", s.powerOffAfterDeploy, rec::Omit::Empty);
    v("profile", s.profile, rec::Omit::Empty);
    v("method", s.method, rec::Omit::Empty);
    v("cancel", s.cancel, rec::Omit::Empty);
  }

  // Not finished yet.
  bool Active() const { return !finishedAt.has_value(); }
};
// Present and not finished.
inline bool Active(const std::optional<MachineOperation>& op) {
  return op && op->Active();
}

struct ShutdownRequest {
  std::string id;
  std::optional<go::Time> requestedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id, rec::Omit::Empty);
    v("requestedAt", s.requestedAt, rec::Omit::Empty);
  }
};

struct TestResult {
  std::string name;
  std::string result;
  std::string message;
  int64_t seconds = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("result", s.result);
    v("message", s.message, rec::Omit::Empty);
    v("seconds", s.seconds, rec::Omit::Empty);
  }
};

struct BurnInReport {
  std::string profile;  // "none", "quick" or "full"
  std::string result;
  std::string verdict;
  std::string message;
  std::vector<TestResult> tests;
  std::string operation;
  std::optional<go::Time> finishedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("profile", s.profile);
    v("result", s.result);
    v("verdict", s.verdict);
    v("message", s.message, rec::Omit::Empty);
    v("tests", s.tests, rec::Omit::Empty);
    v("operation", s.operation);
    v("finishedAt", s.finishedAt, rec::Omit::Empty);
  }
};

// A new location installed onto the machine.
struct MachineInstall {
  std::string location;
  std::string operation;
  std::string address;
  std::string api;
  std::string release;
  std::string releaseVersion;
  std::string caFingerprint;
  std::optional<go::Time> reportedAt;
  bool setupCodeAvailable = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("location", s.location);
    v("operation", s.operation);
    v("address", s.address);
    v("api", s.api);
    v("release", s.release, rec::Omit::Empty);
    v("releaseVersion", s.releaseVersion, rec::Omit::Empty);
    v("caFingerprint", s.caFingerprint, rec::Omit::Empty);
    v("reportedAt", s.reportedAt, rec::Omit::Empty);
    v("setupCodeAvailable", s.setupCodeAvailable, rec::Omit::Empty);
  }
};

// The tenant's bare-metal instance that holds the machine.
struct MachineInstance {
  std::string account;
  std::string project;
  std::string name;
  std::string uid;
  std::optional<go::Time> since;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("account", s.account);
    v("project", s.project);
    v("name", s.name);
    v("uid", s.uid);
    v("since", s.since, rec::Omit::Empty);
  }
};

struct DiskClean {
  std::string disk;
  std::string serial;
  std::string method;
  std::string result;
  int64_t seconds = 0;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("disk", s.disk);
    v("serial", s.serial, rec::Omit::Empty);
    v("method", s.method);
    v("result", s.result);
    v("seconds", s.seconds);
    v("message", s.message, rec::Omit::Empty);
  }
};

struct NVMeNamespaceClean {
  int64_t id = 0;
  std::string disk;
  int64_t sizeBytes = 0;
  bool capacity = false;
  bool attached = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("disk", s.disk, rec::Omit::Empty);
    v("sizeBytes", s.sizeBytes, rec::Omit::Empty);
    v("capacity", s.capacity, rec::Omit::Empty);
    v("attached", s.attached, rec::Omit::Empty);
  }
  bool operator==(const NVMeNamespaceClean&) const = default;
};

// How cleaning treated one NVMe controller. Its judgements (the capacity
// check and the layout it leaves) belong with the bare-metal instances.
struct NVMeClean {
  std::string controller;
  std::string model;
  std::string serial;
  bool namespaceManagement = false;
  int64_t capacityBytes = 0;
  int64_t unallocatedBytes = 0;
  std::vector<NVMeNamespaceClean> namespaces;
  bool formattedAll = false;
  std::string sanitize;
  bool sanitized = false;
  std::string sanitizeSkipped;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("controller", s.controller);
    v("model", s.model, rec::Omit::Empty);
    v("serial", s.serial, rec::Omit::Empty);
    v("namespaceManagement", s.namespaceManagement);
    v("capacityBytes", s.capacityBytes, rec::Omit::Empty);
    v("unallocatedBytes", s.unallocatedBytes, rec::Omit::Empty);
    v("namespaces", s.namespaces, rec::Omit::Empty);
    v("formattedAll", s.formattedAll, rec::Omit::Empty);
    v("sanitize", s.sanitize, rec::Omit::Empty);
    v("sanitized", s.sanitized, rec::Omit::Empty);
    v("sanitizeSkipped", s.sanitizeSkipped, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
  bool operator==(const NVMeClean&) const = default;
};

struct CleanReport {
  std::string operation;
  std::string method;
  std::string result;
  std::optional<go::Time> finishedAt;
  std::vector<DiskClean> disks;
  std::vector<NVMeClean> nvme;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("operation", s.operation);
    v("method", s.method);
    v("result", s.result);
    v("finishedAt", s.finishedAt, rec::Omit::Empty);
    v("disks", s.disks, rec::Omit::Empty);
    v("nvme", s.nvme, rec::Omit::Empty);
  }
};

// --- Disks and identity ------------------------------------------------------------

// A disk named in a status.
struct DiskRef {
  std::string name;
  std::string serial;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("serial", s.serial, rec::Omit::Empty);
  }
  bool operator==(const DiskRef&) const = default;

  // With a serial on either side, the serials decide (trimmed, ignoring
  // case); otherwise the names. A disk with a serial never matches a
  // reference without one.
  bool Is(std::string_view name, std::string_view serial) const;
  // The name, or `name (serial "S")`.
  std::string String() const;
};

// What is pinned for a machine: its system serial and the SHA-256 (hex) of
// its TPM endorsement key.
struct MachineIdentity {
  std::string serial;
  std::string endorsementKeySHA256;
  std::optional<go::Time> pinnedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("serial", s.serial, rec::Omit::Empty);
    v("endorsementKeySHA256", s.endorsementKeySHA256, rec::Omit::Empty);
    v("pinnedAt", s.pinnedAt, rec::Omit::Empty);
  }

  bool Pinned() const { return pinnedAt.has_value(); }
  // How the reported identity differs from this pinned one; empty when it
  // does not (nothing pinned never differs).
  std::string Differs(const MachineIdentity& reported) const;
};
// Present and pinned.
inline bool Pinned(const std::optional<MachineIdentity>& identity) {
  return identity && identity->Pinned();
}

// A system serial as firmware reports it, trimmed, with placeholders
// ("To Be Filled By O.E.M.", "N/A", "00000000" ...) made empty.
std::string SMBIOSValue(std::string_view serial);
// Both name the same real serial; a placeholder is never the same as anything.
bool SameSerial(std::string_view a, std::string_view b);

// --- Status ------------------------------------------------------------------

// Condition types and the reason the tenant hand-over interprets.
inline constexpr std::string_view kConditionNetworkBoot = "NetworkBoot";
inline constexpr std::string_view kConditionManagementNIC = "ManagementNIC";
inline constexpr std::string_view kConditionBootNICIsolated = "BootNICIsolated";
inline constexpr std::string_view kConditionBootOverride = "BootOverride";
inline constexpr std::string_view kConditionBMCInBandLocked = "BMCInBandLocked";
inline constexpr std::string_view kReasonNoFabric = "NoFabric";

struct MachineStatus {
  std::string state;
  std::string message;
  std::string reason;
  std::string power;
  std::optional<double> powerWatts;
  std::optional<go::Time> powerCheckedAt;
  std::optional<ShutdownRequest> shutdown;
  std::string ip;
  std::string rootDevice;
  std::string espUUID;
  std::optional<MachineInventory> inventory;
  std::optional<MachineOperation> lastOperation;
  std::optional<go::Time> stateChangedAt;
  std::string role;
  std::string node;
  std::vector<MachineCondition> conditions;
  std::optional<go::Time> conditionsCheckedAt;
  HardwareHealth hardwareHealth;
  std::optional<BurnInReport> burnIn;
  std::optional<MachineInstall> install;
  std::optional<MachineInstance> instance;
  std::vector<MachinePortStatus> ports;
  std::optional<CleanReport> clean;
  MachineFabric fabric;
  bool needsCleaning = false;
  std::vector<std::string> managementNICs;
  std::vector<DiskRef> tenantDisks;
  std::vector<NVMeLayout> rentalNVMe;
  std::optional<MachineIdentity> identity;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
    v("reason", s.reason, rec::Omit::Empty);
    v("power", s.power, rec::Omit::Empty);
    v("powerWatts", s.powerWatts, rec::Omit::Empty);
    v("powerCheckedAt", s.powerCheckedAt, rec::Omit::Empty);
    v("shutdown", s.shutdown, rec::Omit::Empty);
    v("ip", s.ip, rec::Omit::Empty);
    v("rootDevice", s.rootDevice, rec::Omit::Empty);
    v("espUUID", s.espUUID, rec::Omit::Empty);
    v("inventory", s.inventory, rec::Omit::Empty);
    v("lastOperation", s.lastOperation, rec::Omit::Empty);
    v("stateChangedAt", s.stateChangedAt, rec::Omit::Empty);
    v("role", s.role, rec::Omit::Empty);
    v("node", s.node, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
    v("conditionsCheckedAt", s.conditionsCheckedAt, rec::Omit::Empty);
    v("hardwareHealth", s.hardwareHealth, rec::Omit::Empty);
    v("burnIn", s.burnIn, rec::Omit::Empty);
    v("install", s.install, rec::Omit::Empty);
    v("instance", s.instance, rec::Omit::Empty);
    v("ports", s.ports, rec::Omit::Empty);
    v("clean", s.clean, rec::Omit::Empty);
    v("fabric", s.fabric, rec::Omit::Empty);
    v("needsCleaning", s.needsCleaning, rec::Omit::Empty);
    v("managementNICs", s.managementNICs, rec::Omit::Empty);
    v("tenantDisks", s.tenantDisks, rec::Omit::Empty);
    v("rentalNVMe", s.rentalNVMe, rec::Omit::Empty);
    v("identity", s.identity, rec::Omit::Empty);
  }

  // Overwrites the first condition of the type, or appends one.
  void SetCondition(std::string_view type, std::string_view status, std::string_view reason, std::string_view message);
  // Drops every condition of the type.
  void RemoveCondition(std::string_view type);
  // The first condition of the type, or nullptr.
  const MachineCondition* Condition(std::string_view type) const;
  // Copies of the conditions whose status is exactly "False", in order.
  std::vector<MachineCondition> FailedConditions() const;
  // Why the machine may not be handed to the account: "Type (Reason)" of each
  // blocking condition joined by ", "; empty when nothing blocks. local tells
  // whether the account is one of the location's local accounts; setting is
  // the location's tenantsWithoutFabric.
  std::string TenantBlock(std::string_view account, bool local, std::string_view setting) const;
  // Records the inventory's fixed disks as tenant disks, each once; nothing
  // without an inventory.
  void AddTenantDisks(const MachineInventory* inventory);
  void AddTenantDisks(const std::optional<MachineInventory>& inventory) {
    AddTenantDisks(inventory ? &*inventory : nullptr);
  }
};

// --- Requests and settings ----------------------------------------------------

// Installs a new, standalone location onto a machine, which becomes its first node.
struct MachineInstallRequest {
  std::string location;
  std::string address;  // the node's IPv4 address with its prefix length
  std::string release;
  std::string image;
  std::vector<std::string> agentArgs;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("location", s.location);
    v("address", s.address, rec::Omit::Empty);
    v("release", s.release, rec::Omit::Empty);
    v("image", s.image, rec::Omit::Empty);
    v("agentArgs", s.agentArgs, rec::Omit::Empty);
  }
  bool operator==(const MachineInstallRequest&) const = default;

  void Validate() const;
};

// Location-wide: how machine hardware is watched and judged.
struct HardwareHealthSettings {
  int64_t stormPerMinute = 0;
  int64_t degradedPerDay = 0;
  std::string clockDrift;
  std::string pollInterval;
  std::string enrollmentBurnIn;  // "none", "quick" or "full"

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("stormPerMinute", s.stormPerMinute, rec::Omit::Empty);
    v("degradedPerDay", s.degradedPerDay, rec::Omit::Empty);
    v("clockDrift", s.clockDrift, rec::Omit::Empty);
    v("pollInterval", s.pollInterval, rec::Omit::Empty);
    v("enrollmentBurnIn", s.enrollmentBurnIn, rec::Omit::Empty);
  }
  bool operator==(const HardwareHealthSettings&) const = default;

  void Validate() const;
  // A copy with every empty field set to its default; set values kept.
  HardwareHealthSettings WithDefaults() const;
  // pollInterval; 5 minutes when it does not read or is below 10 seconds.
  go::Duration Poll() const;
  // clockDrift; 1 minute when it does not read or is not positive.
  go::Duration Drift() const;
};

// Location-wide: who may rent a machine whose ports are not on a fabric.
struct BareMetalSettings {
  std::string tenantsWithoutFabric;  // "off", "local-accounts" or "on"

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("tenantsWithoutFabric", s.tenantsWithoutFabric, rec::Omit::Empty);
  }
  bool operator==(const BareMetalSettings&) const = default;

  void Validate() const;
  BareMetalSettings WithDefaults() const;
};

}  // namespace vost::api
