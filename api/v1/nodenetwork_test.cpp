/*
 * Pins down how node network configs, DHCP leases and network settings decode, validate and
 * encode. Small builders paste a JSON fragment into the least text that surrounds it, and the
 * helpers check, checkDay0 and validate decode that text, run the validator and turn an exception
 * into its message. Tables then pair each input with the full message wanted, "" standing for
 * accepted. The other tests compare encoded text byte for byte and call the accessors directly. A
 * change in a message's wording, in the order of checks or in the order of keys in a record's
 * fields() therefore shows up here.
 */
#include "api/v1/nodenetwork.h"

#include <gtest/gtest.h>

#include "api/v1/netsettings.h"
#include "api/v1/testspec.h"

namespace vost::api {
namespace {

// "" when the spec decodes and validates, else the error's text.
std::string check(const std::string& spec) {
  // Goes by the kind's name rather than the C++ type, and the messages come back with
  // "NodeNetworkConfig spec: " in front. checkDay0 below decodes the struct itself, so its
  // messages lack that prefix.
  return testspec::decodeError("NodeNetworkConfig", spec);
}

// Runs the day-0 rules, which accept fixed addresses where check refuses them. Decoding and
// validating share one try block, so a malformed text and a broken rule both come back as a
// message.
std::string checkDay0(const std::string& spec) {
  try {
    rec::decodeStrict<NodeNetworkConfigSpec>(spec).ValidateDay0();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Works for a record that decodeStrict can read and that has a Validate() without arguments; below
// it serves DHCPLease and NetworkSettings. An exception not derived from std::exception would pass
// through and fail the test.
template <class T>
std::string validate(const std::string& json) {
  try {
    rec::decodeStrict<T>(json).Validate();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The input JSON and the complete error text it must give. The comparison is for equality, not for
// a part of the text, and an empty want means that the input must be accepted.
struct Case {
  std::string spec, want;
};

// Builds a config with a single link. The comma after the name is already written here, so body
// must hold at least one member and must not start with a comma: link("eth0") gives
// {"links":[{"name":"eth0","interface":{"name":"eno1"}}]}. The default body is a valid interface
// rule, which leaves the name as the one thing under test.
std::string link(const std::string& name, const std::string& body = R"("interface":{"name":"eno1"})") {
  return R"({"links":[{"name":")" + name + R"(",)" + body + "}]}";
}
// Wraps the inside of a bond object, without its braces, in a link with the valid name uplink.
// That is why the bond messages below begin with "link uplink".
std::string bond(const std::string& bondBody) {
  return link("uplink", R"("bond":{)" + bondBody + "}");
}
// Unlike link, this writes no comma after the network's name, so a body brings its own, as in
// ,"ipv4":"off". An empty body then still gives valid JSON: a host network with nothing but its
// name.
std::string host(const std::string& body) {
  return R"({"hostNetworks":[{"network":"lan")" + body + "}]}";
}

// Checks the rules of a config object one row at a time. A row expects a single message even where
// its input breaks two rules, so such rows also fix which check comes first.
TEST(NodeNetworkConfigSpec, Validate) {
  const std::string p = "NodeNetworkConfig spec: ";
  // One sound member rule, added so that a bond row fails for its mode, rate, policy or minLinks
  // and not for lack of members.
  const std::string member = R"("members":[{"name":"eno1"}])";
  // Members are numbered from 1 in messages: the row that uses this text has rules for eno1 and
  // eno2 followed by {}, and so the empty rule is member 3.
  const std::string noRule =
      p +
      "link uplink member 3: give at least one match rule (macs, name, driver, speedMbps, pciSlot, lldp, installed)";
  const Case cases[] = {
      {"", ""},
      {R"({"nodeSelector":{"matchNames":["node-a","Node-B"]}})",
       p + "nodeSelector.matchNames: \"Node-B\" is not a node name"},
      // Link names.
      {link("uplink0"), ""},
      {link("eth0"), p + "link name \"eth0\" must not start with \"eth\" (kernel and system interface names do)"},
      {link("enp3s0"), p + "link name \"enp3s0\" must not start with \"en\" (kernel and system interface names do)"},
      {link("bond0"), p + "link name \"bond0\" must not start with \"bond\" (kernel and system interface names do)"},
      {link("br-lan"), p + "link name \"br-lan\" must not start with \"br-\" (kernel and system interface names do)"},
      {link("uplink-data0"),
       p + "link name \"uplink-data0\" must be 1-10 lowercase letters, digits and dashes, starting with a letter"},
      {link("Uplink"),
       p + "link name \"Uplink\" must be 1-10 lowercase letters, digits and dashes, starting with a letter"},
      {link("0uplink"),
       p + "link name \"0uplink\" must be 1-10 lowercase letters, digits and dashes, starting with a letter"},
      {link(""), p + "link name \"\" must be 1-10 lowercase letters, digits and dashes, starting with a letter"},
      {R"({"links":[{"name":"a","interface":{"name":"x"}},{"name":"a","interface":{"name":"y"}}]})",
       p + "link a is listed twice"},
      {link("uplink", R"("interface":{"name":"x"},"bond":{"mode":"802.3ad"})"),
       p + "link uplink: give either interface or bond"},
      {link("uplink", R"("mtu":1500)"), p + "link uplink: give either interface or bond"},
      // Interface rules.
      {link("uplink", R"("interface":{"installed":true,"name":"eno*"})"),
       p + "link uplink: installed: true is a rule of its own: leave out the other rules"},
      {link("uplink", R"("interface":{"installed":true,"speedMbps":-1})"),
       p + "link uplink: installed: true is a rule of its own: leave out the other rules"},
      {link("uplink", R"("interface":{"installed":true})"), ""},
      {link("uplink", R"("interface":{})"),
       p + "link uplink: give at least one match rule (macs, name, driver, speedMbps, pciSlot, lldp, installed)"},
      {link("uplink", R"("interface":{"name":"eno[1"})"), p + "link uplink: bad glob \"eno[1\""},
      {link("uplink", R"("interface":{"name":"eno1","driver":"ixgbe","pciSlot":"0000:\\"})"),
       p + "link uplink: bad glob \"0000:\\\\\""},
      {link("uplink", R"("interface":{"macs":["52:54:00:12:34:56","0000.5e00.5301","52:54:00:12:34"]})"),
       p + "link uplink: \"52:54:00:12:34\" is not a MAC address"},
      {link("uplink", R"("interface":{"speedMbps":-10})"), p + "link uplink: speedMbps must not be negative"},
      {link("uplink", R"("interface":{"lldp":{}})"), p + "link uplink: lldp needs switch or port"},
      {link("uplink", R"("interface":{"lldp":{"switch":"tor-*","port":"[a"}})"), p + "link uplink: bad glob \"[a\""},
      {link("uplink", R"("interface":{"lldp":{"port":"Ethernet1/*"}})"), ""},
      {link("uplink", R"("interface":{"name":"eno1"},"mtu":1279)"), p + "link uplink: mtu must be 1280-9216"},
      {link("uplink", R"("interface":{"name":"eno1"},"mtu":9216)"), ""},
      // Bonds.
      {bond(R"("mode":"active-backup","lacpRate":"slow",)" + member), ""},
      {bond(R"("mode":"active-backup","lacpRate":"fast",)" + member),
       p + "link uplink: lacpRate is for 802.3ad bonds only"},
      {bond(R"("mode":"802.3ad","lacpRate":"fast","hashPolicy":"layer3+4","minLinks":2,)" + member), ""},
      {bond(R"("mode":"active-backup","hashPolicy":"layer2",)" + member),
       p + "link uplink: hashPolicy doesn't apply to active-backup bonds"},
      {bond(R"("mode":"balance-xor","minLinks":2,)" + member), p + "link uplink: minLinks is for 802.3ad bonds only"},
      {bond(R"("mode":"802.3ad","minLinks":-1,)" + member), p + "link uplink: minLinks is for 802.3ad bonds only"},
      {bond(R"("mode":"balance-xor","minLinks":-1,)" + member), p + "link uplink: minLinks is for 802.3ad bonds only"},
      {bond(R"("mode":"lacp",)" + member), p + "link uplink: bond mode must be 802.3ad, active-backup or balance-xor"},
      {bond(R"("mode":"802.3ad","lacpRate":"medium",)" + member), p + "link uplink: lacpRate must be slow or fast"},
      {bond(R"("mode":"802.3ad","hashPolicy":"layer4",)" + member),
       p + "link uplink: hashPolicy must be layer2, layer2+3 or layer3+4"},
      {bond(R"("mode":"802.3ad","members":[])"), p + "link uplink: a bond needs member rules"},
      {bond(R"("mode":"802.3ad","members":[{"name":"eno1"},{"name":"eno2"},{}])"), noRule},
      {bond(R"("mode":"802.3ad","members":[{"name":"eno1"},{"name":"eno[2"}])"),
       p + "link uplink member 2: bad glob \"eno[2\""},
      // Physical networks: the link need not be one of the config's.
      {R"({"physicalNetworks":{"lan":"uplink"}})", ""},
      {R"({"physicalNetworks":{"lan.a":"uplink"}})",
       p + "physicalNetworks: \"lan.a\" is not a valid physical network name"},
      {R"({"physicalNetworks":{"lan":"eth1"}})", p + "physicalNetworks.lan: link name \"eth1\" must not start with "
                                                     "\"eth\" (kernel and system interface names do)"},
      // Map entries are checked in key order.
      {R"({"physicalNetworks":{"zz":"eth1","aa":"Bad"}})",
       p + "physicalNetworks.aa: link name \"Bad\" must be 1-10 lowercase letters, digits and dashes, starting with a "
           "letter"},
      // Host networks.
      {host(""), ""},
      {R"({"hostNetworks":[{"network":"LAN"}]})", p + "host network: network \"LAN\" is not a valid name"},
      {host(R"(,"ipv4":"auto")"), p + "host network lan: ipv4 must be dhcp, static or off"},
      {host(R"(,"ipv6":"on")"), p + "host network lan: ipv6 must be off, slaac, dhcp or static"},
      {host(R"(,"ipv4":"off")"), p + "host network lan: ipv4 and ipv6 are both off"},
      {host(R"(,"ipv4":"off","ipv6":"off")"), p + "host network lan: ipv4 and ipv6 are both off"},
      {host(R"(,"ipv4":"off","ipv6":"slaac")"), ""},
      {host(R"(,"gateway":"10.0.0.300")"), p + "host network lan: gateway \"10.0.0.300\" is not an address"},
      {host(R"(,"dns":["10.0.0.1"],"ntp":["ntp.example.com"])"),
       p + "host network lan: \"ntp.example.com\" is not an address"},
      {host(
           R"(,"routes":[{"destination":"10.9.0.0/16","nextHop":"10.0.0.1"},{"destination":"x","nextHop":"10.0.0.1"}])"),
       p + "host network lan: route destination \"x\" must be a CIDR"},
      {host(R"(,"ipv4":"static","addresses":["10.0.0.5/24"])"),
       p + "host network lan: addresses are for a node's day-0 network.yaml; give a node an address with `vost node "
           "address`"},
      {host(R"(,"services":["api","storage","netboot"])"), ""},
      {host(R"(,"services":["api","dns"])"),
       p + "host network lan: unknown service \"dns\" (api, cluster, tunnel, storage, netboot)"},
      {host(R"(,"services":["api","cluster","api"])"), p + "host network lan: service api is listed twice"},
      {R"({"hostNetworks":[{"network":"lan"},{"network":"lan","ipv4":"static"}]})",
       p + "host network lan is listed twice"},
      {R"({"otherInterfaces":"dhcp"})", ""},
      {R"({"otherInterfaces":"on"})", p + "otherInterfaces must be off or dhcp"},
      {R"({"rollout":{"maxUnavailable":-1}})", p + "rollout.maxUnavailable must not be negative"},
      {R"({"rollout":{"maxUnavailable":2},"priority":-5})", ""},
      {R"({"links":[{"name":"uplink","interface":{"nam":"x"}}]})", p + "json: unknown field \"nam\""},
  };
  // The row's JSON is added to a failure's output, since the rows share this one line. EXPECT_EQ,
  // unlike ASSERT_EQ, goes on after a failure, so one run shows each broken row.
  for (const auto& c : cases) EXPECT_EQ(check(c.spec), c.want) << c.spec;
}

// Covers what differs for a node's day-0 file: a fixed address needs its family's mode to be
// static, must carry a prefix length and must not be the network address. The last two rows repeat
// faults from the config test to show that the shared checks still run.
TEST(NodeNetworkConfigSpec, ValidateDay0) {
  const std::string l = "host network lan: ";
  const Case cases[] = {
      {host(R"(,"ipv4":"static","addresses":["10.0.0.5/24"])"), ""},
      {host(R"(,"addresses":["10.0.0.5/24"])"), l + "address 10.0.0.5/24 needs ipv4: static"},
      {host(R"(,"ipv4":"dhcp","ipv6":"slaac","addresses":["fd00::5/64"])"),
       l + "address fd00::5/64 needs ipv6: static"},
      {host(R"(,"ipv4":"static","addresses":["10.0.0.0/24"])"), l + "10.0.0.0/24 is its subnet's network address"},
      {host(R"(,"ipv4":"static","addresses":["10.0.0.5/32"])"), l + "10.0.0.5/32 is its subnet's network address"},
      {host(R"(,"ipv4":"static","addresses":["10.0.0.5/24","10.0.1.5/24"])"), l + "one address per family"},
      {host(R"(,"ipv4":"static","ipv6":"static","addresses":["10.0.0.5/24","fd00::5/64"])"), ""},
      // An IPv4-mapped address is of the IPv6 family.
      {host(R"(,"ipv4":"static","addresses":["10.0.0.5/24","::ffff:10.0.0.6/120"])"),
       l + "address ::ffff:10.0.0.6/120 needs ipv6: static"},
      {host(R"(,"ipv4":"static","addresses":["10.0.0.5"])"),
       l + "address \"10.0.0.5\" must be an address with its prefix length, e.g. 192.168.110.11/24"},
      // The rest of the check is the same as for a config.
      {host(R"(,"ipv4":"off")"), l + "ipv4 and ipv6 are both off"},
      {link("eth0"), "link name \"eth0\" must not start with \"eth\" (kernel and system interface names do)"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkDay0(c.spec), c.want) << c.spec;
}

TEST(NodeNetworkConfigSpec, JSON) {
  // The selector is written also when empty; everything else is left out.
  EXPECT_EQ(rec::encodeCompact(NodeNetworkConfigSpec{}), R"({"nodeSelector":{}})");
  // The keys stand in the order in which the fields() functions list them, as the test compares
  // text and not values. The input also carries a fixed address, which a config object may not
  // have: decoding alone accepts it, and it is Validate that refuses it.
  const std::string in =
      R"({"nodeSelector":{"matchLabels":{"rack":"a"}},"links":[{"name":"uplink","bond":{"mode":"802.3ad","members":[{"lldp":{"switch":"tor1"}}]}}],"hostNetworks":[{"network":"lan","ipv4":"static","services":["api"],"addresses":["10.0.0.5/24"]}]})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeStrict<NodeNetworkConfigSpec>(in)), in);
}

// The defaults differ by family: an empty ipv4 reads as dhcp, an empty ipv6 as off. The accessors
// work them out on each call and leave the fields empty, so an unset mode stays out of the encoded
// JSON.
TEST(HostNetwork, ModeDefaults) {
  HostNetwork h;
  EXPECT_EQ(h.V4(), "dhcp");
  EXPECT_EQ(h.V6(), "off");
  h.ipv4 = "static";
  h.ipv6 = "slaac";
  EXPECT_EQ(h.V4(), "static");
  EXPECT_EQ(h.V6(), "slaac");
}

TEST(NodeSelector, Matches) {
  // Aggregate initialisation follows the order of declaration: labels first, then names. Swapping
  // the two members in the struct would break these initialisers.
  NodeSelector s{{{"rack", "rack-a"}}, {"node-a"}};
  EXPECT_TRUE(s.Matches("node-a", {{"rack", "rack-a"}}));
  EXPECT_FALSE(s.Matches("node-a", {{"rack", "rack-b"}}));
  // A missing label is compared as "", which differs from "rack-a", so the node is refused
  // although its name is listed.
  EXPECT_FALSE(s.Matches("node-a", {}));
  // The label fits but the name is not listed. Names and labels must both agree; one cannot stand
  // in for the other.
  EXPECT_FALSE(s.Matches("node-b", {{"rack", "rack-a"}}));
  NodeSelector empty;
  EXPECT_TRUE(empty.Matches("anything", {}));
  // A wanted empty value matches a node without the label.
  NodeSelector blank{{{"role", ""}}, {}};
  EXPECT_TRUE(blank.Matches("node-x", {{"rack", "a"}}));
  EXPECT_FALSE(blank.Matches("node-x", {{"role", "edge"}}));
}

// Round-trips a resolved configuration, then asks which services its host network carries, then
// checks how unfilled and empty lists are written.
TEST(ResolvedNodeNetwork, JSONAndCarries) {
  const std::string in =
      R"({"links":[{"name":"uplink","kernelName":"eno1"}],"hostNetworks":[{"network":"lan","link":"uplink","vlan":10,"ipv4":"static","ipv6":"off","addresses":["10.0.0.5/24"],"services":["api","storage"]}],"sources":["base","rack-a"]})";
  // The link has a kernelName, a key that no record in the header declares. Strict decoding still
  // takes it because links are held as raw JSON, so fields added by the sender survive unchanged.
  auto r = rec::decodeStrict<ResolvedNodeNetwork>(in);
  EXPECT_EQ(rec::encodeCompact(r), in);  // links kept as received
  // ASSERT and not EXPECT: the lines below index element 0, which would be undefined behaviour on
  // an empty list.
  ASSERT_EQ(r.hostNetworks.size(), 1u);
  // One hit is enough: cluster is not offered, but storage is.
  EXPECT_TRUE(r.hostNetworks[0].Carries({"cluster", "storage"}));
  EXPECT_FALSE(r.hostNetworks[0].Carries({"netboot"}));
  // Asking for no service gives false, since there is nothing that could be found. A caller must
  // not use an empty list to mean "whatever it offers".
  EXPECT_FALSE(r.hostNetworks[0].Carries({}));
  // Services and the lists of the resolved node are always written: null when
  // never filled, [] when received empty.
  EXPECT_EQ(rec::encodeCompact(ResolvedHostNetwork{}),
            R"({"network":"","link":"","ipv4":"","ipv6":"","services":null})");
  // Shows both ways of treating a list: links and hostNetworks have no Omit::Empty and appear as
  // null, while physicalNetworks, otherInterfaces and sources have it and vanish.
  EXPECT_EQ(rec::encodeCompact(ResolvedNodeNetwork{}), R"({"links":null,"hostNetworks":null})");
  const std::string empty =
      R"({"links":[],"hostNetworks":[{"network":"","link":"","ipv4":"","ipv6":"","services":[]}]})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeStrict<ResolvedNodeNetwork>(empty)), empty);
}

// Builds a lease that is valid for one hour. As in host, extra starts with its own comma or is
// empty. The address comes second because most rows keep the default. Server, acked and seconds
// are always written, so rows that leave one out or change it spell out their JSON in full.
std::string lease(const std::string& extra, const std::string& address = "10.1.2.3/24") {
  return R"({"address":")" + address + R"(","server":"10.1.2.1","acked":"2026-12-01T10:00:00Z","seconds":3600)" +
         extra + "}";
}

std::string list(const std::string& key, int n, const std::string& value) {
  std::string s = ",\"" + key + "\":[";
  // The separator goes in front of each value but the first, which leaves no trailing comma for
  // the decoder to reject.
  for (int i = 0; i < n; i++) s += (i ? "," : "") + value;
  return s + "]";
}

// Checks what a node's reported lease must satisfy, mostly with pairs of rows on either side of a
// limit.
TEST(DHCPLease, Validate) {
  const std::string length = "must be an IPv4 address with its subnet's length (/8 to /30)";
  const std::string route = R"({"destination":"10.9.0.0/16","nextHop":"10.1.2.1"})";
  const Case cases[] = {
      {lease(""), ""},
      {lease("", "10.1.2.0/24"), "lease address 10.1.2.0/24 is not a host address"},
      {lease("", "10.1.2.255/24"), "lease address 10.1.2.255/24 is not a host address"},
      {lease("", "127.0.0.5/8"), "lease address 127.0.0.5/8 is not a host address"},
      {lease("", "169.254.0.5/16"), "lease address 169.254.0.5/16 is not a host address"},
      {lease("", "10.1.2.3/31"), "lease address \"10.1.2.3/31\" " + length},
      {lease("", "10.1.2.3/7"), "lease address \"10.1.2.3/7\" " + length},
      {lease("", "10.1.2.3"), "lease address \"10.1.2.3\" " + length},
      {lease("", "fd00::3/64"), "lease address \"fd00::3/64\" " + length},
      {lease("", "::ffff:10.1.2.3/120"), "lease address \"::ffff:10.1.2.3/120\" " + length},
      {lease(R"(,"gateway":"10.1.2.1")"), ""},
      {lease(R"(,"gateway":"10.1.3.1")"), "lease gateway \"10.1.3.1\" must be an address in 10.1.2.0/24"},
      {R"({"address":"10.1.2.3/24","acked":"2026-12-01T10:00:00Z","seconds":3600})",
       "lease server \"\" must be an address"},
      {lease(list("dns", 8, "\"10.1.2.1\"")), ""},
      {lease(list("dns", 9, "\"10.1.2.1\"")), "lease: at most 8 DNS and NTP servers"},
      {lease(list("ntp", 9, "\"10.1.2.1\"")), "lease: at most 8 DNS and NTP servers"},
      {lease(R"(,"dns":["10.1.2.1"],"ntp":["pool.ntp.org"])"), "lease: \"pool.ntp.org\" is not an address"},
      {lease(list("routes", 16, route)), ""},
      {lease(list("routes", 17, route)), "lease: at most 16 routes"},
      {lease(R"(,"routes":[{"destination":"10.9.0.0/16","nextHop":"10.7.0.1"}])"),
       "lease: route nextHop 10.7.0.1 must be in 10.1.2.0/24"},
      {R"({"address":"10.1.2.3/24","server":"10.1.2.1","acked":"2026-12-01T10:00:00Z","seconds":59})",
       "lease: acked and seconds (at least 60) are required"},
      {R"({"address":"10.1.2.3/24","server":"10.1.2.1","seconds":600})",
       "lease: acked and seconds (at least 60) are required"},
      {lease(R"(,"mtu":575)"), "lease: mtu 575 out of range"},
      {lease(R"(,"mtu":576)"), ""},
      {lease(R"(,"mtu":9217)"), "lease: mtu 9217 out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate<DHCPLease>(c.spec), c.want) << c.spec;
}

TEST(DHCPLease, ExpiresAndInstallLease) {
  auto l = rec::decodeStrict<DHCPLease>(lease(""));
  // Expiry is the acknowledgement time plus the lease's length: 10:00:00 plus 3600 seconds is
  // 11:00:00.
  EXPECT_EQ(l.Expires().Format(go::kRFC3339), "2026-12-01T11:00:00Z");
  EXPECT_EQ(l.Prefix().String(), "10.1.2.3/24");
  // An install lease holds the lease's keys beside its own.
  const std::string in =
      R"({"interface":"eno1","mac":"52:54:00:12:34:56","address":"10.1.2.3/24","server":"10.1.2.1","acked":"2026-12-01T10:00:00Z","seconds":3600})";
  auto il = rec::decodeStrict<InstallLease>(in);
  // InstallLease writes interface and mac and then calls DHCPLease::fields with the same visitor,
  // so the lease's keys follow in the same object and not in a nested one. Calling the base first
  // would change the key order and fail here.
  EXPECT_EQ(rec::encodeCompact(il), in);
  EXPECT_NO_THROW(il.Validate());
  EXPECT_EQ(il.Expires().Format(go::kRFC3339), "2026-12-01T11:00:00Z");
}

TEST(LastOfPrefix, Addresses) {
  EXPECT_EQ(lastOfPrefix(go::parsePrefix("10.1.2.3/24")).String(), "10.1.2.255");
  EXPECT_EQ(lastOfPrefix(go::parsePrefix("10.0.0.0/8")).String(), "10.255.255.255");
  EXPECT_EQ(lastOfPrefix(go::parsePrefix("192.168.1.4/30")).String(), "192.168.1.7");
  EXPECT_EQ(lastOfPrefix(go::parsePrefix("192.168.1.4/32")).String(), "192.168.1.4");
}

// Messages carry no kind prefix here, as validate decodes the struct directly.
TEST(NetworkSettings, Validate) {
  // A drain of 0 stands for the default, so the range starts at 0 and only values below it or
  // above 86400 fail. A repeated public address is reported at its second place, counted from 0,
  // hence publicAddresses[1]; bond members above are counted from 1.
  const Case cases[] = {
      {"{}", ""},
      {R"({"loadBalancerDrainSeconds":86400,"underlayMTU":1338,"defaultRouters":"held"})", ""},
      {R"({"loadBalancerDrainSeconds":86401})",
       "loadBalancerDrainSeconds must be between 0 (the default, 300) and 86400"},
      {R"({"loadBalancerDrainSeconds":-1})", "loadBalancerDrainSeconds must be between 0 (the default, 300) and 86400"},
      {R"({"defaultNetworksOff":["acme","Bad"]})", "defaultNetworksOff: \"Bad\" is not an account name"},
      {R"({"underlayMTU":1337})", "underlayMTU must be 1338-9216"},
      {R"({"underlayMTU":-1})", "underlayMTU must be 1338-9216"},
      {R"({"underlayMTU":9217})", "underlayMTU must be 1338-9216"},
      {R"({"defaultExternalNetwork":"wan_1"})", "defaultExternalNetwork \"wan_1\" is not a network name"},
      {R"({"defaultRouters":"auto"})", "defaultRouters must be held or empty"},
      {R"({"publicAddresses":["203.0.113.7","203.0.113.7"]})", "publicAddresses[1]: 203.0.113.7 is listed twice"},
      {R"({"acmePrecheck":"http"})", "acmePrecheck must be auto or dns, not \"http\""},
      {R"({"loadBalancerACME":{"ordersPerHour":301}})", "loadBalancerACME.ordersPerHour must be between 1 and 300"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate<NetworkSettings>(c.spec), c.want) << c.spec;
}

// Works on one settings object that is changed step by step, so the order of the lines matters.
// Nothing is validated on the way, which lets a value through that Validate would refuse.
TEST(NetworkSettings, Accessors) {
  NetworkSettings s;
  // Unset is 0 and reads as the default of 300 seconds, or 5m0s.
  EXPECT_EQ(s.LoadBalancerDrain().String(), "5m0s");
  s.loadBalancerDrainSeconds = 30;
  EXPECT_EQ(s.LoadBalancerDrain().String(), "30s");
  // Far above the 86400 that Validate allows. The accessor must cope by itself: it stops at the
  // largest duration and does not wrap round to a wrong one.
  s.loadBalancerDrainSeconds = INT64_MAX;
  EXPECT_EQ(s.LoadBalancerDrain(), go::kMaxDuration);

  // With defaultNetworks unset, an account has default networks unless the list names it.
  EXPECT_TRUE(s.DefaultNetworksFor("acme"));
  s.defaultNetworksOff = {"acme"};
  EXPECT_FALSE(s.DefaultNetworksFor("acme"));
  EXPECT_TRUE(s.DefaultNetworksFor("other"));
  // An explicit true changes nothing for a listed account: the list still wins for acme, as it did
  // while the switch was unset.
  s.defaultNetworks = true;
  EXPECT_FALSE(s.DefaultNetworksFor("acme"));
  EXPECT_TRUE(s.DefaultNetworksFor("other"));
  // False switches off an account that is not on the list, so the switch and the list must both
  // allow it.
  s.defaultNetworks = false;
  EXPECT_FALSE(s.DefaultNetworksFor("other"));
}

}  // namespace
}  // namespace vost::api
