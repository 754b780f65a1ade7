/*
 * Checks the provisioning network and machine specs from two sides. The validation tests hand JSON
 * text to decodeError together with a kind name and compare the complete message, so the wording
 * and the order of the checks are both pinned. Small builders supply a spec that passes, and each
 * case adds or overrides just the members it is about. The accessor tests skip validation and read
 * the structs directly, which lets them hold values that validation would refuse. The last test
 * decodes and encodes again, expecting the same text byte for byte.
 */
#include "api/v1/machine.h"

#include <gtest/gtest.h>

#include "api/v1/fabric.h"
#include "api/v1/testspec.h"
#include "internal/record/record.h"

namespace vost::api {
namespace {

using testspec::decodeError;

// One validation case: the spec as JSON text and the complete message expected for it. An empty
// want means that the spec must be accepted.
struct Case {
  std::string spec, want;
};

// A valid provisioning network with members added or replaced (later keys win).
std::string pn(const std::string& extra = "") {
  std::string base =
      R"("node":"n1","interface":{"name":"eno1"},"address":"192.168.2.2/24","pool":"192.168.2.100-192.168.2.199")";
  // With an extra such as "dhcp":"off" the result is {base,"dhcp":"off"}. Without one the comma
  // must go too, since a trailing comma is not valid JSON. An extra that repeats a key, such as
  // "pool", leaves both in the text, and the later one counts.
  return "{" + (extra.empty() ? base : base + "," + extra) + "}";
}

// Only the first problem is reported. The cases near the top lean on this: {"node":"n1"} lacks the
// address and the pool as well, yet the message is about the interface. Reordering the checks in
// Validate therefore breaks cases even when every check stays in place.
TEST(ProvisioningNetworkSpec, Validate) {
  const std::string p = "ProvisioningNetwork spec: ";
  const Case cases[] = {
      {pn(), ""},
      {"{}", p + "node is required"},
      {R"({"node":"n1"})", p + "interface needs a mac (or a name)"},
      {R"({"node":"n1","interface":{"mac":"ec:0d:9a"}})", p + R"(interface.mac "ec:0d:9a" is not a MAC address)"},
      {R"({"node":"n1","interface":{"mac":"EC-0D-9A-00-00-01","vlan":4095}})",
       p + "interface.vlan must be 1-4094 (or 0 for untagged)"},
      {R"({"node":"n1","interface":{"name":"eno1","vlan":-1}})",
       p + "interface.vlan must be 1-4094 (or 0 for untagged)"},
      {R"({"node":"n1","interface":{"name":"eno1","trunkOnly":true}})", p + "interface.trunkOnly needs a vlan"},
      {R"({"node":"n1","interface":{"name":"eno1"},"address":"192.168.2.2"})",
       p + "address must be an IPv4 address with a prefix length, e.g. 192.168.2.2/24"},
      {R"({"node":"n1","interface":{"name":"eno1"},"address":"fd00::2/64"})",
       p + "address must be an IPv4 address with a prefix length, e.g. 192.168.2.2/24"},
      {R"({"node":"n1","interface":{"name":"eno1"},"address":"192.168.2.2/31"})",
       p + "address 192.168.2.2/31 must be a host address in a subnet of /30 or larger"},
      {R"({"node":"n1","interface":{"name":"eno1"},"address":"192.168.2.2/32"})",
       p + "address 192.168.2.2/32 must be a host address in a subnet of /30 or larger"},
      {R"({"node":"n1","interface":{"name":"eno1"},"address":"192.168.2.0/24"})",
       p + "address 192.168.2.0/24 must be a host address in a subnet of /30 or larger"},
      // /30 with a host address passes the address check and fails later on the pool.
      {R"({"node":"n1","interface":{"name":"eno1"},"address":"192.168.2.1/30","pool":"192.168.2.2-192.168.2.2"})", ""},
      {pn(R"("gateway":"192.168.3.1")"), p + R"(gateway "192.168.3.1" must be an address in 192.168.2.0/24)"},
      {pn(R"("gateway":"router")"), p + R"(gateway "router" must be an address in 192.168.2.0/24)"},
      {pn(R"("gateway":"192.168.2.1","dns":["192.168.2.1","fd00::53"])"),
       p + R"(dns "fd00::53" must be an IPv4 address)"},
      {pn(R"("pool":"192.168.2.100")"), p + "pool must be a range of IPv4 addresses, e.g. 192.168.2.100-192.168.2.199"},
      {pn(R"("pool":"192.168.2.100-192.168.3.1")"), p + "pool 192.168.2.100-192.168.3.1 must be inside 192.168.2.0/24"},
      {pn(R"("pool":"192.168.2.199-192.168.2.100")"),
       p + "pool 192.168.2.199-192.168.2.100: the first address is after the last"},
      {pn(R"("pool":"192.168.2.1-192.168.2.2")"),
       p + "pool 192.168.2.1-192.168.2.2 contains the service's own address 192.168.2.2"},
      {pn(R"("pool":"192.168.2.100 - 192.168.2.199")"), ""},
      {pn(R"("dhcp":"proxy")"), p + "dhcp: proxy is not supported yet"},
      {pn(R"("dhcp":"Full")"), p + "dhcp must be full or off"},
      {pn(R"("dhcp":"off")"), ""},
      {pn(R"("discoveryTimeout":"59s")"), p + "discoveryTimeout must be a duration from 1m to 24h, e.g. 1h"},
      {pn(R"("discoveryTimeout":"24h0m1s")"), p + "discoveryTimeout must be a duration from 1m to 24h, e.g. 1h"},
      {pn(R"("discoveryTimeout":"soon")"), p + "discoveryTimeout must be a duration from 1m to 24h, e.g. 1h"},
      {pn(R"("discoveryTimeout":"1m")"), ""},
      {pn(R"("discoveryTimeout":"24h")"), ""},
      {pn(R"("discoveryLimit":-1)"), p + "discoveryLimit must be from 1 to 1000 (0: the default, 64)"},
      {pn(R"("discoveryLimit":1001)"), p + "discoveryLimit must be from 1 to 1000 (0: the default, 64)"},
      {pn(R"("discoveryLimit":1000,"discovery":true,"forceDHCP":true)"), ""},
      {pn(R"("discoveryMACPrefixes":["ec:0d:9a:01:02:03"])"),
       p + R"(discoveryMACPrefixes: "ec:0d:9a:01:02:03" must be one to five octets of a MAC, e.g. ec:0d:9a)"},
      {pn(R"("discoveryMACPrefixes":["EC:0D:9A"])"), ""},
      {pn(R"("discoverytimeout":"1h")"), ""},  // keys match ignoring case, as the platform's reader does
      {pn(R"("discoveryWindow":"1h")"), p + R"(json: unknown field "discoveryWindow")"},
  };
  // The spec is printed on a mismatch because the loop gives every case the same source position.
  // EXPECT rather than ASSERT lets the remaining cases run.
  for (const auto& c : cases) EXPECT_EQ(decodeError("ProvisioningNetwork", c.spec), c.want) << c.spec;
}

// Accessors must give a usable value even for a spec that never went through Validate, such as a
// limit of -3 or a timeout of "later".
TEST(ProvisioningNetworkSpec, Accessors) {
  ProvisioningNetworkSpec s;
  EXPECT_EQ(s.DiscoveryDuration(), go::kHour);
  EXPECT_EQ(s.DiscoveryMax(), 64);
  EXPECT_EQ(s.DHCPMode(), "full");
  EXPECT_FALSE(s.Prefix().IsValid());
  // Three ways to miss a usable timeout: zero, negative and unreadable. All of them must end at
  // the same default of one hour.
  for (const char* t : {"0s", "-5m", "later"}) {
    s.discoveryTimeout = t;
    EXPECT_EQ(s.DiscoveryDuration(), go::kHour) << t;
  }
  s.discoveryTimeout = "90m";
  EXPECT_EQ(s.DiscoveryDuration(), 90 * go::kMinute);
  s.discoveryLimit = -3;
  EXPECT_EQ(s.DiscoveryMax(), 64);
  s.discoveryLimit = 7;
  EXPECT_EQ(s.DiscoveryMax(), 7);
  s.dhcp = "off";
  EXPECT_EQ(s.DHCPMode(), "off");
  s.address = "192.168.2.2/24";
  EXPECT_EQ(s.Prefix().String(), "192.168.2.2/24");
}

TEST(ProvisioningNetworkSpec, DiscoveryAdmits) {
  // With an empty prefix list there is no vendor filter, and only the general rules on the address
  // remain.
  ProvisioningNetworkSpec any;
  ProvisioningNetworkSpec vendor;
  // The prefix " EC:0D:9A " carries blanks and capitals on purpose: it must still admit
  // ec-0d-9a-01-02-03. Blanks are forgiven in the configured prefixes but not in the MAC address
  // being asked about, as the case with a leading blank shows.
  vendor.discoveryMACPrefixes = {"00:11:22", " EC:0D:9A "};
  struct AdmitCase {
    // A reference, so the spec objects must outlive the case table; both are declared before it in
    // the same scope.
    const ProvisioningNetworkSpec& spec;
    std::string mac;
    bool want;
  };
  // The lowest bit of the first octet marks a group address. 0x01 and 0xff have it set and are
  // refused, while 0x52 and 0xec have it clear. The vendor cases also write the same address with
  // dashes and in the dotted form, so the comparison has to work on octets rather than on text.
  const AdmitCase cases[] = {
      {any, "52:54:00:12:34:56", true},
      {any, "ec:0d:9a:01:02:03", true},
      {any, "01:00:5e:00:00:01", false},  // group address
      {any, "ff:ff:ff:ff:ff:ff", false},  // broadcast
      {any, "00:00:00:00:00:00", false},
      {any, "00:00:00:00:fe:80:00:01", false},  // 8 octets
      {any, "", false},
      {any, "not a mac", false},
      {any, " 52:54:00:12:34:56", false},  // read as given
      {vendor, "ec-0d-9a-01-02-03", true},
      {vendor, "EC0D.9A01.0203", true},
      {vendor, "ec:0d:9b:01:02:03", false},
      {vendor, "00:11:22:33:44:55", true},
      {vendor, "01:11:22:33:44:55", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.spec.DiscoveryAdmits(c.mac), c.want) << c.mac;
}

// A valid machine with members added (later keys win).
std::string machine(const std::string& extra = "") {
  // The boot interface is the only part of a machine that must be given, so this alone is a
  // complete spec.
  std::string base = R"("bootInterface":{"mac":"52:54:00:00:00:01","network":"prov"})";
  return "{" + (extra.empty() ? base : base + "," + extra) + "}";
}

// Builds a machine whose power section is valid. The extra members land inside the power object,
// not beside it; a case that also needs a role or a controller has to spell out the whole section
// through machine().
std::string power(const std::string& extra = "") {
  std::string base =
      R"("driver":"unifi-pdu","controller":"https://192.168.10.2","credentialsSecret":"pdu","pdu":"ec:0d:9a:00:00:09","outlets":[{"index":4,"name":"rack1-m3"}])";
  // For the extra "offSeconds":601 this gives "power":{...,"offSeconds":601} as the extra member
  // of machine(), so an override replaces one power member and leaves the others valid.
  return machine(R"("power":{)" + (extra.empty() ? base : base + "," + extra) + "}");
}

// Unlike in the other builders, extra is pasted directly after the mac and must bring its own
// leading comma, as in ,"vlan":100. The label and the mac are not escaped, so they must not
// contain quotes or backslashes.
std::string port(const std::string& label, const std::string& mac, const std::string& extra = "") {
  return R"({"label":")" + label + R"(","mac":")" + mac + "\"" + extra + "}";
}

TEST(MachineSpec, Validate) {
  const std::string p = "Machine spec: ";
  // A complete controller as a bare member, used alone and again with the role baremetal, where it
  // supplies the power control that the manual driver cannot.
  const std::string redfish = R"("bmc":{"driver":"redfish","address":"https://10.0.0.5","credentialsSecret":"bmc"})";
  const Case cases[] = {
      {machine(), ""},
      {"", p + "bootInterface needs a mac and a network"},
      // The topology goes first, with its own message.
      {R"({"topology":{"zone":"Zone A"}})",
       p + R"(topology.zone "Zone A" must be a DNS label (lowercase letters, digits and dashes, at most 63))"},
      {machine(R"("bmc":{"driver":"ipmi"})"), p + "bmc.driver ipmi is not supported yet"},
      {machine(R"("bmc":{"driver":"AMT"})"), p + "bmc.driver must be redfish, amt or manual"},
      {machine(R"("bmc":{"driver":""})"), p + "bmc.driver must be redfish, amt or manual"},
      {machine(R"("bmc":{"driver":"redfish","address":"10.0.0.5","credentialsSecret":"bmc"})"),
       p + "bmc.address must be a URL such as https://192.168.10.20"},
      {machine(R"("bmc":{"driver":"redfish","address":"ftp://10.0.0.5","credentialsSecret":"bmc"})"),
       p + "bmc.address must be a URL such as https://192.168.10.20"},
      {machine(R"("bmc":{"driver":"amt","address":"HTTP://10.0.0.5:16992"})"),
       p + "bmc.credentialsSecret is required for the amt driver"},
      {machine(R"("bmc":{"driver":"amt","address":"http://10.0.0.5","credentialsSecret":"amt","system":"1"})"),
       p + "bmc.system is for Redfish BMCs that manage several systems; AMT manages one"},
      {machine(R"("bmc":{"driver":"redfish","address":"https://10.0.0.5","credentialsSecret":"Bmc"})"),
       p + R"(bmc.credentialsSecret "Bmc" is not a valid name)"},
      {machine(R"("bmc":{"driver":"manual","fingerprint":"md5:00"})"),
       p + "bmc.fingerprint must look like sha256:<hex>"},
      {machine(R"("bmc":{"driver":"manual","fingerprint":"sha256:zz"})"), ""},  // only the beginning is checked
      {machine(redfish), ""},
      {R"({"bootInterface":{"mac":"52:54:00:00:00:01"}})", p + "bootInterface needs a mac and a network"},
      {R"({"bootInterface":{"mac":"52:54:00","network":"prov"}})",
       p + R"(bootInterface.mac "52:54:00" is not a MAC address)"},
      {R"({"bootInterface":{"mac":"52:54:00:00:00:01","network":"Prov"}})",
       p + R"(bootInterface.network "Prov" is not a valid name)"},
      {R"({"bootInterface":{"mac":"52:54:00:00:00:01","network":"prov","address":"192.168.2.50/24"}})",
       p + R"(bootInterface.address "192.168.2.50/24": want an IPv4 address without prefix length)"},
      {R"({"bootInterface":{"mac":"52:54:00:00:00:01","network":"prov","address":"192.168.2.50"}})", ""},
      {machine(R"("rootDevice":{"minSizeGiB":-1})"), p + "rootDevice.minSizeGiB must not be negative"},
      {machine(R"("role":"baremetal","bmc":{"driver":"manual"})"),
       p + "role baremetal needs power control (a BMC driver other than manual, or spec.power)"},
      {machine(R"("role":"baremetal",)" + redfish), ""},
      {machine(R"("role":"storage")"), p + "role must be none, compute or baremetal"},
      {machine(R"("role":"compute","cleaning":"shred")"), p + "cleaning must be metadata, discard or erase"},
      {machine(R"("kernelArgs":["console=ttyS0","","quiet splash"])"),
       p + R"(kernelArgs: "quiet splash" must be a single argument without quotes)"},
      {machine(R"("kernelArgs":["a='b'"])"), p + R"(kernelArgs: "a='b'" must be a single argument without quotes)"},
      {machine(R"("localBoot":"grub")"), p + "localBoot must be exit or chain"},
      {machine(R"("localBoot":"chain","cleaning":"erase","role":"none")"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError("Machine", c.spec), c.want) << c.spec;
}

TEST(MachineSpec, Power) {
  const std::string p = "Machine spec: ";
  // The outlet checks guard against switching the wrong machine: an index may appear once, and a
  // factory name such as "Outlet 4" is refused while "outlet 4b" passes. Index 1001 gets the same
  // message as index 0. The controller may end in a bare slash but may not carry a path. The last
  // case pairs the manual driver with a power section: baremetal is accepted there because the
  // outlets provide the control.
  const Case cases[] = {
      {power(), ""},
      {machine(R"("power":{"driver":"snmp-pdu"})"), p + "power.driver snmp-pdu is not supported yet"},
      {machine(R"("power":{"driver":"unifi"})"), p + "power.driver must be unifi-pdu"},
      {power(R"("controller":"http://192.168.10.2")"),
       p + "power.controller must be an https URL such as https://192.168.10.2"},
      {power(R"("controller":"https://192.168.10.2/proxy")"),
       p + "power.controller must be an https URL such as https://192.168.10.2"},
      {power(R"("controller":"https://unifi.example/")"), ""},
      {power(R"("credentialsSecret":"")"), p + R"(power.credentialsSecret "" is not a valid name)"},
      {power(R"("site":"Main")"), p + R"(power.site "Main" is not a valid site name)"},
      {power(R"("fingerprint":"AA:BB")"), p + "power.fingerprint must look like sha256:<hex>"},
      {power(R"("pdu":"pdu-1")"), p + R"(power.pdu "pdu-1" must be the PDU's MAC address)"},
      {power(R"("outlets":[])"), p + "power.outlets must list the machine's outlets (1 to 8)"},
      {power(
           R"("outlets":[{"index":1,"name":"a"},{"index":2,"name":"a"},{"index":3,"name":"a"},{"index":4,"name":"a"},{"index":5,"name":"a"},{"index":6,"name":"a"},{"index":7,"name":"a"},{"index":8,"name":"a"},{"index":9,"name":"a"}])"),
       p + "power.outlets must list the machine's outlets (1 to 8)"},
      {power(R"("outlets":[{"index":0,"name":"m3"}])"), p + "power.outlets: index 0 must be 1 or more"},
      {power(R"("outlets":[{"index":1001,"name":"m3"}])"), p + "power.outlets: index 1001 must be 1 or more"},
      {power(R"("outlets":[{"index":3,"name":"m3-a"},{"index":3,"name":"m3-b"}])"),
       p + "power.outlets: outlet 3 is listed twice"},
      {power(R"("outlets":[{"index":3,"name":" rack1-m3"}])"),
       p + "power.outlets: outlet 3 needs the name it has on the PDU (no surrounding spaces, at most 64 characters)"},
      {power(R"("outlets":[{"index":3,"name":""}])"),
       p + "power.outlets: outlet 3 needs the name it has on the PDU (no surrounding spaces, at most 64 characters)"},
      {power(R"("outlets":[{"index":3,"name":")" + std::string(65, 'm') + R"("}])"),
       p + "power.outlets: outlet 3 needs the name it has on the PDU (no surrounding spaces, at most 64 characters)"},
      {power(R"("outlets":[{"index":4,"name":"Outlet 4"}])"),
       p + R"(power.outlets: outlet 4's name "Outlet 4" is a default name: name the outlet after the machine on the PDU first)"},
      {power(R"("outlets":[{"index":4,"name":"outlet 4b"}])"), ""},
      {power(R"("offSeconds":601)"), p + "power.offSeconds must be from 0 (default 10) to 600"},
      {power(R"("offSeconds":-1)"), p + "power.offSeconds must be from 0 (default 10) to 600"},
      {power(R"("onWatts":5000.5)"), p + "power.onWatts must be from 0 (default 15) to 5000"},
      {power(R"("onWatts":22.5,"offSeconds":600,"site":"main","fingerprint":"sha256:ab")"), ""},
      {machine(
           R"("role":"baremetal","bmc":{"driver":"manual"},"power":{"driver":"unifi-pdu","controller":"https://192.168.10.2","credentialsSecret":"pdu","pdu":"ec:0d:9a:00:00:09","outlets":[{"index":4,"name":"rack1-m3"}]})"),
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError("Machine", c.spec), c.want) << c.spec;
}

TEST(MachineSpec, DefaultOutletName) {
  // Case is ignored, "USB " may come first, and the name must end in digits, of which a single 0
  // is enough.
  for (const char* n : {"Outlet 7", "USB Outlet 12", "outlet 0", "OUTLET 123"}) EXPECT_TRUE(defaultOutletName(n)) << n;
  // The whole name has to fit the pattern. "rack 3 outlet 7" says something about the machine and
  // is kept, and a second blank before the number or a letter after it also makes the name a
  // chosen one.
  for (const char* n : {"outlet 7a", "outlet ", "rack 3 outlet 7", "Outlet", "usb outlet", "Outlet  7", "m3"})
    EXPECT_FALSE(defaultOutletName(n)) << n;
}

TEST(MachineSpec, PortsAndLAGs) {
  const std::string p = "Machine spec: ";
  // Wraps lists of ports and groups into a machine. The lags key is written only when groups are
  // given, so the port cases do not touch the group checks.
  auto ports = [](const std::string& list, const std::string& lags = "") {
    return machine(R"("ports":[)" + list + "]" + (lags.empty() ? "" : R"(,"lags":[)" + lags + "]"));
  };
  // Three ports with distinct labels and addresses, so that a group case fails only for the reason
  // it is about.
  const std::string a = port("data0", "aa:bb:cc:dd:ee:01"), b = port("data1", "aa:bb:cc:dd:ee:02"),
                    c = port("data2", "aa:bb:cc:dd:ee:03");
  std::string many;
  // 33 ports, one more than allowed. Their labels run from p0 to p32 and their last octets from 00
  // to 20 in hexadecimal, so neither a repeated label nor a repeated address can be reported
  // instead of the count.
  for (int i = 0; i < 33; i++) {
    char mac[32];
    // %02x keeps two digits per octet: 3 becomes 03 and 32 becomes 20. The text is 17 characters
    // and a terminator, well within the buffer.
    snprintf(mac, sizeof mac, "aa:bb:cc:dd:ee:%02x", i);
    many += (i ? "," : "") + port("p" + std::to_string(i), mac);
  }
  std::string manyBad = many;
  // 17 is the length of a full address: six octets of two digits and five colons. Cutting the
  // address of p3 to five octets makes a list that is both too long and faulty at index 3, and the
  // expected message shows that the faulty port is reported before the count.
  manyBad.replace(manyBad.find("aa:bb:cc:dd:ee:03"), 17, "aa:bb:cc:dd:ee");
  // Addresses are compared in canonical form, so AA:BB:CC:DD:EE:FF and aa-bb-cc-dd-ee-ff collide.
  // Ports and groups share one set of labels, which is why a group may not be called data1. Naming
  // data0 twice in one group gives the same message as taking it from another group. The glob
  // "Port 1\\" is a single backslash once JSON is read, an escape with nothing after it, and the
  // message quotes it escaped again.
  const Case cases[] = {
      {ports(a + "," + b), ""},
      {ports(port("Data0", "aa:bb:cc:dd:ee:01")), p + R"(ports[0]: label "Data0" must be a name, used once)"},
      {ports(a + "," + port("data0", "aa:bb:cc:dd:ee:02")), p + R"(ports[1]: label "data0" must be a name, used once)"},
      {ports(port("data0", "aa:bb:cc:dd:ee:ff:00:01")),
       p + R"(ports[0]: mac "aa:bb:cc:dd:ee:ff:00:01" is not a MAC address)"},
      {ports(port("data0", "AA:BB:CC:DD:EE:FF") + "," + port("data1", "aa-bb-cc-dd-ee-ff")),
       p + "ports[1]: mac aa:bb:cc:dd:ee:ff is another port's"},
      {ports(port("data0", "aa:bb:cc:dd:ee:01", R"(,"physicalNetwork":"lan.1")")),
       p + R"(ports[0]: physicalNetwork "lan.1" must be a name)"},
      {ports(port("data0", "aa:bb:cc:dd:ee:01", R"(,"vlan":100)")),
       p + "ports[0]: vlan must be 1-4094 (0: untagged) on a physicalNetwork"},
      {ports(port("data0", "aa:bb:cc:dd:ee:01", R"(,"physicalNetwork":"lan","vlan":4095)")),
       p + "ports[0]: vlan must be 1-4094 (0: untagged) on a physicalNetwork"},
      {ports(port("data0", "aa:bb:cc:dd:ee:01", R"(,"physicalNetwork":"lan","vlan":100)")), ""},
      {ports(port("data0", "aa:bb:cc:dd:ee:01", R"(,"lldp":{})")), p + "ports[0]: lldp needs switch or port"},
      {ports(port("data0", "aa:bb:cc:dd:ee:01", R"(,"lldp":{"switch":"sw-[a","port":"eth1"})")),
       p + R"(ports[0]: lldp "sw-[a" is not a glob)"},
      {ports(port("data0", "aa:bb:cc:dd:ee:01", R"(,"lldp":{"port":"Port 1\\"})")),
       p + R"(ports[0]: lldp "Port 1\\" is not a glob)"},
      {ports(port("data0", "aa:bb:cc:dd:ee:01", R"(,"lldp":{"switch":"sw-r[0-9]*","port":"Port ?"})")), ""},
      {ports(many), p + "at most 32 ports"},
      {ports(manyBad), p + R"(ports[3]: mac "aa:bb:cc:dd:ee" is not a MAC address)"},
      {ports(a + "," + b, R"({"label":"bond0","ports":["data0","data1"],"formed":"always"})"), ""},
      {ports(a + "," + b, R"({"label":"data1","ports":["data0","data1"]})"),
       p + R"(lags[0]: label "data1" must be a name that no port or other LAG has)"},
      {ports(a + "," + b + "," + c,
             R"({"label":"bond0","ports":["data0","data1"]},{"label":"bond0","ports":["data2","data0"]})"),
       p + R"(lags[1]: label "bond0" must be a name that no port or other LAG has)"},
      {ports(a + "," + b, R"({"label":"bond0","ports":["data0"]})"), p + "lags[0]: a LAG has 2 to 8 ports"},
      {ports(a + "," + b, R"({"label":"bond0","ports":["data0","data1"],"formed":"now"})"),
       p + "lags[0]: formed must be afterProvisioning or always"},
      {ports(a + "," + b, R"({"label":"bond0","ports":["data0","data9"]})"),
       p + R"(lags[0]: port "data9" isn't in spec.ports)"},
      {ports(a + "," + b, R"({"label":"bond0","ports":["data0","data0"]})"),
       p + "lags[0]: port data0 is already in LAG bond0"},
      {ports(a + "," + b + "," + c,
             R"({"label":"bond0","ports":["data0","data1"]},{"label":"bond1","ports":["data2","data1"]})"),
       p + "lags[1]: port data1 is already in LAG bond0"},
  };
  for (const auto& cs : cases) EXPECT_EQ(decodeError("Machine", cs.spec), cs.want) << cs.spec;
}

TEST(MachineSpec, Accessors) {
  // decodeStrict only reads the record and does not apply the checks: the group "twice" names an
  // unknown port and one that bond0 already has, which Validate would refuse. The accessors are
  // tried on exactly such data.
  auto m = rec::decodeStrict<MachineSpec>(
      R"({"bootInterface":{"mac":"AA-BB-CC-DD-EE-FF","network":"prov"},
          "ports":[{"label":"data0","mac":"aa:bb:cc:dd:ee:01"},{"label":"data1","mac":"aa:bb:cc:dd:ee:02"}],
          "lags":[{"label":"bond0","ports":["data1","data0"]},{"label":"twice","ports":["data0","ghost","data0"]}]})");
  EXPECT_EQ(m.NormalMAC(), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(m.CleaningMethod(), "discard");
  EXPECT_FALSE(m.HasBMC());
  EXPECT_FALSE(m.HasPowerControl());
  EXPECT_TRUE(m.FirmwareInBand());

  // ASSERT stops the test here, since the next line would otherwise go through a null pointer.
  ASSERT_NE(m.Port("data1"), nullptr);
  EXPECT_EQ(m.Port("data1")->mac, "aa:bb:cc:dd:ee:02");
  // Port looks at ports alone, so the label of a group finds nothing; HasPort below accepts both
  // kinds.
  EXPECT_EQ(m.Port("bond0"), nullptr);
  ASSERT_NE(m.LAG("bond0"), nullptr);
  // data0 is listed by bond0 and by "twice"; the group that comes first in lags wins.
  EXPECT_EQ(m.LAGOf("data0")->label, "bond0");
  EXPECT_EQ(m.LAGOf("data9"), nullptr);
  EXPECT_TRUE(m.HasPort("bond0"));
  EXPECT_TRUE(m.HasPort("data0"));
  // Being listed as a member of a group does not make a label exist: "ghost" has neither a port
  // nor a group of its own.
  EXPECT_FALSE(m.HasPort("ghost"));

  // Joins the labels with a blank after each, so that the order, the repeats and an empty result
  // can all be compared as one string.
  auto labels = [&](std::string_view label) {
    std::string out;
    for (const auto& p : m.Members(label)) out += p.label + " ";
    return out;
  };
  EXPECT_EQ(labels("data0"), "data0 ");
  // The order is that of the group, data1 before data0, although spec.ports lists them the other
  // way round.
  EXPECT_EQ(labels("bond0"), "data1 data0 ");
  // The unknown member is dropped, but the repeated one is kept: Members does not remove
  // duplicates.
  EXPECT_EQ(labels("twice"), "data0 data0 ");
  EXPECT_EQ(labels("none"), "");

  m.bootInterface.mac = " AA:BB";  // unreadable: lower-cased as it stands
  EXPECT_EQ(m.NormalMAC(), " aa:bb");
  m.bootInterface.mac = " AA:BB:CC:DD:EE:FF";  // blanks make it unreadable too
  EXPECT_EQ(m.NormalMAC(), " aa:bb:cc:dd:ee:ff");

  // The JSON above has no controller, so the optional must be filled before its members can be set
  // through the arrow.
  m.bmc.emplace();
  m.bmc->driver = "manual";
  EXPECT_FALSE(m.HasBMC());
  EXPECT_TRUE(m.FirmwareInBand());
  // amt is the mixed case: the controller can be driven, yet firmware is still reached from inside
  // the machine. Neither answer can be derived from the other.
  m.bmc->driver = "amt";
  EXPECT_TRUE(m.HasBMC());
  EXPECT_TRUE(m.FirmwareInBand());
  m.bmc->driver = "redfish";
  EXPECT_TRUE(m.HasPowerControl());
  EXPECT_FALSE(m.FirmwareInBand());
  m.bmc.reset();
  // Without a controller the mere presence of the power section counts as control, even when its
  // members are empty. Whether they are usable is a matter for Validate.
  m.power = PowerSpec{};
  EXPECT_TRUE(m.HasPowerControl());
  m.cleaning = "erase";
  EXPECT_EQ(m.CleaningMethod(), "erase");

  PowerSpec pw;
  EXPECT_EQ(pw.CycleOff(), 10 * go::kSecond);
  EXPECT_EQ(pw.Threshold(), 15);
  EXPECT_EQ(pw.SiteName(), "default");
  pw.offSeconds = 30;
  // 2.5 is below the default of 15 and is still returned as it is: the default replaces a value
  // that is not above 0 and is no lower limit.
  pw.onWatts = 2.5;
  pw.site = "lab";
  EXPECT_EQ(pw.CycleOff(), 30 * go::kSecond);
  EXPECT_EQ(pw.Threshold(), 2.5);
  EXPECT_EQ(pw.SiteName(), "lab");
  pw.offSeconds = INT64_MAX;  // saturates rather than wrapping
  EXPECT_EQ(pw.CycleOff(), go::kMaxDuration);

  // The path form uses dashes, where NormalMAC gives colons; both are lower case.
  EXPECT_EQ(MACPath("AA:BB:CC:DD:EE:FF"), "aa-bb-cc-dd-ee-ff");
}

TEST(MachineSpec, RoundTrip) {
  // The text must already be in the encoder's form for the comparison to hold: no blanks, keys in
  // the order in which fields() visits them, and no member that is empty and marked Omit::Empty. A
  // new member without that mark would appear in the output and fail this test.
  const std::string in =
      R"({"bmc":{"driver":"redfish","address":"https://10.0.0.5","credentialsSecret":"bmc"},"bootInterface":{"mac":"52:54:00:00:00:01","network":"prov"},"ports":[{"label":"data0","mac":"aa:bb:cc:dd:ee:01","lldp":{"switch":"sw*"}}],"topology":{"zone":"a"}})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeStrict<MachineSpec>(in)), in);
  // These four members are the ones written even when empty; the others are left at their zero
  // values and must not show up in the output.
  const std::string pnIn =
      R"({"node":"n1","interface":{"name":"eno1"},"address":"192.168.2.2/24","pool":"192.168.2.100-192.168.2.199"})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeStrict<ProvisioningNetworkSpec>(pnIn)), pnIn);
}

}  // namespace
}  // namespace vost::api
