#include "api/v1/compute.h"

#include <set>

#include "api/v1/image.h"
#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/path.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/utf8.h"

namespace vost::api {
namespace {

constexpr size_t kMaxScratchDisks = 4;
constexpr size_t kMaxIntegrityReason = 256;

// Paths the container runtime mounts itself, in the order they are reported.
constexpr std::string_view kRuntimePaths[] = {
    "/proc", "/sys", "/dev", "/run/vostrel", "/run/secrets", "/etc/resolv.conf", "/etc/hosts"};

bool contains(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& e : list)
    if (e == s) return true;
  return false;
}

// U+0000 to U+001F and U+007F to U+009F; invalid UTF-8 bytes are not control characters.
bool hasControl(std::string_view s) {
  while (!s.empty()) {
    auto [r, w] = go::decodeRune(s);
    if (!(r == go::kRuneError && w == 1) && (r < 0x20 || (r >= 0x7F && r <= 0x9F))) return true;
    s.remove_prefix(w);
  }
  return false;
}

const char* kDNSLabelHint = "must be a DNS label (lowercase letters, digits and dashes, at most 63)";

}  // namespace

void validateDiskMode(std::string_view field, std::string_view mode) {
  if (mode.empty() || mode == "local" || mode == "ephemeral") return;
  if (mode == "volume")
    throw go::errorf(
        "%s: volume root disks need a location with Ceph, which this one doesn't have yet: use local or ephemeral",
        field);
  throw go::errorf("%s must be local or ephemeral, not %q", field, mode);
}

void validateScratchDisks(const std::vector<ScratchDisk>& disks) {
  if (disks.size() > kMaxScratchDisks)
    throw go::errorf("scratchDisks: a profile has at most %d scratch disks", kMaxScratchDisks);
  for (size_t i = 0; i < disks.size(); i++)
    if (disks[i].sizeGiB < 1) throw go::errorf("scratchDisks[%d].sizeGiB must be at least 1", i);
}

void validateScratchPaths(const std::vector<std::string>& paths, const std::vector<ContainerVolume>& volumes) {
  if (paths.size() > kMaxScratchDisks)
    throw go::errorf("scratchPaths: a profile has at most %d scratch disks", kMaxScratchDisks);
  std::set<std::string> taken;
  for (const auto& v : volumes) taken.insert(v.path);
  for (size_t i = 0; i < paths.size(); i++) {
    const std::string& p = paths[i];
    if (p.empty() || p[0] != '/' || p == "/" || go::cleanPath(p) != p)
      throw go::errorf("scratchPaths[%d] must be an absolute, clean path other than /", i);
    for (std::string_view r : kRuntimePaths) {
      bool under = p.size() > r.size() && p.starts_with(r) && p[r.size()] == '/';
      bool holds = r.size() > p.size() && r.starts_with(p) && r[p.size()] == '/';
      if (p == r || under || holds) throw go::errorf("scratchPaths[%d]: %s is the container runtime's", i, r);
    }
    if (!taken.insert(p).second)
      throw go::errorf("scratchPaths[%d]: %s is a volume's or another scratch disk's path", i, p);
  }
}

void validateNodeRoles(const std::vector<std::string>& roles) {
  std::set<std::string_view> seen;
  for (const auto& r : roles) {
    if (r != "compute" && r != "storage") throw go::errorf("roles: %q is not a role (compute, storage)", r);
    if (!seen.insert(r).second) throw go::errorf("roles: %s is listed twice", r);
  }
}

void BareMetalMatch::validate() const {
  if (minCPUs < 0 || minMemoryGiB < 0) throw go::errorf("match: minCPUs and minMemoryGiB must not be negative");
  if (!cpuModel.empty()) {
    try {
      go::checkPattern(cpuModel);
    } catch (const go::Error&) {
      throw go::errorf("match.cpuModel %q is not a glob", cpuModel);
    }
  }
  if (disks && (disks->minCount < 0 || disks->minSizeGiB < 0))
    throw go::errorf("match.disks: minCount and minSizeGiB must not be negative");
  for (size_t i = 0; i < ports.size(); i++) {
    bool earlier = false;
    for (size_t j = 0; j < i; j++) earlier = earlier || ports[j] == ports[i];
    if (!ValidName(ports[i]) || earlier)
      throw go::errorf("match.ports: %q must be a port label, listed once", ports[i]);
  }
  if (labels.count("")) throw go::errorf("match.labels: empty key");
}

void ProfileSpec::Validate() const {
  for (const auto& f : for_)
    if (f != "vm" && f != "container" && f != "baremetal")
      throw go::errorf("for must list vm, container or baremetal, not %q", f);
  if (contains(for_, "baremetal")) return validateBareMetal();
  if (match) throw go::errorf("match is for bare metal profiles (for: [baremetal])");
  if (disk) validateDiskMode("disk.mode", disk->mode);
  validateScratchDisks(scratchDisks);
  if (vcpus < 1 || memoryMiB < 64) throw go::errorf("vcpus must be >= 1 and memoryMiB >= 64");
}

void ProfileSpec::validateBareMetal() const {
  if (for_.size() != 1)
    throw go::errorf("a bare metal profile is for baremetal only (its match selects whole machines)");
  if (vcpus != 0 || memoryMiB != 0 || disk)
    throw go::errorf("a bare metal profile has no vcpus, memoryMiB or disk: its match says what the machines have");
  if (!match)
    throw go::errorf(
        "a bare metal profile needs match: the hardware its machines have (minCPUs, minMemoryGiB, disks, ports...)");
  match->validate();
}

bool ProfileSpec::Allows(std::string_view kind) const {
  if (for_.empty()) return kind == "vm" || kind == "container";
  return contains(for_, kind);
}

int64_t ProfileSpec::ScratchGiB() const {
  int64_t n = 0;
  for (const auto& d : scratchDisks) n = addClamped(n, d.sizeGiB);
  return n;
}

void NodeIntegrity::Validate() const {
  const std::pair<const char*, const std::string*> optOuts[] = {
      {"lockdown", &lockdown}, {"dataEncryption", &dataEncryption}, {"secureBoot", &secureBoot}};
  bool any = false;
  for (const auto& [key, value] : optOuts) {
    if (!value->empty() && *value != "off")
      throw go::errorf("integrity.%s %q: a node only opts out (off)", key, *value);
    any = any || !value->empty();
  }
  if (any && go::trimSpace(reason).empty()) throw go::errorf("integrity.reason is required with an opt-out");
  if (reason.size() > kMaxIntegrityReason) throw go::errorf("integrity.reason is longer than 256 bytes");
  if (hasControl(reason)) throw go::errorf("integrity.reason has control characters");
}

bool OptsOut(const std::optional<NodeIntegrity>& i) {
  return i && (!i->lockdown.empty() || !i->dataEncryption.empty() || !i->secureBoot.empty());
}

void NodeSpec::Validate() const {
  if (topology) topology->Validate();
  if (drain && !unschedulable) throw go::errorf("drain: a drained node is cordoned (unschedulable: true)");
  validateNodeRoles(roles);
  if (integrity) integrity->Validate();
}

bool NodeSpec::HasRole(std::string_view role) const {
  return contains(roles, role);
}

void NodeIntegrityPolicySpec::Validate() const {
  if (lockdown == "preferred") throw go::errorf("lockdown is required or off: every node can run it");
  if (!lockdown.empty() && lockdown != "required" && lockdown != "off")
    throw go::errorf("lockdown %q: want required or off", lockdown);
  const std::pair<const char*, const std::string*> modes[] = {{"dataEncryption", &dataEncryption},
                                                              {"secureBoot", &secureBoot}};
  for (const auto& [key, value] : modes)
    if (!value->empty() && *value != "required" && *value != "preferred" && *value != "off")
      throw go::errorf("%s %q: want required, preferred or off", key, *value);
}

NodeIntegrityPolicySpec NodeIntegrityPolicySpec::WithDefaults() const {
  NodeIntegrityPolicySpec p = *this;
  if (p.lockdown.empty()) p.lockdown = "required";
  if (p.dataEncryption.empty()) p.dataEncryption = "preferred";
  if (p.secureBoot.empty()) p.secureBoot = "preferred";
  return p;
}

void InstancePlacement::validate(std::string_view kind) const {
  if (!relocate.empty() && relocate != "auto" && relocate != "never")
    throw go::errorf("placement.relocate: %q is not auto or never", relocate);
  if (!relocate.empty() && kind == "BareMetal")
    throw go::errorf("placement.relocate: a bare metal instance never moves");
  if (!group.empty() && !ValidDNSLabel(group)) throw go::errorf("placement.group %q %s", group, kDNSLabelHint);
  if ((spread == "zone" || spread == "host") && group.empty())
    throw go::errorf("placement.spread %s needs placement.group: the instances that spread out", spread);
  if (!spread.empty() && spread != "zone" && spread != "host" && spread != "none")
    throw go::errorf("placement.spread: %q is not zone, host or none", spread);
  if (required && (spread.empty() || spread == "none"))
    throw go::errorf("placement.required needs placement.spread zone or host");
  if (!zone.empty()) {
    if (!zones.empty()) throw go::errorf("placement: zone or zones, not both");
    if (!ValidDNSLabel(zone)) throw go::errorf("placement.zone %q is not a zone name (a DNS label)", zone);
  }
  for (size_t i = 0; i < zones.size(); i++) {
    if (!ValidDNSLabel(zones[i]))
      throw go::errorf("placement.zones[%d] %q is not a zone name (a DNS label)", i, zones[i]);
    for (size_t j = 0; j < i; j++)
      if (zones[j] == zones[i]) throw go::errorf("placement.zones names %s twice", zones[i]);
  }
}

std::string RelocateOf(const std::optional<InstancePlacement>& p) {
  return p && !p->relocate.empty() ? p->relocate : "auto";
}

std::string SpreadOf(const std::optional<InstancePlacement>& p) {
  return p && !p->group.empty() && !p->spread.empty() ? p->spread : "none";
}

std::vector<std::string> PinnedZones(const std::optional<InstancePlacement>& p) {
  if (!p) return {};
  if (!p->zone.empty()) return {p->zone};
  return p->zones;
}

void ContainerSpec::Validate() const {
  ValidateImageRef(image);
  if (profile.empty()) throw go::errorf("profile is required");
  if (!restartPolicy.empty() && restartPolicy != "Always" && restartPolicy != "OnFailure" && restartPolicy != "Never")
    throw go::errorf("restartPolicy must be Always, OnFailure or Never");
  if (!identity.empty() && !ValidName(identity)) throw go::errorf("identity %q is not a valid name", identity);
  validateContainerSecrets(secrets, env, identity);
  validateContainerVolumes(volumes);
  validateDiskMode("diskMode", diskMode);
  validateScratchPaths(scratchPaths, volumes);
  if (placement && !placement->relocate.empty())
    throw go::errorf("placement.relocate is for VMs: a container starts anew on another node");
  validatePlacement(placement, "Container");
  if (nics) validateInstanceNICs(*nics, false);
}

void VirtualMachineSpec::Validate() const {
  if (!diskImage.empty()) {
    if (!image.empty()) throw go::errorf("image and diskImage: give one or the other");
    if (!ValidName(diskImage)) throw go::errorf("diskImage %q is not a valid image name", diskImage);
  } else {
    if (image.empty()) throw go::errorf("image or diskImage is required");
    ValidateImageRef(image);
  }
  if (profile.empty()) throw go::errorf("profile is required");
  if (diskSizeGiB < 0) throw go::errorf("diskSizeGiB must not be negative");
  if (!identity.empty() && !ValidName(identity)) throw go::errorf("identity %q is not a valid name", identity);
  if (rebuildGeneration < 0) throw go::errorf("rebuildGeneration must not be negative");
  validateVolumeNodeLoss(onNodeLoss);
  validateVMVolumes(volumes);
  if (backup) backup->validate();
  validateDiskMode("diskMode", diskMode);
  validatePlacement(placement, "VirtualMachine");
  if (nics) validateInstanceNICs(*nics, false);
}

const api::Condition* InstanceStatus::Condition(std::string_view type) const {
  for (const auto& c : conditions)
    if (c.type == type) return &c;
  return nullptr;
}

}  // namespace vost::api
