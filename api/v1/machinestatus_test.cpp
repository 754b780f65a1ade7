/*
 * Checks the machine status types with GoogleTest: conditions and the tenant blocks they cause,
 * disk references, hardware identity, install requests and two groups of settings. Two helpers
 * feed the cases: validate turns a thrown exception into its message, so that tables can compare
 * exact error texts, and withConditions builds a status that holds nothing but conditions. Larger
 * tests walk a table of cases and stream the input after each expectation, so a failure names its
 * case. JSON goes through the rec encoder and decoder, which also pins the order and the omission
 * of keys. No state is shared between tests.
 */
#include "api/v1/machinestatus.h"

#include <gtest/gtest.h>

// g++ 12 warns about every designated initializer that leaves members to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "internal/record/record.h"

namespace vost::api {
namespace {

// An empty result means that Validate returned normally. Only exceptions derived from
// std::exception are turned into text; any other type would escape to the test runner.
template <class T>
std::string validate(const T& v) {
  try {
    v.Validate();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

MachineStatus withConditions(std::vector<MachineCondition> cs) {
  MachineStatus s;
  s.conditions = std::move(cs);
  return s;
}

TEST(MachineStatus, TenantBlock) {
  // One failed condition beside a passing one, so each case below shows only how account, locality
  // and setting affect BootNICIsolated with the reason NoFabric.
  const auto noFabric = withConditions({{"BootNICIsolated", "False", "NoFabric", ""}, {"Ready", "True", "", ""}});
  struct Case {
    std::string account;
    bool local;
    std::string setting, want;
  };
  // The setting decides for tenants: empty acts like off, on lifts the block, and local-accounts
  // lifts it only when the local flag is true. The system account is not blocked by this condition
  // even with off.
  const Case noFabricCases[] = {
      {"acme", false, "off", "BootNICIsolated (NoFabric)"},
      {"acme", false, "", "BootNICIsolated (NoFabric)"},
      {"acme", false, "on", ""},
      {"acme", false, "local-accounts", "BootNICIsolated (NoFabric)"},
      {"acme", true, "local-accounts", ""},
      {"system", false, "off", ""},
  };
  for (const auto& c : noFabricCases)
    EXPECT_EQ(noFabric.TenantBlock(c.account, c.local, c.setting), c.want) << c.account << " " << c.setting;

  // BootNICIsolated now carries another reason, Shared, which the setting on does not lift. The
  // condition type Something is failed too, yet must not show up in the result, because only
  // certain types block tenants.
  const auto two = withConditions({{"NetworkBoot", "False", "NoLink", ""},
                                   {"BootOverride", "False", "Set", ""},
                                   {"BootNICIsolated", "False", "Shared", ""},
                                   {"Something", "False", "X", ""}});
  // Blocking conditions are joined with a comma in the order they are stored, each with its reason
  // in parentheses.
  EXPECT_EQ(two.TenantBlock("acme", false, "on"), "NetworkBoot (NoLink), BootOverride (Set), BootNICIsolated (Shared)");
  // For the system account only NetworkBoot remains: BootOverride and BootNICIsolated do not hold
  // it back.
  EXPECT_EQ(two.TenantBlock("system", false, "off"), "NetworkBoot (NoLink)");

  // Only an exact "False" counts.
  const auto odd = withConditions({{"NetworkBoot", "false", "NoLink", ""}, {"ManagementNIC", "True", "", ""}});
  EXPECT_EQ(odd.TenantBlock("acme", false, "off"), "");
  EXPECT_TRUE(odd.FailedConditions().empty());
  // ManagementNIC blocks even the system account with the setting on, and an empty reason still
  // prints its parentheses.
  EXPECT_EQ(withConditions({{"ManagementNIC", "False", "", ""}}).TenantBlock("system", true, "on"), "ManagementNIC ()");
}

TEST(MachineStatus, Conditions) {
  // Type B is stored twice on purpose, to show which entry each method touches: SetCondition and
  // Condition use the first, RemoveCondition drops both.
  auto s = withConditions({{"A", "True", "", ""}, {"B", "False", "r1", ""}, {"B", "True", "r2", ""}});
  s.SetCondition("B", "True", "Fixed", "ok");
  ASSERT_EQ(s.conditions.size(), 3u);
  EXPECT_EQ(s.conditions[1].reason, "Fixed");
  EXPECT_EQ(s.conditions[1].message, "ok");
  EXPECT_EQ(s.conditions[2].reason, "r2");  // only the first of the type changes
  // A type that is not there yet is appended at the end, so existing entries keep their positions.
  s.SetCondition("C", "False", "New", "");
  ASSERT_EQ(s.conditions.size(), 4u);
  EXPECT_EQ(s.conditions[3].type, "C");
  // Only C is left as failed, because the earlier SetCondition turned the first B from False to
  // True. The size is asserted first, since the next line indexes the result.
  ASSERT_EQ(s.FailedConditions().size(), 1u);
  EXPECT_EQ(s.FailedConditions()[0].type, "C");
  EXPECT_EQ(s.Condition("B")->reason, "Fixed");
  EXPECT_EQ(s.Condition("Z"), nullptr);
  s.RemoveCondition("B");
  // Four entries shrink to two: both B entries are gone, and A and C keep their order.
  ASSERT_EQ(s.conditions.size(), 2u);
  EXPECT_EQ(s.conditions[0].type, "A");
  EXPECT_EQ(s.conditions[1].type, "C");
}

TEST(MachineStatus, AddTenantDisks) {
  MachineStatus s;
  // A null inventory and the unset one of a fresh status must both be accepted and add nothing.
  s.AddTenantDisks(nullptr);
  s.AddTenantDisks(s.inventory);
  EXPECT_TRUE(s.tenantDisks.empty());

  MachineInventory inv;
  // Only the first and last disks are expected to be added: sdb is removable and sdc is attached
  // by usb. The last has no serial, so its reference can rest on the name alone.
  inv.disks = {
      DiskInfo{.name = "sda", .serial = " S1 ", .sizeBytes = 1},
      DiskInfo{.name = "sdb", .serial = "S2", .sizeBytes = 1, .removable = true},
      DiskInfo{.name = "sdc", .serial = "S3", .sizeBytes = 1, .transport = "usb"},
      DiskInfo{.name = "nvme0n1", .sizeBytes = 1, .transport = "nvme"},
  };
  s.AddTenantDisks(&inv);
  ASSERT_EQ(s.tenantDisks.size(), 2u);
  // The serial is stored without its surrounding spaces, so " S1 " becomes "S1".
  EXPECT_EQ(s.tenantDisks[0], (DiskRef{"sda", "S1"}));
  EXPECT_EQ(s.tenantDisks[1], (DiskRef{"nvme0n1", ""}));

  // The same disks again, renamed and with their serials in another case: nothing new.
  inv.disks[0].name = "sdx";
  // The first disk is recognised by its serial although both name and letter case changed; nvme0n1
  // has no serial and is recognised by its name.
  inv.disks[0].serial = "s1";
  s.AddTenantDisks(&inv);
  EXPECT_EQ(s.tenantDisks.size(), 2u);
}

TEST(DiskRef, IsAndString) {
  DiskRef withSerial{"sda", "WD-123"}, bare{"sda", ""};
  // With a serial in the reference the name is ignored, and the serial is compared without regard
  // to case or surrounding spaces.
  EXPECT_TRUE(withSerial.Is("sdb", " wd-123 "));
  // A reference with a serial does not fall back to the name when the disk reports none, even
  // though both are called sda.
  EXPECT_FALSE(withSerial.Is("sda", ""));
  EXPECT_FALSE(bare.Is("sda", "WD-123"));  // a disk with a serial never matches a reference without one
  EXPECT_TRUE(bare.Is("sda", ""));
  EXPECT_FALSE(bare.Is("sdb", ""));
  EXPECT_EQ(withSerial.String(), R"(sda (serial "WD-123"))");
  EXPECT_EQ(bare.String(), "sda");
  // A disk with neither a transport nor the removable flag set counts as fixed.
  EXPECT_TRUE((DiskInfo{.name = "sda"}).FixedDisk());
}

TEST(MachineIdentity, SMBIOS) {
  // Filler that says nothing about the particular machine reads as empty: vendor phrases, runs of
  // one repeated character, a counting sequence and a single character. Surrounding spaces do not
  // hide it.
  for (const char* v : {"  To Be Filled By O.E.M.  ", "N/A", "00000000", "FFFFFFFFFFFF", "", "  ", "Default string",
                        "System Serial Number", "0123456789", "x"})
    EXPECT_EQ(SMBIOSValue(v), "") << v;
  EXPECT_EQ(SMBIOSValue(" ABC123 "), "ABC123");
  // Mostly zeros is still a real value, because one digit differs.
  EXPECT_EQ(SMBIOSValue("0000001"), "0000001");
  EXPECT_TRUE(SameSerial("ABC123", " abc123"));
  // Two equal placeholders, or two empty serials, identify nothing and so must not count as the
  // same machine.
  EXPECT_FALSE(SameSerial("N/A", "n/a"));
  EXPECT_FALSE(SameSerial("", ""));
  EXPECT_FALSE(SameSerial("ABC123", "ABC124"));
}

TEST(MachineIdentity, Differs) {
  // The pinned key is 64 characters long, so the messages below also show that keys are cut to
  // their first 16 characters.
  MachineIdentity pinned{.serial = "ABC123", .endorsementKeySHA256 = std::string(64, 'a'), .pinnedAt = go::Time()};
  const std::string key = std::string(64, 'a');
  struct Case {
    MachineIdentity reported;
    std::string want;
  };
  // A placeholder serial counts as a mismatch but is quoted as reported, while an empty one gets
  // its own wording. When serial and key both differ, the serial comes first and "; " joins the
  // two. A quotation mark inside a serial is printed without escaping.
  const Case cases[] = {
      {{.serial = "abc123", .endorsementKeySHA256 = key}, ""},
      {{.serial = "Default string", .endorsementKeySHA256 = key},
       R"(it reported system serial "Default string", and "ABC123" is pinned)"},
      {{.serial = "", .endorsementKeySHA256 = key}, R"(it reported no system serial, and "ABC123" is pinned)"},
      {{.serial = "ABC123", .endorsementKeySHA256 = "0123456789abcdef0123456789abcdef"},
       "it reported another TPM endorsement key (0123456789abcdef, aaaaaaaaaaaaaaaa is pinned)"},
      // A short key is shown as far as it goes.
      {{.serial = "ABC123", .endorsementKeySHA256 = "beef"},
       "it reported another TPM endorsement key (beef, aaaaaaaaaaaaaaaa is pinned)"},
      {{.serial = "ABC123"}, "it reported no TPM endorsement key, and one is pinned"},
      {{.serial = "XYZ\"9"},
       "it reported system serial \"XYZ\"9\", and \"ABC123\" is pinned; "
       "it reported no TPM endorsement key, and one is pinned"},
  };
  for (const auto& c : cases) EXPECT_EQ(pinned.Differs(c.reported), c.want) << c.reported.serial;

  // With no serial pinned the message speaks of the key alone. The key is compared although
  // pinnedAt is unset, and both keys, being short, are printed whole.
  MachineIdentity shortPin{.serial = "", .endorsementKeySHA256 = "ab", .pinnedAt = std::nullopt};
  EXPECT_EQ(shortPin.Differs({.serial = "", .endorsementKeySHA256 = "cd", .pinnedAt = std::nullopt}),
            "it reported another TPM endorsement key (cd, ab is pinned)");
  // An identity that pins nothing finds no difference, whatever is reported.
  EXPECT_EQ(MachineIdentity{}.Differs({.serial = "X", .endorsementKeySHA256 = "Y", .pinnedAt = std::nullopt}), "");

  EXPECT_TRUE(pinned.Pinned());
  EXPECT_TRUE(Pinned(std::optional<MachineIdentity>(pinned)));
  EXPECT_FALSE(Pinned(std::optional<MachineIdentity>()));
  // Holding an identity is not enough: an empty one inside the optional is still not pinned.
  EXPECT_FALSE(Pinned(std::optional<MachineIdentity>(MachineIdentity{})));
}

TEST(MachineStatus, SmallAccessors) {
  std::optional<MachineOperation> op;
  EXPECT_FALSE(Active(op));
  // An operation is active from the moment it exists until finishedAt is set; a default time value
  // is enough to end it.
  op.emplace();
  EXPECT_TRUE(Active(op));
  op->finishedAt = go::Time();
  EXPECT_FALSE(Active(op));

  std::optional<SerialInventory> serial;
  // Looking up a port without any inventory gives null rather than an error.
  EXPECT_EQ(SerialPort(serial, "ttyS0"), nullptr);
  serial = rec::decodeLenient<SerialInventory>(
      R"({"ports":[{"name":"ttyS0","irq":4},{"name":"ttyS1","transmits":false},{"name":"ttyS0","irq":3}]})");
  ASSERT_NE(SerialPort(serial, "ttyS0"), nullptr);
  // ttyS0 is listed twice, with irq 4 and then 3; the first entry wins.
  EXPECT_EQ(SerialPort(serial, "ttyS0")->irq, 4);
  // The flag is optional, so an explicit false stays distinct from a port that does not mention
  // it.
  EXPECT_EQ(serial->SerialPort("ttyS1")->transmits, std::optional<bool>(false));
  EXPECT_EQ(serial->SerialPort("ttyS2"), nullptr);
}

TEST(MachineStatus, RoundTripKeepsUnlistedParts) {
  // The parts this build holds raw (hardware health, firmware, TPM, ports,
  // fabric) come back as they were received.
  const std::string in =
      R"({"state":"available","power":"on","powerWatts":87.5,"inventory":{"cpus":16,"memoryMiB":65536,"disks":[{"name":"sda","sizeBytes":480103981056,"rotational":true}],"nics":[{"name":"eno1","mac":"aa:bb:cc:dd:ee:01","link":true}],"system":{"manufacturer":"Acme","serial":"ABC123"},"firmware":{"bios":"2.1","extra":[1,2]},"nvme":[{"controller":"nvme0","namespaces":[{"id":1,"sizeBytes":1000}]}],"tpm":{"version":"2.0","ekSHA256":"ab"},"serial":{"ports":[{"name":"ttyS0"}]},"reportedAt":"2026-01-02T03:04:05Z"},"lastOperation":{"id":"op1","kind":"deploy","phase":"Running","cancel":{"by":"admin"}},"conditions":[{"type":"NetworkBoot","status":"False","reason":"NoLink"}],"hardwareHealth":{"verdict":"ok","components":[{"component":"dimm0"}],"more":true},"ports":[{"label":"data0","switch":"sw1"}],"clean":{"operation":"op2","method":"discard","result":"ok","nvme":[{"controller":"nvme0","namespaceManagement":true}]},"fabric":{"name":"f1"},"tenantDisks":[{"name":"sda","serial":"S1"}],"identity":{"serial":"ABC123","pinnedAt":"2026-01-02T03:04:05Z"}})";
  auto s = rec::decodeLenient<MachineStatus>(in);
  // The comparison is on the exact text, so key order, nested raw parts such as "extra" and
  // "more", and the omission of absent keys must all survive decoding and encoding.
  EXPECT_EQ(rec::encodeCompact(s), in);
  ASSERT_TRUE(s.inventory);
  EXPECT_EQ(s.inventory->cpus, 16);
  EXPECT_EQ(s.inventory->nvme[0].namespaces[0].sizeBytes, 1000);
  EXPECT_EQ(*s.powerWatts, 87.5);
  // The condition in the input has no message, and still blocks.
  EXPECT_EQ(s.TenantBlock("acme", false, "off"), "NetworkBoot (NoLink)");
  // Only state is written when empty; every other member of a fresh status is left out.
  EXPECT_EQ(rec::encodeCompact(MachineStatus{}), R"({"state":""})");
}

TEST(MachineInstallRequest, Validate) {
  struct Case {
    MachineInstallRequest r;
    std::string want;
  };
  // Fills in a valid location and release, so that a case built with it can fail only through its
  // address or arguments.
  auto req = [](std::string address, std::vector<std::string> args = {}) {
    return MachineInstallRequest{"new-loc", std::move(address), "rel:1.2", "", std::move(args)};
  };
  const Case cases[] = {
      {req("192.168.110.11/24"), ""},
      {req(""), ""},
      {{"New_Loc", "", "rel", "", {}}, R"(location "New_Loc" is not a valid name (lowercase letters, digits, '-'))"},
      {req("192.168.110.11/32"),
       R"(address "192.168.110.11/32": want the node's IPv4 address with its prefix length, e.g. 192.168.110.11/24)"},
      {req("192.168.110.0/24"),
       R"(address "192.168.110.0/24": want the node's IPv4 address with its prefix length, e.g. 192.168.110.11/24)"},
      {req("192.168.110.11"),
       R"(address "192.168.110.11": want the node's IPv4 address with its prefix length, e.g. 192.168.110.11/24)"},
      {req("fd00::11/64"),
       R"(address "fd00::11/64": want the node's IPv4 address with its prefix length, e.g. 192.168.110.11/24)"},
      {{"loc", "", "", "", {}}, "give a release (release manifest) or a node OS image"},
      {{"loc", "", "rel 1", "", {}}, R"("rel 1" is not an image reference)"},
      {{"loc", "", "", "img'x", {}}, R"("img'x" is not an image reference)"},
      {{"loc", "", "", "registry.example/os:1", {}}, ""},
      {req("", {"--debug", "--x=$HOME"}),
       R"(agentArgs: "--x=$HOME" must be a single argument without quotes, spaces or $)"},
      {req("", {""}), R"(agentArgs: "" must be a single argument without quotes, spaces or $)"},
      {req("", {"a\\b"}), R"(agentArgs: "a\\b" must be a single argument without quotes, spaces or $)"},
      {req("", {"--level=2"}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(validate(c.r), c.want) << c.r.location << " " << c.r.address;
}

TEST(HardwareHealthSettings, ValidateAndDefaults) {
  struct Case {
    std::string json, want;
  };
  // Values sit on both sides of each limit: 999ms against 1s for the drift, 9s against 10s for the
  // poll interval. Absent keys are valid and mean the default.
  const Case cases[] = {
      {"{}", ""},
      {R"({"stormPerMinute":-1})", "stormPerMinute and degradedPerDay must not be negative"},
      {R"({"degradedPerDay":-5})", "stormPerMinute and degradedPerDay must not be negative"},
      {R"({"clockDrift":"999ms"})", "clockDrift must be a duration of at least 1s, e.g. 1m"},
      {R"({"clockDrift":"a while"})", "clockDrift must be a duration of at least 1s, e.g. 1m"},
      {R"({"clockDrift":"1s"})", ""},
      {R"({"pollInterval":"9s"})", "pollInterval must be a duration of at least 10s, e.g. 5m"},
      {R"({"pollInterval":"10s"})", ""},
      {R"({"enrollmentBurnIn":"Quick"})", "enrollmentBurnIn must be none, quick or full"},
      {R"({"enrollmentBurnIn":"full","stormPerMinute":3,"degradedPerDay":50})", ""},
  };
  // Decoding happens before validate is entered, so an exception from the decoder would fail the
  // test instead of being compared with the wanted text.
  for (const auto& c : cases) EXPECT_EQ(validate(rec::decodeStrict<HardwareHealthSettings>(c.json)), c.want) << c.json;

  HardwareHealthSettings empty;
  EXPECT_EQ(
      rec::encodeCompact(empty.WithDefaults()),
      R"({"stormPerMinute":10,"degradedPerDay":100,"clockDrift":"1m0s","pollInterval":"5m0s","enrollmentBurnIn":"quick"})");
  // The values are chosen to separate filling in from checking: -2 is replaced by the default 10,
  // while the interval of 9s is kept as written, although Validate would refuse it.
  HardwareHealthSettings set{
      .stormPerMinute = -2, .degradedPerDay = 7, .clockDrift = "5s", .pollInterval = "9s", .enrollmentBurnIn = "none"};
  EXPECT_EQ(
      rec::encodeCompact(set.WithDefaults()),
      R"({"stormPerMinute":10,"degradedPerDay":7,"clockDrift":"5s","pollInterval":"9s","enrollmentBurnIn":"none"})");

  EXPECT_EQ(empty.Poll(), 5 * go::kMinute);
  EXPECT_EQ(empty.Drift(), go::kMinute);
  // The result is the default of five minutes, not the ten-second minimum: a value that is too
  // small is discarded, not raised.
  EXPECT_EQ(set.Poll(), 5 * go::kMinute);  // 9s is below the floor
  EXPECT_EQ(set.Drift(), 5 * go::kSecond);
  set.pollInterval = "30s";
  set.clockDrift = "-1s";
  EXPECT_EQ(set.Poll(), 30 * go::kSecond);
  // A negative drift likewise gives way to the default of one minute.
  EXPECT_EQ(set.Drift(), go::kMinute);
}

TEST(BareMetalSettings, ValidateAndDefaults) {
  for (const char* v : {"", "off", "local-accounts", "on"}) EXPECT_EQ(validate(BareMetalSettings{v}), "") << v;
  // The match is exact, so a capital letter or a shortened name is refused.
  for (const char* v : {"On", "local", "true"})
    EXPECT_EQ(validate(BareMetalSettings{v}), "tenantsWithoutFabric must be off, local-accounts or on") << v;
  EXPECT_EQ(BareMetalSettings{}.WithDefaults().tenantsWithoutFabric, "off");
  EXPECT_EQ(BareMetalSettings{"on"}.WithDefaults().tenantsWithoutFabric, "on");
  // The default off is supplied by WithDefaults only; encoding an unset value leaves the key out.
  EXPECT_EQ(rec::encodeCompact(BareMetalSettings{}), "{}");
}

}  // namespace
}  // namespace vost::api
