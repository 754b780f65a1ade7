/*
 * Checks the compute specs and statuses from the outside. Most tests feed JSON spec text to
 * decodeError with a kind name and compare the whole message, so the wording, the field path and
 * the choice of the first failing check are all pinned. Each table test then continues, where
 * there are any, with direct calls to the small helpers that callers use after decoding, such as
 * Allows, SpreadOf or WithDefaults. The status tests go the other way round: they decode a reply
 * leniently, encode it again and compare the exact text, which fixes key order and which empty
 * members are left out. No state is shared between the tests.
 */
#include "api/v1/compute.h"

#include <gtest/gtest.h>

#include <limits>

#include "api/v1/testspec.h"

namespace vost::api {
namespace {

using testspec::decodeError;

// One table row: the spec as JSON and the full error text expected for it, where an empty want
// means that the spec is accepted.
struct Case {
  std::string spec, want;
};

// Covers the two families of profile, sized ones and bare-metal ones, whose rules exclude each
// other, and then the helpers that read a decoded profile.
TEST(ProfileSpec, Validate) {
  const std::string p = "Profile spec: ";
  // A fragment without braces, so that a row can splice it into a sized profile, where it is
  // refused, or into a bare-metal one, where it is needed.
  const std::string bmMatch = R"("match":{"minCPUs":8})";
  // Some rows break two rules at once to pin the order of the checks: five scratch disks of size 0
  // must report the limit of 4, not the size of the first disk. Indexes in messages count from 0,
  // so sizes 1 and 0 blame scratchDisks[1].
  const Case cases[] = {
      {R"({"vcpus":1,"memoryMiB":64})", ""},
      {R"({"vcpus":1,"memoryMiB":63})", p + "vcpus must be >= 1 and memoryMiB >= 64"},
      {R"({"for":["vm","gpu"],"vcpus":1,"memoryMiB":64})", p + "for must list vm, container or baremetal, not \"gpu\""},
      {R"({"vcpus":1,"memoryMiB":64,"scratchDisks":[{"sizeGiB":0},{"sizeGiB":0},{"sizeGiB":0},{"sizeGiB":0},{"sizeGiB":0}]})",
       p + "scratchDisks: a profile has at most 4 scratch disks"},
      {R"({"vcpus":1,"memoryMiB":64,"scratchDisks":[{"sizeGiB":1},{"sizeGiB":0}]})",
       p + "scratchDisks[1].sizeGiB must be at least 1"},
      {R"({"vcpus":1,"memoryMiB":64,"disk":{"mode":"volume","sizeGiB":10}})",
       p + "disk.mode: volume root disks need a location with Ceph, which this one doesn't have yet: use local or "
           "ephemeral"},
      {R"({"vcpus":1,"memoryMiB":64,"disk":{"mode":"Local","sizeGiB":10}})",
       p + "disk.mode must be local or ephemeral, not \"Local\""},
      {R"({"vcpus":1,"memoryMiB":64,)" + bmMatch + "}", p + "match is for bare metal profiles (for: [baremetal])"},
      // container and baremetal together: only the bare-metal rules apply.
      {R"({"for":["container","baremetal"]})",
       p + "a bare metal profile is for baremetal only (its match selects whole machines)"},
      {R"({"for":["baremetal","vm"]})",
       p + "a bare metal profile is for baremetal only (its match selects whole machines)"},
      {R"({"for":["baremetal"],"vcpus":2,)" + bmMatch + "}",
       p + "a bare metal profile has no vcpus, memoryMiB or disk: its match says what the machines have"},
      {R"({"for":["baremetal"]})",
       p + "a bare metal profile needs match: the hardware its machines have (minCPUs, minMemoryGiB, disks, ports...)"},
      {R"({"for":["baremetal"],)" + bmMatch + "}", ""},
      {R"({"for":["baremetal"],"match":{"minMemoryGiB":-1}})",
       p + "match: minCPUs and minMemoryGiB must not be negative"},
      {R"({"for":["baremetal"],"match":{"cpuModel":"Xeon[*"}})", p + "match.cpuModel \"Xeon[*\" is not a glob"},
      {R"({"for":["baremetal"],"match":{"cpuModel":"*EPYC 9[0-9]?4*"}})", ""},
      {R"({"for":["baremetal"],"match":{"disks":{"minCount":-1}}})",
       p + "match.disks: minCount and minSizeGiB must not be negative"},
      {R"({"for":["baremetal"],"match":{"ports":["data0","data0"]}})",
       p + "match.ports: \"data0\" must be a port label, listed once"},
      {R"({"for":["baremetal"],"match":{"labels":{"":"x"}}})", p + "match.labels: empty key"},
  };
  // The spec is streamed into the assertion because the rows have no names; a failure then shows
  // which one it was.
  for (const auto& c : cases) EXPECT_EQ(decodeError("Profile", c.spec), c.want) << c.spec;

  // An empty for_ list is not "nothing allowed": it serves VMs and containers, while bare metal
  // has to be named explicitly.
  ProfileSpec s;
  EXPECT_TRUE(s.Allows("vm"));
  EXPECT_TRUE(s.Allows("container"));
  EXPECT_FALSE(s.Allows("baremetal"));
  s.for_ = {"baremetal"};
  EXPECT_FALSE(s.Allows("vm"));
  EXPECT_TRUE(s.Allows("baremetal"));
  s.scratchDisks = {{10}, {5}};
  EXPECT_EQ(s.ScratchGiB(), 15);
  // The sum saturates instead of overflowing: the largest int64_t plus 5 stays at the largest
  // int64_t. A plain addition would be signed overflow, which is undefined behaviour in C++.
  s.scratchDisks = {{std::numeric_limits<int64_t>::max()}, {5}};
  EXPECT_EQ(s.ScratchGiB(), std::numeric_limits<int64_t>::max());
}

TEST(ContainerSpec, ScratchPathsAndPlacement) {
  // The extra text must begin with a comma, since it lands right after the profile member and
  // before the closing brace.
  auto ct = [](const std::string& extra) { return R"({"image":"nginx","profile":"small")" + extra + "}"; };
  const std::string p = "Container spec: ";
  // Reserved paths clash in both directions: /proc/x lies below one, and /run is refused because
  // /run/vostrel lies below it. A repeated path is reported at its later index, so /a, /b, /a
  // blames scratchPaths[2].
  const Case cases[] = {
      {ct(""), ""},
      {R"({"image":"","profile":"small"})", p + "image is required"},
      {R"({"image":"nginx"})", p + "profile is required"},
      {ct(R"(,"restartPolicy":"always")"), p + "restartPolicy must be Always, OnFailure or Never"},
      {ct(R"(,"identity":"Bot")"), p + "identity \"Bot\" is not a valid name"},
      {ct(R"(,"diskMode":"volume")"),
       p + "diskMode: volume root disks need a location with Ceph, which this one doesn't have yet: use local or "
           "ephemeral"},
      {ct(R"(,"scratchPaths":["/data/"])"), p + "scratchPaths[0] must be an absolute, clean path other than /"},
      {ct(R"(,"scratchPaths":["/data/./x"])"), p + "scratchPaths[0] must be an absolute, clean path other than /"},
      {ct(R"(,"scratchPaths":["/a/../b"])"), p + "scratchPaths[0] must be an absolute, clean path other than /"},
      {ct(R"(,"scratchPaths":["/"])"), p + "scratchPaths[0] must be an absolute, clean path other than /"},
      {ct(R"(,"scratchPaths":["/run"])"), p + "scratchPaths[0]: /run/vostrel is the container runtime's"},
      {ct(R"(,"scratchPaths":["/proc/x"])"), p + "scratchPaths[0]: /proc is the container runtime's"},
      {ct(R"(,"scratchPaths":["/etc/hostsfile"])"), ""},
      {ct(R"(,"scratchPaths":["/a","/b","/a"])"),
       p + "scratchPaths[2]: /a is a volume's or another scratch disk's path"},
      {ct(R"(,"scratchPaths":["/a","/b","/c","/d","/e"])"), p + "scratchPaths: a profile has at most 4 scratch disks"},
      {ct(R"(,"placement":{"relocate":"never"})"),
       p + "placement.relocate is for VMs: a container starts anew on another node"},
      {ct(R"(,"placement":{"relocate":"auto"})"),
       p + "placement.relocate is for VMs: a container starts anew on another node"},
      {ct(R"(,"nics":[{"network":"default","vlan":"tagged"}])"),
       p + "nics[0]: port and vlan are for bare metal NICs only"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError("Container", c.spec), c.want) << c.spec;
}

TEST(InstancePlacement, Matrix) {
  // Takes the whole placement object, braces included, unlike the container helper above, which
  // takes a tail of members.
  auto vm = [](const std::string& placement) {
    return R"({"image":"nginx","profile":"small","placement":)" + placement + "}";
  };
  const std::string p = "VirtualMachine spec: ";
  // Here required depends on an effective spread: both a missing spread and "none" fail with the
  // same message. In the zones list a duplicate is reported by name, a malformed entry by its
  // index.
  const Case cases[] = {
      {vm(R"({"relocate":"never"})"), ""},
      {vm(R"({"relocate":"auto"})"), ""},
      {vm(R"({"relocate":"sometimes"})"), p + "placement.relocate: \"sometimes\" is not auto or never"},
      {vm(R"({"group":"Web"})"),
       p + "placement.group \"Web\" must be a DNS label (lowercase letters, digits and dashes, at most 63)"},
      {vm(R"({"spread":"zone"})"), p + "placement.spread zone needs placement.group: the instances that spread out"},
      {vm(R"({"group":"web","spread":"rack"})"), p + "placement.spread: \"rack\" is not zone, host or none"},
      {vm(R"({"group":"web","spread":"none","required":true})"),
       p + "placement.required needs placement.spread zone or host"},
      {vm(R"({"required":true})"), p + "placement.required needs placement.spread zone or host"},
      {vm(R"({"group":"web","spread":"zone","required":true})"), ""},
      {vm(R"({"zone":"a","zones":["b"]})"), p + "placement: zone or zones, not both"},
      {vm(R"({"zone":"A"})"), p + "placement.zone \"A\" is not a zone name (a DNS label)"},
      {vm(R"({"zones":["a","b","a"]})"), p + "placement.zones names a twice"},
      {vm(R"({"zones":["a","B"]})"), p + "placement.zones[1] \"B\" is not a zone name (a DNS label)"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError("VirtualMachine", c.spec), c.want) << c.spec;

  // Calls validate directly with the bare-metal kind, so the expected message carries no "spec:"
  // prefix.
  InstancePlacement bm;
  bm.relocate = "never";
  EXPECT_THROW(bm.validate("BareMetal"), go::Error);
  // The EXPECT_THROW above is what proves that something is thrown; without it this block would
  // pass silently if validate returned normally. The second call is there only to read the
  // message.
  try {
    bm.validate("BareMetal");
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "placement.relocate: a bare metal instance never moves");
  }
  EXPECT_EQ(RelocateOf(std::nullopt), "auto");
  // Validation refuses a spread without a group, but SpreadOf must also cope with a record that
  // was never validated: it gives "none" until the group is set, then "host".
  InstancePlacement host;
  host.spread = "host";
  EXPECT_EQ(SpreadOf(host), "none");
  host.group = "g";
  EXPECT_EQ(SpreadOf(host), "host");
  // The single zone field comes back as a list of one, so callers need not care whether zone or
  // zones was used.
  InstancePlacement z;
  z.zone = "a";
  EXPECT_EQ(PinnedZones(z), std::vector<std::string>{"a"});
  EXPECT_TRUE(PinnedZones(std::nullopt).empty());
}

// The root disk comes from exactly one source: image and diskImage together are refused, and so is
// having neither.
TEST(VirtualMachineSpec, Validate) {
  const std::string p = "VirtualMachine spec: ";
  const Case cases[] = {
      {R"({"diskImage":"ubuntu","profile":"small"})", ""},
      {R"({"image":"nginx","diskImage":"ubuntu","profile":"small"})", p + "image and diskImage: give one or the other"},
      {R"({"diskImage":"Ubuntu","profile":"small"})", p + "diskImage \"Ubuntu\" is not a valid image name"},
      {R"({"profile":"small"})", p + "image or diskImage is required"},
      {R"({"image":"nginx","profile":"small","diskSizeGiB":-1})", p + "diskSizeGiB must not be negative"},
      {R"({"image":"nginx","profile":"small","rebuildGeneration":-1})", p + "rebuildGeneration must not be negative"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError("VirtualMachine", c.spec), c.want) << c.spec;
  // An unset running counts as true, so only an explicit false stops the VM.
  VirtualMachineSpec vm;
  EXPECT_TRUE(vm.IsRunning());
  vm.running = false;
  EXPECT_FALSE(vm.IsRunning());
}

TEST(NodeSpec, RolesDrainIntegrity) {
  const std::string p = "Node spec: ";
  const Case cases[] = {
      {R"({"roles":["compute","storage"],"topology":{"zone":"a"}})", ""},
      {R"({"topology":{"zone":"A"}})",
       p + "topology.zone \"A\" must be a DNS label (lowercase letters, digits and dashes, at most 63)"},
      {R"({"drain":{"requestedAt":"2026-01-01T00:00:00Z"}})",
       p + "drain: a drained node is cordoned (unschedulable: true)"},
      {R"({"unschedulable":true,"drain":{"requestedAt":"2026-01-01T00:00:00Z"}})", ""},
      {R"({"roles":["storage","storage"]})", p + "roles: storage is listed twice"},
      {R"({"roles":["gpu"]})", p + "roles: \"gpu\" is not a role (compute, storage)"},
      {R"({"integrity":{"lockdown":"off"}})", p + "integrity.reason is required with an opt-out"},
      {R"({"integrity":{"lockdown":"off","reason":"   "}})", p + "integrity.reason is required with an opt-out"},
      {R"({"integrity":{"secureBoot":"on","reason":"x"}})",
       p + "integrity.secureBoot \"on\": a node only opts out (off)"},
      {R"({"integrity":{"reason":")" + std::string(257, 'x') + R"("}})",
       p + "integrity.reason is longer than 256 bytes"},
      {R"({"integrity":{"lockdown":"off","reason":"a\tb"}})", p + "integrity.reason has control characters"},
      {R"({"integrity":{"lockdown":"off","reason":"old BIOS \u00e9"}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError("Node", c.spec), c.want) << c.spec;
  // A node without listed roles has none; HasRole does not assume "compute".
  NodeSpec n;
  EXPECT_FALSE(n.HasRole("compute"));
  EXPECT_FALSE(OptsOut(std::nullopt));
  // The initialiser follows the declaration order, so "off" here is dataEncryption: opting out of
  // any one setting is enough.
  EXPECT_TRUE(OptsOut(NodeIntegrity{"", "off", "", "r"}));
}

TEST(NodeIntegrityPolicySpec, Validate) {
  const std::string p = "NodeIntegrityPolicy spec: ";
  // The settings differ in their values: lockdown has no "preferred" and explains why in a message
  // of its own, while secureBoot accepts all three.
  const Case cases[] = {
      {"", ""},
      {R"({"lockdown":"preferred"})", p + "lockdown is required or off: every node can run it"},
      {R"({"lockdown":"maybe"})", p + "lockdown \"maybe\": want required or off"},
      {R"({"secureBoot":"maybe"})", p + "secureBoot \"maybe\": want required, preferred or off"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError("NodeIntegrityPolicy", c.spec), c.want) << c.spec;
  // Unset settings are filled in on the returned copy, and lockdown gets the stricter default.
  auto d = NodeIntegrityPolicySpec{}.WithDefaults();
  EXPECT_EQ(d.lockdown, "required");
  EXPECT_EQ(d.dataEncryption, "preferred");
  EXPECT_EQ(d.secureBoot, "preferred");
}

// A node's status read leniently from a reply and printed again: its keys stay
// in order and the members held raw come back as received.
TEST(NodeStatus, RoundTrip) {
  // The reply mixes what must survive with what must not: unknownKey is dropped by the lenient
  // decoder, while the ratio 1.0 inside controlPlane has to keep its spelling, which parsing it
  // into a number and printing it could turn into 1.
  const std::string reply = R"({"ready":true,"address":"10.0.0.5","kvm":true,)"
                            R"("capacity":{"vcpus":64,"memoryMiB":262144,"diskGiB":2000},)"
                            R"("allocated":{"vcpus":8,"memoryMiB":16384},)"
                            R"("controlPlane":{"member":true,"etcd":"healthy","ratio":1.0},)"
                            R"("conditions":[{"type":"Ready","status":"True"}],"unknownKey":5,)"
                            R"("consoleCode":42,"topology":{"zone":"a"},"ceph":{"osds":[1,2]}})";
  NodeStatus st = rec::decodeLenient<NodeStatus>(reply);
  EXPECT_EQ(
      rec::encodeCompact(st),
      R"({"ready":true,"address":"10.0.0.5","kvm":true,"capacity":{"vcpus":64,"memoryMiB":262144,"diskGiB":2000},)"
      R"("allocated":{"vcpus":8,"memoryMiB":16384},"controlPlane":{"member":true,"etcd":"healthy","ratio":1.0},)"
      R"("conditions":[{"type":"Ready","status":"True"}],"consoleCode":42,"topology":{"zone":"a"},)"
      R"("ceph":{"osds":[1,2]}})");
  // Members without rec::Omit::Empty are written even when false or zero. Inside Resources this
  // holds for vcpus and memoryMiB, but diskGiB is omitted at 0.
  EXPECT_EQ(
      rec::encodeCompact(NodeStatus{}),
      R"({"ready":false,"kvm":false,"capacity":{"vcpus":0,"memoryMiB":0},"allocated":{"vcpus":0,"memoryMiB":0}})");
}

TEST(InstanceStatus, ConditionAndKeys) {
  // Two conditions share the type "Ready" so that the lookup has to choose: the first, "False",
  // wins.
  InstanceStatus s = rec::decodeLenient<InstanceStatus>(
      R"({"phase":"Running","conditions":[{"type":"Ready","status":"False"},{"type":"Ready","status":"True"}],)"
      R"("sandbox":{"name":"sb","containers":2,"vms":0,"memoryMiB":512,"overheadMiB":30}})");
  // ASSERT stops the test here on failure, because the next line dereferences the pointer.
  ASSERT_NE(s.Condition("Ready"), nullptr);
  EXPECT_EQ(s.Condition("Ready")->status, "False");
  EXPECT_EQ(s.Condition("ready"), nullptr);
  EXPECT_EQ(rec::encodeCompact(s.sandbox), R"({"name":"sb","containers":2,"vms":0,"memoryMiB":512,"overheadMiB":30})");
  // An empty NIC list is written, an absent one is not.
  ContainerSpec c;
  c.image = "nginx";
  c.profile = "small";
  EXPECT_EQ(rec::encodeCompact(c), R"({"image":"nginx","profile":"small"})");
  // An engaged optional holding an empty list differs from an unset one: the first is written as
  // [], the second is left out, so the omission rule looks at the optional and not at the list's
  // length.
  c.nics.emplace();
  EXPECT_EQ(rec::encodeCompact(c), R"({"image":"nginx","profile":"small","nics":[]})");
}

}  // namespace
}  // namespace vost::api
