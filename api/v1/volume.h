// Volumes, snapshots, backup policies and backups, the volume lists of
// containers and VMs, and the reference from a disk to its backup policy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct VolumeOldCopyRef {
  std::string volume;
  std::string id;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("volume", s.volume, rec::Omit::Empty);
    v("id", s.id, rec::Omit::Empty);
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

}  // namespace vost::api
