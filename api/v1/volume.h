// Volumes, snapshots, backup policies and backups, the volume lists of
// containers and VMs, and the reference from a disk to its backup policy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// Volume backends; only local volumes exist at a location for now.
inline constexpr std::string_view kBackendLocal = "local";
inline constexpr std::string_view kBackendCeph = "ceph";
// What a location does with a volume whose node is lost.
inline constexpr std::string_view kNodeLossWait = "wait";
inline constexpr std::string_view kNodeLossRestore = "restore";
// Backup consistencies.
inline constexpr std::string_view kConsistencyCrash = "crash";
inline constexpr std::string_view kConsistencyFilesystem = "filesystem";

inline constexpr int64_t kMaxVolumeGiB = 65536;

// The backup policy (of the same project) that backs a volume or VM up.
struct BackupRef {
  std::string policy;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("policy", s.policy);
  }
  bool operator==(const BackupRef&) const = default;
  void validate() const;
};

// Empty, wait or restore.
void validateVolumeNodeLoss(std::string_view onNodeLoss);

struct VolumeSpec {
  int64_t sizeGiB = 0;
  std::string backend;  // empty is local
  std::string node;     // empty: the location chooses
  std::optional<BackupRef> backup;
  std::string onNodeLoss;  // empty is wait

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("sizeGiB", s.sizeGiB);
    v("backend", s.backend, rec::Omit::Empty);
    v("node", s.node, rec::Omit::Empty);
    v("backup", s.backup, rec::Omit::Empty);
    v("onNodeLoss", s.onNodeLoss, rec::Omit::Empty);
  }
  void Validate() const;
  std::string BackendOrDefault() const;
  std::string OnNodeLossOrDefault() const;
};

// A volume mounted in a container.
struct ContainerVolume {
  std::string volume;
  std::string path;
  bool seedFromLayer = false;  // seed the volume from the image's files at path

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("volume", s.volume);
    v("path", s.path);
    v("seedFromLayer", s.seedFromLayer, rec::Omit::Empty);
  }
  bool operator==(const ContainerVolume&) const = default;
};

// A volume attached to a VM.
struct VMVolume {
  std::string volume;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("volume", s.volume);
  }
  bool operator==(const VMVolume&) const = default;
};

void validateContainerVolumes(const std::vector<ContainerVolume>& volumes);
void validateVMVolumes(const std::vector<VMVolume>& volumes);

struct SnapshotSpec {
  std::string volume;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("volume", s.volume);
  }
  void Validate() const;
};

struct BackupRetention {
  int64_t daily = 0;
  int64_t weekly = 0;
  int64_t monthly = 0;
  std::optional<int64_t> afterDeleteDays;  // absent: 30, 0: none

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("daily", s.daily, rec::Omit::Empty);
    v("weekly", s.weekly, rec::Omit::Empty);
    v("monthly", s.monthly, rec::Omit::Empty);
    v("afterDeleteDays", s.afterDeleteDays, rec::Omit::Empty);
  }
  bool operator==(const BackupRetention&) const = default;
  int64_t AfterDeleteDaysOrDefault() const { return afterDeleteDays.value_or(30); }
};

struct BackupPolicySpec {
  std::string schedule;  // five fields, UTC
  std::string repository;
  BackupRetention retention;
  std::string consistency;  // empty is crash
  bool paused = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("schedule", s.schedule);
    v("repository", s.repository);
    v("retention", s.retention);
    v("consistency", s.consistency, rec::Omit::Empty);
    v("paused", s.paused, rec::Omit::Empty);
  }
  // Reads the clock: a schedule must fire within five years from now.
  void Validate() const;
  std::string ConsistencyOrDefault() const;
};

// The disk (a volume or a VM's disk) a backup was taken of.
struct BackupDisk {
  std::string kind;
  std::string name;
  std::string uid;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("name", s.name);
    v("uid", s.uid);
  }
  bool operator==(const BackupDisk&) const = default;
};

// Written by the location; every value is accepted.
struct BackupSpec {
  BackupDisk disk;
  std::string policy;
  std::string repository;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("disk", s.disk);
    v("policy", s.policy);
    v("repository", s.repository);
  }
  void Validate() const {}
};

// An old copy of a volume, kept by a node that was lost.
struct VolumeOldCopyRef {
  std::string volume;
  std::string id;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("volume", s.volume);
    v("id", s.id);
  }
  bool operator==(const VolumeOldCopyRef&) const = default;
};

// The body of a volume restore.
struct VolumeRestoreRequest {
  std::string backup;
  std::optional<VolumeOldCopyRef> oldCopy;
  std::string snapshot;
  int64_t sizeGiB = 0;
  std::string node;
  std::string policy;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("backup", s.backup, rec::Omit::Empty);
    v("oldCopy", s.oldCopy, rec::Omit::Empty);
    v("snapshot", s.snapshot, rec::Omit::Empty);
    v("sizeGiB", s.sizeGiB, rec::Omit::Empty);
    v("node", s.node, rec::Omit::Empty);
    v("policy", s.policy, rec::Omit::Empty);
  }
};

// The body of a volume's move to another node.
struct VolumeRelocateRequest {
  std::string node;  // empty: a ready node with room

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node, rec::Omit::Empty);
  }
};

// The body of a backup policy's run now: all its disks when both lists are
// empty.
struct BackupRunRequest {
  std::vector<std::string> volumes;
  std::vector<std::string> virtualMachines;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("volumes", s.volumes, rec::Omit::Empty);
    v("virtualMachines", s.virtualMachines, rec::Omit::Empty);
  }
};

// The body of a read-back check of a policy's backups: the newest backup of
// one of its disks when no backup is named.
struct BackupVerifyRequest {
  std::string backup;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("backup", s.backup, rec::Omit::Empty);
  }
};

// Status records, written by the location (every key may be absent).

// The instance a volume is attached to.
struct VolumeAttachment {
  std::string kind;  // Container or VirtualMachine
  std::string name;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("name", s.name);
  }
  bool operator==(const VolumeAttachment&) const = default;
};

// The latest restore into a volume.
struct VolumeRestoreStatus {
  std::string backup;
  std::optional<go::Time> takenAt;
  std::string oldCopy;
  std::string oldCopyNode;
  std::string snapshot;
  std::string reason;
  bool inPlace = false;
  std::string node;
  std::string job;
  std::string state;
  std::string message;
  int64_t bytes = 0;
  go::Time startedAt;
  std::optional<go::Time> finishedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("backup", s.backup, rec::Omit::Empty);
    v("takenAt", s.takenAt, rec::Omit::Empty);
    v("oldCopy", s.oldCopy, rec::Omit::Empty);
    v("oldCopyNode", s.oldCopyNode, rec::Omit::Empty);
    v("snapshot", s.snapshot, rec::Omit::Empty);
    v("reason", s.reason);
    v("inPlace", s.inPlace, rec::Omit::Empty);
    v("node", s.node, rec::Omit::Empty);
    v("job", s.job, rec::Omit::Empty);
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
    v("bytes", s.bytes, rec::Omit::Empty);
    v("startedAt", s.startedAt);
    v("finishedAt", s.finishedAt, rec::Omit::Empty);
  }
};

// The latest move of a volume to another node.
struct RelocationStatus {
  std::string from;
  std::string to;
  std::string reason;
  std::string state;
  std::string message;
  int64_t bytes = 0;
  go::Time startedAt;
  std::optional<go::Time> finishedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("from", s.from);
    v("to", s.to, rec::Omit::Empty);
    v("reason", s.reason);
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
    v("bytes", s.bytes, rec::Omit::Empty);
    v("startedAt", s.startedAt);
    v("finishedAt", s.finishedAt, rec::Omit::Empty);
  }
};

// A copy of a volume that a lost node kept.
struct VolumeOldCopy {
  std::string id;
  std::string node;
  go::Time since;
  go::Time keepUntil;
  bool ready = false;  // false while its node is away

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("node", s.node);
    v("since", s.since);
    v("keepUntil", s.keepUntil);
    v("ready", s.ready, rec::Omit::Empty);
  }
};

struct VolumeStatus {
  std::string phase;
  std::string message;
  std::string node;
  std::optional<VolumeAttachment> attachedTo;
  std::string serial;
  int64_t sizeGiB = 0;
  double allocatedGiB = 0;
  std::optional<bool> encrypted;  // absent when the location doesn't tell
  std::vector<Condition> conditions;
  std::optional<VolumeRestoreStatus> restore;
  std::optional<RelocationStatus> relocation;
  std::vector<VolumeOldCopy> oldCopies;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.phase, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("node", s.node, rec::Omit::Empty);
    v("attachedTo", s.attachedTo, rec::Omit::Empty);
    v("serial", s.serial, rec::Omit::Empty);
    v("sizeGiB", s.sizeGiB, rec::Omit::Empty);
    v("allocatedGiB", s.allocatedGiB, rec::Omit::Empty);
    v("encrypted", s.encrypted, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
    v("restore", s.restore, rec::Omit::Empty);
    v("relocation", s.relocation, rec::Omit::Empty);
    v("oldCopies", s.oldCopies, rec::Omit::Empty);
  }
};

struct SnapshotStatus {
  std::string phase;
  std::string message;
  std::string volumeUID;
  std::string tag;
  std::optional<go::Time> takenAt;
  bool attached = false;
  double sizeGiB = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.phase, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("volumeUID", s.volumeUID, rec::Omit::Empty);
    v("tag", s.tag, rec::Omit::Empty);
    v("takenAt", s.takenAt, rec::Omit::Empty);
    v("attached", s.attached, rec::Omit::Empty);
    v("sizeGiB", s.sizeGiB, rec::Omit::Empty);
  }
};

// One run of a backup policy.
struct BackupRunStatus {
  go::Time startedAt;
  std::string reason;
  int64_t jobs = 0;
  std::optional<go::Time> finished;  // absent while the run goes on
  int64_t failed = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("startedAt", s.startedAt);
    v("reason", s.reason);
    v("jobs", s.jobs);
    v("finished", s.finished, rec::Omit::Empty);
    v("failed", s.failed, rec::Omit::Empty);
  }
};

// The latest read-back check of a policy's backups.
struct BackupVerifyResult {
  std::string backup;
  std::string disk;
  std::string diskKind;
  bool passed = false;
  std::string message;
  go::Time finished;
  int64_t chunks = 0;
  std::string contentSHA256;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("backup", s.backup);
    v("disk", s.disk);
    v("diskKind", s.diskKind);
    v("passed", s.passed);
    v("message", s.message, rec::Omit::Empty);
    v("finished", s.finished);
    v("chunks", s.chunks, rec::Omit::Empty);
    v("contentSHA256", s.contentSHA256, rec::Omit::Empty);
  }
};

struct BackupPolicyStatus {
  int64_t disks = 0;
  std::optional<go::Time> lastRunAt;
  std::optional<go::Time> lastSuccessAt;
  std::optional<go::Time> nextRunAt;
  std::optional<go::Time> scheduledAt;
  std::optional<BackupRunStatus> lastRun;
  int64_t failedRuns = 0;
  std::string message;
  double storedGiB = 0;
  std::optional<BackupVerifyResult> verify;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("disks", s.disks);
    v("lastRunAt", s.lastRunAt, rec::Omit::Empty);
    v("lastSuccessAt", s.lastSuccessAt, rec::Omit::Empty);
    v("nextRunAt", s.nextRunAt, rec::Omit::Empty);
    v("scheduledAt", s.scheduledAt, rec::Omit::Empty);
    v("lastRun", s.lastRun, rec::Omit::Empty);
    v("failedRuns", s.failedRuns, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("storedGiB", s.storedGiB, rec::Omit::Empty);
    v("verify", s.verify, rec::Omit::Empty);
  }
};

struct BackupStatus {
  std::string phase;
  go::Time takenAt;
  std::string node;
  std::string job;
  std::string consistency;
  bool full = false;
  std::string fullReason;
  std::string previous;
  int64_t sizeBytes = 0;
  int64_t chunks = 0;
  int64_t readChunks = 0;
  int64_t newChunks = 0;
  int64_t readBytes = 0;
  int64_t writtenBytes = 0;
  std::optional<go::Time> expiredAt;
  std::string message;
  std::string baseImage;
  std::string baseDisk;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.phase);
    v("takenAt", s.takenAt);
    v("node", s.node, rec::Omit::Empty);
    v("job", s.job, rec::Omit::Empty);
    v("consistency", s.consistency);
    v("full", s.full);
    v("fullReason", s.fullReason, rec::Omit::Empty);
    v("previous", s.previous, rec::Omit::Empty);
    v("sizeBytes", s.sizeBytes);
    v("chunks", s.chunks);
    v("readChunks", s.readChunks);
    v("newChunks", s.newChunks);
    v("readBytes", s.readBytes);
    v("writtenBytes", s.writtenBytes);
    v("expiredAt", s.expiredAt, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("baseImage", s.baseImage, rec::Omit::Empty);
    v("baseDisk", s.baseDisk, rec::Omit::Empty);
  }
};

}  // namespace vost::api
