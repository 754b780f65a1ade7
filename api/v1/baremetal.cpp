#include "api/v1/baremetal.h"

#include "api/v1/image.h"
#include "api/v1/kinds.h"
#include "api/v1/machine.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/path.h"

namespace vost::api {

void BareMetalSpec::Validate() const {
  ValidateImageRef(image);
  if (profile.empty()) throw go::errorf("profile is required");
  if (nics.empty())
    throw go::errorf("nics: a bare metal instance needs a NIC on a port, e.g. {network: office, port: {label: data0}}");
  if (userData.size() > kMaxUserDataBytes) throw go::errorf("userData: at most 64 KiB");
  if (!identity.empty() && !ValidName(identity)) throw go::errorf("identity %q is not a valid name", identity);
  validatePlacement(placement, "BareMetal");
  validateInstanceNICs(nics, true);
}

BareMetalMatch::MatchResult BareMetalMatch::Matches(const std::map<std::string, std::string>& machineLabels,
                                                    const MachineSpec& machine,
                                                    const MachineInventory* inventory) const {
  if (!inventory) return {false, "no inventory yet"};
  // Labels are tested in key order, so the same machine always gets the same reason.
  for (const auto& [key, want] : labels) {
    auto it = machineLabels.find(key);
    std::string_view have = it == machineLabels.end() ? std::string_view() : std::string_view(it->second);
    if (have != want) return {false, go::sprintf("label %s=%s", key, want)};
  }
  if (inventory->cpus < minCPUs) return {false, go::sprintf("%d CPUs, fewer than %d", inventory->cpus, minCPUs)};
  if (!cpuModel.empty()) {
    bool matched = false;
    try {
      matched = go::matchPath(cpuModel, inventory->cpuModel);
    } catch (const go::Error&) {
      // A malformed pattern matches nothing; validation refuses it earlier.
    }
    if (!matched) return {false, go::sprintf("CPU model %q", inventory->cpuModel)};
  }
  int64_t memoryGiB = inventory->memoryMiB / 1024;
  if (memoryGiB < minMemoryGiB) return {false, go::sprintf("%d GiB of memory, less than %d", memoryGiB, minMemoryGiB)};
  if (disks) {
    int64_t count = 0;
    for (const auto& d : inventory->disks)
      if (!d.removable && d.transport != "usb" && (d.sizeBytes >> 30) >= disks->minSizeGiB) count++;
    int64_t wanted = disks->minCount > 0 ? disks->minCount : 1;
    if (count < wanted)
      return {false, go::sprintf("%d disk(s) of at least %d GiB, fewer than %d", count, disks->minSizeGiB, wanted)};
  }
  for (const auto& p : ports)
    if (!machine.HasPort(p)) return {false, "no port " + p};
  return {true, ""};
}

std::string CapacityProblem(const NVMeClean& c) {
  if (!c.namespaceManagement || c.capacityBytes <= 0 || c.sanitized) return "";
  int64_t sum = 0;
  for (const auto& ns : c.namespaces) {
    if (!ns.capacity) return "";
    sum = addClamped(sum, ns.sizeBytes);
  }
  int64_t allocated = subClamped(c.capacityBytes, c.unallocatedBytes);
  if (allocated == sum) return "";
  return go::sprintf(
      "the controller has %d bytes allocated to namespaces, its %d namespaces %d: a namespace the clean doesn't see?",
      allocated, c.namespaces.size(), sum);
}

NVMeLayout Layout(const NVMeClean& c) {
  NVMeLayout l;
  l.controller = c.controller;
  l.model = c.model;
  l.serial = c.serial;
  for (const auto& ns : c.namespaces) l.namespaces.push_back({ns.id, ns.sizeBytes, false});
  return l;
}

void WaitingMachineAdopt::Validate() const {
  if (code.empty()) throw go::errorf("code: the adoption code from the machine's screen");
  if (!node.name.empty() && !ValidName(node.name))
    throw go::errorf("node.name %q: lowercase letters, digits and '-'", node.name);
}

}  // namespace vost::api
