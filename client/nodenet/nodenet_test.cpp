/*
 * Feeds small network.yaml texts to ParseDay0 and compares either the completed networks and
 * subnets or the text of the first error. The texts are put together from string helpers: one
 * wraps a JSON spec into a YAML document, another builds a NodeNetworkConfig on top of it, and
 * joining the results gives a file with several objects. One test walks a table of accepted files,
 * one a table of refused files, and the last calls the address and family helpers directly.
 */
#include "client/nodenet/nodenet.h"

#include <gtest/gtest.h>

#include "internal/record/record.h"

namespace vost::nodenet {
namespace {

// Asked of the code rather than spelled out, so the files and the expected messages follow
// whatever domain day0APIVersion uses.
const std::string kV = day0APIVersion();

// The spec goes on the "spec: " line as it is. JSON is valid there as YAML flow style, so callers
// pass JSON on a single line. The leading "---" starts a new YAML document, which is why results
// can simply be concatenated.
std::string object(const std::string& kind, const std::string& name, const std::string& spec,
                   const std::string& apiVersion = kV) {
  return "---\napiVersion: " + apiVersion + "\nkind: " + kind + "\nmetadata:\n  name: " + name + "\nspec: " + spec +
         "\n";
}

// A config with one physical network and the given host network body.
std::string config(const std::string& hostNetwork, const std::string& physical = R"({"phys0":"uplink"})",
                   const std::string& link = R"({"name":"uplink","interface":{"name":"eno1"}})") {
  // The arguments are pasted in as text: physical is a whole JSON object, while link and
  // hostNetwork are array elements. With the defaults exactly one physical network, phys0, is
  // mapped, which is what lets completion choose it for a host network without a Network.
  return object(
      "NodeNetworkConfig", "day0",
      R"({"links":[)" + link + R"(],"physicalNetworks":)" + physical + R"(,"hostNetworks":[)" + hostNetwork + "]}");
}

const std::string kStatic4 = R"({"network":"net","ipv4":"static","addresses":["192.168.110.11/24"]})";

// Gives "" when the text parses, so a file that is wrongly accepted fails the comparison with its
// expected message.
std::string parseError(const std::string& text) {
  try {
    ParseDay0(text);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(ParseDay0, Completes) {
  struct Case {
    std::string name, text;
    std::map<std::string, std::string> networks;  // name -> JSON of the spec
    // A list and not a map, because the order counts: the file's own subnets come first, then the
    // made ones, net-v4 before net-v6.
    std::vector<std::pair<std::string, std::string>> subnets;
  };
  const Case cases[] = {
      {"static /24 gets a managed network and a subnet",
       config(kStatic4),
       {{"net", R"({"type":"external","physicalNetwork":"phys0","addressing":"managed"})"}},
       {{"net-v4", R"({"network":"net","cidr":"192.168.110.0/24"})"}}},
      {"dhcp gets the network only",
       config(R"({"network":"net"})"),
       {{"net", R"({"type":"external","physicalNetwork":"phys0"})"}},
       {}},
      {"a subnet of the network holding the address suppresses the made one",
       config(kStatic4) + object("Subnet", "mine", R"({"network":"net","cidr":"192.168.110.0/24"})"),
       {{"net", R"({"type":"external","physicalNetwork":"phys0","addressing":"managed"})"}},
       {{"mine", R"({"network":"net","cidr":"192.168.110.0/24"})"}}},
      {"a subnet of another network with the same cidr doesn't",
       config(kStatic4) + object("Subnet", "other", R"({"network":"other","cidr":"192.168.110.0/24"})"),
       {{"net", R"({"type":"external","physicalNetwork":"phys0","addressing":"managed"})"}},
       {{"other", R"({"network":"other","cidr":"192.168.110.0/24"})"},
        {"net-v4", R"({"network":"net","cidr":"192.168.110.0/24"})"}}},
      {"the file's network is kept",
       config(kStatic4) + object("Network", "net", R"({"type":"external","physicalNetwork":"phys1","vlan":12})"),
       {{"net", R"({"type":"external","physicalNetwork":"phys1","vlan":12})"}},
       {{"net-v4", R"({"network":"net","cidr":"192.168.110.0/24"})"}}},
      {"dual stack: dns, ntp and gateway by family",
       config(R"({"network":"net","ipv4":"static","ipv6":"static","gateway":"192.168.110.1",)"
              R"("dns":["192.168.110.2","fd00::53"],"ntp":["fd00::123"],)"
              R"("addresses":["fd00::11/64","192.168.110.11/24"]})"),
       {{"net", R"({"type":"external","physicalNetwork":"phys0","addressing":"managed"})"}},
       {{"net-v4", R"({"network":"net","cidr":"192.168.110.0/24","gateway":"192.168.110.1","dns":["192.168.110.2"]})"},
        {"net-v6", R"({"network":"net","cidr":"fd00::/64","dns":["fd00::53"],"ntp":["fd00::123"]})"}}},
      {"a bond matched by MAC and name",
       config(R"({"network":"net"})", R"({"phys0":"uplink"})",
              R"({"name":"uplink","bond":{"mode":"active-backup","members":[{"macs":["52:54:00:00:00:01"]},)"
              R"({"name":"eno2"}]}})"),
       {{"net", R"({"type":"external","physicalNetwork":"phys0"})"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Day0 d;
    // The second parse runs only when the first one threw, to put the error text into the failure
    // message.
    ASSERT_NO_THROW(d = ParseDay0(c.text)) << parseError(c.text);
    EXPECT_EQ(d.Config.Name, "day0");
    EXPECT_TRUE(d.Config.Labels.empty());
    std::map<std::string, std::string> networks;
    for (const auto& [name, spec] : d.Networks) networks[name] = rec::encodeJSON(spec);
    std::map<std::string, std::string> want;
    // The expected JSON is decoded and encoded again, so key order and spacing in the table don't
    // matter, and a misspelt field in the table fails the strict decoding instead of being
    // ignored.
    for (const auto& [name, spec] : c.networks) want[name] = rec::encodeJSON(rec::decodeStrict<api::NetworkSpec>(spec));
    EXPECT_EQ(networks, want);
    // Must be an ASSERT: the loop below indexes d.Subnets by the expected count and would run past
    // its end if fewer came back.
    ASSERT_EQ(d.Subnets.size(), c.subnets.size());
    for (size_t i = 0; i < c.subnets.size(); ++i) {
      EXPECT_EQ(d.Subnets[i].Name, c.subnets[i].first);
      EXPECT_EQ(d.Subnets[i].Spec, rec::decodeStrict<api::SubnetSpec>(c.subnets[i].second));
    }
  }
}

TEST(ParseDay0, Refuses) {
  // The same domain under another API group: everything up to the first dot is replaced, so
  // infra.<domain>/v1 becomes compute.<domain>/v1.
  const std::string networkV = "compute." + kV.substr(kV.find('.') + 1);
  // The first bond member is acceptable, the second is matched by speed alone, so the refusal
  // shows that each member is looked at and not just the first.
  const std::string speedLink =
      R"({"name":"uplink","bond":{"mode":"active-backup","members":[{"macs":["52:54:00:00:00:01"]},)"
      R"({"speedMbps":10000}]}})";
  const std::pair<std::string, std::string> cases[] = {
      {object("Network", "net", R"({"type":"external"})", networkV), "Network net: apiVersion must be " + kV},
      {config(kStatic4) + object("Widget", "w", "{}", networkV), "Widget w: apiVersion must be " + kV},
      {object("Network", "Net_1", R"({"type":"external"})"), "Network: metadata.name \"Net_1\" is not a valid name"},
      {object("Widget", "w", "{}"),
       "kind Widget doesn't belong in a node's network.yaml (NodeNetworkConfig, Network, Subnet)"},
      {object("NodeNetworkConfig", "day0", R"({"bogus":1})"), "NodeNetworkConfig spec: json: unknown field \"bogus\""},
      {object("Network", "net", R"({"type":"external","physicalNetwork":"p"})") +
           object("Network", "net", R"({"type":"external","physicalNetwork":"p"})"),
       "network net is given twice"},
      {object("Network", "net", R"({"type":"external","physicalNetwork":"p"})"),
       "network.yaml must have exactly one NodeNetworkConfig (it has 0)"},
      {config(kStatic4) + config(kStatic4), "network.yaml must have exactly one NodeNetworkConfig (it has 2)"},
      {config(R"({"network":"net"})", R"({"a":"uplink","b":"uplink"})"),
       "host network net: add its Network (physical network, VLAN): the config maps 2 physical networks"},
      {config(R"({"network":"net"})", "{}"),
       "host network net: add its Network (physical network, VLAN): the config maps 0 physical networks"},
      {config(R"({"network":"net","ipv4":"static","ipv6":"static","addresses":["192.168.110.11/24"]})"),
       "host network net is ipv6 static: give the node's address (addresses: [...]); there is no IPAM before the "
       "location"},
      {config(R"({"network":"net","ipv4":"static","addresses":["192.168.110.11/31"]})"),
       "host network net: cidr 192.168.110.10/31 is too small"},
      {config(R"({"network":"net"})", R"({"phys0":"uplink"})", speedLink),
       "link uplink: day 0 matches interfaces by macs, name, driver or pciSlot (the links are down before networking "
       "starts: no speed, no LLDP)"},
      {config(R"({"network":"net"})", R"({"phys0":"uplink"})", R"({"name":"uplink","interface":{"installed":true}})"),
       "link uplink: a day-0 configuration is the install: match its interfaces by macs, name, driver or pciSlot, "
       "not installed"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseError(text), want);
  }
  // The /32 is its own network address: the day-0 validation refuses it
  // before any subnet is made.
  EXPECT_EQ(parseError(config(R"({"network":"net","ipv4":"static","addresses":["192.168.110.11/32"]})")),
            "host network net: 192.168.110.11/32 is its subnet's network address");
  // A missing spec fails its strict decoding.
  EXPECT_EQ(parseError("apiVersion: " + kV + "\nkind: NodeNetworkConfig\nmetadata:\n  name: day0\n")
                .rfind("NodeNetworkConfig spec: ", 0),
            0u);
}

TEST(ParseDay0, Helpers) {
  api::HostNetwork h;
  h.addresses = {"nonsense", "fd00::1/64", "10.0.0.5/8", "10.0.0.6/8"};
  EXPECT_EQ(dayAddress(h, false)->String(), "10.0.0.5/8");
  EXPECT_EQ(dayAddress(h, true)->String(), "fd00::1/64");
  // An address without a length is no prefix, so it counts as unparsable and nothing is found.
  h.addresses = {"10.0.0.5"};
  EXPECT_FALSE(dayAddress(h, false));
  EXPECT_EQ(familyOf({"1.1.1.1", "x", "::1", "8.8.8.8"}, false), (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(famName(true), "ipv6");
}

}  // namespace
}  // namespace vost::nodenet
