// Zones, run as the built binary against a recording fake location: set-zone
// of nodes and machines, `location zones` and its rename, and the zone and
// placement columns of `get`.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/core/printer.h"
#include "internal/gocompat/strings.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

// Adds nothing to the base; it only gives these tests a suite name of their own.
class ZonesTest : public testing::FakeLocationTest {};

// The cells of one column of a table, found under its header.
std::vector<std::string> column(const std::string& table, const std::string& header) {
  // Cuts by position, relying on the table's alignment. In "NAME  READY  ZONE  VCPUS", ZONE starts
  // at 13, the gap after it at 17 and the next header at 19, so each cell is the six characters
  // from 13, trimmed.
  std::istringstream lines(table);
  std::string head;
  std::getline(lines, head);
  size_t at = head.find(header);
  // No cells for a missing header, so a comparison with expected cells fails instead of reading
  // another column.
  if (at == std::string::npos) return {};
  // For the last column no gap follows, both searches give npos and the cell runs to the end of
  // the line. The first match of the header counts, so it must not occur inside an earlier one.
  size_t end = head.find_first_not_of(' ', head.find("  ", at));
  std::vector<std::string> cells;
  // Each row has to reach the column: substr throws when the line is shorter than `at`.
  for (std::string line; std::getline(lines, line);)
    cells.emplace_back(go::trimSpace(line.substr(at, end == std::string::npos ? std::string::npos : end - at)));
  return cells;
}

// ---------------------------------------------------------------- set-zone

TEST_F(ZonesTest, SetZonePatchesTheTopology) {
  // The replies are empty objects because the command prints from its arguments and not from the
  // response. The paths are registered without a query, yet they also answer the forced request,
  // whose recorded target keeps "?force=true".
  server.on("PATCH", "/v1/location/nodes/x10-1").json(200, "{}");
  server.on("PATCH", "/v1/location/nodes/a%2Fb").json(200, "{}");
  server.on("PATCH", "/v1/location/machines/m1").json(200, "{}");
  struct Case {
    std::vector<std::string> args;
    std::string target, body, out;
  } cases[] = {
      {{"node", "set-zone", "x10-1", "a"},
       "/v1/location/nodes/x10-1",
       R"({"spec":{"topology":{"zone":"a"}}})",
       "node x10-1: zone a\n"},
      {{"node", "set-zone", "x10-1", "a", "--rack", "r1"},
       "/v1/location/nodes/x10-1",
       R"({"spec":{"topology":{"zone":"a","rack":"r1"}}})",
       "node x10-1: zone a, rack r1\n"},
      // --clear leaves --rack unused.
      {{"machine", "set-zone", "m1", "--clear", "--force", "--rack", "r1"},
       "/v1/location/machines/m1?force=true",
       R"({"spec":{"topology":null}})",
       "machine m1: no zone (the location's implicit zone)\n"},
      // A name is one path segment, whatever it holds.
      {{"node", "set-zone", "a/b", "a"},
       "/v1/location/nodes/a%2Fb",
       R"({"spec":{"topology":{"zone":"a"}}})",
       "node a/b: zone a\n"},
  };
  // The cases share one server, so each request is checked through last() before the next run
  // replaces it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = vost.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    expectKeyedMergePatch(last(), c.target, c.body);
  }
}

// No reply is registered, as none of these runs should get as far as a request. The first two
// cover both sides of the zone or --clear rule, the others a bad label in each member of the
// topology.
TEST_F(ZonesTest, SetZoneRefusesBeforeAnyRequest) {
  refused({"node", "set-zone", "x10-1"}, "give a zone, or --clear");
  refused({"node", "set-zone", "x10-1", "a", "--clear"}, "give a zone, or --clear");
  refused({"machine", "set-zone", "m1", "Rack_A"},
          R"(topology.zone "Rack_A" must be a DNS label (lowercase letters, digits and dashes, at most 63))");
  // "-r" is taken as the value of --rack and not as a flag, so it is the label check that refuses
  // it.
  refused({"node", "set-zone", "x10-1", "a", "--rack", "-r"},
          R"(topology.rack "-r" must be a DNS label (lowercase letters, digits and dashes, at most 63))");
}

// ---------------------------------------------------------------- location zones

TEST_F(ZonesTest, ZonesListsWhatTheCallerMaySee) {
  // Two replies serve three runs: the last one repeats, so the JSON run sees the same list as the
  // second table. In the first reply b lacks some counts and lab lacks them all, which gives zeros
  // and a bare name.
  server.on("GET", "/v1/location/zones")
      .json(200, R"({"declared":true,"zones":[)"
                 R"({"name":"a","nodes":3,"ready":2,"machines":1,)"
                 R"("capacity":{"vcpus":48,"memoryMiB":196608},"allocated":{"vcpus":12,"memoryMiB":1536}},)"
                 R"({"name":"b","nodes":1,"capacity":{"vcpus":8,"memoryMiB":512}},)"
                 R"({"name":"lab","implicit":true}]})")
      .json(200, R"({"declared":false,"zones":[{"name":"lab","implicit":true}]})");
  auto r = vost.run({"location", "zones"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 196608 MiB is 192 GiB and 1536 MiB is 1.5 GiB, while 512 MiB is below one GiB and keeps its
  // unit. The row with only a name doesn't widen the ZONE column, since its single cell isn't
  // followed by a tab.
  EXPECT_EQ(r.out,
            "ZONE  NODES  READY  MACHINES  VCPUS    MEMORY\n"
            "a     3      2      1         12 / 48  1.5 GiB / 192 GiB\n"
            "b     1      0      0         0 / 8    0 MiB / 512 MiB\n"
            "lab (implicit)\n");
  r = vost.run({"location", "zones"});
  EXPECT_EQ(r.out, "ZONE\nlab (implicit)\nNo zones declared: every node is in the location's implicit zone.\n");
  // The counts that weren't sent must be missing here, not zero or null.
  r = vost.run({"location", "zones", "-o", "json"});
  EXPECT_EQ(r.out,
            "{\n  \"declared\": false,\n  \"zones\": [\n    {\n      \"name\": \"lab\",\n      \"implicit\": true\n"
            "    }\n  ]\n}\n");
}

TEST_F(ZonesTest, RenameMovesAZone) {
  // Replies are used in order, one for each request. The refused rename to "B" sends none, so the
  // first successful run still gets the first reply.
  server.on("POST", "/v1/location/zones/a:rename")
      .json(200, R"({"nodes":["n1","n2"]})")
      .json(200, R"({"nodes":["n1"],"machines":["m1","m2","m3"],"pins":4})")
      .reply(405, "");
  refused({"location", "zones", "rename", "a", "B"},
          R"("B" is not a zone name: a DNS label (lowercase letters, digits and dashes, at most 63))");
  auto r = vost.run({"location", "zones", "rename", "a", "b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The reply has neither machines nor pins: the machines read as 0, and the part about pins is
  // left out.
  EXPECT_EQ(r.out, "zone a is now b: 2 nodes, 0 machines\n");
  EXPECT_EQ(last().body, R"({"to":"b"})");
  // The header shows that the rename went through the keyed client; the list request has no such
  // check.
  EXPECT_EQ(last().header("Idempotency-Key"), "K");
  r = vost.run({"location", "zones", "rename", "a", "rack-1", "--force"});
  EXPECT_EQ(r.out, "zone a is now rack-1: 1 nodes, 3 machines, the pins of 4 instances moved with it\n");
  EXPECT_EQ(last().body, R"({"to":"rack-1","force":true})");
  // This run gets the 405 with an empty body, so the message can only come from the command's own
  // handling of older locations.
  r = vost.run({"location", "zones", "rename", "a", "b"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: this location can't rename zones (it runs an earlier release)\n");
}

// ---------------------------------------------------------------- columns of get

std::string node(const std::string& name, const std::string& topology) {
  // `topology` is spliced in as raw JSON; an empty string leaves the member out altogether.
  return R"({"kind":"Node","metadata":{"name":")" + name + R"("},"status":{"ready":true)" +
         (topology.empty() ? "" : R"(,"topology":)" + topology) + "}}";
}

TEST_F(ZonesTest, NodeTableHasAZoneColumnOnlyWhenANodeHasAZone) {
  // In the first reply n2 has only a rack, which must not bring the column up. The second adds a
  // zone to the same node.
  server.on("GET", "/v1/location/nodes")
      .json(200, R"({"items":[)" + node("n1", "") + "," + node("n2", R"({"rack":"r1"})") + "]}")
      .json(200, R"({"items":[)" + node("n1", "") + "," + node("n2", R"({"zone":"a","rack":"r1"})") + "]}");
  auto r = vost.run({"get", "nodes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("NAME  READY  VCPUS")) << r.out;
  r = vost.run({"get", "nodes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("NAME  READY  ZONE  VCPUS")) << r.out;
  // Once one node has a zone, the others show a dash.
  EXPECT_EQ(column(r.out, "ZONE"), (std::vector<std::string>{"-", "a"}));
}

// `placement` is a bare object, but `status` is appended after the phase and so has to start with
// its own comma, or be empty.
std::string vm(const std::string& name, const std::string& placement, const std::string& status) {
  return R"({"kind":"VirtualMachine","metadata":{"name":")" + name + R"("},"spec":{"image":"debian-12")" +
         (placement.empty() ? "" : R"(,"placement":)" + placement) + R"(},"status":{"phase":"Running")" + status + "}}";
}

TEST_F(ZonesTest, InstanceTablesHavePlacementColumnsOnlyWhenAnInstanceIsPlaced) {
  constexpr const char* kVMs = "/v1/projects/acme/default/virtualmachines";
  // Has a spread and even a zone in its status, but no group or pin, so alone it brings up no
  // columns. In the second listing, beside placed instances, its zone is shown.
  std::string unplaced = vm("v0", R"({"spread":"zone"})", R"(,"placement":{"zone":"a"})");
  server.on("GET", kVMs)
      .json(200, R"({"items":[)" + unplaced + "]}")
      .json(200, R"({"items":[)" + unplaced + "," +
                     vm("v1", R"({"group":"web","spread":"zone"})",
                        R"(,"placement":{"zone":"b","node":"n2"},"conditions":[)"
                        R"({"type":"Spread","status":"False","reason":"OneZone"},)"
                        R"({"type":"Spread","status":"True","reason":"Spread"},)"
                        R"({"type":"Ready","status":"False","reason":"Booting"}])") +
                     "," + vm("v2", R"({"zones":["a","b"]})", "") + "]}");
  auto r = vost.run({"get", "vms"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("ZONE"), std::string::npos) << r.out;
  r = vost.run({"get", "vms"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Pins the place of the two columns between NODE and IP. The ten spaces after GROUP come from
  // the widest cell, "web (OneZone)": 13 characters plus a gap of 2, less the 5 of the header.
  EXPECT_NE(r.out.find("NODE  ZONE  GROUP          IP"), std::string::npos) << r.out;
  // v2 is pinned to a and b but its status has no placement yet, hence the dash.
  EXPECT_EQ(column(r.out, "ZONE"), (std::vector<std::string>{"a", "b", "-"}));
  // Of v1's three conditions only the Spread one that is False adds its reason; the True one and
  // the Ready one are passed over.
  EXPECT_EQ(column(r.out, "GROUP"), (std::vector<std::string>{"-", "web (OneZone)", "-"}));
}

}  // namespace
}  // namespace vost::cli
