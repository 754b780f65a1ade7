/*
 * Pins down how fabric specs, port intents and fabric status behave: which input is refused and
 * with what words, the defaults, the normal forms and the JSON shape. Fabric specs go in as JSON
 * text through decodeError, while port intents are built as C++ values and checked through
 * errorOf; both helpers give an empty string when nothing is refused. Messages are compared as
 * whole strings, so a change of wording in the validators has to be made here too. Tests that
 * change one record step by step depend on the order of their lines.
 */
#include "api/v1/fabric.h"

#include <gtest/gtest.h>

// g++ 12 warns about every designated initializer that leaves members to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "api/v1/testspec.h"
#include "internal/gocompat/format.h"

namespace vost::api {
namespace {

using testspec::decodeError;
using testspec::errorOf;

// A valid fabric with the given members added or replaced.
std::string fabric(std::string extra = "", std::string switches = R"([{"mac":"ec:0d:9a:00:00:01"}])") {
  // The text is joined, not merged: switches must be a whole JSON array, and extra must bring its
  // own leading comma. With extra `,"vlanPool":"1500"` the object ends in
  // `"switches":[...],"vlanPool":"1500"}`.
  return R"({"driver":"unifi","physicalNetwork":"lan","unifi":{"controller":"https://unifi.example","credentialsSecret":"unifi-key"},"switches":)" +
         switches + extra + "}";
}

// Only the first broken rule is reported, so the table also fixes the order of the checks. The
// spec with just a driver lacks the unifi block and the switches as well, yet the answer is about
// physicalNetwork; the bad unifi blocks come with an empty switch list, which must not be reported
// before them.
TEST(FabricSpec, Validate) {
  struct Case {
    std::string spec;
    // Empty when the spec must be accepted; otherwise the message without the "Fabric spec: "
    // prefix, which the loop below adds.
    std::string want;
  };
  // Limits are tried on both sides. Pool 2-1001 holds 1001 - 2 + 1 = 1000 VLANs and passes, while
  // 2-1002 holds 1001 and fails. Ports 1 and 512 pass, 0 and 513 fail; intervals of 30 and 3600
  // seconds pass, 29 and 3601 fail, and leaving the interval out is fine. Switches count as listed
  // twice by the normal form of their MAC, so capitals with colons and the dotted notation
  // collide. Eight octets are no MAC address here.
  const std::vector<Case> cases = {
      {fabric(), ""},
      {R"({"driver":"cisco"})", R"(driver "cisco": the only fabric driver is unifi)"},
      {R"({"driver":"unifi"})", R"(physicalNetwork "" must be a name (lowercase letters, digits and dashes))"},
      {R"({"driver":"unifi","physicalNetwork":"lan.2"})",
       R"(physicalNetwork "lan.2" must be a name (lowercase letters, digits and dashes))"},
      {fabric(R"(,"vlanPool":"2-1001")"), ""},
      {fabric(R"(,"vlanPool":"2-1002")"), R"(vlanPool "2-1002" has 1001 VLANs: switches support 1000)"},
      {fabric(R"(,"vlanPool":"1-100")"), R"(vlanPool "1-100" must be first-last, VLANs 2-4094)"},
      {fabric(R"(,"vlanPool":"4000-4095")"), R"(vlanPool "4000-4095" must be first-last, VLANs 2-4094)"},
      {fabric(R"(,"vlanPool":"200-100")"), R"(vlanPool "200-100" must be first-last, VLANs 2-4094)"},
      {fabric(R"(,"vlanPool":"a-b")"), R"(vlanPool "a-b" must be first-last, VLANs 2-4094)"},
      {fabric(R"(,"vlanPool":"1500")"), ""},
      {R"({"driver":"unifi","physicalNetwork":"lan","switches":[]})",
       "unifi: give the controller, the site and credentialsSecret"},
      {R"({"driver":"unifi","physicalNetwork":"lan","unifi":{"controller":"http://unifi.example","credentialsSecret":"k"},"switches":[]})",
       R"(unifi.controller "http://unifi.example" must be an https:// URL)"},
      {R"({"driver":"unifi","physicalNetwork":"lan","unifi":{"controller":"https://unifi.example","credentialsSecret":""},"switches":[]})",
       "unifi.credentialsSecret names the secret with the controller user's apiKey"},
      {R"({"driver":"unifi","physicalNetwork":"lan","unifi":{"controller":"https://u","credentialsSecret":"k","fingerprint":"sha1:ab"},"switches":[]})",
       "unifi.fingerprint must be sha256:<hex>"},
      {R"({"driver":"unifi","physicalNetwork":"lan","unifi":{"controller":"https://u","credentialsSecret":"k","fingerprint":"sha256:anything"},"switches":[{"mac":"02:00:00:00:00:01"}]})",
       ""},
      {fabric("", "[]"), "switches: a fabric needs at least one switch"},
      {fabric("", R"([{"mac":"ec:0d:9a:00:00"}])"), R"(switches[0].mac "ec:0d:9a:00:00" is not a MAC address)"},
      {fabric("", R"([{"mac":"02:00:00:00:00:00:00:01"}])"),
       R"(switches[0].mac "02:00:00:00:00:00:00:01" is not a MAC address)"},
      {fabric("", R"([{"mac":"EC:0D:9A:00:00:01"},{"mac":"ec0d.9a00.0001"}])"),
       "switches[1]: switch ec:0d:9a:00:00:01 is listed twice"},
      {fabric("", R"([{"mac":"ec:0d:9a:00:00:01","trunkPorts":[1,512]}])"), ""},
      {fabric("", R"([{"mac":"ec:0d:9a:00:00:01","trunkPorts":[0]}])"),
       "switches[0].trunkPorts: 0 is not a port number, or listed twice"},
      {fabric("", R"([{"mac":"ec:0d:9a:00:00:01","trunkPorts":[513]}])"),
       "switches[0].trunkPorts: 513 is not a port number, or listed twice"},
      {fabric("", R"([{"mac":"ec:0d:9a:00:00:01","trunkPorts":[7,7]}])"),
       "switches[0].trunkPorts: 7 is not a port number, or listed twice"},
      {fabric(R"(,"checkIntervalSeconds":29)"), "checkIntervalSeconds must be between 30 and 3600"},
      {fabric(R"(,"checkIntervalSeconds":3601)"), "checkIntervalSeconds must be between 30 and 3600"},
      {fabric(R"(,"checkIntervalSeconds":-30)"), "checkIntervalSeconds must be between 30 and 3600"},
      {fabric(R"(,"checkIntervalSeconds":30)"), ""},
      {fabric(R"(,"checkIntervalSeconds":3600)"), ""},
  };
  // The prefix is added only to a real message, because an accepted spec gives an empty string
  // without it. The spec is printed on a mismatch, as the cases have no names.
  for (const auto& c : cases)
    EXPECT_EQ(decodeError("Fabric", c.spec), c.want.empty() ? "" : "Fabric spec: " + c.want) << c.spec;
}

// The accessors work on a record that was never validated, so each has to cope with unset members
// by itself.
TEST(FabricSpec, Accessors) {
  FabricSpec f;
  EXPECT_EQ(f.Pool(), (VLANRange{1000, 1099}));
  f.vlanPool = "1500";
  EXPECT_EQ(f.Pool(), (VLANRange{1500, 1500}));
  // Blanks around the text and around the dash are dropped before the numbers are read.
  f.vlanPool = " 10 - 20 ";
  EXPECT_EQ(f.Pool(), (VLANRange{10, 20}));
  // checkIntervalSeconds is still 0 here, so this is the default of 180 seconds.
  EXPECT_EQ(f.CheckInterval().String(), "3m0s");
  f.checkIntervalSeconds = 90;
  EXPECT_EQ(f.CheckInterval().String(), "1m30s");
  // The first MAC is stored with capitals and dashes and looked up in dotted notation: both sides
  // are compared in normal form, so a spec need not be rewritten before a lookup.
  f.switches = {{.mac = "EC-0D-9A-00-00-01", .name = "core"}, {.mac = "ec:0d:9a:00:00:02"}};
  // ASSERT rather than EXPECT, because the next line follows the pointer and a failed lookup gives
  // nullptr.
  ASSERT_NE(f.Switch("ec0d.9a00.0001"), nullptr);
  EXPECT_EQ(f.Switch("ec0d.9a00.0001")->name, "core");
  EXPECT_EQ(f.Switch("ec:0d:9a:00:00:03"), nullptr);
  EXPECT_EQ(UniFiFabric{}.SiteName(), "default");
  EXPECT_EQ(UniFiFabric{.site = "hq"}.SiteName(), "hq");
}

TEST(MACText, NormalizeAndPath) {
  EXPECT_EQ(NormalizeMAC("EC-0D-9A-3A-48-52"), "ec:0d:9a:3a:48:52");
  EXPECT_EQ(NormalizeMAC(" ec0d.9a3a.4852 "), "ec:0d:9a:3a:48:52");
  // Text that is no MAC address isn't refused by NormalizeMAC, just trimmed and lower-cased with
  // its inner blanks kept. A result therefore doesn't prove that the input was an address; MACPath
  // throws instead.
  EXPECT_EQ(NormalizeMAC("  Not A MAC "), "not a mac");
  EXPECT_EQ(MACPath("AA:BB:CC:DD:EE:FF"), "aa-bb-cc-dd-ee-ff");
  EXPECT_EQ(MACPath("aabb.ccdd.eeff"), "aa-bb-cc-dd-ee-ff");
  // Only parsed addresses become path segments.
  EXPECT_EQ(errorOf([] { MACPath("../../x"); }), R"("../../x" is not a MAC address)");
  // A good address with something after it is refused as a whole, so a slash can't get into the
  // path that way.
  EXPECT_EQ(errorOf([] { MACPath("aa:bb:cc:dd:ee:ff/x"); }), R"("aa:bb:cc:dd:ee:ff/x" is not a MAC address)");
}

// The three instants are 600 seconds apart, so each expectation on since shows which call set it.
TEST(FabricStatus, SetCondition) {
  auto t0 = go::Time::unix(1700000000, 0);
  auto t1 = go::Time::unix(1700000600, 0);
  auto t2 = go::Time::unix(1700001200, 0);
  FabricStatus st;
  // The condition brings t2 as its own since, to show that the time passed as now wins.
  st.SetCondition(t0, {.type = "Ready", .status = "True", .reason = "Checked", .since = t2});
  ASSERT_EQ(st.conditions.size(), 1u);
  EXPECT_TRUE(st.conditions[0].since->Equal(t0));  // the given since is never used
  // The status is the same, so since stays at t0, but the rest of the condition is replaced: the
  // message becomes the new one and the reason "Checked" is lost because this call gives none.
  st.SetCondition(t1, {.type = "Ready", .status = "True", .message = "again"});
  EXPECT_TRUE(st.conditions[0].since->Equal(t0));
  EXPECT_EQ(st.conditions[0].message, "again");
  EXPECT_EQ(st.conditions[0].reason, "");
  // True becomes False, and that change moves since to t2.
  st.SetCondition(t2, {.type = "Ready", .status = "False"});
  EXPECT_TRUE(st.conditions[0].since->Equal(t2));
  // A type not seen before goes to the end and leaves the Ready condition at index 0.
  st.SetCondition(t2, {.type = "Drift", .status = "False"});
  ASSERT_EQ(st.conditions.size(), 2u);
  EXPECT_EQ(st.conditions[1].type, "Drift");
  ASSERT_NE(st.Condition("Drift"), nullptr);
  EXPECT_EQ(st.Condition("Drift")->status, "False");
  EXPECT_EQ(st.Condition("Missing"), nullptr);
  // A recorded condition without since takes now even when its status stays.
  st.conditions[1].since.reset();
  st.SetCondition(t1, {.type = "Drift", .status = "False"});
  EXPECT_TRUE(st.conditions[1].since->Equal(t1));
}

TEST(FabricPortIntent, Validate) {
  // Makes n different addresses that count up in the last octet: macs(8) runs from
  // 02:00:00:00:00:01 to 02:00:00:00:00:08. The first octet 02 has its lowest bit clear, so they
  // are unicast and fit both lag and allowedMACs.
  auto macs = [](int n, int first = 1) {
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) v.push_back(go::sprintf("02:00:00:00:00:%02x", first + i));
    return v;
  };
  struct Case {
    std::string name;
    FabricPortIntent intent;
    // The whole message expected, or empty when the intent is valid.
    std::string want;
  };
  // A VLAN or rate of 0 means not given, which is why "nothing" gets its own message instead of a
  // range error. The lag list names the other ports: 7 entries and the port itself make the 8
  // allowed, so 8 entries are one too many, while allowedMACs may hold 8 entries. Duplicates are
  // found across notations, but the message quotes the entry as it was written. 01:00:5e:00:00:01
  // is refused because the lowest bit of its first octet marks a group address.
  const std::vector<Case> cases = {
      {"nothing", {}, "give nativeVLAN or taggedVLANs, or disabled"},
      {"disabled alone", {.disabled = true}, ""},
      {"disabled with VLANs", {.nativeVLAN = 10, .disabled = true}, "a disabled port carries no VLANs"},
      {"native 1", {.nativeVLAN = 1}, "nativeVLAN 1: VLANs are 2-4094"},
      {"native -2", {.nativeVLAN = -2}, "nativeVLAN -2: VLANs are 2-4094"},
      {"native 4095", {.nativeVLAN = 4095}, "nativeVLAN 4095: VLANs are 2-4094"},
      {"native 2", {.nativeVLAN = 2}, ""},
      {"tagged twice",
       {.taggedVLANs = {100, 100}},
       "taggedVLANs: 100 is not a VLAN, is listed twice or is the native VLAN"},
      {"tagged native",
       {.nativeVLAN = 100, .taggedVLANs = {200, 100}},
       "taggedVLANs: 100 is not a VLAN, is listed twice or is the native VLAN"},
      {"tagged 1", {.taggedVLANs = {1}}, "taggedVLANs: 1 is not a VLAN, is listed twice or is the native VLAN"},
      {"egress 63",
       {.nativeVLAN = 2, .egressKbps = 63},
       "egressKbps is 64 to 10000000 (64 kb/s to 10 Gb/s), or 0 for no limit"},
      {"egress 10000001",
       {.nativeVLAN = 2, .egressKbps = 10000001},
       "egressKbps is 64 to 10000000 (64 kb/s to 10 Gb/s), or 0 for no limit"},
      {"egress 64", {.nativeVLAN = 2, .egressKbps = 64}, ""},
      {"egress 10000000", {.nativeVLAN = 2, .egressKbps = 10000000}, ""},
      {"disabled in a LAG", {.disabled = true, .lag = macs(1)}, "a disabled port isn't in a LAG"},
      {"LAG of 7", {.nativeVLAN = 2, .lag = macs(7)}, ""},
      {"LAG of 8", {.nativeVLAN = 2, .lag = macs(8)}, "lag: a LAG has at most 8 ports"},
      {"LAG bad MAC", {.nativeVLAN = 2, .lag = {"02:00"}}, R"(lag: "02:00" is not a MAC address, or listed twice)"},
      {"LAG twice",
       {.nativeVLAN = 2, .lag = {"02:00:00:00:00:01", "02-00-00-00-00-01"}},
       R"(lag: "02-00-00-00-00-01" is not a MAC address, or listed twice)"},
      {"disabled with allowlist", {.disabled = true, .allowedMACs = macs(1)}, "a disabled port has no allowlist"},
      {"allow 8", {.nativeVLAN = 2, .allowedMACs = macs(8)}, ""},
      {"allow 9", {.nativeVLAN = 2, .allowedMACs = macs(9)}, "allowedMACs: at most 8"},
      {"allow group",
       {.nativeVLAN = 2, .allowedMACs = {"01:00:5e:00:00:01"}},
       R"(allowedMACs: "01:00:5e:00:00:01" is not a unicast MAC address, or listed twice)"},
      {"allow twice",
       {.nativeVLAN = 2, .allowedMACs = {"02:00:00:00:00:01", "0200.0000.0001"}},
       R"(allowedMACs: "0200.0000.0001" is not a unicast MAC address, or listed twice)"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { c.intent.Validate(); }), c.want) << c.name;
}

TEST(FabricPortIntent, NormalEqualString) {
  FabricPortIntent a{.taggedVLANs = {1001, 1000}, .lag = {"EC:0D:9A:3A:48:52"}};
  FabricPortIntent b{.taggedVLANs = {1000, 1001}, .lag = {"ec-0d-9a-3a-48-52"}};
  EXPECT_TRUE(a.Equal(b));
  // operator== compares the members as written, so it tells these two apart although they ask for
  // the same port state. Equal is the one to use for deciding whether a port's intent has changed.
  EXPECT_FALSE(a == b);
  b.egressKbps = 64;
  EXPECT_FALSE(a.Equal(b));
  // Normalized returns a new intent and leaves a as it was.
  auto n = a.Normalized();
  EXPECT_EQ(n.taggedVLANs, (std::vector<int64_t>{1000, 1001}));
  EXPECT_EQ(n.lag, (std::vector<std::string>{"ec:0d:9a:3a:48:52"}));

  EXPECT_EQ((FabricPortIntent{.nativeVLAN = 2, .taggedVLANs = {1000, 1001}, .egressKbps = 1000000}).String(),
            "native 2, tagged 1000,1001, egress 1000000 kb/s");
  // String doesn't validate: this intent would be refused for its VLAN, and the text for a
  // disabled port leaves the VLAN out.
  EXPECT_EQ((FabricPortIntent{.nativeVLAN = 5, .disabled = true}).String(), "disabled");
  // The text keeps the given order and letter case, so two intents that are Equal can print
  // differently. Normalize first where the texts are to be compared.
  EXPECT_EQ((FabricPortIntent{.taggedVLANs = {20, 10}, .lag = {"B", "a"}, .allowedMACs = {"X"}}).String(),
            "tagged 20,10, LAG with B,a, allows X");
  EXPECT_EQ(FabricPortIntent{}.String(), "");

  // The request carries the intent's keys at its top level, and bounce.
  FabricPortRequest req;
  req.nativeVLAN = 2;
  req.bounce = true;
  // The intent's keys come first because fields() visits the base record before bounce; members
  // that are zero or empty are left out.
  EXPECT_EQ(rec::encodeCompact(req), R"({"nativeVLAN":2,"bounce":true})");
  // String comes from the intent and says nothing about bounce.
  EXPECT_EQ(req.String(), "native 2");
}

TEST(FabricStatus, JSON) {
  EXPECT_EQ(rec::encodeCompact(FabricStatus{}), "{}");
  // The keys stand in the order in which fields() visits them, since the result is compared as
  // text. The switch's false flags are spelled out because they are written even when false,
  // whereas its missing name and model must stay missing.
  const std::string st =
      R"({"phase":"Ready","conditions":[{"type":"Ready","status":"True","since":"2026-01-02T03:04:05Z"}],)"
      R"("switches":[{"mac":"ec:0d:9a:00:00:01","jumbo":true,"applied":false,"lagPortSecurity":false,"lacpFallback":false}],)"
      R"("drift":[{"time":"2026-01-02T03:04:05Z","machine":"m1","nic":"02:00:00:00:00:01","switch":"core","port":7,"found":"native 5","corrected":true}],)"
      R"("mtu":9000})";
  // Decoding and encoding again must give the same text, so a new status key that is written even
  // when empty would fail here and in the "{}" check above.
  EXPECT_EQ(rec::encodeCompact(rec::decodeLenient<FabricStatus>(st)), st);
}

}  // namespace
}  // namespace vost::api
