/*
 * Checks the printers' output as exact text: tables with their column widths, JSON, YAML and the
 * lines of an object comparison. Objects are built from JSON text by obj(), then printed through
 * table() for tables under a fixed clock or through print() for -o formats, and the result is
 * compared with a literal or with the encoding of a whole List. Subsystem hooks are lambdas set on
 * a local Services, so a test can show a table both with and without them. ListPrinter is held to
 * the same text as printing the whole list at once.
 */
#include "cli/internal/core/printer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/core/services.h"
#include "internal/yamlx/yamlx.h"

namespace vost::cli {
namespace {

// The present moment for table(). AGE cells are counted back from it, so a createdAt of 11:59:30
// reads "30s" and one two days earlier "2d"; moving it changes the expected tables.
constexpr const char* kNow = "2026-11-09T12:00:00Z";

// Builds an object by joining JSON text and decoding it. An empty created, spec or status leaves
// that member out altogether, which is how the tests get "-" ages and missing statuses. Nothing is
// escaped, so names must be plain. extraMeta is pasted inside metadata after the other members and
// therefore has to begin with a comma.
api::Object obj(std::string_view kind, std::string_view name, std::string_view created, std::string_view spec = "",
                std::string_view status = "", std::string_view extraMeta = "") {
  std::string json = std::string(R"({"apiVersion":"compute.vostrel.io/v1","kind":")") + std::string(kind) +
                     R"(","metadata":{"name":")" + std::string(name) + R"(","account":"acme","project":"web")";
  if (!created.empty()) json += R"(,"createdAt":")" + std::string(created) + "\"";
  json += std::string(extraMeta) + "}";
  if (!spec.empty()) json += R"(,"spec":)" + std::string(spec);
  if (!status.empty()) json += R"(,"status":)" + std::string(status);
  json += "}";
  return rec::decodeLenient<api::Object>(json);
}

// Prints with printTable rather than printObjects, so the hooks are the ones passed in; the
// default Services has none set, which leaves the built-in tables and the fallback.
std::string table(const std::vector<api::Object>& items, std::string_view kind, const Services& s = {}) {
  // Has to outlive the printTable call, since ages are worked out while the rows are printed.
  go::ScopedClock clock(go::parse(go::kRFC3339, kNow));
  std::ostringstream out;
  printTable(out, items, kind, s);
  return out.str();
}

TEST(PrinterTest, NodeTable) {
  // Each node covers a different CONTROL PLANE cell: n1 a dedicated replica with a slow disk, n2 a
  // shared node with both services down, n3 an explicit null that reads like no member, n4 a state
  // shown in place of the details. n2 has no postgresRole and so reads "postgres down" even though
  // its postgresState is "running".
  std::vector<api::Object> nodes = {
      obj("Node", "n1", "2026-11-09T11:00:00Z", "",
          R"({"ready":true,"address":"10.0.0.1","agentVersion":"1.4.2","kvm":true,
              "capacity":{"vcpus":32,"memoryMiB":131072},"allocated":{"vcpus":6,"memoryMiB":12800},
              "sandboxes":{"vms":3,"memoryMiB":4096,"overheadMiB":384},
              "controlPlane":{"etcdHealthy":true,"etcdDisk":{"walFsyncP99Ms":12.34,"backendCommitP99Ms":3},
                              "postgresRole":"replica","postgresState":"streaming"},
              "controlPlaneMode":"dedicated"})"),
      obj("Node", "n2", "", "",
          R"({"ready":false,"capacity":{"vcpus":8,"memoryMiB":1000},"allocated":{"vcpus":0,"memoryMiB":0},
              "controlPlane":{"etcdHealthy":false,"postgresState":"running"},
              "controlPlaneReserved":{"vcpus":2,"memoryMiB":1536}})"),
      obj("Node", "n3", "", "", R"({"ready":true,"capacity":{"vcpus":4,"memoryMiB":2048},"controlPlane":null})"),
      obj("Node", "n4", "", "", R"({"controlPlane":{"state":"leaving"}})"),
      obj("Node", "n5", "", "", R"({"ready":"yes"})"),  // does not decode: zero values
  };
  // Memory is divided by 1024 once it reaches a GiB: 131072 gives 128 GiB and 12800 gives 12.5
  // GiB, while 1000 stays in MiB. Empty ADDRESS and VERSION cells are still padded, so the last
  // column keeps its place.
  EXPECT_EQ(table(nodes, "Node"),
            "NAME  READY  VCPUS  MEMORY    ALLOCATED          SANDBOX VMS           KVM    ADDRESS   VERSION  "
            "CONTROL PLANE\n"
            "n1    true   32     128 GiB   6 vCPU / 12.5 GiB  3 (384 MiB overhead)  true   10.0.0.1  1.4.2    "
            "dedicated: replica, streaming, etcd fsync p99 12.3 ms (slow disk)\n"
            "n2    false  8      1000 MiB  0 vCPU / 0 MiB     -                     false                     "
            "shared (2 vCPU / 1.5 GiB kept): postgres down, etcd down\n"
            "n3    true   4      2 GiB     0 vCPU / 0 MiB     -                     false                     -\n"
            "n4    false  0      0 MiB     0 vCPU / 0 MiB     -                     false                     "
            "leaving\n"
            "n5    false  0      0 MiB     0 vCPU / 0 MiB     -                     false                     -\n");

  // With a zone map, a ZONE column; nodes without a zone show "-".
  Services s;
  s.nodeZones = [](const std::vector<api::Object>&) -> std::optional<std::map<std::string, std::string>> {
    // Only n1 is in the map, so n3 has to fall back to "-" in the new column.
    return std::map<std::string, std::string>{{"n1", "a"}};
  };
  // Leaving out n2 drops its 8-character "1000 MiB", so MEMORY is one blank narrower here than in
  // the table above: widths come from the rows actually printed.
  std::string zoned = table({nodes[0], nodes[2]}, "Node", s);
  EXPECT_EQ(zoned.substr(0, zoned.find('\n')),
            "NAME  READY  ZONE  VCPUS  MEMORY   ALLOCATED          SANDBOX VMS           KVM    ADDRESS   VERSION  "
            "CONTROL PLANE");
  EXPECT_NE(zoned.find("\nn3    true   -     4      2 GiB"), std::string::npos) << zoned;
}

// Calls the cell function directly for cases the node table leaves out. A removed member gives "-"
// like an absent one, even when it still reports a role.
TEST(PrinterTest, ControlPlaneCell) {
  auto member = [](std::string_view json) { return rec::decodeLenient<api::ControlPlaneStatus>(json); };
  EXPECT_EQ(controlPlane(std::nullopt), "-");
  EXPECT_EQ(controlPlane(member(R"({"state":"removed","postgresRole":"primary"})")), "-");
  // A fsync time of exactly 10.0 ms is printed without the "(slow disk)" mark that 12.34 ms gets
  // in NodeTable. The state "running" adds nothing after the role, unlike "streaming".
  EXPECT_EQ(controlPlane(member(R"({"etcdHealthy":true,"postgresRole":"primary","postgresState":"running",
                                   "etcdDisk":{"walFsyncP99Ms":10.0}})")),
            "primary, etcd fsync p99 10.0 ms");
  // A healthy etcd with no disk figures is not mentioned at all, and a missing postgresState does
  // not count as down when a role is given.
  EXPECT_EQ(controlPlane(member(R"({"etcdHealthy":true,"postgresRole":"primary"})")), "primary");
}

TEST(PrinterTest, Mib) {
  // Whole multiples of 1024 print without a decimal and others with one, so 1024 is "1 GiB" but
  // 1025, about 1.001, is "1.0 GiB". Values below 1024, negative ones included, stay in MiB, and
  // GiB is the largest unit: 1048576 gives "1024 GiB".
  std::pair<int64_t, std::string> cases[] = {{1000, "1000 MiB"}, {1024, "1 GiB"},   {1536, "1.5 GiB"},
                                             {1025, "1.0 GiB"},  {2048, "2 GiB"},   {-2048, "-2048 MiB"},
                                             {0, "0 MiB"},       {1048576, "1024 GiB"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(mib(n), want) << n;
}

TEST(PrinterTest, ProfileTableSortedByName) {
  // Given out of name order on purpose of the check: the rows must come out as bm, bm2, scratch,
  // small. Profiles with a match block print lower bounds (">= 16"), the others print fixed sizes.
  std::vector<api::Object> profiles = {
      obj("Profile", "small", "", R"({"vcpus":2,"memoryMiB":4096,"disk":{"sizeGiB":40,"mode":"ephemeral"},
                                     "scratchDisks":[{"sizeGiB":20}],"bandwidth":{"egressMbps":500},"for":["vm"]})"),
      obj("Profile", "bm", "", R"({"for":["baremetal"],"match":{"minCPUs":16,"minMemoryGiB":128,
                                  "disks":{"minCount":0,"minSizeGiB":500},"ports":["lag0","eno1"]}})"),
      obj("Profile", "scratch", "", R"({"vcpus":1,"memoryMiB":512,"scratchDisks":[{"sizeGiB":20}]})"),
      obj("Profile", "bm2", "", R"({"match":{"minCPUs":8}})"),
  };
  // In bm a minCount of 0 is shown as one disk, hence ">= 1 x 500 GiB". bm2 sets no memory bound
  // and reads ">= 0 GiB". A profile without "for" is listed for vm,container, and "(ports -)"
  // stands for a match that names no ports.
  EXPECT_EQ(table(profiles, "Profile"),
            "NAME     VCPUS  MEMORY      DISK                               BANDWIDTH  FOR\n"
            "bm       >= 16  >= 128 GiB  >= 1 x 500 GiB                     -          baremetal (ports lag0,eno1)\n"
            "bm2      >= 8   >= 0 GiB    -                                  -          vm,container (ports -)\n"
            "scratch  1      512 MiB     20 GiB scratch                     -          vm,container\n"
            "small    2      4 GiB       40 GiB ephemeral + 20 GiB scratch  500 Mbps   vm\n");
}

TEST(PrinterTest, BareMetalTable) {
  // db1 has both progress and message, and progress wins; db3 has only a message, so that is
  // shown. db2 is still "Running" in its status, but its deletionRequestedAt turns the PHASE cell
  // into "Deleting".
  std::vector<api::Object> items = {
      obj("BareMetal", "db1", "2026-11-07T12:00:00Z", R"({"profile":"bm","image":"ubuntu:24.04"})",
          R"({"phase":"Provisioning","progress":"writing image 40%","message":"ignored",
              "nics":[{"name":"a","network":"lan","port":"eno1","addresses":["10.0.0.5","fd00::5"]},
                      {"name":"b","network":"storage","port":"eno2"}]})"),
      obj("BareMetal", "db2", "2026-11-09T11:59:30Z", R"({"profile":"bm","image":"debian"})",
          R"({"phase":"Running","message":"up"})", R"(,"deletionRequestedAt":"2026-11-09T11:59:50Z")"),
      obj("BareMetal", "db3", "", R"({"profile":"bm"})", R"({"phase":"Provisioning","message":"waiting"})"),
  };
  // A NIC cell is the port followed by its addresses joined with commas, or by the network's name
  // when it has no address, as with eno2=storage.
  EXPECT_EQ(table(items, "BareMetal"),
            "NAME  PROFILE  IMAGE         PHASE         NICS                                AGE  MESSAGE\n"
            "db1   bm       ubuntu:24.04  Provisioning  eno1=10.0.0.5,fd00::5 eno2=storage  2d   writing image 40%\n"
            "db2   bm       debian        Deleting      -                                   30s  up\n"
            "db3   bm                     Provisioning  -                                   -    waiting\n");

  // The placement columns come from the infrastructure group when it is there.
  Services s;
  s.placementColumn = [](const std::vector<api::Object>&) {
    // Header and cells are spliced in between PHASE and NICS as text, so each must end in a tab
    // and both must hold the same number of cells; otherwise the columns after them would shift.
    return PlacementColumn{"ZONE\tGROUP\t", [](const api::Object& o) { return o.metadata.name + "z\t-\t"; }};
  };
  std::string placed = table({items[2]}, "BareMetal", s);
  EXPECT_EQ(placed,
            "NAME  PROFILE  IMAGE  PHASE         ZONE  GROUP  NICS  AGE  MESSAGE\n"
            "db3   bm              Provisioning  db3z  -      -     -    waiting\n");
}

TEST(PrinterTest, ContainerTable) {
  // DISK takes the spec's diskMode first, then the status's, then "local": web says ephemeral in
  // its spec and local in its status, and the spec wins; job has it only in the status; new has
  // neither. A missing phase reads "Pending".
  std::vector<api::Object> items = {
      obj("Container", "web", "2026-11-09T11:15:00Z", R"({"profile":"small","image":"nginx","diskMode":"ephemeral"})",
          R"({"phase":"Running","node":"n1","ip":"10.1.0.4","diskMode":"local"})"),
      obj("Container", "job", "2026-11-09T10:00:00Z", R"({"profile":"small","image":"busybox"})",
          R"({"diskMode":"ephemeral","message":"pulling"})"),
      obj("Container", "new", "", R"({"profile":"small","image":"busybox"})"),
  };
  // An empty MESSAGE leaves the padding of the AGE column at the end of the line, so the trailing
  // blanks in these rows are part of the expected text.
  EXPECT_EQ(table(items, "Container"),
            "NAME  PROFILE  IMAGE    DISK       PHASE    NODE  IP        AGE  MESSAGE\n"
            "web   small    nginx    ephemeral  Running  n1    10.1.0.4  45m  \n"
            "job   small    busybox  ephemeral  Pending                  2h   pulling\n"
            "new   small    busybox  local      Pending                  -    \n");
}

TEST(PrinterTest, VMTable) {
  // The GuestBooted condition picks the BOOTED cell: True is "yes", False is "no" with the reason,
  // Unknown is "booting" for the reason Booting and "unknown" for Lost, and no condition is "-". A
  // VM without "running" in its spec counts as true.
  std::vector<api::Object> items = {
      obj("VirtualMachine", "web", "2026-11-09T11:59:00Z", R"({"profile":"m","image":"ubuntu"})",
          R"({"phase":"Running","node":"n1","ip":"10.1.0.9",
              "conditions":[{"type":"GuestBooted","status":"True","reason":"Booted"}]})"),
      obj("VirtualMachine", "win", "", R"({"profile":"l","image":"x","diskImage":"win11","running":false})",
          R"({"phase":"Stopped","conditions":[{"type":"GuestBooted","status":"False","reason":"Stopped",
              "message":"the guest is off"}]})"),
      obj("VirtualMachine", "boot", "", R"({"profile":"m","image":"ubuntu","diskMode":"ephemeral"})",
          R"({"phase":"Running","message":"starting","conditions":[{"type":"GuestBooted","status":"Unknown",
              "reason":"Booting","message":"not this"}]})"),
      obj("VirtualMachine", "odd", "", R"({"profile":"m","image":"ubuntu"})",
          R"({"conditions":[{"type":"GuestBooted","status":"Unknown","reason":"Lost"}]})"),
      obj("VirtualMachine", "gone", "", R"({"profile":"m","image":"ubuntu"})", R"({"phase":"Running"})",
          R"(,"deletionRequestedAt":"2026-11-09T11:00:00Z")"),
  };
  // win shows its diskImage as "imported:win11" in place of its image "x". Having no message of
  // its own, it borrows the condition's; boot has one, so the condition's "not this" must not
  // appear.
  EXPECT_EQ(table(items, "VirtualMachine"),
            "NAME  PROFILE  IMAGE           DISK       RUNNING  PHASE     BOOTED        NODE  IP        AGE  MESSAGE\n"
            "web   m        ubuntu          local      true     Running   yes           n1    10.1.0.9  1m   \n"
            "win   l        imported:win11  local      false    Stopped   no (Stopped)                  -    "
            "the guest is off\n"
            "boot  m        ubuntu          ephemeral  true     Running   booting                       -    starting\n"
            "odd   m        ubuntu          local      true     Pending   unknown                       -    \n"
            "gone  m        ubuntu          local      true     Deleting  -                             -    \n");
}

TEST(PrinterTest, IdentityAndFallbackTables) {
  Services s;
  // Identities get their own table through this hook alone; the same objects printed without it
  // below fall back to NAME, ACCOUNT and AGE.
  s.printIdentities = printIdentities;
  std::vector<api::Object> ids = {
      obj("ServiceIdentity", "ci", "2026-11-09T11:59:59Z",
          R"({"roles":[{"role":"admin","project":"web"},{"role":"viewer"}],
              "users":[{"role":"member"},{"user":"ann@example.com"}]})",
          R"({"workloads":3})"),
      obj("ServiceIdentity", "bare", "", "{}"),
  };
  // A role without a project reads "in the account". A users entry prints as "role member" or as
  // the bare user name, and an identity that lists no users shows "role admin".
  EXPECT_EQ(table(ids, "ServiceIdentity", s),
            "NAME  ROLES                                USERS                         WORKLOADS  AGE\n"
            "ci    admin in web, viewer in the account  role member, ann@example.com  3          1s\n"
            "bare  -                                    role admin                    0          -\n");
  // A kind no hook owns: NAME, ACCOUNT and AGE; so is an identity without the hook.
  std::string want =
      "NAME  ACCOUNT  AGE\n"
      "ci    acme     1s\n"
      "bare  acme     -\n";
  EXPECT_EQ(table(ids, "ServiceIdentity"), want);
  // The kind argument chooses the table, not the kind inside the objects: asked for as "Bucket",
  // the identity hook declines and the same fallback comes out.
  EXPECT_EQ(table(ids, "Bucket", s), want);
}

TEST(PrinterTest, HooksInOrderFirstOwnerWins) {
  Services s;
  // A hook returns true when it has printed the table and false to pass the kind on. This one
  // declines before writing, so no text of its own gets into another kind's table.
  s.printSnapshots = [](Table& w, std::string_view kind, const std::vector<api::Object>&) {
    if (kind != "Snapshot") return false;
    w.text("SNAPSHOTS\n");
    return true;
  };
  // Claims whatever kind reaches it. The Snapshot case therefore passes only if the snapshot hook
  // is asked first, and the Volume case only if a refusal leads on to the next hook.
  s.printBackups = [](Table& w, std::string_view, const std::vector<api::Object>&) {
    w.text("BACKUPS\n");
    return true;
  };
  EXPECT_EQ(table({obj("Snapshot", "s1", "")}, "Snapshot", s), "SNAPSHOTS\n");
  EXPECT_EQ(table({obj("Volume", "v1", "")}, "Volume", s), "BACKUPS\n");
}

api::KindInfo vmKind() { return api::LookupKind("vm").info; }

// Runs printObjects with the VM kind, which supplies the List's apiVersion and its kind,
// VirtualMachineList.
std::string print(const std::vector<api::Object>& items, std::string_view format, bool single) {
  std::ostringstream out;
  printObjects(out, items, format, single, vmKind());
  return out.str();
}

TEST(PrinterTest, JSONAndYAML) {
  auto web = obj("VirtualMachine", "web", "2026-11-09T11:59:00Z", R"({"profile":"m","image":"ubuntu"})");
  // With single set and one item the bare object is printed, with no List around it.
  EXPECT_EQ(print({web}, "json", true), rec::encodeJSON(web) + "\n");
  EXPECT_EQ(print({web}, "yaml", true), yamlx::fromJSON(rec::encodeCompact(web)));

  api::List list;
  list.apiVersion = std::string(vmKind().APIVersion);
  list.kind = "VirtualMachineList";
  list.items = std::vector<api::Object>{web};
  EXPECT_EQ(print({web}, "json", false), rec::encodeJSON(list) + "\n");
  EXPECT_NE(print({web}, "json", false).find("\"kind\": \"VirtualMachineList\""), std::string::npos);

  // No items: null, as the client hands over a collection with none.
  list.items.reset();
  EXPECT_EQ(print({}, "json", false), rec::encodeJSON(list) + "\n");
  EXPECT_EQ(print({}, "yaml", false), yamlx::fromJSON(rec::encodeCompact(list)));
  EXPECT_EQ(print({}, "json", true), rec::encodeJSON(list) + "\n");

  // Format names are matched exactly, so "JSON" in capitals is refused, and "table" too, because
  // the table is asked for with an empty format. The error has to come before the first byte is
  // written.
  for (std::string_view bad : {"JSON", "table", "wide"}) {
    std::ostringstream out;
    try {
      printObjects(out, {web}, bad, false, vmKind());
      ADD_FAILURE() << bad;
    } catch (const go::Error& e) {
      EXPECT_EQ(e.message(), "unknown output format \"" + std::string(bad) + "\"");
    }
    EXPECT_EQ(out.str(), "");
  }
}

// Items written one by one give exactly the whole List's encoding, also for
// strings that YAML writes as blocks, quoted scalars and HTML characters.
TEST(PrinterTest, StreamedListEqualsWholeEncoding) {
  // Picks values whose form is easy to get wrong when items are rendered one at a time: multi-line
  // text ending in a line break, strings such as "yes", "on" and "123" that YAML could read as
  // other types, HTML characters, empty arrays and objects, an exponent number, and an object
  // without a spec.
  std::vector<api::Object> items = {
      obj("VirtualMachine", "a", "2026-11-09T11:59:00Z",
          R"({"userData":"#cloud-config\n\npackages:\n  - nginx\n","image":"x<y>&z","running":true,
              "labels":{"yes":"no","n":"123"},"nics":[],"empty":{}})",
          R"({"phase":"Running","conditions":[{"type":"GuestBooted","status":"True"}]})", R"(,"labels":{"on":"true"})"),
      obj("VirtualMachine", "b", "", R"({"profile":"m","disks":[{"name":"d","sizeGiB":1.5e3}]})"),
      obj("VirtualMachine", "c", ""),
  };
  api::List list;
  list.apiVersion = std::string(vmKind().APIVersion);
  list.kind = "VirtualMachineList";
  list.items = items;
  EXPECT_EQ(print(items, "json", false), rec::encodeJSON(list) + "\n");
  EXPECT_EQ(print(items, "yaml", false), yamlx::fromJSON(rec::encodeCompact(list)));
  // One item with single unset must still be a List, unlike the bare object in JSONAndYAML.
  EXPECT_EQ(print({items[0]}, "yaml", false), yamlx::fromJSON(rec::encodeCompact(api::List{
                                                  list.apiVersion, list.kind, {}, std::vector{items[0]}})));

  std::ostringstream out;
  // Drives the printer by hand through add() and finish(), the path for lists gathered from
  // several requests; the text reaches out only at finish().
  ListPrinter p(out, "yaml", vmKind());
  for (auto o : items) p.add(std::move(o));
  p.finish();
  EXPECT_EQ(out.str(), yamlx::fromJSON(rec::encodeCompact(list)));
}

// Listed page by page, an instance table keeps rows, not objects, and comes
// out as the table of the whole list, placement columns included.
TEST(PrinterTest, ListPrinterTablesEqualWholeTables) {
  Services s;
  // Offers the placement columns only if one of the objects it is given has a placement, so the
  // answer for a single item can differ from the answer for the whole list.
  s.placementColumn = [](const std::vector<api::Object>& items) {
    bool any = std::any_of(items.begin(), items.end(),
                           [](const api::Object& o) { return o.spec.bytes().find("placement") != std::string::npos; });
    if (!any) return PlacementColumn{};
    return PlacementColumn{"ZONE\tGROUP\t", [](const api::Object& o) {
                             bool placed = o.spec.bytes().find("placement") != std::string::npos;
                             return placed ? std::string("a\tweb\t") : std::string("-\t-\t");
                           }};
  };
  std::vector<api::Object> vms = {
      obj("VirtualMachine", "a", "", R"({"profile":"m","image":"x"})"),
      obj("VirtualMachine", "b", "", R"({"profile":"m","image":"x","placement":{"group":"web"}})"),
      obj("VirtualMachine", "c", "", R"({"profile":"m","image":"x"})"),
  };
  // The order matters. In the first list the printer already holds the row of a, without
  // placement, when b brings in the columns, and a must then still get its "-" cells. The others
  // cover no placement at all, placement in the first item, and an empty list.
  std::vector<std::vector<api::Object>> lists = {vms, {vms[0], vms[2]}, {vms[1], vms[0]}, {}};
  Services none;
  for (const Services* hooks : std::vector<const Services*>{&s, &none}) {
    const Services& use = *hooks;
    for (const auto& items : lists) {
      // The first three kinds keep finished rows while Profile and Bucket keep the objects until
      // finish(), so both ways of storing are compared.
      for (std::string_view kind : {"VirtualMachine", "Container", "BareMetal", "Profile", "Bucket"}) {
        std::ostringstream out;
        {
          // The inner block ends this clock before table() sets its own for the comparison.
          go::ScopedClock clock(go::parse(go::kRFC3339, kNow));
          ListPrinter p(out, "", api::LookupKind(kind).info, use);
          // Copies each item because add() takes it over, while the same list is needed again for
          // table() and for the next kind.
          for (auto o : items) p.add(std::move(o));
          p.finish();
        }
        EXPECT_EQ(out.str(), table(items, kind, use)) << kind << " " << items.size();
      }
    }
  }
  // The comparisons above would also hold if both ways were wrong alike, so the text itself is
  // fixed here: ZONE and GROUP sit between NODE and IP for VMs.
  EXPECT_EQ(table(vms, "VirtualMachine", s),
            "NAME  PROFILE  IMAGE  DISK   RUNNING  PHASE    BOOTED  NODE  ZONE  GROUP  IP  AGE  MESSAGE\n"
            "a     m        x      local  true     Pending  -             -     -          -    \n"
            "b     m        x      local  true     Pending  -             a     web        -    \n"
            "c     m        x      local  true     Pending  -             -     -          -    \n");
}

TEST(PrinterTest, WriteJSON) {
  std::ostringstream out;
  writeJSON(out, api::Message{"a<b"});
  // "<" is written as an escape, as Go's JSON encoder does it, members are indented by two blanks,
  // and one line break ends the text.
  EXPECT_EQ(out.str(), "{\n  \"message\": \"a\\u003cb\"\n}\n");
}

TEST(PrinterTest, ClearScreenOutsideATerminal) {
  // A string stream is not the process's standard output, so enableVT() refuses it and
  // clearScreen() writes an empty line instead of escape sequences.
  std::ostringstream out;
  clearScreen(out);
  EXPECT_EQ(out.str(), "\n");
  EXPECT_FALSE(enableVT(out));
}

TEST(PrinterTest, ObjectChanges) {
  // The labels go in through extraMeta, and only when given, so that an object without labels has
  // no such member. The joined string is a temporary that lives until obj() has copied it.
  auto o = [](std::string_view spec, std::string_view labels = "") {
    return obj("Container", "web", "", spec, "", labels.empty() ? "" : std::string(R"(,"labels":)") + std::string(labels));
  };
  struct Case {
    api::Object before, after;
    std::vector<std::string> want;
  } cases[] = {
      {o(R"({"env":{"MODE":"prod"},"image":"a"})"), o(R"({"env":{"MODE":"staging"},"image":"b"})"),
       {"spec.env.MODE: changed (4 bytes \u2192 7 bytes)", "spec.image: a \u2192 b"}},
      {o("{}", R"({"tier":"web"})"), o("{}"), {"- metadata.labels.tier: web"}},
      {o(R"({"image":"a"})"), o(R"({"image":"a","password":"x"})"), {"+ spec.password: (1 byte)"}},
      {o("{}"), o(R"({"nics":[]})"), {"- spec: {}", "+ spec.nics: []"}},
      {o(R"({"vcpus":2,"ratio":2.5,"big":1e21,"on":true,"gone":null})"),
       o(R"({"vcpus":3,"ratio":2.5,"big":1e21,"on":false})"),
       {"- spec.gone: null", "spec.on: true \u2192 false", "spec.vcpus: 2 \u2192 3"}},
      {o(R"({"userData":""})"), o(R"({"userData":"ab","command":["a","b"]})"),
       {"+ spec.command[0]: a", "+ spec.command[1]: b", "spec.userData: changed (0 bytes \u2192 2 bytes)"}},
      {o("null"), o(R"({"environment":"x"})"), {"+ spec.environment: x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(objectChanges(c.before, c.after), c.want);
  // Identical objects: nothing, whatever the spec says.
  EXPECT_TRUE(objectChanges(cases[0].before, cases[0].before).empty());
  // "- spec: {}" also from an empty object turning into one with members.
  EXPECT_EQ(objectChanges(o("{}"), o(R"({"a":1})")), (std::vector<std::string>{"- spec: {}", "+ spec.a: 1"}));
}

// A name counts only as a whole step directly under spec: "spec.environment" merely starts with
// env, and "metadata.labels.env" lies elsewhere. Deeper steps and array indexes after the name
// stay covered, as in "spec.env.MODE" and "spec.password[0]".
TEST(PrinterTest, SensitivePaths) {
  for (std::string_view p : {"spec.env", "spec.env.MODE", "spec.password[0]", "spec.userData"})
    EXPECT_TRUE(sensitivePath(p)) << p;
  for (std::string_view p : {"spec.image", "spec.environment", "metadata.labels.env", "env"})
    EXPECT_FALSE(sensitivePath(p)) << p;
}

}  // namespace
}  // namespace vost::cli
