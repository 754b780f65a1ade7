/*
 * Pins which cluster and device specs are accepted, the values derived from them, and the JSON
 * that disks and statuses read and write. The two validation tests are tables run through
 * decodeError, which turns a go::Error into its text and acceptance into an empty string, so one
 * comparison covers both outcomes. The other tests decode or fill a record and call its methods,
 * or call free functions directly. Each test builds its own data and can run alone.
 */
#include "api/v1/storagecluster.h"

#include <gtest/gtest.h>

#include "api/v1/testspec.h"
#include "internal/record/record.h"

namespace vost::api {
namespace {

using testspec::decodeError;

// An empty want means the spec must be accepted; otherwise it is the whole message, prefix
// included, so a reworded message has to be changed here too.
struct Case {
  std::string spec, want;
};

TEST(CephClusterSpec, Validate) {
  const std::string p = "CephCluster spec: ";
  // Both edges of the memory target are covered: 896 and 1048576 pass, 895 and 1048577 fail. 0
  // passes although it lies below the range, while -1 doesn't. Words are matched exactly: "SMR"
  // and "Auto" fail on case, and gateways "05" fails though "5" is allowed.
  const Case cases[] = {
      {"", ""},
      {R"({"enabled":true,"acceptWarnings":["network","powerLossProtection","memory","sharedHost","smr"]})", ""},
      {R"({"acceptWarnings":["sharedHost","SMR"]})",
       p + R"(acceptWarnings: "SMR" is not a warning (network, powerLossProtection, memory, sharedHost, smr))"},
      {R"({"osdMemoryTargetMiB":895})", p + "osdMemoryTargetMiB: 895 is out of range (896 to 1048576)"},
      {R"({"osdMemoryTargetMiB":-1})", p + "osdMemoryTargetMiB: -1 is out of range (896 to 1048576)"},
      {R"({"osdMemoryTargetMiB":1048577})", p + "osdMemoryTargetMiB: 1048577 is out of range (896 to 1048576)"},
      {R"({"osdMemoryTargetMiB":896})", ""},
      {R"({"osdMemoryTargetMiB":1048576})", ""},
      {R"({"osdMemoryTargetMiB":0})", ""},
      {R"({"encryption":"luks"})", p + "encryption must be location or off"},
      {R"({"encryption":"location","monitors":"4"})", p + "monitors must be auto, 3 or 5"},
      {R"({"monitors":"Auto"})", p + "monitors must be auto, 3 or 5"},
      {R"({"monitors":"5","encryption":"off"})", ""},
      {R"({"objectStorage":{"enabled":true,"gateways":"0"}})", p + "objectStorage.gateways must be auto or 1 to 5"},
      {R"({"objectStorage":{"enabled":true,"gateways":"6"}})", p + "objectStorage.gateways must be auto or 1 to 5"},
      {R"({"objectStorage":{"enabled":true,"gateways":"05"}})", p + "objectStorage.gateways must be auto or 1 to 5"},
      {R"({"objectStorage":{"enabled":true,"gateways":"5"}})", ""},
      {R"({"objectStorage":{"enabled":true,"capacityTier":{"enabled":true}}})", ""},
      {R"({"objectStorage":{"enabled":true,"capacityTier":{"enabled":true,"protection":"erasure"}}})",
       p + "objectStorage.capacityTier.protection must be replicated"},
      {R"({"objectStorage":{"enabled":true,"capacityTier":{"enabled":true,"protection":"replicated"}}})", ""},
      {R"({"objectStorage":{"enabled":true,"capacity":{}}})", p + R"(json: unknown field "capacity")"},
  };
  // The spec is streamed into the failure text to tell which row broke, and EXPECT lets the rows
  // after it still run.
  for (const auto& c : cases) EXPECT_EQ(decodeError("CephCluster", c.spec), c.want) << c.spec;
}

// Takes one object through three stages: default-constructed, decoded, then edited in place. The
// edits build on each other, so their order matters.
TEST(CephClusterSpec, Accessors) {
  CephClusterSpec s;
  EXPECT_FALSE(s.ObjectStorageOn());
  EXPECT_FALSE(s.CapacityTierOn());
  EXPECT_TRUE(s.TenantHostnamesAllowed());
  EXPECT_EQ(s.OSDMemoryMiB(), 4096);
  // With nothing set, the gateway count is the argument capped at 5. Monitors move in steps
  // instead: 4 gives 3, and 5 gives 5.
  EXPECT_EQ(s.GatewayCount(9), 5);
  EXPECT_EQ(s.GatewayCount(2), 2);
  EXPECT_EQ(s.MonitorCount(4), 3);
  EXPECT_EQ(s.MonitorCount(5), 5);

  s = rec::decodeStrict<CephClusterSpec>(
      R"({"enabled":true,"acceptWarnings":["memory"],"osdMemoryTargetMiB":2048,"monitors":"auto",
          "objectStorage":{"enabled":true,"gateways":"4","tenantHostnames":false,"capacityTier":{"enabled":true}}})");
  EXPECT_TRUE(s.ObjectStorageOn());
  EXPECT_TRUE(s.CapacityTierOn());
  EXPECT_FALSE(s.TenantHostnamesAllowed());
  EXPECT_EQ(s.OSDMemoryMiB(), 2048);
  EXPECT_TRUE(s.Accepts("memory"));
  EXPECT_FALSE(s.Accepts("Memory"));
  // A number in gateways is a ceiling, not a fixed count: "4" gives min(4, 2) = 2 and min(4, 9) =
  // 4.
  EXPECT_EQ(s.GatewayCount(2), 2);
  EXPECT_EQ(s.GatewayCount(9), 4);
  EXPECT_EQ(s.MonitorCount(4), 3);
  EXPECT_EQ(s.MonitorCount(7), 5);
  s.objectStorage->gateways = "auto";
  EXPECT_EQ(s.GatewayCount(9), 5);
  EXPECT_EQ(s.GatewayCount(3), 3);
  // An explicit monitor count ignores the argument, unlike an explicit gateway count: "5" still
  // gives 5 for an argument of 1.
  s.monitors = "3";
  EXPECT_EQ(s.MonitorCount(9), 3);
  s.monitors = "5";
  EXPECT_EQ(s.MonitorCount(1), 5);
  // capacityTier.enabled is still true here, so the accessor has to look at the enclosing
  // objectStorage switch as well.
  s.objectStorage->enabled = false;
  EXPECT_FALSE(s.CapacityTierOn());
}

TEST(CephClusterSpec, Notice) {
  const std::string hw(kCephHardwareNotice), shared(kCephSharedHostNotice);
  EXPECT_EQ(CephNotice({}), "");
  EXPECT_EQ(CephNotice({"sharedHost"}), shared);
  // The hardware notice comes before the shared host one whatever the order of the input, and two
  // hardware warnings, memory and smr, still give it once.
  EXPECT_EQ(CephNotice({"memory", "sharedHost"}), hw + " " + shared);
  EXPECT_EQ(CephNotice({"sharedHost", "memory"}), hw + " " + shared);
  EXPECT_EQ(CephNotice({"memory", "smr"}), hw);
  EXPECT_TRUE(hw.starts_with("This hardware does not meet"));

  const auto& views = CephViews();
  EXPECT_EQ(views.size(), 5u);
  // The arguments are compared in order, and at() throws on a missing key, which fails the test
  // too.
  EXPECT_EQ(views.at("pg-stuck"),
            (std::vector<std::string>{"pg", "dump_stuck", "inactive", "unclean", "stale", "undersized", "degraded"}));
  EXPECT_EQ(views.at("osd-tree"), (std::vector<std::string>{"osd", "tree"}));
  EXPECT_EQ(views.count("osd"), 0u);
}

TEST(StorageDeviceSpec, Validate) {
  const std::string p = "StorageDevice spec: ";
  // One letter and 190 underscores make 191 characters, the longest ID accepted below; the row
  // that adds one more, 192, is refused. The letter comes first because a leading underscore is
  // refused, as the "_sda" row shows.
  const std::string id191 = "a" + std::string(190, '_');
  // The empty spec lacks both node and device but reports node, which fixes the order of those
  // checks.
  const Case cases[] = {
      {R"({"node":"node-1","device":"nvme-Samsung_SSD_980_S123:0+x@y.z-1"})", ""},
      {"", p + "node must name a node"},
      {R"({"node":"Node-1","device":"sda"})", p + "node must name a node"},
      {R"({"node":"n1","device":"_sda"})", p + "device must be a drive's ID from the node's status.disks"},
      {R"({"node":"n1","device":""})", p + "device must be a drive's ID from the node's status.disks"},
      {R"({"node":"n1","device":"wwn 0x5000"})", p + "device must be a drive's ID from the node's status.disks"},
      {R"({"node":"n1","device":"/dev/sda"})", p + "device must be a drive's ID from the node's status.disks"},
      {R"({"node":"n1","device":")" + id191 + R"("})", ""},
      {R"({"node":"n1","device":")" + id191 + R"(_"})", p + "device must be a drive's ID from the node's status.disks"},
      {R"({"node":"n1","device":"sda","use":"Ceph"})", p + "use must be ceph"},
      {R"({"node":"n1","device":"sda","use":"ceph","replaces":"n1_sdb"})", p + "replaces must name a storage device"},
      {R"({"node":"n1","device":"sda","replaces":"n1-sdb","wipe":true,"assertConventional":true,"drain":true})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError("StorageDevice", c.spec), c.want) << c.spec;
}

// A name is node, dash and device, lower-cased, with characters such as space, underscore and
// colon turned into dashes. The limit is 63 bytes, and trailing dashes are dropped only after a
// cut: "n1-" is short and keeps its dash.
TEST(StorageDevice, Name) {
  struct NameCase {
    std::string node, device, want;
  };
  // In the rows of 40 a's, 40 + 1 + 23 = 64 bytes loses its last b, while 40 + 1 + 22 = 63 fits,
  // so both give the same name.
  const NameCase cases[] = {
      {"Node-1", "nvme-Disk_Model 2 PRO_AB12", "node-1-nvme-disk-model-2-pro-ab12"},
      {"n1", "wwn-0x5000:c500", "n1-wwn-0x5000-c500"},
      {"n1", "disk\xc3\xa9", "n1-disk-"},  // one dash for a character of several bytes; short names keep it
      {"n1", "bad\xff", "n1-bad-"},        // so does a byte that is not UTF-8
      {"n1", "", "n1-"},
      {"", "", "-"},
      {std::string(40, 'a'), std::string(23, 'b'), std::string(40, 'a') + "-" + std::string(22, 'b')},
      {std::string(40, 'a'), std::string(22, 'b'), std::string(40, 'a') + "-" + std::string(22, 'b')},
      {std::string(61, 'a'), "__xyz", std::string(61, 'a')},     // cut at 63 then trailing dashes dropped
      {std::string(62, 'a'), "b", std::string(62, 'a')},         // 64 bytes: cut to 63, which ends in "-"
      {std::string(61, 'a'), "b", std::string(61, 'a') + "-b"},  // 63 bytes: kept whole
  };
  for (const auto& c : cases) EXPECT_EQ(StorageDeviceName(c.node, c.device), c.want) << c.node << "/" << c.device;
}

TEST(NodeDisk, Classes) {
  struct DiskCase {
    bool rotational, discard;
    std::string transport, deviceClass, crush;
    bool smr;
  };
  // Discard raises the SMR suspicion on a rotational drive but not on the nvme row. Transport is
  // compared by case, so "NVMe" falls back to ssd. The nvme device class still has the CRUSH class
  // ssd.
  const DiskCase cases[] = {
      {true, false, "sata", "hdd", "hdd", false},  {true, true, "sata", "hdd", "hdd", true},
      {false, true, "nvme", "nvme", "ssd", false}, {false, false, "NVMe", "ssd", "ssd", false},
      {false, false, "sata", "ssd", "ssd", false},
  };
  for (const auto& c : cases) {
    NodeDisk d;
    d.rotational = c.rotational;
    d.discard = c.discard;
    d.transport = c.transport;
    EXPECT_EQ(d.DeviceClass(), c.deviceClass) << c.transport;
    EXPECT_EQ(d.CRUSHClass(), c.crush) << c.transport;
    EXPECT_EQ(d.SMRSuspected(), c.smr) << c.transport;
  }
  for (const char* p : {"reported", "measured", "asserted"}) EXPECT_TRUE(Protected(p)) << p;
  for (const char* p : {"", "none", "Reported", "unknown"}) EXPECT_FALSE(Protected(p)) << p;
}

// Comparing text after a decode and an encode checks field names, their order and which fields are
// written, so the inputs must stay compact and in the encoder's order. A field that the lenient
// decoder passed over would be missing from the output.
TEST(StorageStatus, RoundTrip) {
  // cephOSD is 0 and rotational is false, so the comparison fails if the encoder leaves such
  // values out.
  const std::string disk =
      R"({"id":"nvme-x","path":"/dev/nvme0n1","sizeBytes":1000,"transport":"nvme","rotational":false,"holds":"nothing","cephOSD":0,"eligible":true,"reason":"Blank"})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeLenient<NodeDisk>(disk)), disk);
  const std::string dev =
      R"({"phase":"Ready","osd":0,"sizeGiB":931,"wiped":["gpt"],"syncWrites":{"iops4k":12000},"powerLossProtection":"measured","conditions":[{"type":"Up","status":"True"}]})";
  auto st = rec::decodeLenient<StorageDeviceStatus>(dev);
  EXPECT_EQ(rec::encodeCompact(st), dev);
  // 0 is a real OSD number and must stay distinct from an unset one.
  EXPECT_EQ(st.osd, std::optional<int64_t>(0));
  EXPECT_TRUE(Protected(st.powerLossProtection));
  const std::string cluster =
      R"({"phase":"Ready","health":"HEALTH_OK","checks":[{"name":"X","severity":"warn","summary":"s","muted":false}],"osds":{"total":3,"up":3,"in":3},"capacity":{"rawGiB":3000,"usedGiB":10,"usableGiB":1000,"tiers":[{"name":"capacity","deviceClass":"hdd","nodes":3,"osds":3,"rawGiB":3000,"usedGiB":10,"usableGiB":1000,"strandedGiB":0,"objects":5}]},"recovery":{"profile":"balanced","setBy":"vostrel","overrides":["a"]}})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeLenient<CephClusterStatus>(cluster)), cluster);
}

}  // namespace
}  // namespace vost::api
