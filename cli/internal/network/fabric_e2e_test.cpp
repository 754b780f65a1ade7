// fabric as the built binary runs it against a recording fake location: the
// status report, the setup action with its older path, the port table, and
// the port write with its refusals before any request.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// The one fabric these tests address; actions and sub-resources are built by appending to this
// path, such as ":setup", "/setup" and "/ports".
constexpr const char* kFabric = "/v1/location/fabrics/f1";

// A status with content for each section of the text report. The metadata name is "other" while
// the command is given f1, so the report's heading shows which of the two it uses. Some entries
// leave out optional fields (no firstSeen on the second suspect, no message on the first drift
// entry, no since on the second VLAN) to exercise the shorter wordings.
constexpr const char* kFullFabric = R"({"apiVersion":"infra.vostrel.io/v1","kind":"Fabric","metadata":{"name":"other"},
 "status":{"phase":"Ready","message":"all switches adopted",
  "conditions":[{"type":"ControllerReachable","status":"True","reason":"Ok","message":"answers"},
                {"type":"UnmanagedPortsCarryPool","status":"False","message":"none"}],
  "controller":{"version":"9.0.114","selfCheck":""},
  "setup":{"problems":["port 7 carries VLAN 1000"],"create":"1000-1099","approvedPool":"1000-1099",
           "approvedBy":"ops","approvedAt":"2026-07-01T10:00:00+09:00","completedAt":"2026-07-01T01:05:06Z"},
  "switches":[{"mac":"aa:bb:cc:00:00:01","name":"core-1","model":"USW-Pro","jumbo":true,"applied":true,
               "lagPortSecurity":false,"lacpFallback":true}],
  "portMap":[{"machine":"m1","nic":"aa:bb:cc:dd:ee:ff","switch":"core-1","port":3}],
  "unmanagedPorts":[{"switch":"core-1","port":7,"reason":"tagged auto"}],
  "spoofSuspects":[{"mac":"aa:bb:cc:dd:ee:01","machine":"m1","switch":"core-1","port":3,"learnedSwitch":"core-2",
                    "learnedPort":9,"suspect":"m2","firstSeen":"2026-07-01T08:30:00Z"},
                   {"mac":"aa:bb:cc:dd:ee:02","machine":"m3","switch":"core-1","port":4,"learnedSwitch":"core-1",
                    "learnedPort":5,"suspect":"m4"}],
  "drift":[{"time":"2026-07-02T09:08:07+09:00","machine":"m1","nic":"aa:bb:cc:dd:ee:ff","switch":"core-1","port":3,
            "found":"native 1","corrected":true},
           {"time":"2026-07-01T00:00:01Z","machine":"m2","nic":"aa:bb:cc:dd:ee:fe","switch":"core-1","port":4,
            "found":"disabled","corrected":false,"message":"port is a trunk"}],
  "vlans":[{"vlan":1000,"network":"acme/default/lan","since":"2026-06-01T00:00:00Z"},
           {"vlan":1001,"network":"acme/default/old","freedAt":"2026-07-01T22:15:00Z"}],
  "mtu":9000,"checkedAt":"2026-07-02T00:00:00Z","observedGeneration":4}})";

// Two kinds of time are printed here. Approval, completion and drift times keep the clock reading
// they came with: 10:00:00+09:00 stays 10:00:00. The freed and suspect times are turned into the
// user's zone and cut to minutes: 22:15Z on 1 July becomes 00:15 on 2 July, and 08:30Z becomes
// 10:30. An empty selfCheck reads "not run yet", and lacpFallback has no place in the switch line
// although the status sends it as true.
constexpr const char* kFullReport =
    "Fabric f1: Ready\n"
    "  all switches adopted\n"
    "Controller: UniFi Network 9.0.114; self-check: not run yet\n"
    "Conditions:\n"
    "  ControllerReachable      True    answers\n"
    "  UnmanagedPortsCarryPool  False   none\n"
    "Switches:\n"
    "  aa:bb:cc:00:00:01  core-1               USW-Pro    jumbo=true applied=true lagPortSecurity=false\n"
    "Setup problems:\n"
    "  - port 7 carries VLAN 1000\n"
    "Setup creates the networks of pool VLANs 1000-1099 once approved\n"
    "Approved: pool 1000-1099 by ops at 2026-07-01 10:00:00\n"
    "Set up at 2026-07-01 01:05:06\n"
    "VLAN-backed networks may have an MTU up to 9000\n"
    "Pool VLANs held by networks (bare metal on overlay networks):\n"
    "  1000  acme/default/lan                         in use\n"
    "  1001  acme/default/old                         no bare metal NIC: freed at 2026-07-02 00:15\n"
    "Unmanaged ports carrying pool VLANs (1):\n"
    "  core-1 port 7: tagged auto\n"
    "MACs learned on another machine's port, forged from there? (2):\n"
    "  aa:bb:cc:dd:ee:01 (m1's, port 3) on core-2 port 9, m2's, since 2026-07-01 10:30\n"
    "  aa:bb:cc:dd:ee:02 (m3's, port 4) on core-1 port 5, m4's\n"
    "Drift corrected (newest first):\n"
    "  2026-07-02 09:08:07  m1 aa:bb:cc:dd:ee:ff on core-1 port 3: native 1; corrected\n"
    "  2026-07-01 00:00:01  m2 aa:bb:cc:dd:ee:fe on core-1 port 4: disabled; NOT corrected: port is a trunk\n";

class FabricE2E : public testing::FakeLocationTest {
 protected:
  // The zone is set after the base fixture has done its own setup, so that setup can't replace it.
  void SetUp() override {
    FakeLocationTest::SetUp();
    // Paris is two hours ahead of UTC on the July dates of kFullFabric, which makes a converted
    // time differ from one printed as received. In a UTC zone the two would look alike and
    // kFullReport would prove less.
    vost.tz = "Europe/Paris";
  }
};

TEST_F(FabricE2E, ShowReportsTheStatus) {
  // The single reply given here answers both runs below.
  server.on("GET", kFabric).json(200, kFullFabric);
  auto r = vost.run({"fabric", "show", "f1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kFullReport);
  // Standard error must stay empty on success, so that nothing but the report reaches the user.
  EXPECT_EQ(r.err, "");
  // Any output but "json" is the text.
  r = vost.run({"fabric", "show", "f1", "-o", "yaml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kFullReport);
}

// An object without any status is a valid answer and prints one line instead of failing. The
// second half checks which keys the JSON output keeps.
TEST_F(FabricE2E, ShowWithoutStatusAndAsJSON) {
  server.on("GET", kFabric)
      .json(200, R"({"apiVersion":"infra.vostrel.io/v1","kind":"Fabric","metadata":{"name":"f1"}})");
  auto r = vost.run({"fabric", "show", "f1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Fabric f1: not checked yet\n");

  // The decoded status written back: empty keys left out, unknown ones dropped, times as they came.
  testing::FakeServer s2;
  // Runs from here on go to s2, which has its own routes and its own request log; the reply
  // registered on server no longer plays a part.
  pointAt(s2);
  // Each field tests one rule of the rewrite: "extra" is unknown and disappears, an mtu of 0
  // counts as empty and is left out, and "corrected" stays although it is false. The switch sends
  // only its mac, yet its four flags come out as false, since they are written whatever their
  // value.
  s2.on("GET", kFabric).json(200, R"({"kind":"Fabric","metadata":{"name":"f1"},"status":{"phase":"Checking","extra":1,
        "switches":[{"mac":"aa:bb:cc:00:00:01"}],"drift":[{"time":"2026-07-02T09:08:07+09:00","machine":"m1",
        "nic":"n","switch":"s","port":3,"found":"x","corrected":false}],"mtu":0}})");
  r = vost.run({"fabric", "show", "f1", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"phase\": \"Checking\",\n"
            "  \"switches\": [\n"
            "    {\n"
            "      \"mac\": \"aa:bb:cc:00:00:01\",\n"
            "      \"jumbo\": false,\n"
            "      \"applied\": false,\n"
            "      \"lagPortSecurity\": false,\n"
            "      \"lacpFallback\": false\n"
            "    }\n"
            "  ],\n"
            "  \"drift\": [\n"
            "    {\n"
            "      \"time\": \"2026-07-02T09:08:07+09:00\",\n"
            "      \"machine\": \"m1\",\n"
            "      \"nic\": \"n\",\n"
            "      \"switch\": \"s\",\n"
            "      \"port\": 3,\n"
            "      \"found\": \"x\",\n"
            "      \"corrected\": false\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// The action is first posted to ":setup"; a 404 there makes the command post the same request to
// the older "/setup". The reply is a bare status, not a whole object, so the printed name can only
// come from the argument.
TEST_F(FabricE2E, SetupIsKeyedAndFallsBack) {
  server.on("POST", std::string(kFabric) + ":setup").json(404, R"({"code":"not_found","message":"no route"})");
  server.on("POST", std::string(kFabric) + "/setup").json(200, R"({"phase":"Approved","message":"creating 100 networks",
        "setup":{"create":"1000-1099","approvedPool":"1000-1099","approvedBy":"ops",
                 "approvedAt":"2026-07-01T10:00:00+09:00"}})");
  auto r = vost.run({"fabric", "setup", "f1", "--approve"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Fabric f1: Approved\n"
            "  creating 100 networks\n"
            "Setup creates the networks of pool VLANs 1000-1099 once approved\n"
            "Approved: pool 1000-1099 by ops at 2026-07-01 10:00:00\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, std::string(kFabric) + ":setup");
  EXPECT_EQ(reqs[1].target, std::string(kFabric) + "/setup");
  // Both attempts must carry the approval and a key. The fallback is a full repeat of the first
  // request, so losing either on the second try would change what an older location is asked to
  // do.
  for (const auto& q : reqs) {
    EXPECT_EQ(q.body, R"({"approve":true})");
    EXPECT_TRUE(q.has("Idempotency-Key"));
  }

  // Without --approve the flag is still written; a reply without phase or setup.
  testing::FakeServer s2;
  pointAt(s2);
  // An empty phase is reported like a missing status, and a null setup prints no setup section.
  s2.on("POST", std::string(kFabric) + ":setup").json(200, R"({"phase":"","message":"","setup":null})");
  r = vost.run({"fabric", "setup", "f1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Fabric f1: not checked yet\n");
  // A success on the first path ends the command; the older path is tried only after a refusal.
  ASSERT_EQ(s2.requests().size(), 1u);
  EXPECT_EQ(s2.requests()[0].body, R"({"approve":false})");
}

// The rows cover the fallbacks of the table. For m2 the port is 0 and prints as "-", the missing
// state becomes "unmanaged", the problem fills the message column, and bounce is not shown because
// there is no intent to attach it to. For m3 both message and problem are set, and the message
// wins.
TEST_F(FabricE2E, PortsTable) {
  server.on("GET", std::string(kFabric) + "/ports").json(200, R"([
        {"machine":"m1","nic":"aa:bb:cc:dd:ee:ff","switch":"core-1","port":3,"macTable":"confirmed",
         "intent":{"nativeVLAN":1010,"taggedVLANs":[1011,1012]},"bounce":true,"state":"Applied","message":"applied"},
        {"machine":"m2","nic":"aa:bb:cc:dd:ee:fe","port":0,"bounce":true,"problem":"no LLDP neighbour"},
        {"machine":"m3","nic":"aa:bb:cc:dd:ee:fd","switch":"core-2","port":5,"intent":{"disabled":true},
         "state":"Blocked","message":"neighbour differs","problem":"hidden"}])");
  auto r = vost.run({"fabric", "ports", "f1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "MACHINE  NIC                SWITCH  PORT  MAC TABLE  INTENT                                  "
            "STATE      MESSAGE\n"
            "m1       aa:bb:cc:dd:ee:ff  core-1  3     confirmed  native 1010, tagged 1011,1012 (bounce)  "
            "Applied    applied\n"
            "m2       aa:bb:cc:dd:ee:fe  -       -     -          -                                       "
            "unmanaged  no LLDP neighbour\n"
            "m3       aa:bb:cc:dd:ee:fd  core-2  5     -          disabled                                "
            "Blocked    neighbour differs\n");
  r = vost.run({"fabric", "ports", "f1", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The problem field is part of the JSON as well, under its own key, rather than folded into the
  // message as in the table.
  EXPECT_NE(r.out.find("\"problem\": \"no LLDP neighbour\""), std::string::npos) << r.out;
}

TEST_F(FabricE2E, PortSetAndRelease) {
  // In the path the MAC is lower case with dashes, whichever way the user typed it. The arguments
  // below use colons and, once, capitals, and must all reach this route.
  const std::string port = std::string(kFabric) + "/ports/m1/aa-bb-cc-dd-ee-ff";
  // Replies are used in order and the last one repeats: the first PUT gets Pending, the second and
  // the third get Released.
  server.on("PUT", port)
      .json(200, R"({"machine":"m1","nic":"aa:bb:cc:dd:ee:ff","intent":{"nativeVLAN":10,"taggedVLANs":[10,20]},
               "state":"Pending"})")
      .json(200, R"({"machine":"m1","nic":"aa:bb:cc:dd:ee:ff","state":"Released"})");
  // The list " 10, ,20" has spaces and an empty entry; entries are trimmed and empty ones skipped,
  // giving [10,20]. VLAN 10 is both native and tagged, and it is sent in both places.
  auto r =
      vost.run({"fabric", "port", "set", "f1", "m1", "AA:BB:CC:DD:EE:FF", "--native", "10", "--tagged", " 10, ,20"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "fabric f1: m1's NIC aa:bb:cc:dd:ee:ff: native 10, tagged 10,20, Pending (vost fabric ports f1)\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, port);
  EXPECT_EQ(reqs[0].body, R"({"nativeVLAN":10,"taggedVLANs":[10,20]})");
  // A PUT states the whole wanted port, so it is sent without the key that the setup POST carries.
  EXPECT_FALSE(reqs[0].has("Idempotency-Key"));

  // No flags send an empty object; a reply without intent prints "-".
  r = vost.run({"fabric", "port", "set", "f1", "m1", "aa:bb:cc:dd:ee:ff"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "fabric f1: m1's NIC aa:bb:cc:dd:ee:ff: -, Released (vost fabric ports f1)\n");
  EXPECT_EQ(server.requests().back().body, "{}");

  // The MAC list is split like the VLAN list, so the double comma adds no entry. Its entries are
  // not parsed as MACs: "x" is sent as given, unlike the NIC argument, which must be a MAC.
  r = vost.run({"fabric", "port", "set", "f1", "m1", "aa:bb:cc:dd:ee:ff", "--allow-macs", " aa:bb:cc:dd:ee:ff,,x ",
                "--bounce", "--disabled", "--egress-kbps", "5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server.requests().back().body,
            R"({"egressKbps":5,"disabled":true,"allowedMACs":["aa:bb:cc:dd:ee:ff","x"],"bounce":true})");

  // The release prints the message from the reply and adds the line end itself.
  server.on("DELETE", port).json(200, R"({"message":"port core-1/3 released"})");
  r = vost.run({"fabric", "port", "release", "f1", "m1", "aa:bb:cc:dd:ee:ff"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "port core-1/3 released\n");
  EXPECT_EQ(server.requests().back().method, "DELETE");
  EXPECT_EQ(server.requests().back().body, "");
  EXPECT_FALSE(server.requests().back().has("Idempotency-Key"));
}

// No route is registered here, and the final count covers all runs of the test, so one request
// from any row would fail it.
TEST_F(FabricE2E, RefusedBeforeAnyRequest) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // The 19-digit number is above the largest signed 64-bit value, 9223372036854775807, and must
  // give the same refusal as the letter x, not a wrapped number. The error quotes the entry after
  // trimming, without the space that follows the comma.
  for (const Row& row : std::vector<Row>{
           {{"fabric", "port", "set", "f1", "m1", "aa:bb:cc:dd:ee:ff", "--tagged", "1,x"},
            "error: --tagged: \"x\" is not a VLAN\n"},
           {{"fabric", "port", "set", "f1", "m1", "aa:bb:cc:dd:ee:ff", "--tagged", "1, 9999999999999999999"},
            "error: --tagged: \"9999999999999999999\" is not a VLAN\n"},
           {{"fabric", "port", "set", "f1", "m1", "nope"}, "error: \"nope\" is not a MAC address\n"},
           {{"fabric", "port", "release", "f1", "m1", "nope"}, "error: \"nope\" is not a MAC address\n"},
           {{"fabric", "show", ".."}, "error: invalid name \"..\"\n"},
       }) {
    auto r = vost.run(row.args);
    EXPECT_EQ(r.exitCode, 1) << row.args.back();
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
  }
  // A missing name is refused too, with the same exit code.
  auto r = vost.run({"fabric", "show"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace vost::cli
