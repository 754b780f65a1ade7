/*
 * Checks the text tables printNetworks writes for network resources, by printing hand-written JSON
 * records and comparing the output with the expected headers and cells. obj joins JSON fragments
 * into one object, and print runs the printer over such objects and cuts the aligned text back
 * into cells keyed by column title, so a test can name a cell without knowing its position. Ages
 * depend on the current time and lease expiries on the local zone, so both are pinned by scoped
 * objects that must be alive while the table is printed. The tests cover which kinds are answered,
 * the cell texts, input of the wrong JSON type, and row order.
 */
#include "cli/internal/network/tables.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "cli/internal/core/context_testing.h"
#include "internal/record/record.h"

namespace vost::cli {
namespace {

// The fragments are pasted in unchecked, so a non-empty one must be a complete JSON value. An
// empty spec or status leaves its key out, which is a different input from "{}" or "null"; meta
// has no such case, and an empty one would give malformed JSON. For example {"name":"b"} with two
// empty strings becomes {"metadata":{"name":"b"}}.
api::Object obj(std::string_view meta, std::string_view spec, std::string_view status) {
  std::string json = R"({"metadata":)" + std::string(meta);
  if (!spec.empty()) json += R"(,"spec":)" + std::string(spec);
  if (!status.empty()) json += R"(,"status":)" + std::string(status);
  // The closing brace is added last so that the optional keys above can simply be appended.
  // Decoding has to be lenient because one test passes a list or a bare number as the spec.
  return rec::decodeLenient<api::Object>(json + "}");
}

// What one print call produced. For a kind the printer refuses, answered is false and the other
// members stay empty; for a known kind with no objects, header is filled and rows is empty. header
// keeps the column order, which the maps in rows lose.
struct Printed {
  bool answered = false;
  std::string text;
  std::vector<std::string> header;
  // Per row, column name -> cell.
  std::vector<std::map<std::string, std::string>> rows;
};

// Prints through the aligning writer and reads the cells back by the
// columns' positions in the header (header cells hold no two blanks in a row).
Printed print(std::string_view kind, const std::vector<api::Object>& items) {
  // Fixes the current time for the whole call, so ages are exact: a createdAt of 11:58:00Z on the
  // same day prints as 2m.
  go::ScopedClock clock(go::parse(go::kRFC3339, "2026-11-09T12:00:00Z"));
  std::ostringstream out;
  Printed p;
  {
    // The table is flushed and goes out of scope before out is read below, so p.text holds the
    // complete output.
    Table tw(out);
    p.answered = printNetworks(tw, kind, items);
    tw.flush();
  }
  p.text = out.str();
  std::istringstream lines(p.text);
  std::string line;
  std::vector<size_t> starts;
  // No first line means nothing was printed. answered and text are already set, so the caller can
  // still check both.
  if (!std::getline(lines, line)) return p;
  // A title is a run of words joined by single blanks, and two blanks end it. "ROUTES  DEFAULT
  // ROUTE  AGE" therefore yields three titles, with DEFAULT ROUTE kept whole.
  std::regex column("[^ ]+( [^ ]+)*");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), column); it != std::sregex_iterator(); ++it) {
    // starts and header grow together, so index i means the same column in both. For "NAME
    // NETWORK  CIDR" the starts are 0, 6 and 15.
    starts.push_back(static_cast<size_t>(it->position()));
    p.header.push_back(it->str());
  }
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> cells;
    // A cell runs from its own column's start to the next column's start, and the last one to the
    // end of the line. A line that ends at or before a column's start gives an empty cell; without
    // that check substr would throw for a start past the end.
    for (size_t i = 0; i < starts.size(); i++) {
      std::string cell =
          starts[i] < line.size()
              ? line.substr(starts[i], i + 1 < starts.size() ? starts[i + 1] - starts[i] : std::string::npos)
              : "";
      // Drops the padding. For an empty or all-blank cell find_last_not_of returns npos, and npos
      // + 1 wraps to 0, so the whole cell is erased.
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells[p.header[i]] = cell;
    }
    p.rows.push_back(std::move(cells));
  }
  return p;
}

// Kinds are matched exactly: "Router" is answered, while "router" and "networks" are not. A known
// kind prints its header even for an empty list, and with no rows to widen the columns the titles
// stand exactly two blanks apart.
TEST(NetworkTablesTest, KindsAndHeaders) {
  struct Row {
    std::string kind;
    std::string header;  // "" when the kind is not this printer's
  } rows[] = {
      {"Router", "NAME  CONNECTIONS  ROUTES  DEFAULT ROUTE  AGE\n"},
      {"Subnet", "NAME  NETWORK  CIDR  GATEWAY  RANGES  AGE\n"},
      {"Network", "NAME  TYPE  MTU  DHCP  ANTI-SPOOFING  DATAPATH  DETAILS  AGE\n"},
      {"ReservedIP", "NAME  NETWORK  SUBNET  ADDRESS  NIC  SOURCE  MESSAGE\n"},
      {"LoadBalancer", "NAME  KIND  ADDRESS  LISTENERS  TARGET GROUPS  REPLICAS  AGE\n"},
      {"SecurityGroup", "NAME  INGRESS  EGRESS  LEARNED  DESCRIPTION  AGE\n"},
      {"PrivateEndpoint", "NAME  NETWORK  SERVICE  NAME IN DNS  ADDRESSES  STATE  AGE\n"},
      {"NetworkInterface",
       "NAME  NETWORK  MAC  ADDRESSES  ATTACHED TO  AUTO-DELETE  SECURITY GROUPS  ANTI-SPOOFING  AGE\n"},
      {"router", ""},
      {"networks", ""},
      {"Volume", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    Printed p = print(row.kind, {});
    // The expected answer is derived from the header, so a row needs no flag of its own: an empty
    // header means printNetworks must return false.
    EXPECT_EQ(p.answered, !row.header.empty()) << row.kind;
    EXPECT_EQ(p.text, row.header) << row.kind;
    // Another kind's objects are left alone whatever they hold.
    if (row.header.empty()) {
      EXPECT_EQ(print(row.kind, {obj(R"({"name":"x"})", "{}", "{}")}).text, "");
    }
  }
}

// The local zone set for a scope (the lease's expiry is shown in it).
class LocalZone {
 public:
  // env_ is initialized before the body runs, so TZ already holds the new value when the local
  // zone is reset.
  explicit LocalZone(const char* tz) : env_(std::in_place, "TZ", tz) { go::resetLocal(); }
  // The variable is restored by hand because members are destroyed only after this body. Without
  // env_.reset() the zone would be reset while TZ still named the test's zone, and later tests
  // would keep it.
  ~LocalZone() {
    env_.reset();
    go::resetLocal();
  }

 private:
  // Optional only so that the destructor can end it early, before the second resetLocal.
  std::optional<testsupport::ScopedEnv> env_;
};

// Prints one object per row and compares selected cells. Many rows come in pairs or threes that
// differ in what is missing, to pin down when a cell shows "-", an empty string or a default.
TEST(NetworkTablesTest, Cells) {
  // Paris is one hour ahead of UTC in November, so a lease expiring at 13:04:05Z must read
  // 14:04:05. A zone equal to UTC would not show whether the conversion happens.
  LocalZone paris("Europe/Paris");
  // The Network rows pin which MTU is shown. An external network shows the one in its spec: 9000
  // although the status says 1500, and "-" when the spec has none. An overlay network shows the
  // status's 1450 although its spec says 9000. External networks also read ANTI-SPOOFING true when
  // the spec says false, while the network without a type shows false.
  struct Row {
    // The last three go straight to obj, so an empty spec or status means the key is absent. That
    // differs from the "{}" status of the spare interface.
    std::string kind, meta, spec, status;
    // Columns left out here are not compared. Some values are worked out from several records:
    // LEARNED 5/1 adds the IPv4 counts 2 + 3 and the IPv6 counts 1 + 0, and two addresses with two
    // ports give four ADDRESSES entries. For the balancer's "web" group, which the status lists
    // twice, the later entry counts (2/3 healthy), and "other", absent from the spec, is not
    // shown.
    std::map<std::string, std::string> cells;  // the cells checked
  } rows[] = {
      // Router.
      {"Router",
       R"({"name":"r1","createdAt":"2026-11-09T11:58:00Z"})",
       R"({"routes":[{"destination":"10.9.0.0/16","nextHop":"10.0.0.9"},{"destination":"0.0.0.0/0","nextHop":"192.0.2.1"}]})",
       R"({"connections":[{"network":"app","addresses":["10.0.0.1","fd00::1"],"gateway":true,"external":true},
                          {"network":"wan","addresses":["192.0.2.7"],"external":true,"nat":true},
                          {"network":"dmz","external":true},{"network":"lab"}],"defaultRoute":"wan"})",
       {{"NAME", "r1"},
        {"CONNECTIONS",
         "app 10.0.0.1,fd00::1 (gateway); wan 192.0.2.7 (external, nat); dmz (no address) (external); lab (no "
         "address)"},
        {"ROUTES", "10.9.0.0/16 via 10.0.0.9; 0.0.0.0/0 via 192.0.2.1"},
        {"DEFAULT ROUTE", "wan"},
        {"AGE", "2m"}}},
      {"Router",
       R"({"name":"r2"})",
       "",
       "",
       {{"CONNECTIONS", "-"}, {"ROUTES", "-"}, {"DEFAULT ROUTE", "-"}, {"AGE", "-"}}},
      // Subnet.
      {"Subnet",
       R"({"name":"s1"})",
       R"({"network":"wan","cidr":"192.0.2.0/24"})",
       R"({"source":"discovered"})",
       {{"NAME", "s1 (location) (discovered)"},
        {"NETWORK", "wan"},
        {"CIDR", "192.0.2.0/24"},
        {"GATEWAY", "-"},
        {"RANGES", "-"}}},
      {"Subnet",
       R"({"name":"app","account":"acme","project":"web"})",
       R"({"network":"lan","cidr":"10.0.0.0/24","gateway":"10.0.0.1","allocationRanges":["10.0.0.10-10.0.0.20","10.0.0.50-10.0.0.60"]})",
       R"({"source":"declared"})",
       {{"NAME", "app"}, {"GATEWAY", "10.0.0.1"}, {"RANGES", "10.0.0.10-10.0.0.20,10.0.0.50-10.0.0.60"}}},
      {"Subnet",
       R"({"name":"odd","account":"acme"})",
       R"({"network":7,"cidr":"10.1.0.0/16"})",
       R"({"source":5})",
       {{"NAME", "odd"}, {"NETWORK", ""}, {"CIDR", "10.1.0.0/16"}}},
      // Network: external ones of a project, with rights.
      {"Network",
       R"({"name":"shared","account":"acme","project":"web"})",
       R"({"type":"external","physicalNetwork":"phys0","vlan":120,"addressing":"managed","dhcp":false,"mtu":9000,
           "antiSpoofing":false,"role":"underlay","description":"the lab uplink"})",
       R"({"mtu":1500,"rights":["attach","router"],"datapath":"vlan"})",
       {{"NAME", "shared (acme/web)"},
        {"TYPE", "external"},
        {"MTU", "9000"},
        {"DHCP", "false"},
        {"ANTI-SPOOFING", "true"},
        {"DATAPATH", "vlan"},
        {"DETAILS", "physical network phys0, VLAN 120, underlay, may attach, router, the lab uplink"}}},
      {"Network",
       R"({"name":"wan"})",
       R"({"type":"external","dhcp":true,"antiSpoofing":false})",
       R"({"mtu":1500})",
       {{"NAME", "wan (location)"},
        {"MTU", "-"},
        {"DHCP", "upstream"},
        {"ANTI-SPOOFING", "true"},
        {"DATAPATH", "-"},
        {"DETAILS", "-"}}},
      {"Network",
       R"({"name":"ext","account":"acme","project":"web"})",
       R"({"type":"external","addressing":"managed"})",
       "",
       {{"NAME", "ext"}, {"DHCP", "true"}, {"DETAILS", "-"}}},
      // Any other network: no suffix, its MTU from the status, the three states of its booleans.
      {"Network",
       R"({"name":"lan"})",
       R"({"type":"overlay","mtu":9000,"description":"x"})",
       R"({"mtu":1450,"rights":["attach"],"datapath":"geneve"})",
       {{"NAME", "lan"},
        {"TYPE", "overlay"},
        {"MTU", "1450"},
        {"DHCP", "true"},
        {"ANTI-SPOOFING", "true"},
        {"DATAPATH", "geneve"},
        {"DETAILS", "-"}}},
      {"Network",
       R"({"name":"quiet","account":"acme"})",
       R"({"dhcp":false,"antiSpoofing":false})",
       "",
       {{"NAME", "quiet"}, {"TYPE", ""}, {"MTU", "-"}, {"DHCP", "false"}, {"ANTI-SPOOFING", "false"}}},
      // ReservedIP: no AGE column; the lease's expiry in local time (Paris, winter).
      {"ReservedIP",
       R"({"name":"ip1"})",
       R"({"network":"wan"})",
       R"({"address":"192.0.2.9","subnet":"wan-v4","source":"dhcp","ownedByNIC":true,
           "lease":{"server":"192.0.2.1","acked":"2026-11-09T10:00:00Z","expires":"2026-11-09T13:04:05Z"}})",
       {{"NETWORK", "wan"},
        {"SUBNET", "wan-v4"},
        {"ADDRESS", "192.0.2.9"},
        {"NIC", "-"},
        {"SOURCE", "dhcp (NIC's own)"},
        {"MESSAGE", "leased from 192.0.2.1 until 14:04:05"}}},
      {"ReservedIP",
       R"({"name":"ip2"})",
       R"({"network":"wan"})",
       R"({"nic":"web-0","floatingIP":{"nic":"web-1","address":"10.0.0.5","router":"edge"},"message":"moving",
           "lease":{"server":"s","acked":"2026-11-09T10:00:00Z","expires":"2026-11-09T13:04:05Z"}})",
       {{"NIC", "web-1 10.0.0.5 via edge"}, {"SOURCE", "-"}, {"MESSAGE", "moving"}}},
      {"ReservedIP",
       R"({"name":"ip3"})",
       R"({"network":"wan"})",
       R"({"nic":"web-0"})",
       {{"SUBNET", "-"}, {"ADDRESS", "-"}, {"NIC", "web-0"}, {"MESSAGE", ""}}},
      // LoadBalancer.
      {"LoadBalancer",
       R"({"name":"edge"})",
       R"({"kind":"proxy","frontend":{"network":"wan"},
           "listeners":[{"port":443,"protocol":"https","targetGroup":"web"},{"port":80,"protocol":"http"}],
           "targetGroups":[{"name":"web"},{"name":"api"},{"name":"tg"}]})",
       R"({"address":"192.0.2.10","router":"r1",
           "replicas":[{"name":"edge-0","state":"ready"},{"name":"edge-1","state":"starting"},{"name":"edge-2","state":"ready"}],
           "targetGroups":[{"name":"web","backends":3,"healthy":1,"unhealthy":0},
                           {"name":"web","backends":3,"healthy":2,"unhealthy":1},
                           {"name":"api","backends":2,"healthy":2,"unhealthy":0},
                           {"name":"other","backends":1,"healthy":1,"unhealthy":0}]})",
       {{"KIND", "proxy"},
        {"ADDRESS", "192.0.2.10 (wan via r1)"},
        {"LISTENERS", "https/443 -> web, http/80"},
        {"TARGET GROUPS", "web 2/3 healthy (1 unhealthy); api 2/2 healthy; tg (no status yet)"},
        {"REPLICAS", "2/3 ready"}}},
      {"LoadBalancer",
       R"({"name":"l4"})",
       R"({"kind":"l4","frontend":{"network":"lan"},"listeners":[],"targetGroups":[]})",
       R"({"replicas":[{"name":"x","state":"ready"}]})",
       {{"KIND", "l4"}, {"ADDRESS", "-"}, {"LISTENERS", ""}, {"TARGET GROUPS", "-"}, {"REPLICAS", "-"}}},
      {"LoadBalancer",
       R"({"name":"new"})",
       R"({"kind":"proxy","frontend":{"network":"lan"}})",
       "",
       {{"REPLICAS", "0/0 ready"}}},
      // SecurityGroup.
      {"SecurityGroup",
       R"({"name":"web"})",
       R"({"description":"front door",
           "ingress":[{"protocol":"tcp","ports":[80,"8000-8100"],"from":{"cidr":"10.0.0.0/8"}},
                      {"protocol":"udp","ports":["53-53"]},
                      {"from":{"securityGroup":"lb"}}],
           "egress":[{"to":{"securityGroup":"web"}},
                     {"protocol":"tcp","ports":[443],"to":{"hostname":"api.example.com","privateAddresses":true}},
                     {"to":{"hostname":"*.example.org"}}]})",
       R"({"hostnames":[{"hostname":"api.example.com","addresses":{"ipv4":2,"ipv6":1}},
                        {"hostname":"*.example.org","addresses":{"ipv4":3,"ipv6":0}}],
           "warnings":[{"reason":"TooManyAddresses","message":"m"},{"reason":"Other","message":"n"}]})",
       {{"INGRESS", "tcp/80,8000-8100 from 10.0.0.0/8; udp/53 from anywhere; any from group lb"},
        {"EGRESS", "any to group web; tcp/443 to api.example.com (private too); any to *.example.org"},
        {"LEARNED", "5/1 (TooManyAddresses)"},
        {"DESCRIPTION", "front door"}}},
      {"SecurityGroup",
       R"({"name":"plain"})",
       R"({"egress":[{"to":{"cidr":"0.0.0.0/0"}}]})",
       R"({"hostnames":[{"hostname":"old.example.com","addresses":{"ipv4":4,"ipv6":4}}]})",
       {{"INGRESS", "none"}, {"EGRESS", "any to 0.0.0.0/0"}, {"LEARNED", "-"}, {"DESCRIPTION", ""}}},
      {"SecurityGroup",
       R"({"name":"fresh"})",
       R"({"egress":[{"to":{"hostname":"a.example.com"}}]})",
       "",
       {{"LEARNED", "0/0"}}},
      // PrivateEndpoint.
      {"PrivateEndpoint",
       R"({"name":"s3"})",
       R"({"network":"lan","service":"object-storage"})",
       R"({"addresses":["10.0.0.7","fd00::5"],"ports":[{"port":443,"protocol":"tcp"},{"port":80,"protocol":"tcp"}],
           "dns":"s3.lan.internal","state":"ready"})",
       {{"NETWORK", "lan"},
        {"SERVICE", "object-storage"},
        {"NAME IN DNS", "s3.lan.internal"},
        {"ADDRESSES", "10.0.0.7:443,10.0.0.7:80,fd00::5:443,fd00::5:80"},
        {"STATE", "ready"}}},
      {"PrivateEndpoint",
       R"({"name":"m"})",
       R"({"network":"lan","service":"metrics"})",
       R"({"addresses":["10.0.0.8"]})",
       {{"NAME IN DNS", "-"}, {"ADDRESSES", "-"}, {"STATE", "-"}}},
      // NetworkInterface.
      {"NetworkInterface",
       R"({"name":"web-public"})",
       R"({"network":"wan","autoDelete":true})",
       R"({"mac":"02:00:00:aa:bb:cc","addresses":["192.0.2.5","2001:db8::5"],
           "attachedTo":{"kind":"VirtualMachine","name":"web-2","index":1},"antiSpoofing":true,
           "securityGroups":["web","ssh"]})",
       {{"NETWORK", "wan"},
        {"MAC", "02:00:00:aa:bb:cc"},
        {"ADDRESSES", "192.0.2.5,2001:db8::5"},
        {"ATTACHED TO", "virtualmachine/web-2 (eth1)"},
        {"AUTO-DELETE", "true"},
        {"SECURITY GROUPS", "web,ssh"},
        {"ANTI-SPOOFING", "true"}}},
      {"NetworkInterface",
       R"({"name":"spare"})",
       R"({"network":"lan"})",
       "{}",
       {{"MAC", "-"},
        {"ADDRESSES", "-"},
        {"ATTACHED TO", "-"},
        {"AUTO-DELETE", "false"},
        {"SECURITY GROUPS", ""},
        {"ANTI-SPOOFING", "false"}}},
  };
  for (const Row& row : rows) {
    Printed p = print(row.kind, {obj(row.meta, row.spec, row.status)});
    // These two checks stop the test instead of just recording a failure, because the loop below
    // reads rows[0].
    ASSERT_TRUE(p.answered) << row.kind;
    ASSERT_EQ(p.rows.size(), 1u) << p.text;
    for (const auto& [column, want] : row.cells) {
      // Checked first because at() throws for an unknown key; a mistyped column title in the table
      // above is then reported by name.
      ASSERT_TRUE(p.rows[0].count(column)) << row.kind << " has no " << column;
      EXPECT_EQ(p.rows[0].at(column), want) << row.kind << " " << row.meta << " " << column;
    }
  }
}

// Whatever a location sends, every kind's row is printed: fields that do not
// decode stay empty.
TEST(NetworkTablesTest, UndecodableSpecsAndStatuses) {
  // The eight kinds that KindsAndHeaders expects to be answered; a new kind has to be added to
  // both lists.
  const char* kinds[] = {"Router",       "Subnet",        "Network",         "ReservedIP",
                         "LoadBalancer", "SecurityGroup", "PrivateEndpoint", "NetworkInterface"};
  // Pairs of spec and status. The first two have the wrong JSON type as a whole, the third is an
  // object whose fields have wrong types inside. Its fields belong to different kinds, so a given
  // kind meets just some of them.
  const char* odd[][2] = {
      {"[]", "\"x\""},
      {"7", "null"},
      {R"({"ingress":[{"ports":[true,"1-x"]}],"routes":"r","listeners":{},"targetGroups":[{"tls":{"ca":{"x":1}}}]})",
       R"({"connections":[1],"lease":"l","replicas":"r","attachedTo":[],"addresses":{"ipv4":"many"},"ports":[{}]})"},
  };
  for (const char* kind : kinds) {
    for (const auto& [spec, status] : odd) {
      Printed p;
      // The assignment sits inside the macro so that p can be checked afterwards, and obj is
      // called there too, so an exception from decoding also counts. If something throws, p keeps
      // its defaults and the row count check ends the test.
      EXPECT_NO_THROW(p = print(kind, {obj(R"({"name":"x"})", spec, status)})) << kind << " " << spec;
      EXPECT_TRUE(p.answered);
      ASSERT_EQ(p.rows.size(), 1u) << kind << "\n" << p.text;
      // Compares the start only, because a name can carry a suffix: a Subnet without an account
      // prints as "x (location)". A missing NAME column would read as an empty string and fail
      // here as well.
      EXPECT_TRUE(p.rows[0]["NAME"].starts_with("x")) << p.text;
    }
  }
}

// The input b, a, c is neither ascending nor descending, so sorting either way, or reversing the
// rows, would give something other than "bac".
TEST(NetworkTablesTest, RowsKeepTheOrderGiven) {
  Printed p =
      print("Router", {obj(R"({"name":"b"})", "", ""), obj(R"({"name":"a"})", "", ""), obj(R"({"name":"c"})", "", "")});
  // Guards the three index accesses below, which would be out of range if a row were missing.
  ASSERT_EQ(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[0]["NAME"] + p.rows[1]["NAME"] + p.rows[2]["NAME"], "bac");
}

}  // namespace
}  // namespace vost::cli
