/*
 * Checks the kinds table, its aliases and the shared text patterns against a second, hand-written
 * list of what the API promises. The list holds one line of words per kind, which parse splits
 * into a Row for the tests to compare. One test compares the table with the list row by row,
 * others look up each row by all its names and compare the alias table in both directions. Any
 * change to a kind or alias therefore has to be made in the list as well.
 */
#include "api/v1/kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "vost_constants.h"

namespace vost::api {
namespace {

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The kinds as the API defines them: kind, group, plural, scope, placed, aliases.
const char* const kExpected[] = {
    "Container compute containers project yes ct",
    "VirtualMachine compute virtualmachines project yes vm vms",
    "BareMetal compute baremetals project no bm bms",
    "Profile compute profiles location no profile",
    "Node infra nodes location no node",
    "Project core projects account no project",
    "Quota quota quotas location no quota",
    "QuotaDefaults quota quotadefaults location no ",
    "QuotaRequest quota quotarequests account no qr quotarequest",
    "Invite quota invites location no invite",
    "ProvisioningNetwork infra provisioningnetworks location no pn provnet",
    "Machine infra machines location no machine",
    "BackupRepository infra backuprepositories location no backuprepository backuprepo br",
    "NodeNetworkConfig infra nodenetworkconfigs location no nnc",
    "MaintenancePolicy infra maintenancepolicies location no mp maintenancepolicy",
    "NodeIntegrityPolicy infra nodeintegritypolicies location no nip nodeintegritypolicy",
    "ObservabilitySettings infra observabilitysettings location no observability",
    "Fabric infra fabrics location no ",
    "ServingCertificate infra servingcertificates location no ",
    "Network infra networks project no net nets",
    "Subnet infra subnets project no ",
    "ReservedIP infra reservedips project no rip rips reservedip",
    "NetworkInterface infra networkinterfaces project no nic nics networkinterface",
    "SecurityGroup infra securitygroups project no sg sgs securitygroup",
    "Router infra routers project no ",
    "LoadBalancer infra loadbalancers project no lb lbs loadbalancer",
    "ACMEAccount infra acmeaccounts account no acmeaccount",
    "PrivateEndpoint infra privateendpoints project no pe endpoint endpoints privateendpoint",
    "Operation core operations location no op ops",
    "ServiceIdentity identity serviceidentities project no identity identities si serviceidentity",
    "SecretStore secrets secretstores project no secretstore store stores",
    "Image compute images project no image",
    "Volume compute volumes project no volume vol",
    "BackupPolicy compute backuppolicies project no backuppolicy bp",
    "Backup compute backups project no backup",
    "Snapshot compute snapshots project no snapshot snap",
    "AlertRule observability alertrules project no rule rules alertrule",
    "NotificationChannel observability notificationchannels project no channel channels notificationchannel",
    "WaitingMachine infra waitingmachines location no waiting waitingmachine",
    "CephCluster infra cephclusters location no cephcluster ceph",
    "StorageDevice infra storagedevices location no storagedevice sd devices",
    "ObjectStore storage objectstores project no objectstore os",
    "Bucket storage buckets project no bucket",
    "ObjectCredential storage objectcredentials project no objectcredential oc",
    "App apps apps project no app",
};

// One line of kExpected, its fields in the order of the words. group is the bare group name, not
// the full API version.
struct Row {
  std::string kind, group, plural, scope, placed;
  std::vector<std::string> aliases;
};

// Splits at whitespace: five fixed words, then aliases until the line ends. A line that ends after
// "no " gives an empty alias list, as for Fabric.
Row parse(const char* line) {
  std::istringstream in(line);
  Row r;
  in >> r.kind >> r.group >> r.plural >> r.scope >> r.placed;
  for (std::string a; in >> a;) r.aliases.push_back(a);
  return r;
}

TEST(KindsTest, TableMatchesTheAPIInOrder) {
  // Has to be an ASSERT: the loop indexes Kinds() by the length of kExpected and would read past
  // the end of a shorter table.
  ASSERT_EQ(Kinds().size(), std::size(kExpected));
  size_t aliases = 0;
  for (size_t i = 0; i < std::size(kExpected); i++) {
    Row r = parse(kExpected[i]);
    const KindInfo& k = Kinds()[i];
    // Names the row in each failure message of this round, as the comparisons below don't print
    // the kind themselves.
    SCOPED_TRACE(r.kind);
    EXPECT_EQ(k.Kind, r.kind);
    // Put together from its parts at run time, so it checks the text that kinds.cpp builds at
    // compile time.
    EXPECT_EQ(k.APIVersion, r.group + "." + build::kAPIDomain + "/v1");
    EXPECT_EQ(k.Plural, r.plural);
    // A scope word other than "project" and "location" counts as account.
    Scope want = r.scope == "project" ? ScopeProject : r.scope == "location" ? ScopeLocation : ScopeAccount;
    EXPECT_EQ(k.Scope, want);
    EXPECT_EQ(k.Placed, r.placed == "yes");
    aliases += r.aliases.size();
  }
  // Counts the aliases in kExpected, while the next line counts those in the table. Equal totals
  // matter to AliasTableLeadsToTheRowsPlural, which relies on them to rule out extra entries.
  EXPECT_EQ(aliases, 79u);
  EXPECT_EQ(KindAliases().size(), 79u);
}

// Tries every accepted spelling of every kind. For VirtualMachine these are the kind as written,
// in upper and in lower case, the plural in lower and upper case, "virtualmachine" as the plural
// without its "s", and then "vm", "vms", "VM" and "VMS".
TEST(KindsTest, LookupFindsEveryRowByEveryName) {
  for (const char* line : kExpected) {
    Row r = parse(line);
    std::string lowerKind = r.kind;
    for (char& c : lowerKind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Cutting the last character is right for each row, because every plural in the list ends in
    // "s".
    std::vector<std::string> names = {r.kind, upper(r.kind), lowerKind, r.plural, upper(r.plural),
                                      r.plural.substr(0, r.plural.size() - 1)};
    names.insert(names.end(), r.aliases.begin(), r.aliases.end());
    for (const auto& a : r.aliases) names.push_back(upper(a));
    for (const auto& n : names) {
      auto [info, found] = LookupKind(n);
      EXPECT_TRUE(found) << n;
      // Finding some row is not enough: an alias that hides another kind's name would still be
      // found, but with the wrong kind.
      EXPECT_EQ(info.Kind, r.kind) << n;
    }
  }
}

TEST(KindsTest, AliasTableLeadsToTheRowsPlural) {
  // Views are enough as keys, since the aliases live in static storage.
  std::set<std::string_view> seen;
  for (const auto& a : KindAliases()) {
    // insert reports false for a text already in the set. AliasPlural stops at the first match, so
    // a second entry for the same alias could never take effect.
    EXPECT_TRUE(seen.insert(a.Alias).second) << "listed twice: " << a.Alias;
    EXPECT_EQ(AliasPlural(a.Alias), a.Plural);
  }
  for (const char* line : kExpected) {
    Row r = parse(line);
    // The reverse direction: each listed alias is in the table. Together with unique entries and
    // the equal totals of 79, this means the table holds exactly the listed aliases.
    for (const auto& a : r.aliases) EXPECT_EQ(AliasPlural(a), r.plural) << a;
  }
  EXPECT_EQ(AliasPlural("VM"), "");  // the table itself is lower case only
}

TEST(KindsTest, LookupEdgeCases) {
  struct Case {
    std::string_view name;
    std::string_view kind;  // empty: not found
  };
  // "vm " shows that blanks are not trimmed, and "s" that a lone "s" is not taken for a plural
  // ending. "quotadefault" and "backuppolicie" match only as a plural without its last letter,
  // while "subnet" has no alias and matches by kind name. "\xff" is not ASCII and must pass
  // through the lowering without matching.
  const Case cases[] = {
      {"", ""},
      {"s", ""},
      {"bogus", ""},
      {"vm ", ""},
      {"VMs", "VirtualMachine"},
      {"vm", "VirtualMachine"},
      {"virtualmachine", "VirtualMachine"},
      {"VirtualMachines", "VirtualMachine"},
      {"volume", "Volume"},
      {"volumes", "Volume"},
      {"quotadefault", "QuotaDefaults"},
      {"backuppolicie", "BackupPolicy"},
      {"backuppolicy", "BackupPolicy"},
      {"store", "SecretStore"},
      {"os", "ObjectStore"},
      {"endpoints", "PrivateEndpoint"},
      {"devices", "StorageDevice"},
      {"ceph", "CephCluster"},
      {"Subnets", "Subnet"},
      {"subnet", "Subnet"},
      {"SUBNET", "Subnet"},
      {"nodenetworkconfig", "NodeNetworkConfig"},
      {"nnc", "NodeNetworkConfig"},
      {"observability", "ObservabilitySettings"},
      {"rules", "AlertRule"},
      {"channel", "NotificationChannel"},
      {"waiting", "WaitingMachine"},
      {"apps", "App"},
      {"app", "App"},
      {"\xff", ""},
  };
  for (const auto& c : cases) {
    auto [info, found] = LookupKind(c.name);
    EXPECT_EQ(found, !c.kind.empty()) << c.name;
    // Holds for misses too: the zero row's Kind is empty, just like the expected kind.
    EXPECT_EQ(info.Kind, c.kind) << c.name;
    if (!found) {
      // Compares the whole row, so a miss must not leave a plural, scope or placed flag behind.
      EXPECT_EQ(info, KindInfo{}) << c.name;
    }
  }
}

TEST(KindsTest, GroupAPIVersion) {
  std::string want = "compute.";
  // Appends step by step, so the domain constant need not be a std::string.
  want.append(build::kAPIDomain).append("/v1");
  EXPECT_EQ(GroupAPIVersion("compute"), want);
  // An unknown group gives an empty text, not a version made up from its name.
  EXPECT_EQ(GroupAPIVersion("nope"), "");
}

TEST(PatternsTest, SharedRules) {
  struct Case {
    // A function pointer lets one table hold the cases of all five rules.
    bool (*check)(std::string_view);
    std::string text;
    bool ok;
  };
  // One is made of letters and the other of digits, so both halves of the hexadecimal range are
  // covered.
  const std::string hex64(64, 'a'), hex128(128, '0');
  // The length rows sit on both sides of each limit: 63 and 64, 42 and 43, 128 and 129. "ab\n"
  // must fail because "$" may match only at the very end, not before a final line break. "a.b"
  // separates the rules: dots are fine inside a name, but not in a DNS label or an object store
  // name. "sha256:" with 128 digits shows that a digest's length must suit its algorithm.
  const Case cases[] = {
      {ValidName, "a", true},
      {ValidName, "7", true},
      {ValidName, "web-1.prod", true},
      {ValidName, "1abc", true},
      {ValidName, std::string(63, 'a'), true},
      {ValidName, "", false},
      {ValidName, "-a", false},
      {ValidName, "a-", false},
      {ValidName, ".a", false},
      {ValidName, "a.", false},
      {ValidName, "Abc", false},
      {ValidName, "a_b", false},
      {ValidName, std::string(64, 'a'), false},
      {ValidName, "a\nb", false},
      {ValidName, "ab\n", false},
      {ValidObjectStoreName, std::string(42, 'a'), true},
      {ValidObjectStoreName, std::string(43, 'a'), false},
      {ValidObjectStoreName, "a.b", false},
      {ValidObjectStoreName, "a-b", true},
      {ValidDNSLabel, "a-b", true},
      {ValidDNSLabel, "a.b", false},
      {ValidDNSLabel, std::string(63, 'z'), true},
      {ValidDNSLabel, std::string(64, 'z'), false},
      {ValidDigest, "sha256:" + hex64, true},
      {ValidDigest, "sha512:" + hex128, true},
      {ValidDigest, "sha256:" + hex128, false},
      {ValidDigest, "sha256:" + std::string(64, 'A'), false},
      {ValidDigest, "md5:" + hex64, false},
      {ValidTag, "v1.2_3-rc", true},
      {ValidTag, "_x", true},
      {ValidTag, ".x", false},
      {ValidTag, "-x", false},
      {ValidTag, std::string(128, 'x'), true},
      {ValidTag, std::string(129, 'x'), false},
      {ValidTag, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace vost::api
