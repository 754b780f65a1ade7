#include "api/v1/baremetal.h"

#include <gtest/gtest.h>

#include <limits>

#include "api/v1/machine.h"
#include "api/v1/testspec.h"

namespace vost::api {
namespace {

std::string check(const std::string& spec) {
  return testspec::decodeError("BareMetal", spec);
}

TEST(BareMetalSpec, Validate) {
  const std::string nic = R"("nics":[{"network":"office","port":{"label":"data0"}}])";
  auto bm = [&](const std::string& extra) {
    return R"({"profile":"big","image":"os/ubuntu:24.04",)" + nic + extra + "}";
  };
  const std::string p = "BareMetal spec: ";
  struct Case {
    std::string spec, want;
  };
  const Case cases[] = {
      {bm(""), ""},
      {R"({"profile":""})", p + "image is required"},
      {R"({"image":"os/ubuntu"})", p + "profile is required"},
      {R"({"profile":"big","image":"os/ubuntu"})",
       p + "nics: a bare metal instance needs a NIC on a port, e.g. {network: office, port: {label: data0}}"},
      {bm(R"(,"userData":")" + std::string(65536, 'x') + "\""), ""},
      {bm(R"(,"userData":")" + std::string(65537, 'x') + "\""), p + "userData: at most 64 KiB"},
      {bm(R"(,"identity":"Me")"), p + "identity \"Me\" is not a valid name"},
      {bm(R"(,"placement":{"relocate":"never"})"), p + "placement.relocate: a bare metal instance never moves"},
      {R"({"profile":"big","image":"os/ubuntu","nics":[{"network":"office"}]})",
       p + "nics[0]: port.label names the machine's port the NIC is on, e.g. {network: office, port: {label: data0}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.spec), c.want) << c.spec.substr(0, 120);
}

TEST(BareMetalMatch, Matches) {
  MachineSpec machine;
  machine.ports = {{"eno1", "aa:bb:cc:dd:ee:01", "", 0, std::nullopt},
                   {"eno2", "aa:bb:cc:dd:ee:02", "", 0, std::nullopt}};
  machine.lags = {{"bond0", {"eno1", "eno2"}, ""}};
  MachineInventory inv;
  inv.cpus = 64;
  inv.cpuModel = "AMD EPYC 9454P 48-Core Processor";
  inv.memoryMiB = 130047;
  DiskInfo fixed;
  fixed.name = "nvme0n1";
  fixed.sizeBytes = int64_t{480} << 30;
  DiskInfo usb = fixed;
  usb.transport = "usb";
  usb.sizeBytes = int64_t{4000} << 30;
  inv.disks = {fixed, usb};
  std::map<std::string, std::string> labels{{"rack", "r1"}};

  struct Case {
    BareMetalMatch match;
    bool fits;
    std::string reason;
  };
  auto m = [](auto edit) {
    BareMetalMatch x;
    edit(x);
    return x;
  };
  const Case cases[] = {
      {BareMetalMatch{}, true, ""},
      {m([](auto& x) { x.minMemoryGiB = 127; }), false, "126 GiB of memory, less than 127"},
      {m([](auto& x) { x.minMemoryGiB = 126; }), true, ""},
      {m([](auto& x) { x.minCPUs = 65; }), false, "64 CPUs, fewer than 65"},
      {m([](auto& x) { x.cpuModel = "*EPYC 94*"; }), true, ""},
      {m([](auto& x) { x.cpuModel = "Intel*"; }), false, "CPU model \"AMD EPYC 9454P 48-Core Processor\""},
      {m([](auto& x) {
         x.disks = DiskMatch{0, 400};
       }),
       true, ""},
      {m([](auto& x) {
         x.disks = DiskMatch{2, 400};
       }),
       false, "1 disk(s) of at least 400 GiB, fewer than 2"},
      {m([](auto& x) {
         x.disks = DiskMatch{1, 1000};
       }),
       false, "0 disk(s) of at least 1000 GiB, fewer than 1"},
      {m([](auto& x) {
         x.ports = {"bond0", "eno2"};
       }),
       true, ""},
      {m([](auto& x) { x.ports = {"eno3"}; }), false, "no port eno3"},
      {m([](auto& x) {
         x.labels = {{"rack", "r2"}};
       }),
       false, "label rack=r2"},
      {m([](auto& x) {
         x.labels = {{"gpu", ""}};
       }),
       true, ""},
  };
  for (const auto& c : cases) {
    auto r = c.match.Matches(labels, machine, &inv);
    EXPECT_EQ(r.fits, c.fits) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
  }
  auto none = BareMetalMatch{}.Matches(labels, machine, nullptr);
  EXPECT_FALSE(none.fits);
  EXPECT_EQ(none.reason, "no inventory yet");
}

TEST(NVMeClean, CapacityAndLayout) {
  NVMeClean c;
  c.controller = "nvme0";
  c.namespaceManagement = true;
  c.capacityBytes = 1000;
  c.unallocatedBytes = 200;
  c.namespaces = {{1, "nvme0n1", 300, true, true}, {2, "nvme0n2", 400, true, false}};
  EXPECT_EQ(CapacityProblem(c),
            "the controller has 800 bytes allocated to namespaces, its 2 namespaces 700: a namespace the clean "
            "doesn't see?");
  c.namespaces[1].capacity = false;
  EXPECT_EQ(CapacityProblem(c), "");
  c.namespaces[1].capacity = true;
  // Reported sizes too large to add up compare at the largest size, not wrapped around.
  auto big = c;
  big.capacityBytes = std::numeric_limits<int64_t>::max();
  big.unallocatedBytes = -1;
  big.namespaces[0].sizeBytes = big.namespaces[1].sizeBytes = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(CapacityProblem(big), "");
  c.sanitized = true;
  EXPECT_EQ(CapacityProblem(c), "");
  EXPECT_EQ(rec::encodeCompact(Layout(c)),
            R"({"controller":"nvme0","namespaces":[{"id":1,"sizeBytes":300},{"id":2,"sizeBytes":400}]})");
}

TEST(WaitingMachineAdopt, Validate) {
  auto v = [](WaitingMachineAdopt a) {
    try {
      a.Validate();
      return std::string();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(v({"", "10.0.0.9", {"node-1", {{"a", "b"}}}}), "code: the adoption code from the machine's screen");
  EXPECT_EQ(v({"123456", "", {}}), "");
  EXPECT_EQ(v({"123456", "", {"Node_1", {}}}), "node.name \"Node_1\": lowercase letters, digits and '-'");
  EXPECT_EQ(rec::encodeCompact(WaitingMachineAdopt{"c", "", {}}), R"({"code":"c","node":{}})");
}

}  // namespace
}  // namespace vost::api
