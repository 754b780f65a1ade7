// The zones section of the location's status and the column functions of
// the core's tables, in process.
#include "cli/internal/infra/zones.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/record/record.h"

namespace vost::cli {
namespace {

// Spec and status stay raw in the object, so a test can give them the wrong shape, such as a
// string, and see how the function under test copes.
api::Object object(const std::string& json) {
  api::Object o;
  rec::decodePartial(json, o);
  return o;
}

// The first three cases must write nothing at all: no input, zones not declared though one is
// listed, and an array in place of a record.
TEST(ShowZones, WritesTheDeclaredZonesAndTheirWarnings) {
  struct Case {
    std::string name, zones, out;
  } cases[] = {
      {"no zones member", "", ""},
      {"not declared", R"({"declared":false,"zones":[{"name":"lab","implicit":true,"nodes":["n1"]}]})", ""},
      {"not a record", R"(["a"])", ""},
      {"declared",
       R"({"declared":true,"zones":[)"
       R"({"name":"a","nodes":["n1","n2"],"ready":2,"members":["n1","n2"],"racks":["r1","r2"],)"
       R"("machines":["m1"],"capacity":{"vcpus":32,"memoryMiB":131072},"allocated":{"vcpus":4,"memoryMiB":8192}},)"
       R"({"name":"lab","implicit":true,"nodes":["n3"],"ready":0,"capacity":{"vcpus":8,"memoryMiB":1000},)"
       R"("allocated":{"vcpus":0,"memoryMiB":0}}],)"
       R"("warnings":[{"reason":"SharedSwitch","message":"zones a and lab share switch sw1","zones":["a","lab"]},)"
       R"({"reason":"Members","message":"all control-plane members are in zone a"}]})",
       "\nZones (declared by the location's administrators):\n"
       "  ZONE            NODES  READY  MEMBERS  VCPUS   MEMORY            RACKS  MACHINES\n"
       "  a               2      2      n1,n2    4 / 32  8 GiB / 128 GiB   r1,r2  m1\n"
       "  lab (implicit)  1      0      -        0 / 8   0 MiB / 1000 MiB  -      -\n"
       "  warning: zones a and lab share switch sw1\n"
       "  warning: all control-plane members are in zone a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    // Run on a plain string stream. 131072 MiB shows as 128 GiB, but 1000 MiB stays in MiB, being
    // short of 1024. Here the implicit zone has further cells, so its suffix does widen the
    // column.
    showZones(out, rec::RawJSON(c.zones));
    EXPECT_EQ(out.str(), c.out);
  }
}

// None of the first three nodes has a zone: one has no topology, one only a rack and one a status
// that is a string. The answer must be none and not an empty map, and nothing may throw.
TEST(NodeZones, MapsNodesWithAZone) {
  EXPECT_EQ(nodeZones({object(R"({"metadata":{"name":"n1"},"status":{"ready":true}})"),
                       object(R"({"metadata":{"name":"n2"},"status":{"topology":{"rack":"r1"}}})"),
                       object(R"({"metadata":{"name":"n3"},"status":"not a status"})")}),
            std::nullopt);
  auto zones = nodeZones({object(R"({"metadata":{"name":"n1"},"status":{"topology":{"zone":"a","rack":"r1"}}})"),
                          object(R"({"metadata":{"name":"n2"}})")});
  // ASSERT, because the next line dereferences the optional. n2, which has no status, is simply
  // missing from the map.
  ASSERT_TRUE(zones);
  EXPECT_EQ(*zones, (std::map<std::string, std::string>{{"n1", "a"}}));
}

TEST(PlacementColumn, ACellDependsOnItsOwnObjectOnly) {
  std::vector<api::Object> items = {
      object(R"({"spec":{"placement":{"spread":"host"}},"status":{"placement":{"zone":"a"}}})"),
      object(R"({"spec":{"placement":{"group":"web"}},"status":{"conditions":[)"
             R"({"type":"Spread","status":"False","reason":"OneZone"},)"
             R"({"type":"Spread","status":"False","reason":"OneHost"}]}})"),
      object(R"({"spec":{"placement":{"zone":"b"}},"status":{"placement":{"zone":"b","node":"n1"}}})"),
      object(R"({"spec":"not a spec","status":{"placement":{"zone":"c"}}})"),
  };
  // The second item's group and the third's zone bring the columns up; the first and last would
  // not do so alone, yet get cells here.
  PlacementColumn all = placementColumn(items);
  EXPECT_EQ(all.header, "ZONE\tGROUP\t");
  std::vector<std::string> cells;
  for (const api::Object& o : items) cells.push_back(all.cell(o));
  // Each failed Spread condition adds its reason, in the order of the status. The last item's
  // unreadable spec counts as having no group, while its zone is still read from the status.
  EXPECT_EQ(cells, (std::vector<std::string>{"a\t-\t", "-\tweb (OneZone) (OneHost)\t", "b\t-\t", "c\t-\t"}));
  // Asked about one object at a time, as a long listing does, a placed
  // object gives the same cells; one without a placement shows no columns.
  for (size_t i = 0; i < items.size(); i++) {
    PlacementColumn one = placementColumn({items[i]});
    // Only these two have a group or a pinned zone in their spec; the zones in the statuses of the
    // other two don't count.
    bool placed = i == 1 || i == 2;
    EXPECT_EQ(one.header, placed ? "ZONE\tGROUP\t" : "");
    EXPECT_EQ(one.cell(items[i]), placed ? cells[i] : "");
  }
  // With no instances there is nothing to show, so the header is empty.
  EXPECT_EQ(placementColumn({}).header, "");
}

}  // namespace
}  // namespace vost::cli
