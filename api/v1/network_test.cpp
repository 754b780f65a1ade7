/*
 * Feeds the network-related specs through decoding and validation and compares the whole message
 * each table row gives, so a reworded check, or one moved ahead of another, fails here. The tables
 * hold JSON text and pass through one shared loop. Instance NIC lists are built as structs instead
 * and go straight to their validator, as do the values whose defaults, rights and gateway are
 * computed by accessors. The last test turns records into JSON and back, and expects the same
 * bytes.
 */
#include "api/v1/network.h"

#include <gtest/gtest.h>

// g++ 12 warns about every designated initializer that leaves members to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "api/v1/testspec.h"
#include "internal/gocompat/format.h"

namespace vost::api {
namespace {

using testspec::decodeError;
using testspec::errorOf;

// One row: JSON goes in as text, so reading the fields and checking their values are tested in one
// go.
struct SpecCase {
  std::string spec;
  std::string want;  // the full message, "" for valid
};

// Uses EXPECT, so one bad row doesn't hide the rows after it. Failures in a table are reported at
// the same source line, which is why the kind and the spec are streamed: they tell which row it
// was.
void runTable(std::string_view kind, const std::vector<SpecCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(decodeError(kind, c.spec), c.want) << kind << " " << c.spec;
}

// Presence matters as well as value. On an external network without managed addressing,
// "dhcp":false is refused just like true, so a field that is written out must stay distinct from
// one left out. For antiSpoofing it is the value that counts: true is accepted and false refused.
TEST(NetworkSpec, Validate) {
  // The inside of a JSON object without its braces, so a row can append a field of its own. "{" +
  // ext + the vlan text gives {"type":"external","physicalNetwork":"lan","vlan":0}.
  const std::string ext = R"("type":"external","physicalNetwork":"lan")";
  // One message stands for the whole group of fields. The overlay row with netboot has the pool
  // "x", which is no address range, and still expects this text: the check on the network's type
  // has to run before netboot's own checks.
  const std::string only =
      "Network spec: physicalNetwork, vlan, addressing, role, addressChoice, access and netboot are for external "
      "networks only";
  // Limits are tested on both sides: vlan 0 and 4094 pass while -1 and 4095 fail, and mtu 1280 and
  // 9216 pass while 1279 and 9217 fail. Keep such pairs together when a range changes.
  runTable(
      "Network",
      {
          {R"({})", "Network spec: type is required (external or overlay)"},
          {R"({"type":"vpc"})", R"(Network spec: type must be external or overlay, not "vpc")"},
          {R"({"type":"overlay","vlan":5})", only},
          {R"({"type":"overlay","netboot":{"node":"n1","pool":"x"}})", only},
          {R"({"type":"overlay","dhcp":false,"antiSpoofing":false})", ""},
          {R"({"type":"overlay","mtu":1279})", "Network spec: mtu must be 1280-9216"},
          {R"({"type":"external"})",
           R"(Network spec: physicalNetwork "" must be a name (lowercase letters, digits and dashes))"},
          {R"({"type":"external","physicalNetwork":"lan.1"})",
           R"(Network spec: physicalNetwork "lan.1" must be a name (lowercase letters, digits and dashes))"},
          // VLAN bounds: 0 is untagged, negative numbers are out of range too.
          {"{" + ext + R"(,"vlan":0})", ""},
          {"{" + ext + R"(,"vlan":4094})", ""},
          {"{" + ext + R"(,"vlan":4095})", "Network spec: vlan must be 1-4094, or 0 for untagged"},
          {"{" + ext + R"(,"vlan":-1})", "Network spec: vlan must be 1-4094, or 0 for untagged"},
          {"{" + ext + R"(,"addressing":"dhcp"})", "Network spec: addressing must be external or managed"},
          {"{" + ext + R"(,"dhcp":true})",
           "Network spec: dhcp is for overlay networks and managed external networks only"},
          {"{" + ext + R"(,"dhcp":false,"addressing":"external"})",
           "Network spec: dhcp is for overlay networks and managed external networks only"},
          {"{" + ext + R"(,"dhcp":true,"addressing":"managed"})", ""},
          {"{" + ext + R"(,"antiSpoofing":false})", "Network spec: anti-spoofing is always on for external networks"},
          {"{" + ext + R"(,"antiSpoofing":true})", ""},
          {"{" + ext + R"(,"mtu":1279})", "Network spec: mtu must be 1280-9216"},
          {"{" + ext + R"(,"mtu":9217})", "Network spec: mtu must be 1280-9216"},
          {"{" + ext + R"(,"mtu":1280})", ""},
          {"{" + ext + R"(,"mtu":9216})", ""},
          {"{" + ext + R"(,"role":"edge"})", "Network spec: role must be underlay or empty"},
          {"{" + ext + R"(,"addressChoice":"any"})", "Network spec: addressChoice must be assigned or requested"},
          {"{" + ext + R"(,"role":"underlay","access":[{"accounts":["*"],"allow":["attach"]}]})",
           "Network spec: access: the underlay isn't shared: nothing attaches to it"},
      });
}

TEST(NetworkSpec, Access) {
  // Wraps a single access entry in a network that is valid otherwise, so the message can only come
  // from the entry.
  auto spec = [](std::string entry) {
    return R"({"type":"external","physicalNetwork":"lan","access":[)" + entry + "]}";
  };
  // A missing allow list is an error and not an empty grant. In the last row "attach" is fine and
  // "admin" isn't: one unknown right spoils the entry, and the message quotes that right.
  runTable("Network",
           {
               {spec(R"({"allow":["attach"]})"), "Network spec: access: each entry needs projects or accounts"},
               {spec(R"({"projects":["acme"],"allow":["attach"]})"),
                R"(Network spec: access: project "acme" must be account/project or account/*)"},
               {spec(R"({"projects":["acme/"],"allow":["attach"]})"),
                R"(Network spec: access: project "acme/" must be account/project or account/*)"},
               {spec(R"({"projects":["acme/*","acme/web"],"allow":["attach"]})"), ""},
               {spec(R"({"accounts":["Acme"],"allow":["attach"]})"),
                R"(Network spec: access: "Acme" is not an account name (or "*" for every account))"},
               {spec(R"({"accounts":["acme"]})"),
                "Network spec: access: allow lists the rights: attach, router, floatingIP"},
               {spec(R"({"accounts":["acme"],"allow":["attach","admin"]})"),
                R"(Network spec: access: "admin" is not a right (attach, router, floatingIP))"},
           });
}

TEST(NetworkSpec, Netboot) {
  // The text is placed right after the pool, inside the netboot object, so it must be empty or
  // begin with a comma. Node and pool are fixed here; rows that vary either of them spell out the
  // whole spec.
  auto spec = [](std::string fields) {
    return R"({"type":"external","physicalNetwork":"lan","netboot":{"node":"n1","pool":"10.0.0.10-10.0.0.20")" +
           fields + "}}";
  };
  // Both ends are allowed: 1m and 24h pass, 59s and 24h1s don't. The text 1d can't be read as a
  // duration at all, yet gets the same message, so parse failures and range failures must not be
  // told apart.
  const std::string timeout = "Network spec: netboot.discoveryTimeout must be a duration from 1m to 24h, e.g. 1h";
  runTable(
      "Network",
      {
          {spec(""), ""},
          {R"({"type":"external","physicalNetwork":"lan","netboot":{"pool":"10.0.0.10-10.0.0.20"}})",
           "Network spec: netboot.node is required"},
          {spec(R"(,"dhcp":"proxy")"), "Network spec: netboot.dhcp: proxy is not supported yet"},
          {spec(R"(,"dhcp":"Full")"), "Network spec: netboot.dhcp must be full or off"},
          {spec(R"(,"discoveryTimeout":"59s")"), timeout},
          {spec(R"(,"discoveryTimeout":"24h1s")"), timeout},
          {spec(R"(,"discoveryTimeout":"1d")"), timeout},
          {spec(R"(,"discoveryTimeout":"1m")"), ""},
          {spec(R"(,"discoveryTimeout":"24h")"), ""},
          {spec(R"(,"discoveryLimit":1001)"),
           "Network spec: netboot.discoveryLimit must be from 1 to 1000 (0: the default, 64)"},
          {spec(R"(,"discoveryMACPrefixes":["ec:0d:9a","EC"])"), ""},
          {spec(R"(,"discoveryMACPrefixes":["ec:0d:9a:3a:48:52"])"),
           R"(Network spec: netboot.discoveryMACPrefixes: "ec:0d:9a:3a:48:52" must be one to five octets of a MAC, e.g. ec:0d:9a)"},
          {R"({"type":"external","physicalNetwork":"lan","netboot":{"node":"n1","pool":"10.0.0.10"}})",
           "Network spec: netboot.pool must be a range of IPv4 addresses, e.g. 192.168.2.100-192.168.2.199"},
          {R"({"type":"external","physicalNetwork":"lan","netboot":{"node":"n1","pool":"fd00::1-fd00::2"}})",
           "Network spec: netboot.pool must be a range of IPv4 addresses, e.g. 192.168.2.100-192.168.2.199"},
          {R"({"type":"external","physicalNetwork":"lan","netboot":{"node":"n1","pool":"10.0.0.20-10.0.0.10"}})",
           "Network spec: netboot.pool 10.0.0.20-10.0.0.10: the first address is after the last"},
          {R"({"type":"external","physicalNetwork":"lan","netboot":{"node":"n1","pool":" 10.0.0.5 - 10.0.0.5 "}})", ""},
          {spec(R"(,"address":"fd00::1")"), R"(Network spec: netboot.address "fd00::1" must be an IPv4 address)"},
      });
}

TEST(NetworkSpec, Defaults) {
  // Only the type is set, so the expectations up to the assignments below come from the accessors'
  // defaults. Both switches count as on when left out.
  NetworkSpec overlay{.type = "overlay"};
  EXPECT_EQ(overlay.AddressingOrDefault(), "external");
  EXPECT_EQ(overlay.AddressChoiceOrDefault(), "assigned");
  EXPECT_TRUE(overlay.DHCPEnabled());
  EXPECT_TRUE(overlay.AntiSpoofingEnabled());
  // On an overlay network an explicit false has to win over the default, for both switches.
  overlay.antiSpoofing = false;
  overlay.dhcp = false;
  EXPECT_FALSE(overlay.AntiSpoofingEnabled());
  EXPECT_FALSE(overlay.DHCPEnabled());
  // Validation would refuse this combination, but a struct built in code never went through it.
  // The accessor must therefore report anti-spoofing as on for an external network whatever the
  // field holds.
  NetworkSpec external{.type = "external", .antiSpoofing = false};
  EXPECT_TRUE(external.AntiSpoofingEnabled());
}

// Rights collects what the matching entries allow for one account and project, and gives an empty
// set when none match.
TEST(NetworkSpec, Rights) {
  NetworkSpec n{.type = "external"};
  // The three ways to match: a whole account by name, an account's projects by wildcard, and one
  // single project.
  n.access = {{.accounts = {"acme"}, .allow = {"router"}},
              {.projects = {"beta/*"}, .allow = {"attach"}},
              {.projects = {"gamma/web"}, .allow = {"floatingIP"}}};
  using Set = std::set<std::string>;
  // The entry for acme lists just "router", so that right brings "floatingIP" with it. It doesn't
  // work the other way round: gamma/web is given "floatingIP" and gets nothing more. The project
  // name "any" is no keyword; an account entry covers whatever project is asked for.
  EXPECT_EQ(n.Rights("acme", "any"), (Set{"router", "floatingIP"}));
  EXPECT_EQ(n.Rights("beta", "db"), (Set{"attach"}));
  EXPECT_EQ(n.Rights("gamma", "web"), (Set{"floatingIP"}));
  // The grant is for gamma/web alone, so another project of the same account gets nothing.
  EXPECT_EQ(n.Rights("gamma", "db"), Set{});
  EXPECT_EQ(n.Rights("other", "web"), Set{});
  EXPECT_FALSE(n.GrantsEveryAccount());
  // The "*" entry reaches accounts no other entry names: the same query for other/web was empty
  // above and now yields "attach".
  n.access.push_back({.accounts = {"*"}, .allow = {"attach"}});
  EXPECT_TRUE(n.GrantsEveryAccount());
  EXPECT_EQ(n.Rights("other", "web"), (Set{"attach"}));
}

// An invalid network name such as "Net1" gets the same message as a missing one. The smallest
// subnets allowed leave two host bits: /30 for IPv4 and /126 for IPv6, with /31, /32 and /127
// refused.
TEST(SubnetSpec, Validate) {
  runTable(
      "Subnet",
      {
          {R"({"network":"lan","cidr":"10.0.0.0/24"})", ""},
          {R"({"cidr":"10.0.0.0/24"})", "Subnet spec: network is required"},
          {R"({"network":"Net1","cidr":"10.0.0.0/24"})", "Subnet spec: network is required"},
          {R"({"network":"lan","cidr":"10.0.0.0"})",
           R"(Subnet spec: cidr "10.0.0.0" must be a CIDR, e.g. 192.168.110.0/24)"},
          {R"({"network":"lan","cidr":"10.0.0.1/24"})",
           R"(Subnet spec: cidr "10.0.0.1/24" has host bits set (did you mean 10.0.0.0/24?))"},
          {R"({"network":"lan","cidr":"10.0.0.0/31"})", "Subnet spec: cidr 10.0.0.0/31 is too small"},
          {R"({"network":"lan","cidr":"10.0.0.0/32"})", "Subnet spec: cidr 10.0.0.0/32 is too small"},
          {R"({"network":"lan","cidr":"10.0.0.0/30"})", ""},
          {R"({"network":"lan","cidr":"fd00::/126"})", ""},
          {R"({"network":"lan","cidr":"fd00::/127"})", "Subnet spec: cidr fd00::/127 is too small"},
          {R"({"network":"lan","cidr":"10.0.0.0/24","gateway":"10.0.1.1"})",
           R"(Subnet spec: gateway "10.0.1.1" must be an address in 10.0.0.0/24)"},
          {R"({"network":"lan","cidr":"10.0.0.0/24","allocationRanges":["10.0.0.99-10.0.0.10"]})",
           R"(Subnet spec: allocation range "10.0.0.99-10.0.0.10" must be ascending and within 10.0.0.0/24)"},
          {R"({"network":"lan","cidr":"10.0.0.0/24","allocationRanges":["10.0.0.10-10.0.1.10"]})",
           R"(Subnet spec: allocation range "10.0.0.10-10.0.1.10" must be ascending and within 10.0.0.0/24)"},
          {R"({"network":"lan","cidr":"10.0.0.0/24","allocationRanges":["10.0.0.10"]})",
           R"(Subnet spec: allocation range "10.0.0.10" must be first-last, e.g. 192.168.110.10-192.168.110.99)"},
          {R"({"network":"lan","cidr":"10.0.0.0/24","allocationRanges":["10.0.0.10 - 10.0.0.10"]})", ""},
          {R"({"network":"lan","cidr":"10.0.0.0/24","allocation":"all"})",
           "Subnet spec: allocation must be none, or left out"},
          {R"({"network":"lan","cidr":"10.0.0.0/24","dns":["10.0.0.2"],"ntp":["ntp.example.com"]})",
           R"(Subnet spec: "ntp.example.com" is not an address)"},
          {R"({"network":"lan","cidr":"10.0.0.0/24","routes":[{"destination":"10.1.0.0/16","nextHop":"10.0.0.254"}]})",
           ""},
          {R"({"network":"lan","cidr":"10.0.0.0/24","routes":[{"destination":"10.1.0.0/16","nextHop":"10.9.0.1"}]})",
           "Subnet spec: route nextHop 10.9.0.1 must be in 10.0.0.0/24"},
          {R"({"network":"lan","cidr":"10.0.0.0/24","routes":[{"destination":"10.1.0.0","nextHop":"10.0.0.1"}]})",
           R"(Subnet spec: route destination "10.1.0.0" must be a CIDR)"},
      });
}

TEST(SubnetSpec, Accessors) {
  SubnetSpec s{.network = "lan", .cidr = "10.0.0.0/24"};
  EXPECT_EQ(s.OverlayGateway().String(), "10.0.0.1");
  s.gateway = "10.0.0.254";
  EXPECT_EQ(s.OverlayGateway().String(), "10.0.0.254");
  // An unreadable gateway must raise an error and not fall back to the default address, which
  // would hide the typo.
  s.gateway = "nope";
  EXPECT_NE(errorOf([&] { s.OverlayGateway(); }), "");
  // The gateway is still "nope" here, yet the error is about the cidr: the cidr has to be read
  // first. The text has no "Subnet spec:" in front, as that prefix belongs to decoding.
  s.cidr = "10.0.0.1/24";
  EXPECT_EQ(errorOf([&] { s.OverlayGateway(); }),
            R"(cidr "10.0.0.1/24" has host bits set (did you mean 10.0.0.0/24?))");
  EXPECT_FALSE(s.AllocatesNothing());
  // A subnet allocates nothing only when allocation is "none" and there are no ranges. Adding a
  // range below turns the answer back to false.
  s.allocation = "none";
  EXPECT_TRUE(s.AllocatesNothing());
  s.allocationRanges = {"10.0.0.10-10.0.0.20"};
  EXPECT_FALSE(s.AllocatesNothing());
  // Routers check routes without a prefix: any next hop will do.
  EXPECT_EQ(errorOf([] { Route{"10.1.0.0/16", "192.168.9.9"}.validate(); }), "");
}

TEST(ReservedIPSpec, Validate) {
  // Goes with addresses that can be read but aren't IPv4; text that isn't an address at all gets a
  // message of its own.
  const std::string nat66 = "floating IPs map IPv4 addresses (no NAT66)";
  runTable("ReservedIP",
           {
               {R"({"network":"lan"})", ""},
               {R"({})", "ReservedIP spec: network is required"},
               {R"({"network":"lan","subnet":"A"})", R"(ReservedIP spec: subnet "A" is not a valid name)"},
               {R"({"network":"lan","address":"10.0.0"})", R"(ReservedIP spec: address "10.0.0" is not an address)"},
               {R"({"network":"lan","target":{"nic":"web","address":"10.0.0.5"},"router":"r1"})", ""},
               {R"({"network":"lan","target":{"nic":"web","address":"fd00::5"}})",
                "ReservedIP spec: target.address fd00::5: " + nat66},
               {R"({"network":"lan","target":{"nic":"web","address":"::ffff:10.0.0.5"}})",
                "ReservedIP spec: target.address ::ffff:10.0.0.5: " + nat66},
               {R"({"network":"lan","target":{"nic":"web","address":"fe80::1%eth0"}})",
                R"(ReservedIP spec: target.address "fe80::1%eth0" is not an address)"},
               {R"({"network":"lan","target":{"address":"10.0.0.5"}})", "ReservedIP spec: target.nic is required"},
               {R"({"network":"lan","router":"r1"})", "ReservedIP spec: router is for floating IPs: give a target"},
               {R"({"network":"lan","target":{"nic":"web"},"router":"R1"})",
                R"(ReservedIP spec: router "R1" is not a valid name)"},
           });
}

TEST(NetworkInterfaceSpec, Validate) {
  // Two low bits of the first octet decide: 2 marks a local address and 1 a multicast one. 02 has
  // just the first and passes; 00 lacks it; 03 has both and fails as multicast.
  const std::string local = "must be a locally administered unicast address (second hex digit 2, 6, a or e)";
  runTable(
      "NetworkInterface",
      {
          {R"({"network":"lan"})", ""},
          {R"({"network":"lan","mac":"auto"})", ""},
          {R"({"network":"lan","mac":"02:00:00:00:00:01"})", ""},
          {R"({"network":"lan","mac":"0200.0000.0001"})", ""},
          {R"({"network":"lan","mac":"00:16:3e:00:00:01"})", "NetworkInterface spec: mac 00:16:3e:00:00:01 " + local},
          {R"({"network":"lan","mac":"03-00-00-00-00-01"})", "NetworkInterface spec: mac 03:00:00:00:00:01 " + local},
          {R"({"network":"lan","mac":"02:00:00:00:00:00:00:01"})",
           R"(NetworkInterface spec: mac "02:00:00:00:00:00:00:01" must be auto or an Ethernet address)"},
          {R"({"network":"lan","addresses":[{"address":"10.0.0.5"},{"subnet":"a","address":"10.0.0.5"}]})",
           "NetworkInterface spec: address 10.0.0.5 is listed twice"},
          {R"({"network":"lan","addresses":[{"address":"fd00::1"},{"address":"fd00:0:0::1"}]})",
           "NetworkInterface spec: address fd00::1 is listed twice"},
          {R"({"network":"lan","addresses":[{"address":"fe80::1%eth0"}]})",
           R"(NetworkInterface spec: address "fe80::1%eth0" is not an address)"},
          {R"({"network":"lan","addresses":[{}]})", "NetworkInterface spec: each address needs a subnet or an address"},
          {R"({"network":"lan","securityGroups":["web","Web"]})",
           R"(NetworkInterface spec: security group "Web" is not a valid name)"},
          {R"({"network":"lan","allowedAddresses":["10.0.0.5","10.1.0.0/16"]})", ""},
          {R"({"network":"lan","allowedAddresses":["10.0.0.5/24"]})",
           R"(NetworkInterface spec: allowedAddresses: "10.0.0.5/24" has host bits set (did you mean 10.0.0.0/24?))"},
          {R"({"network":"lan","allowedAddresses":["web"]})",
           R"(NetworkInterface spec: allowedAddresses: "web" is not a CIDR or an address)"},
      });
}

TEST(NetworkHelpers, ParseCIDROrAddr) {
  // A bare address becomes a prefix of its full length, /32 or /128. A zone is dropped on the way,
  // since a prefix can't carry one.
  EXPECT_EQ(parseCIDROrAddr("10.0.0.5").String(), "10.0.0.5/32");
  EXPECT_EQ(parseCIDROrAddr("fe80::1%eth0").String(), "fe80::1/128");
  EXPECT_EQ(parseCIDROrAddr("10.1.0.0/16").String(), "10.1.0.0/16");
  EXPECT_TRUE(ValidPhysicalNetwork("lan-2"));
  EXPECT_FALSE(ValidPhysicalNetwork("lan.2"));
  EXPECT_FALSE(ValidPhysicalNetwork(""));
  // The text depends on which half is set: address and subnet, address alone, or subnet alone,
  // which stands for any address in it.
  EXPECT_EQ(NICAddress({.subnet = "lan", .address = "10.0.0.5"}).String(), "10.0.0.5 (lan)");
  EXPECT_EQ(NICAddress({.address = "10.0.0.5"}).String(), "10.0.0.5");
  EXPECT_EQ(NICAddress({.subnet = "lan"}).String(), "any in lan");
}

// Leaves nic unset, so the result asks for a new NIC, and leaves the optional settings absent,
// which the validator treats differently from empty.
InstanceNIC newNIC(std::string network, std::string name = "") {
  InstanceNIC n;
  n.network = std::move(network);
  n.name = std::move(name);
  return n;
}

// An empty vlan stands for untagged: the table pairs it with an explicit "untagged" on the same
// port and expects a clash.
InstanceNIC onPort(std::string network, std::string label, std::string vlan = "") {
  InstanceNIC n = newNIC(std::move(network));
  n.port = NICPort{std::move(label)};
  n.vlan = std::move(vlan);
  return n;
}

TEST(InstanceNICs, Validate) {
  struct Case {
    std::string name;
    std::vector<InstanceNIC> nics;
    bool bareMetal;
    std::string want;
  };
  // Refers to a NIC that exists already, by name; the variants below each break one rule about
  // such references.
  InstanceNIC existing;
  existing.nic = "web0";
  InstanceNIC existingWithAddresses = existing;
  // Present but empty. That already counts as setting addresses, which an entry for an existing
  // NIC may not do.
  existingWithAddresses.addresses = std::vector<NICAddress>{};
  InstanceNIC both = existing;
  both.network = "lan";
  InstanceNIC badAddress = newNIC("lan");
  badAddress.addresses = std::vector<NICAddress>{{.address = "nope"}};

  std::vector<InstanceNIC> seventeen(17, newNIC("lan"));
  // Breaks two rules at once to pin their order: the expected message is about nics[3], so the
  // entries are checked before their number is.
  std::vector<InstanceNIC> seventeenOneBad = seventeen;
  seventeenOneBad[3].network = "Lan";

  // The second NIC gets the blame, index 1, because the first one had claimed the port's untagged
  // place by then.
  const std::string untaggedTwice =
      "nics[1]: port data0 already has an untagged NIC: a port carries one untagged network, and others tagged "
      "(vlan: tagged)";
  // Sixteen unnamed NICs on one network pass, so duplicates are looked for among names and not
  // networks. A new NIC's name shares that space with existing ones, hence the clash over web0. A
  // port takes many tagged NICs and one untagged, in whatever order they are listed.
  const std::vector<Case> cases = {
      {"one new NIC", {newNIC("lan")}, false, ""},
      {"sixteen", std::vector<InstanceNIC>(16, newNIC("lan")), false, ""},
      {"seventeen", seventeen, false, "at most 16 nics"},
      {"seventeen, one bad", seventeenOneBad, false, R"(nics[3]: network "Lan" is not a valid name)"},
      {"port on a VM", {onPort("lan", "data0")}, false, "nics[0]: port and vlan are for bare metal NICs only"},
      {"bare metal without port",
       {newNIC("lan")},
       true,
       "nics[0]: port.label names the machine's port the NIC is on, e.g. {network: office, port: {label: data0}}"},
      {"bad vlan mode", {onPort("lan", "data0", "trunk")}, true, "nics[0]: vlan must be untagged or tagged"},
      {"two untagged on one port", {onPort("lan", "data0"), onPort("san", "data0", "untagged")}, true, untaggedTwice},
      {"untagged then tagged", {onPort("lan", "data0"), onPort("san", "data0", "tagged")}, true, ""},
      {"tagged ones around one untagged",
       {onPort("a", "data0", "tagged"), onPort("b", "data0", "tagged"), onPort("c", "data0"),
        onPort("d", "data0", "tagged")},
       true,
       ""},
      {"untagged on two ports", {onPort("lan", "data0"), onPort("san", "data1")}, true, ""},
      {"existing and network", {both}, false, "nics[0]: set nic (an existing NIC) or network (a new one), not both"},
      {"existing with empty addresses",
       {existingWithAddresses},
       false,
       "nics[0]: an existing NIC's settings are its own: change NetworkInterface web0 instead"},
      {"existing twice", {existing, existing}, false, "nics[1]: NIC web0 is listed twice"},
      {"new NIC named like an existing one",
       {existing, newNIC("lan", "web0")},
       false,
       "nics[1]: NIC web0 is listed twice"},
      {"neither", {InstanceNIC{}}, false, "nics[0]: nic or network is required"},
      {"bad name", {newNIC("lan", "Web")}, false, R"(nics[0]: "Web" is not a NIC name)"},
      {"bad address", {badAddress}, false, R"(nics[0]: address "nope" is not an address)"},
  };
  // Calls the validator directly, so the messages start at the NIC's index, without the kind that
  // decoding puts in front. The case's name is streamed to identify the row.
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { validateInstanceNICs(c.nics, c.bareMetal); }), c.want) << c.name;
}

TEST(InstanceNICs, DefaultAndTemplate) {
  InstanceNIC n = newNIC("default");
  EXPECT_TRUE(n.IsDefault());
  n.addresses = std::vector<NICAddress>{};  // an empty list counts as set
  EXPECT_FALSE(n.IsDefault());
  // The template keeps the difference between an empty address list and none, and turns an
  // autoDelete left out into true. Only an explicit false, as set below, switches it off.
  auto t = n.TemplateSpec();
  EXPECT_EQ(t.network, "default");
  EXPECT_TRUE(t.autoDelete);
  EXPECT_TRUE(t.addresses.has_value());
  n.autoDelete = false;
  EXPECT_FALSE(n.TemplateSpec().autoDelete);
}

TEST(NetworkRecords, JSON) {
  // An empty address list is kept and written back; an absent one stays absent.
  auto nic = DecodeSpec("NetworkInterface", R"({"network":"lan","addresses":[]})").get<NetworkInterfaceSpec>();
  ASSERT_TRUE(nic.addresses.has_value());
  EXPECT_EQ(rec::encodeCompact(nic), R"({"network":"lan","addresses":[]})");
  // Dropping the value, not emptying the list, is what makes the key vanish from the output.
  nic.addresses.reset();
  EXPECT_EQ(rec::encodeCompact(nic), R"({"network":"lan"})");
  // Keys are matched as the platform's reader matches them: unknown ones are
  // refused, another case is accepted.
  EXPECT_EQ(decodeError("Subnet", R"({"network":"lan","CIDR":"10.0.0.0/24"})"), "");
  // Only the fact of an error is checked here, not its wording.
  EXPECT_NE(decodeError("Subnet", R"({"network":"lan","cidr":"10.0.0.0/24","gw":"10.0.0.1"})"), "");

  // Written in the exact key order and spacing of the encoder, because the result is compared as
  // text. The "index":0 has to survive the round trip, so a zero there must not be left out as
  // empty.
  const std::string status =
      R"({"mac":"02:00:00:00:00:01","attachedTo":{"kind":"VirtualMachine","name":"web","index":0},)"
      R"("addresses":["10.0.0.5"],"antiSpoofing":false})";
  auto st = rec::decodeLenient<NetworkInterfaceStatus>(status);
  EXPECT_EQ(st.attachedTo->name, "web");
  EXPECT_EQ(rec::encodeCompact(st), status);
  // An empty status still writes antiSpoofing: false is information here, not a missing value.
  EXPECT_EQ(rec::encodeCompact(NetworkInterfaceStatus{}), R"({"antiSpoofing":false})");

  // The two times also test that a timestamp is written back in the form it was read, whole
  // seconds with a Z.
  const std::string rip =
      R"({"address":"10.0.0.9","lease":{"acked":"2026-01-02T03:04:05Z","expires":"2026-01-02T04:04:05Z"},)"
      R"("floatingIP":{"nic":"web0"}})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeLenient<ReservedIPStatus>(rip)), rip);
  const std::string net = R"({"mtu":1500,"netboot":{"ready":true},"vlan":{"vlan":100}})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeLenient<NetworkStatus>(net)), net);
}

}  // namespace
}  // namespace vost::api
