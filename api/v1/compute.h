// The compute kinds: containers and VMs (the placed instances, which share
// InstanceStatus), profiles, nodes and the node integrity policy, with the
// placement of an instance that bare-metal instances share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/maintenance.h"
#include "api/v1/network.h"
#include "api/v1/object.h"
#include "api/v1/secret.h"
#include "api/v1/volume.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

struct MachineSpec;
struct MachineInventory;

// "local" or "ephemeral" ("volume" is known and refused); empty: the default.
using DiskMode = std::string;

struct DiskSpec {
  DiskMode mode;
  int64_t sizeGiB = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mode", s.mode, rec::Omit::Empty);
    v("sizeGiB", s.sizeGiB);
  }
};

struct ScratchDisk {
  int64_t sizeGiB = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("sizeGiB", s.sizeGiB);
  }
};

struct Bandwidth {
  int64_t egressMbps = 0;
  int64_t ingressMbps = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("egressMbps", s.egressMbps, rec::Omit::Empty);
    v("ingressMbps", s.ingressMbps, rec::Omit::Empty);
  }
};

struct DiskMatch {
  int64_t minCount = 0;  // 0 counts as 1
  int64_t minSizeGiB = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("minCount", s.minCount, rec::Omit::Empty);
    v("minSizeGiB", s.minSizeGiB, rec::Omit::Empty);
  }
};

// The hardware a bare-metal profile selects.
struct BareMetalMatch {
  int64_t minCPUs = 0;
  std::string cpuModel;  // a shell glob
  int64_t minMemoryGiB = 0;
  std::optional<DiskMatch> disks;
  std::vector<std::string> ports;
  std::map<std::string, std::string> labels;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("minCPUs", s.minCPUs, rec::Omit::Empty);
    v("cpuModel", s.cpuModel, rec::Omit::Empty);
    v("minMemoryGiB", s.minMemoryGiB, rec::Omit::Empty);
    v("disks", s.disks, rec::Omit::Empty);
    v("ports", s.ports, rec::Omit::Empty);
    v("labels", s.labels, rec::Omit::Empty);
  }
  void validate() const;

  struct MatchResult {
    bool fits = false;
    std::string reason;  // empty when the machine fits
  };
  // Tests one machine (its object's labels, its spec and its inventory, if
  // any) against the match; the first failing test gives the reason.
  MatchResult Matches(const std::map<std::string, std::string>& labels, const MachineSpec& machine,
                      const MachineInventory* inventory) const;
};

struct ProfileSpec {
  std::vector<std::string> for_;  // "vm", "container", "baremetal"
  int64_t vcpus = 0;
  int64_t memoryMiB = 0;
  std::optional<DiskSpec> disk;
  std::vector<ScratchDisk> scratchDisks;
  std::optional<Bandwidth> bandwidth;
  std::optional<BareMetalMatch> match;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("for", s.for_, rec::Omit::Empty);
    v("vcpus", s.vcpus, rec::Omit::Empty);
    v("memoryMiB", s.memoryMiB, rec::Omit::Empty);
    v("disk", s.disk, rec::Omit::Empty);
    v("scratchDisks", s.scratchDisks, rec::Omit::Empty);
    v("bandwidth", s.bandwidth, rec::Omit::Empty);
    v("match", s.match, rec::Omit::Empty);
  }
  void Validate() const;
  void validateBareMetal() const;
  // Whether the profile serves that instance kind ("vm", "container", "baremetal").
  bool Allows(std::string_view kind) const;
  int64_t ScratchGiB() const;
};

struct NodeDrain {
  go::Time requestedAt;
  std::string requestedBy;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("requestedAt", s.requestedAt);
    v("requestedBy", s.requestedBy, rec::Omit::Empty);
  }
};

// A node's opt-outs from the location's integrity policy.
struct NodeIntegrity {
  std::string lockdown;
  std::string dataEncryption;
  std::string secureBoot;
  std::string reason;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("lockdown", s.lockdown, rec::Omit::Empty);
    v("dataEncryption", s.dataEncryption, rec::Omit::Empty);
    v("secureBoot", s.secureBoot, rec::Omit::Empty);
    v("reason", s.reason, rec::Omit::Empty);
  }
  void Validate() const;
};
// False for an unset record; true when any setting is opted out of.
bool OptsOut(const std::optional<NodeIntegrity>& integrity);

struct NodeSpec {
  bool unschedulable = false;
  std::optional<NodeIntegrity> integrity;
  std::optional<NodeDrain> drain;
  std::vector<std::string> roles;  // "compute", "storage"
  std::optional<Topology> topology;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("unschedulable", s.unschedulable, rec::Omit::Empty);
    v("integrity", s.integrity, rec::Omit::Empty);
    v("drain", s.drain, rec::Omit::Empty);
    v("roles", s.roles, rec::Omit::Empty);
    v("topology", s.topology, rec::Omit::Empty);
  }
  void Validate() const;
  bool HasRole(std::string_view role) const;
};

struct NodeIntegrityPolicySpec {
  std::string lockdown;
  std::string dataEncryption;
  std::string secureBoot;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("lockdown", s.lockdown, rec::Omit::Empty);
    v("dataEncryption", s.dataEncryption, rec::Omit::Empty);
    v("secureBoot", s.secureBoot, rec::Omit::Empty);
  }
  void Validate() const;
  NodeIntegrityPolicySpec WithDefaults() const;
};

// Where an instance runs and how instances of one group spread out.
struct InstancePlacement {
  std::string relocate;  // "auto" or "never": VMs only
  std::string group;
  std::string spread;  // "zone", "host" or "none"
  bool required = false;
  std::string zone;
  std::vector<std::string> zones;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("relocate", s.relocate, rec::Omit::Empty);
    v("group", s.group, rec::Omit::Empty);
    v("spread", s.spread, rec::Omit::Empty);
    v("required", s.required, rec::Omit::Empty);
    v("zone", s.zone, rec::Omit::Empty);
    v("zones", s.zones, rec::Omit::Empty);
  }
  // kind: "Container", "VirtualMachine" or "BareMetal".
  void validate(std::string_view kind) const;
};
inline void validatePlacement(const std::optional<InstancePlacement>& p, std::string_view kind) {
  if (p) p->validate(kind);
}
// "auto" unless the placement says otherwise.
std::string RelocateOf(const std::optional<InstancePlacement>& p);
// The spread; "none" without a group (a spread without a group means nothing).
std::string SpreadOf(const std::optional<InstancePlacement>& p);
// The zones the instance may run in (empty: any).
std::vector<std::string> PinnedZones(const std::optional<InstancePlacement>& p);

struct ContainerSpec {
  std::string image;
  std::string profile;
  std::vector<std::string> command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string restartPolicy;
  std::string sandbox;
  std::string node;
  std::optional<std::vector<InstanceNIC>> nics;  // an empty list is written as []
  std::string identity;
  std::vector<ContainerSecret> secrets;
  std::vector<ContainerVolume> volumes;
  DiskMode diskMode;
  std::vector<std::string> scratchPaths;
  std::optional<InstancePlacement> placement;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("image", s.image);
    v("profile", s.profile);
    v("command", s.command, rec::Omit::Empty);
    v("args", s.args, rec::Omit::Empty);
    v("env", s.env, rec::Omit::Empty);
    v("restartPolicy", s.restartPolicy, rec::Omit::Empty);
    v("sandbox", s.sandbox, rec::Omit::Empty);
    v("node", s.node, rec::Omit::Empty);
    v("nics", s.nics, rec::Omit::Empty);
    v("identity", s.identity, rec::Omit::Empty);
    v("secrets", s.secrets, rec::Omit::Empty);
    v("volumes", s.volumes, rec::Omit::Empty);
    v("diskMode", s.diskMode, rec::Omit::Empty);
    v("scratchPaths", s.scratchPaths, rec::Omit::Empty);
    v("placement", s.placement, rec::Omit::Empty);
  }
  void Validate() const;
};

struct VirtualMachineSpec {
  std::string image;
  std::string diskImage;
  std::string profile;
  std::optional<bool> running;
  int64_t diskSizeGiB = 0;
  std::vector<std::string> sshAuthorizedKeys;
  std::string userData;
  std::string node;
  std::optional<std::vector<InstanceNIC>> nics;
  std::string identity;
  std::vector<VMVolume> volumes;
  bool nestedVirtualization = false;
  int64_t rebuildGeneration = 0;
  std::optional<BackupRef> backup;
  DiskMode diskMode;
  std::optional<InstancePlacement> placement;
  std::string onNodeLoss;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("image", s.image);
    v("diskImage", s.diskImage, rec::Omit::Empty);
    v("profile", s.profile);
    v("running", s.running, rec::Omit::Empty);
    v("diskSizeGiB", s.diskSizeGiB, rec::Omit::Empty);
    v("sshAuthorizedKeys", s.sshAuthorizedKeys, rec::Omit::Empty);
    v("userData", s.userData, rec::Omit::Empty);
    v("node", s.node, rec::Omit::Empty);
    v("nics", s.nics, rec::Omit::Empty);
    v("identity", s.identity, rec::Omit::Empty);
    v("volumes", s.volumes, rec::Omit::Empty);
    v("nestedVirtualization", s.nestedVirtualization, rec::Omit::Empty);
    v("rebuildGeneration", s.rebuildGeneration, rec::Omit::Empty);
    v("backup", s.backup, rec::Omit::Empty);
    v("diskMode", s.diskMode, rec::Omit::Empty);
    v("placement", s.placement, rec::Omit::Empty);
    v("onNodeLoss", s.onNodeLoss, rec::Omit::Empty);
  }
  void Validate() const;
  // True unless running is set to false.
  bool IsRunning() const { return running.value_or(true); }
};

// The body of a VM's root-disk rebuild; empty keys: the VM's own image.
struct VMRebuild {
  std::string image;      // an image reference to rebuild from, which becomes the VM's image
  std::string diskImage;  // an imported image of the project instead

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("image", s.image, rec::Omit::Empty);
    v("diskImage", s.diskImage, rec::Omit::Empty);
  }
};

// The body of a VM's root-disk restore from a backup.
struct VMRestoreRequest {
  std::string backup;  // a backup of a root disk
  std::string node;    // empty: where the VM is

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("backup", s.backup);
    v("node", s.node, rec::Omit::Empty);
  }
};

// Shared pieces of the spec checks.
void validateDiskMode(std::string_view field, std::string_view mode);
void validateScratchDisks(const std::vector<ScratchDisk>& disks);
void validateScratchPaths(const std::vector<std::string>& paths, const std::vector<ContainerVolume>& volumes);
void validateNodeRoles(const std::vector<std::string>& roles);

// --- Status records, written by the location ---------------------------------

struct InstancePlacementStatus {
  std::string zone;
  std::string node;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("zone", s.zone, rec::Omit::Empty);
    v("node", s.node, rec::Omit::Empty);
  }
};

struct SandboxUsage {
  int64_t vms = 0;
  int64_t memoryMiB = 0;
  int64_t overheadMiB = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("vms", s.vms);
    v("memoryMiB", s.memoryMiB);
    v("overheadMiB", s.overheadMiB);
  }
};

// A sandbox: its name and container count, then its usage at the same level.
struct SandboxStatus {
  std::string name;
  int64_t containers = 0;
  int64_t vms = 0;
  int64_t memoryMiB = 0;
  int64_t overheadMiB = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("containers", s.containers);
    v("vms", s.vms);
    v("memoryMiB", s.memoryMiB);
    v("overheadMiB", s.overheadMiB);
  }
};

struct ProxyBackendState {
  std::string targetGroup;
  std::string name;
  std::string address;
  std::string state;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("targetGroup", s.targetGroup);
    v("name", s.name);
    v("address", s.address);
    v("state", s.state);
  }
};

struct ProxyReplicaStatus {
  std::string configDigest;
  std::string configError;
  std::vector<ProxyBackendState> backends;
  std::optional<int64_t> connections;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("configDigest", s.configDigest, rec::Omit::Empty);
    v("configError", s.configError, rec::Omit::Empty);
    v("backends", s.backends, rec::Omit::Empty);
    v("connections", s.connections, rec::Omit::Empty);
  }
};

// RelocationStatus (the last or current move to another node) is shared with volumes.

struct InstanceStatus {
  std::string phase;
  std::string message;
  std::string node;
  std::string ip;
  int64_t observedGeneration = 0;
  std::optional<go::Time> startedAt;
  std::string imageDigest;
  std::string baseDigest;
  std::optional<SandboxStatus> sandbox;
  DiskMode diskMode;
  std::optional<ProxyReplicaStatus> proxy;
  std::vector<api::Condition> conditions;
  std::optional<RelocationStatus> relocation;
  std::optional<InstancePlacementStatus> placement;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.phase, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("node", s.node, rec::Omit::Empty);
    v("ip", s.ip, rec::Omit::Empty);
    v("observedGeneration", s.observedGeneration, rec::Omit::Empty);
    v("startedAt", s.startedAt, rec::Omit::Empty);
    v("imageDigest", s.imageDigest, rec::Omit::Empty);
    v("baseDigest", s.baseDigest, rec::Omit::Empty);
    v("sandbox", s.sandbox, rec::Omit::Empty);
    v("diskMode", s.diskMode, rec::Omit::Empty);
    v("proxy", s.proxy, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
    v("relocation", s.relocation, rec::Omit::Empty);
    v("placement", s.placement, rec::Omit::Empty);
  }
  // The first condition of that type, or nullptr.
  const api::Condition* Condition(std::string_view type) const;
};

struct Resources {
  int64_t vcpus = 0;
  int64_t memoryMiB = 0;
  int64_t diskGiB = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("vcpus", s.vcpus);
    v("memoryMiB", s.memoryMiB);
    v("diskGiB", s.diskGiB, rec::Omit::Empty);
  }
};

struct NodeDrainStatus {
  go::Time requestedAt;
  int64_t instances = 0;
  int64_t moving = 0;
  bool done = false;
  std::vector<std::string> staying;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("requestedAt", s.requestedAt);
    v("instances", s.instances);
    v("moving", s.moving);
    v("done", s.done);
    v("staying", s.staying, rec::Omit::Empty);
  }
};

// The etcd disk latencies a control-plane member last measured.
struct EtcdDiskLatency {
  double walFsyncP99Ms = 0;
  double backendCommitP99Ms = 0;
  std::optional<go::Time> at;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("walFsyncP99Ms", s.walFsyncP99Ms);
    v("backendCommitP99Ms", s.backendCommitP99Ms);
    v("at", s.at, rec::Omit::Empty);
  }
};

// The image references that a control-plane member runs.
struct ControlPlaneImages {
  std::string etcd;
  std::string patroni;
  std::string locald;
  std::string ovn;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("etcd", s.etcd, rec::Omit::Empty);
    v("patroni", s.patroni, rec::Omit::Empty);
    v("locald", s.locald, rec::Omit::Empty);
    v("ovn", s.ovn, rec::Omit::Empty);
  }
};

// An agent release that a node tried and rolled back.
struct AgentReleaseFailure {
  std::string version;
  int64_t attempt = 0;
  std::string reason;
  go::Time at;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("version", s.version);
    v("attempt", s.attempt, rec::Omit::Empty);
    v("reason", s.reason, rec::Omit::Empty);
    v("at", s.at);
  }
};

// A node's agent releases: the one it runs, one on trial, one being installed.
struct AgentReleaseStatus {
  std::string current;
  std::string trial;
  std::string installing;
  std::optional<AgentReleaseFailure> failed;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("current", s.current, rec::Omit::Empty);
    v("trial", s.trial, rec::Omit::Empty);
    v("installing", s.installing, rec::Omit::Empty);
    v("failed", s.failed, rec::Omit::Empty);
  }
};

// One node-OS slot of an A/B node.
struct NodeOSSlot {
  std::string release;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("release", s.release, rec::Omit::Empty);
  }
};

// A node-OS release that failed its trial boot.
struct NodeOSFailure {
  std::string release;
  go::Time at;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("release", s.release);
    v("at", s.at);
  }
};

// A node's node-OS slots: layout "ab" for A/B, else a single root.
struct NodeOSStatus {
  std::string layout;
  std::string release;
  std::string booted;
  std::string committed;
  std::map<std::string, NodeOSSlot> slots;
  std::string installing;
  std::optional<NodeOSFailure> failed;
  std::string bootID;
  std::string bootNext;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("layout", s.layout, rec::Omit::Empty);
    v("release", s.release, rec::Omit::Empty);
    v("booted", s.booted, rec::Omit::Empty);
    v("committed", s.committed, rec::Omit::Empty);
    v("slots", s.slots, rec::Omit::Empty);
    v("installing", s.installing, rec::Omit::Empty);
    v("failed", s.failed, rec::Omit::Empty);
    v("bootID", s.bootID, rec::Omit::Empty);
    v("bootNext", s.bootNext, rec::Omit::Empty);
  }
};

// What the node table reads of a node's control-plane member (NodeStatus
// keeps the member as received; the node commands read the rest).
struct ControlPlaneStatus {
  bool etcdHealthy = false;
  std::optional<EtcdDiskLatency> etcdDisk;
  std::string postgresRole;
  std::string postgresState;
  std::string state;  // "removed" and "leaving" are read here
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("etcdHealthy", s.etcdHealthy);
    v("etcdDisk", s.etcdDisk, rec::Omit::Empty);
    v("postgresRole", s.postgresRole, rec::Omit::Empty);
    v("postgresState", s.postgresState, rec::Omit::Empty);
    v("state", s.state, rec::Omit::Empty);
  }
};

// The status of a node. Members that the node commands describe are kept as
// received (raw JSON) so that nothing is lost when a node is printed again.
struct NodeStatus {
  bool ready = false;
  std::string address;
  std::string agentVersion;
  std::vector<std::string> agentFeatures;
  rec::RawJSON agentRelease;
  bool kvm = false;
  std::string nestedVirtualization;
  Resources capacity;
  Resources allocated;
  std::optional<go::Time> lastHeartbeat;
  std::string subnet;
  std::optional<SandboxUsage> sandboxes;
  rec::RawJSON controlPlane;
  std::string controlPlaneMode;
  std::optional<Resources> controlPlaneReserved;
  std::string machine;
  std::vector<MachineCondition> conditions;
  rec::RawJSON hardwareHealth;
  rec::RawJSON backup;
  rec::RawJSON nodeOS;
  rec::RawJSON interfaces;
  rec::RawJSON network;
  rec::RawJSON ovn;
  rec::RawJSON underlay;
  int64_t consoleCode = 0;
  rec::RawJSON integrity;
  rec::RawJSON dataDisk;
  rec::RawJSON time;
  rec::RawJSON releaseVerification;
  std::optional<NodeDrainStatus> drain;
  std::optional<Topology> topology;
  rec::RawJSON disks;
  rec::RawJSON ceph;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ready", s.ready);
    v("address", s.address, rec::Omit::Empty);
    v("agentVersion", s.agentVersion, rec::Omit::Empty);
    v("agentFeatures", s.agentFeatures, rec::Omit::Empty);
    v("agentRelease", s.agentRelease, rec::Omit::Empty);
    v("kvm", s.kvm);
    v("nestedVirtualization", s.nestedVirtualization, rec::Omit::Empty);
    v("capacity", s.capacity);
    v("allocated", s.allocated);
    v("lastHeartbeat", s.lastHeartbeat, rec::Omit::Empty);
    v("subnet", s.subnet, rec::Omit::Empty);
    v("sandboxes", s.sandboxes, rec::Omit::Empty);
    v("controlPlane", s.controlPlane, rec::Omit::Empty);
    v("controlPlaneMode", s.controlPlaneMode, rec::Omit::Empty);
    v("controlPlaneReserved", s.controlPlaneReserved, rec::Omit::Empty);
    v("machine", s.machine, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
    v("hardwareHealth", s.hardwareHealth, rec::Omit::Empty);
    v("backup", s.backup, rec::Omit::Empty);
    v("nodeOS", s.nodeOS, rec::Omit::Empty);
    v("interfaces", s.interfaces, rec::Omit::Empty);
    v("network", s.network, rec::Omit::Empty);
    v("ovn", s.ovn, rec::Omit::Empty);
    v("underlay", s.underlay, rec::Omit::Empty);
    v("consoleCode", s.consoleCode, rec::Omit::Empty);
    v("integrity", s.integrity, rec::Omit::Empty);
    v("dataDisk", s.dataDisk, rec::Omit::Empty);
    v("time", s.time, rec::Omit::Empty);
    v("releaseVerification", s.releaseVerification, rec::Omit::Empty);
    v("drain", s.drain, rec::Omit::Empty);
    v("topology", s.topology, rec::Omit::Empty);
    v("disks", s.disks, rec::Omit::Empty);
    v("ceph", s.ceph, rec::Omit::Empty);
  }
};

}  // namespace vost::api
