// `vost get` of the eight network kinds, as the built binary prints them from
// a recording fake location.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Ends in a slash because the tests append the plural to it, giving for example
// /v1/projects/acme/default/routers.
constexpr const char* kProject = "/v1/projects/acme/default/";

// The items are pasted in as raw JSON, so several objects need their own commas and an empty
// string gives "items":[]. The kind is the singular name: "Router" becomes "RouterList".
std::string list(const std::string& kind, const std::string& items) {
  return R"({"kind":")" + kind + R"(List","metadata":{"resourceVersion":5},"items":[)" + items + "]}";
}

// Each test registers the fake location's answers first and then runs the binary against it, so
// argument parsing, requests, decoding and column layout are covered together.
class NetworkTablesE2E : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    // An override replaces the base version, so the fixture's own setup has to be called by hand.
    FakeLocationTest::SetUp();
    // Lease times print in local time. Without a fixed zone the expected 00:30:00, from 22:30 UTC
    // plus two hours of summer time, would depend on the machine.
    vost.tz = "Europe/Paris";
  }
};

// Objects without createdAt: AGE is "-" whatever the day the test runs.
TEST_F(NetworkTablesE2E, EachKindsTable) {
  // The expected texts include the padding. Columns are as wide as their widest cell plus two
  // spaces, and the last one is not padded. Where the last cell is empty, as MESSAGE is for ip2,
  // the line ends in the blanks of the column before it.
  struct Row {
    // The type is what the user types and may be a short form: "lb" must lead to a request for
    // loadbalancers, and "nic" to one for networkinterfaces. The plural is the path requested, and
    // the kind goes into the answer.
    std::string type, plural, kind, items, want;
  } rows[] = {
      {"routers", "routers", "Router",
       R"({"metadata":{"name":"edge","account":"acme","project":"default"},
           "spec":{"routes":[{"destination":"10.9.0.0/16","nextHop":"10.0.0.9"}]},
           "status":{"connections":[{"network":"app","addresses":["10.0.0.1"],"gateway":true},
                                    {"network":"wan","addresses":["192.0.2.7"],"external":true,"nat":true}],
                     "defaultRoute":"wan"}},
          {"metadata":{"name":"r2","account":"acme","project":"default"}})",
       "NAME  CONNECTIONS                                            ROUTES                    DEFAULT ROUTE  AGE\n"
       "edge  app 10.0.0.1 (gateway); wan 192.0.2.7 (external, nat)  10.9.0.0/16 via 10.0.0.9  wan            -\n"
       "r2    -                                                      -                         -              -\n"},
      {"reservedips", "reservedips", "ReservedIP",
       R"({"metadata":{"name":"ip1","account":"acme","project":"default"},"spec":{"network":"wan"},
           "status":{"address":"192.0.2.9","subnet":"wan-v4","source":"dhcp","ownedByNIC":true,
                     "lease":{"server":"192.0.2.1","acked":"2026-07-01T10:00:00Z","expires":"2026-07-01T22:30:00Z"}}},
          {"metadata":{"name":"ip2","account":"acme","project":"default"},"spec":{"network":"lan"},
           "status":{"floatingIP":{"nic":"web-1","address":"10.0.0.5","router":"edge"}}})",
       "NAME  NETWORK  SUBNET  ADDRESS    NIC                      SOURCE            MESSAGE\n"
       "ip1   wan      wan-v4  192.0.2.9  -                        dhcp (NIC's own)  leased from 192.0.2.1 until "
       "00:30:00\n"
       "ip2   lan      -       -          web-1 10.0.0.5 via edge  -                 \n"},
      {"lb", "loadbalancers", "LoadBalancer",
       R"({"metadata":{"name":"edge","account":"acme","project":"default"},
           "spec":{"kind":"proxy","frontend":{"network":"wan"},"listeners":[{"port":443,"protocol":"https","targetGroup":"web"}],
                   "targetGroups":[{"name":"web"},{"name":"tg"}]},
           "status":{"address":"192.0.2.10","router":"r1",
                     "replicas":[{"name":"edge-0","state":"ready"},{"name":"edge-1"},{"name":"edge-2","state":"ready"}],
                     "targetGroups":[{"name":"web","backends":3,"healthy":2,"unhealthy":1}]}},
          {"metadata":{"name":"fast","account":"acme","project":"default"},
           "spec":{"kind":"l4","frontend":{"network":"lan"},"listeners":[],"targetGroups":[]}})",
       "NAME  KIND   ADDRESS                  LISTENERS         TARGET GROUPS                                      "
       "REPLICAS   AGE\n"
       "edge  proxy  192.0.2.10 (wan via r1)  https/443 -> web  web 2/3 healthy (1 unhealthy); tg (no status yet)  "
       "2/3 ready  -\n"
       "fast  l4     -                                          -                                                  -  "
       "        -\n"},
      {"securitygroups", "securitygroups", "SecurityGroup",
       R"({"metadata":{"name":"web","account":"acme","project":"default"},
           "spec":{"description":"front door","ingress":[{"protocol":"tcp","ports":[80,"8000-8100"],"from":{"cidr":"10.0.0.0/8"}}],
                   "egress":[{"to":{"securityGroup":"web"}},{"to":{"hostname":"api.example.com"}}]},
           "status":{"hostnames":[{"hostname":"api.example.com","addresses":{"ipv4":2,"ipv6":1}}]}},
          {"metadata":{"name":"open","account":"acme","project":"default"},"spec":{}})",
       "NAME  INGRESS                           EGRESS                                    LEARNED  DESCRIPTION  AGE\n"
       "web   tcp/80,8000-8100 from 10.0.0.0/8  any to group web; any to api.example.com  2/1      front door   -\n"
       "open  none                              none                                      -                     -\n"},
      {"privateendpoints", "privateendpoints", "PrivateEndpoint",
       R"({"metadata":{"name":"s3","account":"acme","project":"default"},"spec":{"network":"lan","service":"object-storage"},
           "status":{"addresses":["10.0.0.7","fd00::5"],"ports":[{"port":443,"protocol":"tcp"}],"dns":"s3.lan.internal","state":"ready"}})",
       "NAME  NETWORK  SERVICE         NAME IN DNS      ADDRESSES                 STATE  AGE\n"
       "s3    lan      object-storage  s3.lan.internal  10.0.0.7:443,fd00::5:443  ready  -\n"},
      {"nic", "networkinterfaces", "NetworkInterface",
       R"({"metadata":{"name":"web-public","account":"acme","project":"default"},"spec":{"network":"wan","autoDelete":true},
           "status":{"mac":"02:00:00:aa:bb:cc","addresses":["192.0.2.5"],"antiSpoofing":true,
                     "attachedTo":{"kind":"VirtualMachine","name":"web-2","index":1}}})",
       "NAME        NETWORK  MAC                ADDRESSES  ATTACHED TO                  AUTO-DELETE  SECURITY GROUPS  "
       "ANTI-SPOOFING  AGE\n"
       "web-public  wan      02:00:00:aa:bb:cc  192.0.2.5  virtualmachine/web-2 (eth1)  true                          "
       "true           -\n"},
  };
  // Second objects such as r2 and open have little or no spec or status; they check the empty
  // cells, and that the columns line up across rows.
  for (const Row& row : rows) {
    // The answer has to be registered before the run, since the binary makes its request during
    // it.
    server.on("GET", kProject + row.plural).json(200, list(row.kind, row.items));
    auto r = vost.run({"get", row.type});
    // The exit code is asserted first and shows stderr, so a failed command reports its own error
    // instead of a mismatch with empty output.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, row.want) << row.type;
  }
}

// Networks and subnets: the project's list, then the location's own
// (account-less) ones, which the core merges in.
TEST_F(NetworkTablesE2E, ProjectAndLocationNetworks) {
  // The overlay network takes its MTU of 1450 from the status. The shared one belongs to ops/infra
  // and has rights, so its owner is appended to the name; with no MTU in its spec it shows "-".
  server.on("GET", std::string(kProject) + "networks")
      .json(200, list("Network", R"({"metadata":{"name":"lan","account":"acme","project":"default"},
                                     "spec":{"type":"overlay"},"status":{"mtu":1450,"datapath":"geneve"}},
                                    {"metadata":{"name":"shared","account":"ops","project":"infra"},
                                     "spec":{"type":"external","addressing":"managed","dhcp":false,"vlan":12},
                                     "status":{"rights":["attach"]}})"));
  // Spec and status disagree on purpose: an external network must show the 1500 of its spec, not
  // the 9000 of the status. It has no account, hence "(location)", and no addressing, hence
  // "upstream".
  server.on("GET", "/v1/location/networks")
      .json(200, list("Network", R"({"metadata":{"name":"wan"},"spec":{"type":"external","mtu":1500,
                                     "physicalNetwork":"uplink"},"status":{"mtu":9000}})"));
  // A single command has to query both lists and print them under one header.
  auto r = vost.run({"get", "networks"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Unset DHCP and anti-spoofing print as true, while the explicit false of the shared network
  // survives. Its details join the VLAN and the right in a fixed order: "VLAN 12, may attach".
  EXPECT_EQ(r.out,
            "NAME                TYPE      MTU   DHCP      ANTI-SPOOFING  DATAPATH  DETAILS                  AGE\n"
            "lan                 overlay   1450  true      true           geneve    -                        -\n"
            "shared (ops/infra)  external  -     false     true           -         VLAN 12, may attach      -\n"
            "wan (location)      external  1500  upstream  true           -         physical network uplink  -\n");

  // This subnet has an account, so its name stays bare, and it has no gateway, which must give
  // "-".
  server.on("GET", std::string(kProject) + "subnets")
      .json(200, list("Subnet", R"({"metadata":{"name":"app","account":"acme","project":"default"},
                                    "spec":{"network":"lan","cidr":"10.0.0.0/24","allocationRanges":["10.0.0.10-10.0.0.20"]}})"));
  // The counterpart has no account and a discovered source, so it carries both suffixes; it has a
  // gateway but no allocation ranges.
  server.on("GET", "/v1/location/subnets")
      .json(200, list("Subnet", R"({"metadata":{"name":"s1"},"spec":{"network":"wan","cidr":"192.0.2.0/24",
                                    "gateway":"192.0.2.1"},"status":{"source":"discovered"}})"));
  r = vost.run({"get", "subnets"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The doubly suffixed name is the widest cell and sets the width of the NAME column for both
  // rows.
  EXPECT_EQ(r.out,
            "NAME                        NETWORK  CIDR          GATEWAY    RANGES               AGE\n"
            "app                         lan      10.0.0.0/24   -          10.0.0.10-10.0.0.20  -\n"
            "s1 (location) (discovered)  wan      192.0.2.0/24  192.0.2.1  -                    -\n");
}

// An empty result is a success with a header and no rows, not an error or a silent exit.
TEST_F(NetworkTablesE2E, EmptyListPrintsTheHeaderAlone) {
  // An empty string of items makes the list an empty array, the usual form of no results.
  server.on("GET", std::string(kProject) + "routers").json(200, list("Router", ""));
  // The other form of no results: items is null, and kind and metadata are missing too. It has to
  // be read as an empty list.
  server.on("GET", std::string(kProject) + "networkinterfaces").json(200, R"({"items":null})");
  auto r = vost.run({"get", "routers"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With no rows to measure, the titles alone set the column widths, which leaves two spaces
  // between them.
  EXPECT_EQ(r.out, "NAME  CONNECTIONS  ROUTES  DEFAULT ROUTE  AGE\n");
  r = vost.run({"get", "nic"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The null list must give the same kind of output as the empty array above.
  EXPECT_EQ(r.out, "NAME  NETWORK  MAC  ADDRESSES  ATTACHED TO  AUTO-DELETE  SECURITY GROUPS  ANTI-SPOOFING  AGE\n");
}

}  // namespace
}  // namespace vost::cli
