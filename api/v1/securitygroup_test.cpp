/*
 * Checks the JSON forms, validation messages and small accessors of the security group, router and
 * private endpoint records. Validation rows name a kind and a spec text, so decoding and the
 * record's own rules are tested in one go, and the expected text starts with the kind's name.
 * Messages are compared whole, so a changed wording in the records needs the same change here. In
 * the tables an empty expected message stands for success.
 */
#include "api/v1/securitygroup.h"

#include <gtest/gtest.h>

// g++ 12 warns about every designated initializer that leaves members to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "api/v1/testspec.h"
#include "internal/gocompat/format.h"

namespace vost::api {
namespace {

using testspec::decodeError;
using testspec::errorOf;

// One row of a validation table: the spec's JSON text and the complete message it must give, or ""
// when it must be accepted.
struct SpecCase {
  std::string spec;
  std::string want;
};

// Uses EXPECT rather than ASSERT, so a failing row doesn't hide those after it; the kind and the
// spec are printed to tell which row it was.
void runTable(std::string_view kind, const std::vector<SpecCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(decodeError(kind, c.spec), c.want) << kind << " " << c.spec;
}

// Reading takes more forms than writing gives: a quoted "80" and a range with spaces decode to the
// same values as the plain forms, but a single port is written as a bare number and only a range
// as text.
TEST(PortRange, JSON) {
  // The parentheses around the braced value are needed: the preprocessor would otherwise take the
  // comma between the braces as a separator of macro arguments.
  EXPECT_EQ((PortRange{80, 80}).MarshalJSON(), "80");
  EXPECT_EQ((PortRange{8000, 8100}).MarshalJSON(), R"("8000-8100")");
  struct Case {
    std::string json;
    PortRange want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"80", {80, 80}, ""},
      {R"("80")", {80, 80}, ""},
      {R"("8000-8100")", {8000, 8100}, ""},
      {R"(" 8000 - 8100 ")", {8000, 8100}, ""},
      {R"("90-80")", {90, 80}, ""},  // reading sets no bounds: the rule check refuses it
      {"0", {0, 0}, ""},
      {"null", {0, 0}, ""},
      {R"("80-")", {}, R"(port range "80-" must be first-last)"},
      {R"("http")", {}, R"(port range "http" must be first-last)"},
      {"true", {}, R"(a port is a number or a range "first-last")"},
      {"80.5", {}, R"(a port is a number or a range "first-last")"},
      {"[80]", {}, R"(a port is a number or a range "first-last")"},
  };
  for (const auto& c : cases) {
    PortRange got;
    EXPECT_EQ(errorOf([&] { got = PortRange::UnmarshalJSON(c.json); }), c.err) << c.json;
    // A refusal throws before got is assigned, so there is a decoded value to compare only in rows
    // without an expected error.
    if (c.err.empty()) {
      EXPECT_EQ(got, c.want) << c.json;
    }
  }
}

TEST(PortRange, InSpecs) {
  // Both forms decode inside a spec and encode back in their own form.
  auto rec = DecodeSpec("SecurityGroup", R"({"ingress":[{"protocol":"tcp","ports":[80,"8000-8100","443"]}]})");
  const auto& sg = rec.get<SecurityGroupSpec>();
  // ASSERT ends the test here on a wrong size; going on would index ingress[0] in a vector that
  // may be empty.
  ASSERT_EQ(sg.ingress.size(), 1u);
  EXPECT_EQ(sg.ingress[0].ports, (std::vector<PortRange>{{80, 80}, {8000, 8100}, {443, 443}}));
  // The text "443" comes back as the bare number 443: the written form follows from first and last
  // being equal, not from how the port was read.
  EXPECT_EQ(rec::encodeCompact(sg), R"({"ingress":[{"protocol":"tcp","ports":[80,"8000-8100",443]}]})");
  // The message names no ingress[0], unlike those in the Validate table: the port is refused while
  // the JSON is being decoded, before the rules are checked one by one.
  EXPECT_EQ(decodeError("SecurityGroup", R"({"ingress":[{"protocol":"tcp","ports":[true]}]})"),
            R"(SecurityGroup spec: a port is a number or a range "first-last")");
}

TEST(SecurityGroupSpec, Validate) {
  // One message covers three faults: a port below 1, a port above 65535 and a range that descends.
  const std::string ports = "ports must be 1-65535, ranges ascending";
  // These two wrap rule text into the array of one direction, so a single rule is reported as
  // ingress[0] or egress[0]. The table's last row writes its array by hand: two empty rules, valid
  // in themselves, come before the bad one, which must then be reported as ingress[2].
  auto in = [](std::string rule) { return R"({"ingress":[)" + rule + "]}"; };
  auto out = [](std::string rule) { return R"({"egress":[)" + rule + "]}"; };
  runTable(
      "SecurityGroup",
      {
          {"{}", ""},
          {in(R"({"protocol":"sctp"})"),
           "SecurityGroup spec: ingress[0]: protocol must be tcp, udp, icmp, icmpv6 or empty (any)"},
          {in(R"({"protocol":"icmp","ports":[8]})"), "SecurityGroup spec: ingress[0]: ports need protocol tcp or udp"},
          {in(R"({"ports":[8]})"), "SecurityGroup spec: ingress[0]: ports need protocol tcp or udp"},
          {in(R"({"protocol":"tcp","ports":[0]})"), "SecurityGroup spec: ingress[0]: " + ports},
          {in(R"({"protocol":"tcp","ports":[65536]})"), "SecurityGroup spec: ingress[0]: " + ports},
          {in(R"({"protocol":"udp","ports":["90-80"]})"), "SecurityGroup spec: ingress[0]: " + ports},
          {in(R"({"protocol":"udp","ports":[1,65535,"1-65535"]})"), ""},
          {in(R"({"to":{"cidr":"10.0.0.0/8"}})"),
           "SecurityGroup spec: ingress[0]: ingress rules have from, egress rules to"},
          {out(R"({"from":{"cidr":"10.0.0.0/8"}})"),
           "SecurityGroup spec: egress[0]: ingress rules have from, egress rules to"},
          {in(R"({"from":{"hostname":"example.com"}})"),
           "SecurityGroup spec: ingress[0]: a hostname is for egress rules only: a sender's name says nothing about "
           "who sends"},
          {in(R"({"from":{"cidr":"10.0.0.0/8","privateAddresses":true}})"),
           "SecurityGroup spec: ingress[0]: privateAddresses goes with a hostname"},
          {in(R"({"from":{"cidr":"10.0.0.0/8","securityGroup":"web"}})"),
           "SecurityGroup spec: ingress[0]: a peer is one of a cidr, a securityGroup or a hostname"},
          {in(R"({"from":{}})"), "SecurityGroup spec: ingress[0]: a peer needs a cidr, a securityGroup or a hostname"},
          {in(R"({"from":{"cidr":"10.0.0.1/8"}})"),
           R"(SecurityGroup spec: ingress[0]: "10.0.0.1/8" has host bits set (did you mean 10.0.0.0/8?))"},
          {in(R"({"from":{"securityGroup":"Web"}})"),
           R"(SecurityGroup spec: ingress[0]: securityGroup "Web" is not a valid name)"},
          {out(R"({"protocol":"tcp","ports":[443],"to":{"hostname":"*.example.com","privateAddresses":true}})"), ""},
          {out(R"({"to":{"hostname":"*.co.uk"}})"),
           R"(SecurityGroup spec: egress[0]: hostname "*.co.uk" is a wildcard over a public suffix)"},
          {R"({"ingress":[{},{},{"protocol":"tcp","ports":[0]}]})", "SecurityGroup spec: ingress[2]: " + ports},
      });
}

TEST(SecurityGroupSpec, Accessors) {
  SecurityGroupSpec sg;
  sg.ingress = {SecurityRule{.from = RulePeer{.cidr = "10.0.0.0/8"}}};
  // A rule whose peer is a CIDR doesn't count as a hostname rule.
  EXPECT_FALSE(sg.HasHostnameRules());
  // The first egress rule has no peer at all, so HasHostnameRules must cope with that and go on to
  // the second rule to find the hostname.
  sg.egress = {SecurityRule{}, SecurityRule{.to = RulePeer{.hostname = "example.com"}}};
  EXPECT_TRUE(sg.HasHostnameRules());
  EXPECT_EQ(sg.ingress[0].Peer()->cidr, "10.0.0.0/8");
  EXPECT_EQ(sg.egress[1].Peer()->hostname, "example.com");
  // A rule without from or to has a null Peer, so callers must test the pointer before they follow
  // it.
  EXPECT_EQ(sg.egress[0].Peer(), nullptr);
}

TEST(ValidRuleHostname, Table) {
  // No label is longer than 63 bytes, so the total length is the only fault: three labels of 63
  // with their dots make 192, then 60 and the 2 of ".e" make 254. Dropping the first byte in the
  // last row gives the longest name accepted.
  const std::string longName = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                               std::string(60, 'd') + ".e";  // 254 bytes
  // The longer message is for characters that aren't allowed and for a misplaced wildcard; labels
  // that are empty, start with a hyphen or exceed 63 bytes get the short "is not a DNS name".
  const std::string dnsLong = "is not a DNS name (letters, digits and hyphens; a wildcard only as the first label)";
  struct Case {
    std::string host;
    std::string reason;  // "" for valid
  };
  // The wildcard isn't counted as a label: "*.com" has one label left and fails the count,
  // "*.co.uk" has two but they form a public suffix, and "*.example.co.uk" passes. One trailing
  // dot is accepted, yet "." alone counts as empty.
  const std::vector<Case> cases = {
      {"example.com", ""},
      {"example.com.", ""},
      {"api.eu-1.example.com", ""},
      {"*.example.com", ""},
      {"*.example.co.uk", ""},
      {"EXAMPLE.com", "must be lower case"},
      {"10.0.0.1", "is an address: use a cidr rule"},
      {"fd00::1", "is an address: use a cidr rule"},
      {"localhost", "needs at least two labels"},
      {"*.com", "needs at least two labels"},
      {"*.co.uk", "is a wildcard over a public suffix"},
      {"*.github.io", "is a wildcard over a public suffix"},  // private section too
      {"*", "matches everything: use a cidr rule"},
      {"*.*", "matches everything: use a cidr rule"},
      {".", "is empty"},
      {"", "is empty"},
      {"a*.example.com", dnsLong},
      {"*.*.example.com", dnsLong},
      {"my_host.example.com", dnsLong},
      {"a..example.com", "is not a DNS name"},
      {"-a.example.com", "is not a DNS name"},
      {std::string(64, 'a') + ".com", "is not a DNS name"},
      {std::string(63, 'a') + ".com", ""},
      {longName, "is too long"},
      {longName.substr(1), ""},  // 253 bytes
  };
  for (const auto& c : cases) {
    // Puts the quoted host in front of the reason, so the row for localhost expects: hostname
    // "localhost" needs at least two labels.
    std::string want = c.reason.empty() ? "" : go::sprintf("hostname %q %s", c.host, c.reason);
    EXPECT_EQ(errorOf([&] { ValidRuleHostname(c.host); }), want) << c.host;
  }
}

TEST(RouterSpec, Validate) {
  std::string many = R"({"connections":[)";
  // Builds 33 connections, one over the limit, all to the same network. The repeat alone would be
  // refused at connections[1], so the expected message proves that the count is checked before the
  // entries.
  for (int i = 0; i < 33; i++) many += std::string(i ? "," : "") + R"({"network":"Bad"})";
  many += "]}";
  auto routes = [](std::string list) { return R"({"routes":[)" + list + "]}"; };
  runTable(
      "Router",
      {
          {"{}", ""},
          {many, "Router spec: at most 32 connections"},
          {R"({"connections":[{"network":"acme/web"}]})",
           "Router spec: connections[0]: acme/web: a router connects networks of its own project; other "
           "projects' and accounts' networks aren't supported yet"},
          {R"({"connections":[{"network":""}]})", "Router spec: connections[0]: network is required"},
          {R"({"connections":[{"network":"lan"},{"network":"lan"}]})",
           "Router spec: connections[1]: network lan is connected twice"},
          {R"({"connections":[{"network":"lan","address":"fe80::1%eth0"}]})",
           R"(Router spec: connections[0]: address "fe80::1%eth0" is not an address)"},
          {R"({"connections":[{"network":"lan","address":"10.0.0.2","nat":true},{"network":"wan"}],"defaultRoute":"wan"})",
           ""},
          {R"({"connections":[{"network":"lan"}],"defaultRoute":"wan"})",
           R"(Router spec: defaultRoute must be auto, none or a connected external network, not "wan")"},
          {R"({"defaultRoute":"auto"})", ""},
          {R"({"defaultRoute":"none"})", ""},
          {routes(R"({"destination":"10.1.0.0/16","nextHop":"192.168.200.1"})"), ""},
          {routes(R"({"destination":"10.1.0.0","nextHop":"10.0.0.1"})"),
           R"(Router spec: routes[0]: route destination "10.1.0.0" must be a CIDR)"},
          {routes(R"({"destination":"10.1.0.1/16","nextHop":"10.0.0.1"})"),
           "Router spec: routes[0]: destination 10.1.0.1/16 has host bits set (did you mean 10.1.0.0/16?)"},
          {routes(R"({"destination":"10.1.0.0/16","nextHop":"fd00::1"})"),
           "Router spec: routes[0]: destination 10.1.0.0/16 and nextHop fd00::1 are of different families"},
          {routes(R"({"destination":"10.1.0.0/16","nextHop":"::ffff:10.0.0.1"})"),
           "Router spec: routes[0]: destination 10.1.0.0/16 and nextHop ::ffff:10.0.0.1 are of different families"},
          {routes(
               R"({"destination":"fd01::/64","nextHop":"fd00::1"},{"destination":"fd01:0::/64","nextHop":"fd00::2"})"),
           "Router spec: routes[1]: destination fd01::/64 is routed twice"},
      });
  std::string routes101 = R"({"routes":[)";
  // The second octet runs from 0 to 100, so the 101 destinations are all valid and distinct, and
  // only their number can be refused.
  for (int i = 0; i < 101; i++)
    routes101 += go::sprintf("%s{\"destination\":\"10.%d.0.0/16\",\"nextHop\":\"10.0.0.1\"}", i ? "," : "", i);
  routes101 += "]}";
  EXPECT_EQ(decodeError("Router", routes101), "Router spec: at most 100 routes");
  // A connection without an address of its own holds the network's gateway address; setting one,
  // as in the next check, gives that role up.
  EXPECT_TRUE(RouterConnection{.network = "lan"}.HoldsGateway());
  EXPECT_FALSE((RouterConnection{.network = "lan", .address = "10.0.0.2"}).HoldsGateway());
}

TEST(PrivateEndpointSpec, Validate) {
  // An absent address passes just like "shared". A malformed store name and a repeated one share a
  // message, and for a repeat the index points at the second mention, here stores[1].
  runTable(
      "PrivateEndpoint",
      {
          {R"({"network":"lan","service":"metrics"})", ""},
          {R"({"service":"metrics"})", "PrivateEndpoint spec: network is required"},
          {R"({"network":"lan","service":"dns"})",
           R"(PrivateEndpoint spec: service "dns": the services are [workload-identity metrics logging object-storage])"},
          {R"({"network":"lan","service":"metrics","stores":["logs"]})",
           "PrivateEndpoint spec: stores: only an object-storage endpoint carries stores"},
          {R"({"network":"lan","service":"object-storage","stores":["logs","media"]})", ""},
          {R"({"network":"lan","service":"object-storage","stores":["logs","logs"]})",
           R"(PrivateEndpoint spec: stores[1]: "logs" is not a store name, or is listed twice)"},
          {R"({"network":"lan","service":"object-storage","stores":["my.store"]})",
           R"(PrivateEndpoint spec: stores[0]: "my.store" is not a store name, or is listed twice)"},
          {R"({"network":"lan","service":"logging","address":"dedicated"})",
           "PrivateEndpoint spec: address must be shared: endpoints with addresses of their own come later"},
          {R"({"network":"lan","service":"logging","address":"shared","enabled":false})", ""},
      });
  // A spec that never mentions enabled counts as enabled; it takes an explicit false to switch the
  // endpoint off.
  PrivateEndpointSpec pe;
  EXPECT_TRUE(pe.IsEnabled());
  pe.enabled = false;
  EXPECT_FALSE(pe.IsEnabled());
}

// Each text is decoded and encoded again and must come back byte for byte. The keys in these
// literals therefore have to stand in the order in which the records write them, and without
// spaces. The zero ipv6 count shows that this field is written even when it is 0.
TEST(SecurityRecords, StatusJSON) {
  const std::string sg = R"({"hostnames":[{"hostname":"api.example.com","addresses":{"ipv4":2,"ipv6":0}}],)"
                         R"("warnings":[{"reason":"Unresolved","message":"no addresses yet"}]})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeLenient<SecurityGroupStatus>(sg)), sg);
  const std::string router =
      R"({"connections":[{"network":"lan","addresses":["10.0.0.1"],"gateway":true}],"defaultRoute":"wan"})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeLenient<RouterStatus>(router)), router);
  const std::string pe = R"({"addresses":["10.0.0.7"],"ports":[{"port":443,"protocol":"tcp"}],"state":"Ready"})";
  EXPECT_EQ(rec::encodeCompact(rec::decodeLenient<PrivateEndpointStatus>(pe)), pe);
}

}  // namespace
}  // namespace vost::api
