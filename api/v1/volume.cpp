/*
 * Checks volume, snapshot and backup policy specs and the volume lists of containers and VMs, and
 * throws an error that names the field at fault. Checks run in a fixed order and stop at the first
 * failure, so a spec with several mistakes reports one. Nothing is filled in along the way: an
 * empty field with a default passes and stays empty, and the OrDefault methods supply the default
 * when it is read.
 */
#include "api/v1/volume.h"

#include <set>

#include "api/v1/kinds.h"
#include "internal/cron/cron.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/path.h"
#include "internal/gocompat/time.h"

namespace vost::api {
namespace {

// Ranges compared as unsigned, so that negative values fail like large ones.
bool within(int64_t v, uint64_t low, uint64_t high) {
  return uint64_t(v) >= low && uint64_t(v) <= high;
}

// Paths the container runtime keeps for itself, in the order they are checked.
constexpr std::string_view kRuntimePaths[] = {
    "/proc", "/sys", "/dev", "/run/vostrel", "/run/secrets", "/etc/resolv.conf", "/etc/hosts"};

// substr cuts the count to what s holds, so an s shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

void BackupRef::validate() const {
  if (!ValidName(policy)) throw go::errorf("backup.policy: the name of a BackupPolicy of the project is required");
}

void validateVolumeNodeLoss(std::string_view onNodeLoss) {
  if (!onNodeLoss.empty() && onNodeLoss != kNodeLossWait && onNodeLoss != kNodeLossRestore)
    throw go::errorf("onNodeLoss: %q is not wait or restore", onNodeLoss);
}

void VolumeSpec::Validate() const {
  if (!within(sizeGiB, 1, kMaxVolumeGiB)) throw go::errorf("sizeGiB must be between 1 and %d", kMaxVolumeGiB);
  if (!backend.empty() && backend != kBackendLocal) {
    if (backend == kBackendCeph) throw go::errorf("backend: ceph volumes aren't available at this location; use local");
    throw go::errorf("backend: %q is not local", backend);
  }
  if (!node.empty() && !ValidName(node)) throw go::errorf("node %q is not a valid name", node);
  validateVolumeNodeLoss(onNodeLoss);
  // An absent backup is fine, but a present one must name its policy, so an empty backup object
  // fails.
  if (backup) backup->validate();
}

std::string VolumeSpec::BackendOrDefault() const {
  return backend.empty() ? std::string(kBackendLocal) : backend;
}

std::string VolumeSpec::OnNodeLossOrDefault() const {
  return onNodeLoss.empty() ? std::string(kNodeLossWait) : onNodeLoss;
}

void validateContainerVolumes(const std::vector<ContainerVolume>& volumes) {
  if (volumes.size() > 1) throw go::errorf("volumes: a container can mount at most %d volume", 1);
  for (size_t i = 0; i < volumes.size(); i++) {
    const auto& v = volumes[i];
    if (!ValidName(v.volume)) throw go::errorf("volumes[%d].volume %q is not a valid name", i, v.volume);
    // An unclean path is refused, not rewritten: "/data/" cleans to "/data" and so differs. The
    // root is already clean and needs its own test.
    if (v.path.empty() || v.path[0] != '/' || v.path != go::cleanPath(v.path) || v.path == "/")
      throw go::errorf("volumes[%d].path must be an absolute, clean path other than /", i);
    for (std::string_view p : kRuntimePaths) {
      // The added slashes make both tests stop at whole path elements. "/etc/hostsfile" is not
      // under "/etc/hosts/", so it passes, while "/etc/" begins "/etc/resolv.conf", so mounting at
      // "/etc" fails because it would cover that file.
      std::string pSlash = std::string(p) + "/", pathSlash = v.path + "/";
      if (v.path == p || startsWith(v.path, pSlash) || startsWith(p, pathSlash))
        throw go::errorf("volumes[%d].path: %s is the container runtime's", i, p);
    }
  }
}

void validateVMVolumes(const std::vector<VMVolume>& volumes) {
  if (volumes.size() > 8) throw go::errorf("volumes: a VM can have at most %d volumes", 8);
  // Holds views into the caller's strings, which stay unchanged for the length of the call.
  std::set<std::string_view> seen;
  for (size_t i = 0; i < volumes.size(); i++) {
    const auto& name = volumes[i].volume;
    if (!ValidName(name)) throw go::errorf("volumes[%d].volume %q is not a valid name", i, name);
    if (!seen.insert(name).second) throw go::errorf("volumes[%d]: volume %q is listed twice", i, name);
  }
}

void SnapshotSpec::Validate() const {
  if (!ValidName(volume)) throw go::errorf("volume: the name of a volume of the project is required");
}

void BackupPolicySpec::Validate() const {
  cron::Schedule parsed;
  try {
    parsed = cron::Parse(schedule);
  } catch (const go::Error& e) {
    throw go::errorf("schedule: %w", e);
  }
  // A schedule can parse and still match no date, such as 30 February; Next then gives the zero
  // time.
  if (parsed.Next(go::now()).IsZero()) throw go::errorf("schedule: %q never comes", schedule);
  if (!ValidName(repository))
    throw go::errorf("repository: the name of a backup repository that holds volumes is required");
  // Bounding each count first keeps the sum below at 1200 or less, and stops a negative count from
  // cancelling a positive one to zero.
  for (int64_t count : {retention.daily, retention.weekly, retention.monthly})
    if (!within(count, 0, 400)) throw go::errorf("retention: each count is from 0 to %d", 400);
  if (retention.daily + retention.weekly + retention.monthly == 0)
    throw go::errorf("retention: keep at least one daily, weekly or monthly backup");
  if (retention.afterDeleteDays && !within(*retention.afterDeleteDays, 0, 4000))
    throw go::errorf("retention.afterDeleteDays: from 0 to %d", 4000);
  if (!consistency.empty() && consistency != kConsistencyCrash && consistency != kConsistencyFilesystem)
    throw go::errorf("consistency: %q is not crash or filesystem", consistency);
}

std::string BackupPolicySpec::ConsistencyOrDefault() const {
  return consistency.empty() ? std::string(kConsistencyCrash) : consistency;
}

}  // namespace vost::api
