// Machine views run as the built binary against a recording fake location:
// the machine and provisioning-network tables, `machine get` with the
// one-time setup code (on a console, piped, with -o), and `machine inventory`.
#include <gtest/gtest.h>

#include "internal/gocompat/time.h"
#include "testing/fake_location.h"
#include "testing/pty.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

// The tests register canned JSON answers on a fake location, run the built binary against it and
// compare its exit code, output and recorded requests. vost.run captures output through pipes,
// while a PtyProcess made from the fixture's spec() gives the program a terminal, which decides
// whether a setup code is fetched unasked. Requests pile up over a whole test, so a sequence()
// check covers all of its runs in order. Tables are compared byte for byte, column widths and
// trailing blanks included.
constexpr const char* kMachine = "/v1/location/machines/m1";

// Wraps items, the comma-joined JSON of the objects, in a List. A non-empty next becomes
// metadata.continue; an empty one leaves metadata as {}, which ends the listing. Both strings are
// pasted in unescaped, so they have to be valid JSON text already.
std::string page(const std::string& items, const std::string& next) {
  std::string meta = next.empty() ? "{}" : R"({"continue":")" + next + "\"}";
  return R"({"kind":"List","metadata":)" + meta + R"(,"items":[)" + items + "]}";
}

// A list in two pages: the first without a continue token, the second with "p2".
std::function<testing::Reply(const RecordedRequest&)> pages(const std::string& first, const std::string& second) {
  // The strings are captured by value because the server calls the handler after pages() has
  // returned.
  return [first, second](const RecordedRequest& q) {
    // The whole query has to equal continue=p2 to get the last page. Any other query gets the
    // first page, so a client that dropped the token would receive the same rows again.
    return testing::Reply{.status = 200,
                          .headers = {{"Content-Type", "application/json"}},
                          .body = q.query == "continue=p2" ? page(second, "") : page(first, "p2")};
  };
}

// RFC 3339 text of the time d before now.
std::string ago(go::Duration d) {
  // The format has no fraction of a second, so the program sees an age slightly above d. Callers
  // pick a d well inside the unit they expect to see printed.
  return go::now().Add(-d).UTC().Format(go::kRFC3339);
}

// "METHOD TARGET" of every request, in order.
std::vector<std::string> sequence(const testing::FakeServer& s) {
  std::vector<std::string> out;
  for (const RecordedRequest& r : s.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

class MachineViewsTest : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    // A fixed zone makes clock times in the output predictable. Paris is two hours ahead of UTC in
    // July, so 2026-07-01T10:30:00Z has to print as 12:30.
    vost.tz = "Europe/Paris";
  }
  testing::RunSpec spec(const std::vector<std::string>& args) const {
    return {.program = testing::vostBinary(), .args = args, .env = vost.environment()};
  }
};

// ---------------------------------------------------------------- tables

TEST_F(MachineViewsTest, MachineTableAcrossPages) {
  // m1 covers the cells with a detail in brackets: the reason of its state, 199.6 watts rounded to
  // 200 W, the first faulty component (psu-1 is left out) and the progress of a running operation.
  // Without a role and createdAt it shows none and -. m2 covers dropped details: an ok verdict
  // hides its components and a done operation its progress. Its age of 3h10m prints as 3h, with
  // fifty minutes to spare.
  std::string first =
      R"({"metadata":{"name":"m1"},"spec":{"bootInterface":{"mac":"aa:bb:cc:00:00:01","network":"boot"}},
          "status":{"state":"failed","reason":"HardwareFault","power":"on","powerWatts":199.6,
                    "conditions":[{"type":"BMC","status":"True"},{"type":"BMCClock","status":"False"},
                                  {"type":"NetworkBoot","status":"False"}],
                    "hardwareHealth":{"verdict":"fault","components":[{"component":"dimm-a1"},{"component":"psu-1"}]},
                    "lastOperation":{"id":"op1","kind":"test","phase":"running","progress":"memory pass 1"},
                    "message":"burn-in failed"}},
         {"metadata":{"name":"m2","createdAt":")" +
      ago(3 * go::kHour + 10 * go::kMinute) +
      R"("},
          "spec":{"role":"compute","bootInterface":{"mac":"aa:bb:cc:00:00:02","network":"boot"}},
          "status":{"state":"deployed","power":"on","ip":"10.0.0.12","node":"m2",
                    "conditions":[{"type":"BMC","status":"Unknown"},{"type":"Power","status":"Unknown"}],
                    "hardwareHealth":{"verdict":"ok","components":[{"component":"fan"}]},
                    "lastOperation":{"id":"op2","kind":"deploy","phase":"done","progress":"100%",
                                     "finishedAt":"2026-07-01T10:00:00Z"}}})";
  // m3 shows the instance's account, project and name behind its role. m4 has a string for a spec
  // and an array for a status; its row still has to appear, with empty or default cells, so one
  // malformed object can't hide the rest of the list.
  std::string second =
      R"({"metadata":{"name":"m3"},"spec":{"role":"baremetal","bootInterface":{"mac":"aa:bb:cc:00:00:03","network":"rent"}},
          "status":{"state":"deployed","ip":"10.2.0.7","hardwareHealth":{"verdict":"degraded"},
                    "instance":{"account":"acme","project":"web","name":"bm1","uid":"u1"},
                    "conditions":[{"type":"BMC","status":"True"}],
                    "lastOperation":{"id":"op3","kind":"inventory","phase":"booting"}}},
         {"metadata":{"name":"m4"},"spec":"x","status":[1]})";
  server.on("GET", "/v1/location/machines").handle(pages(first, second));
  // ROLE is as wide as m3's cell from the second page even in the rows of the first, so both pages
  // have to be collected before the table is laid out. MESSAGE is last and gets no padding, hence
  // the trailing blanks in rows without a message.
  const std::string want =
      "NAME  STATE                   ROLE                      POWER       IP         BOOT MAC           NETWORK  "
      "CHECKS                        HEALTH           OPERATION                     AGE  MESSAGE\n"
      "m1    failed (HardwareFault)  none                      on (200 W)  -          aa:bb:cc:00:00:01  boot     "
      "failed: BMCClock,NetworkBoot  fault (dimm-a1)  test running (memory pass 1)  -    burn-in failed\n"
      "m2    deployed                compute (node m2)         on          10.0.0.12  aa:bb:cc:00:00:02  boot     "
      "ok, 2 unknown                 ok               deploy done                   3h   \n"
      "m3    deployed                baremetal (acme/web/bm1)  -           10.2.0.7   aa:bb:cc:00:00:03  rent     "
      "ok                            degraded         inventory booting             -    \n"
      "m4                            none                      -           -                                      "
      "-                             -                -                             -    \n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "machines"}, std::vector<std::string>{"machine", "list"}}) {
    SCOPED_TRACE(args[0]);
    // The server keeps the requests of the first spelling, so the second run's begin at index 2,
    // not 0.
    size_t before = server.requestCount();
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, want);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(reqs[before].target, "/v1/location/machines");
    EXPECT_EQ(reqs[before + 1].target, "/v1/location/machines?continue=p2");
  }
}

TEST_F(MachineViewsTest, ProvisioningNetworkTableAcrossPages) {
  // Both objects are at generation 3, but only boot's status was written for it, so its window and
  // count are shown; old's status is from generation 2 and the cell says just on. boot sets no
  // discoveryLimit, which gives the 64 in 5/64. old has no interface name in its status or spec
  // and shows the MAC with its VLAN.
  std::string first =
      R"({"metadata":{"name":"boot","generation":3},
          "spec":{"node":"n1","interface":{"name":"eno1","vlan":20},"address":"10.1.0.2/24","pool":"10.1.0.100-10.1.0.200",
                  "discovery":true},
          "status":{"ready":true,"interface":"eno1.20","discoveryUntil":"2026-07-01T10:30:00Z","discoveryGeneration":3,
                    "discovered":5}},
         {"metadata":{"name":"old","generation":3},
          "spec":{"node":"n2","interface":{"mac":"aa:bb:cc:dd:ee:ff","vlan":20},"address":"10.3.0.2/24",
                  "pool":"10.3.0.10-10.3.0.20","dhcp":"off","discovery":true,"discoveryLimit":8},
          "status":{"ready":false,"message":"no link","discoveryUntil":"2026-07-01T10:30:00Z","discoveryGeneration":2,
                    "discovered":1}})";
  // rent has no discovered count, which prints as 0 of its limit of 8. quiet has a limit but no
  // discovery flag, so it is off. bad has nothing readable in its spec or status and still gets a
  // row, with the defaults full, off and false.
  std::string second =
      R"({"metadata":{"name":"rent","generation":1},
          "spec":{"node":"n1","interface":{"name":"eno2"},"address":"10.4.0.2/24","pool":"10.4.0.10-10.4.0.20",
                  "dhcp":"full","discovery":true,"discoveryLimit":8},
          "status":{"ready":true,"discoveryUntil":"2026-07-01T10:45:00Z","discoveryGeneration":1}},
         {"metadata":{"name":"quiet"},"spec":{"node":"n3","interface":{"name":"eno3"},"address":"10.5.0.2/24",
          "pool":"10.5.0.10-10.5.0.20","discoveryLimit":8},"status":{"ready":true}},
         {"metadata":{"name":"bad"},"spec":7,"status":"x"})";
  server.on("GET", "/v1/location/provisioningnetworks").handle(pages(first, second));
  auto r = vost.run({"get", "provisioningnetworks"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "NAME   NODE  INTERFACE                  ADDRESS      POOL                   DHCP  DISCOVERY                "
      "READY  MESSAGE\n"
      "boot   n1    eno1.20                    10.1.0.2/24  10.1.0.100-10.1.0.200  full  until 12:30, 5/64 found  "
      "true   \n"
      "old    n2    aa:bb:cc:dd:ee:ff vlan 20  10.3.0.2/24  10.3.0.10-10.3.0.20    off   on                       "
      "false  no link\n"
      "rent   n1    eno2                       10.4.0.2/24  10.4.0.10-10.4.0.20    full  until 12:45, 0/8 found   "
      "true   \n"
      "quiet  n3    eno3                       10.5.0.2/24  10.5.0.10-10.5.0.20    full  off                      "
      "true   \n"
      "bad                                                                         full  off                      "
      "false  \n");
  EXPECT_EQ(sequence(server), (std::vector<std::string>{"GET /v1/location/provisioningnetworks",
                                                        "GET /v1/location/provisioningnetworks?continue=p2"}));
}

// ---------------------------------------------------------------- machine get

constexpr const char* kReportedBack =
    R"({"apiVersion":"infra.vostrel.io/v1","kind":"Machine","metadata":{"name":"m1"},"spec":{"role":"none"},
        "status":{"state":"released","futureKey":{"kept":true},
                  "install":{"location":"lab2","operation":"op5","address":"10.0.0.5/24","api":"https://10.0.0.5",
                             "caFingerprint":"sha256:ab12","setupCodeAvailable":true}}})";
constexpr const char* kSetupCode =
    R"({"location":"lab2","api":"https://10.0.0.5","caFingerprint":"sha256:ab12","setupCode":"KMPT-RWQX-7H2C"})";
constexpr const char* kSetupLine =
    "\nNew location lab2: its setup code is shown once (status.install.setupCode). Set it up with:\n"
    "  vost setup --server https://10.0.0.5 --fingerprint sha256:ab12 --code KMPT-RWQX-7H2C --location-name lab2 "
    "--username admin\n";
constexpr const char* kHint =
    "\nNew location lab2 reported back: its setup code can be shown once, with vost machine get m1 "
    "--show-setup-code\n";

// The terminal writes "\r\n" for every line end.
std::string onScreen(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(MachineViewsTest, GetOnAConsoleShowsTheSetupCodeOnce) {
  server.on("GET", kMachine).json(200, kReportedBack);
  // A location without the colon route: the older path answers.
  server.on("POST", "/v1/location/machines/m1/setup-code").json(200, kSetupCode);
  testing::PtyProcess p(spec({"machine", "get", "m1"}), testing::PtyOutput::terminal);
  auto r = p.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The code takes the place of setupCodeAvailable inside install, and futureKey is still printed.
  // Keys come out in alphabetical order, not in that of the answer, where location comes before
  // address.
  EXPECT_EQ(r.out,
            "apiVersion: infra.vostrel.io/v1\n"
            "kind: Machine\n"
            "metadata:\n"
            "  name: m1\n"
            "spec:\n"
            "  role: none\n"
            "status:\n"
            "  futureKey:\n"
            "    kept: true\n"
            "  install:\n"
            "    address: 10.0.0.5/24\n"
            "    api: https://10.0.0.5\n"
            "    caFingerprint: sha256:ab12\n"
            "    location: lab2\n"
            "    operation: op5\n"
            "    setupCode: KMPT-RWQX-7H2C\n"
            "  state: released\n");
  EXPECT_EQ(r.err, onScreen(kSetupLine));
  // The colon route is tried first and isn't registered here, so its refusal sends the client to
  // the older path. The machine is read before either POST, as its status tells whether a code is
  // waiting.
  EXPECT_EQ(sequence(server),
            (std::vector<std::string>{"GET /v1/location/machines/m1", "POST /v1/location/machines/m1:showSetupCode",
                                      "POST /v1/location/machines/m1/setup-code"}));
  for (const RecordedRequest& q : server.requests()) {
    EXPECT_EQ(q.body, "");
    EXPECT_FALSE(q.has("Idempotency-Key"));
  }
}

TEST_F(MachineViewsTest, GetWithholdsTheCodeFromScriptsAndRedirects) {
  server.on("GET", kMachine).json(200, kReportedBack);
  // -o given on the command line, even as the default.
  for (const char* output : {"yaml", "json"}) {
    SCOPED_TRACE(output);
    testing::PtyProcess p(spec({"machine", "get", "m1", "-o", output}), testing::PtyOutput::terminal);
    auto r = p.wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("setupCodeAvailable"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, onScreen(kHint));
  }
  // Output that isn't a console.
  auto r = vost.run({"machine", "get", "m1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("    setupCodeAvailable: true\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, kHint);
  // Three runs, three reads and no POST: the one-time code is still there for a later
  // --show-setup-code.
  EXPECT_EQ(sequence(server), std::vector<std::string>(3, "GET /v1/location/machines/m1"));
}

TEST_F(MachineViewsTest, GetWithShowSetupCode) {
  server.on("GET", kMachine).json(200, kReportedBack);
  server.on("GET", "/v1/location/machines/m2")
      .json(200, R"({"apiVersion":"infra.vostrel.io/v1","kind":"Machine","metadata":{"name":"m2"},
                     "status":{"state":"available"}})");
  server.on("POST", "/v1/location/machines/m1:showSetupCode").json(200, kSetupCode);

  // Asked for: fetched into a pipe too.
  auto r = vost.run({"machine", "get", "m1", "--show-setup-code", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(R"("setupCode": "KMPT-RWQX-7H2C")"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("setupCodeAvailable"), std::string::npos) << r.out;
  // The setup line goes to standard error, so a script can parse the JSON in the pipe without
  // cutting anything off.
  EXPECT_EQ(r.err, kSetupLine);

  // The code is used up when printing fails: the line on standard error still carries it.
  r = vost.run({"machine", "get", "m1", "--show-setup-code", "-o", "foo"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The setup line precedes the error, so it was written before printing was tried. Written
  // afterwards, it would be lost together with the one-time code.
  EXPECT_EQ(r.err, std::string(kSetupLine) + "error: unknown output format \"foo\"\n");

  // Nothing to show: no request, no line.
  r = vost.run({"machine", "get", "m2", "--show-setup-code"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "apiVersion: infra.vostrel.io/v1\nkind: Machine\nmetadata:\n  name: m2\nstatus:\n  state: available\n");
  EXPECT_EQ(r.err, "");
  // The run with -o foo has its POST too, so the format is refused only after the code was
  // fetched. m2 has no install object and gets its GET alone.
  EXPECT_EQ(sequence(server),
            (std::vector<std::string>{"GET /v1/location/machines/m1", "POST /v1/location/machines/m1:showSetupCode",
                                      "GET /v1/location/machines/m1", "POST /v1/location/machines/m1:showSetupCode",
                                      "GET /v1/location/machines/m2"}));
}

// The machine can be read but its code can't be fetched. The command then fails as a whole and
// prints neither the machine nor a setup line.
TEST_F(MachineViewsTest, GetWithAFailingCodeRequestPrintsNothing) {
  server.on("GET", kMachine).json(200, kReportedBack);
  server.on("POST", "/v1/location/machines/m1:showSetupCode")
      .json(409, R"({"code":"conflict","message":"the setup code was shown already"})");
  testing::PtyProcess p(spec({"machine", "get", "m1"}), testing::PtyOutput::terminal);
  auto r = p.wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // Under -o yaml (the default here) an API error prints as its record.
  EXPECT_NE(r.err.find("message: the setup code was shown already"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("vost setup"), std::string::npos) << r.err;
  // The GET and one POST. A 409 is a real answer from the colon route, so unlike in the console
  // test the older path isn't tried.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(MachineViewsTest, NamesAreOnePathSegment) {
  // The slash has to travel as %2F. Sent as it is, it would split the name into two path segments.
  server.on("GET", "/v1/location/machines/a%2Fb").json(200, R"({"metadata":{"name":"a/b"}})");
  auto r = vost.run({"machine", "get", "a/b", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Escaping doesn't help with these two, as URL handling treats dot segments as steps within the
  // path. They are refused before anything is sent.
  for (const char* name : {"..", "."}) {
    r = vost.run({"machine", "inventory", name});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string("error: invalid name \"") + name + "\"\n");
  }
  EXPECT_EQ(sequence(server), std::vector<std::string>{"GET /v1/location/machines/a%2Fb"});
}

// ---------------------------------------------------------------- machine inventory

TEST_F(MachineViewsTest, InventoryReport) {
  // Several values sit on the edges of the formatting. Memory is rounded to the nearest GiB: 1535
  // MiB prints as 1, and m2's 1536 MiB, exactly 1.5 GiB, as 2. Disk sizes are cut instead:
  // 500107862016 bytes are 465.76 GiB and print as 465, and sdb, one byte short of a GiB, prints
  // as 0. The blanks around Supermicro and Gi1/0/7 test trimming. The age of 5m30s prints as 5m
  // and has thirty seconds to spare.
  std::string inventory =
      R"({"metadata":{"name":"m1"},"spec":{"role":"compute"},"status":{"state":"available","inventory":{
           "cpus":32,"cpuSockets":2,"cpuCores":8,"memoryMiB":1535,"reportedAt":")" +
      ago(5 * go::kMinute + 30 * go::kSecond) + R"(",
           "system":{"manufacturer":" Supermicro","model":"X11DPi","serial":"S123"},
           "bmc":{"serial":"B9","firmware":"1.73"},
           "bmcNetwork":{"ip":"10.9.0.5","source":"dhcp"},
           "disks":[{"name":"nvme0n1","path":"/dev/disk/by-id/nvme-x","model":"Samsung 980","serial":"SN1",
                     "sizeBytes":500107862016,"logicalBlockSize":4096,"transport":"nvme","controller":"nvme0"},
                    {"name":"sda","sizeBytes":31457280000,"logicalBlockSize":512,"rotational":true,"removable":true,
                     "transport":"usb"},
                    {"name":"sdb","sizeBytes":1073741823}],
           "nics":[{"name":"eno1","mac":"aa:bb:cc:00:00:01","link":true,"speedMbps":10000,"driver":"ixgbe",
                    "lldp":{"chassisID":"c1","portID":"p7"}},
                   {"name":"eno2","mac":"aa:bb:cc:00:00:02","link":false},
                   {"name":"eno3","mac":"aa:bb:cc:00:00:03","link":true,"speedMbps":1000,
                    "lldp":{"chassisID":"c2","portID":"p9","systemName":"sw1","portDescription":"Gi1/0/7 "}}]}}})";
  server.on("GET", kMachine).json(200, inventory);
  server.on("GET", "/v1/location/machines/m2")
      .json(200, R"({"metadata":{"name":"m2"},"status":{"state":"available","inventory":{"cpus":4,"memoryMiB":1536,
                    "reportedAt":"2026-07-01T10:00:00Z"}}})");
  auto r = vost.run({"machine", "inventory", "m1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A block size of 4096 adds 4Kn to the disk type and 512 adds nothing; a disk not marked
  // rotational counts as ssd. A link that is down has no speed. An LLDP neighbour goes by
  // systemName and portDescription when it has them, as for eno3, and otherwise by chassisID and
  // portID, as for eno1.
  EXPECT_EQ(r.out,
            "Machine:        m1 (available), reported 5m ago\n"
            "System:         Supermicro X11DPi, serial S123, BIOS -\n"
            "CPU:            32 threads (2 sockets × 8 cores), unknown model\n"
            "Memory:         1 GiB (1535 MiB)\n"
            "BMC (Redfish):  (no vendor or model), serial B9, BIOS 1.73\n"
            "BMC network:    10.9.0.5, MAC - (from dhcp)\n"
            "\n"
            "Disks (3):\n"
            "  NAME     SIZE     TYPE               MODEL        SERIAL  WWN  CONTROLLER  PATH\n"
            "  nvme0n1  465 GiB  nvme ssd,4Kn       Samsung 980  SN1     -    nvme0       /dev/disk/by-id/nvme-x\n"
            "  sda      29 GiB   usb hdd,removable  -            -       -    -           -\n"
            "  sdb      0 GiB    - ssd              -            -       -    -           -\n"
            "\n"
            "NICs (3):\n"
            "  NAME  MAC                LINK  SPEED       DRIVER  LLDP NEIGHBOR\n"
            "  eno1  aa:bb:cc:00:00:01  up    10000 Mb/s  ixgbe   c1 port p7\n"
            "  eno2  aa:bb:cc:00:00:02  down  -           -       -\n"
            "  eno3  aa:bb:cc:00:00:03  up    1000 Mb/s   -       sw1 port Gi1/0/7\n");
  r = vost.run({"machine", "inventory", "m2", "-o", "table"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Memory:   2 GiB (1536 MiB)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CPU:      4 threads, unknown model\n"), std::string::npos) << r.out;
}

TEST_F(MachineViewsTest, InventoryNotReportedAndOutputFormats) {
  server.on("GET", kMachine).json(200, R"({"apiVersion":"infra.vostrel.io/v1","kind":"Machine","metadata":{"name":"m1"},
                     "spec":{"role":"compute"},"status":{"state":"enrolling","ip":"10.0.0.9"}})");
  // m2 has an inventory with a CPU count but no reportedAt. The text report takes that as not
  // reported, just as for m1, which has no inventory at all.
  server.on("GET", "/v1/location/machines/m2")
      .json(200, R"({"apiVersion":"infra.vostrel.io/v1","kind":"Machine","metadata":{"name":"m2"},
                     "status":{"state":"inventory","inventory":{"cpus":4}}})");

  auto r = vost.run({"machine", "inventory", "m1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "machine/m1 has reported no inventory yet (state enrolling)\n");
  r = vost.run({"machine", "inventory", "m2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "machine/m2 has reported no inventory yet (state inventory)\n");

  r = vost.run({"machine", "inventory", "m1", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A missing inventory is written as null, so a script finds the key either way. The role, state
  // and IP of the answer are gone.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"apiVersion\": \"infra.vostrel.io/v1\",\n"
            "  \"kind\": \"Machine\",\n"
            "  \"metadata\": {\n"
            "    \"name\": \"m1\"\n"
            "  },\n"
            "  \"status\": {\n"
            "    \"inventory\": null\n"
            "  }\n"
            "}\n");
  // The inventory of m2 is printed here although it has no reportedAt: YAML passes on what the
  // status holds, where the text report says there is none.
  r = vost.run({"machine", "inventory", "m2", "-o", "yaml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "apiVersion: infra.vostrel.io/v1\nkind: Machine\nmetadata:\n  name: m2\nstatus:\n  inventory:\n    cpus: 4\n");

  size_t before = server.requestCount();
  r = vost.run({"machine", "inventory", "m1", "-o", "foo"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: unknown output format \"foo\"\n");
  EXPECT_EQ(server.requestCount(), before + 1);
}

}  // namespace
}  // namespace vost::cli
