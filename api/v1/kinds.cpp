/*
 * Resolves the names users type to a row of the kinds table, maps API groups to version strings,
 * and checks names, digests and tags against shared patterns. The tables are compile-time
 * constants, and the version strings in their rows are views into constants built just above them.
 * A lookup lowers its input, replaces an alias by the plural it leads to, and then scans the kinds
 * in order for the first match. The texts handed out point into static storage, so callers may
 * keep them for the life of the program.
 */
#include "api/v1/kinds.h"

#include <array>

#include "internal/gocompat/regexp.h"
#include "vost_constants.h"

namespace vost::api {
namespace {

// API versions are made at compile time from the build's API domain, so the
// table costs nothing at start-up.
struct FixedText {
  // Holds the longest version with room to spare: "observability" (13) + "." (1) + a domain of at
  // most 63 + "/v1" (3) = 80 bytes.
  char text[96]{};
  size_t size = 0;
  // The view points into this object, so it is good only as long as the object lives. Taking it
  // from a temporary would leave it dangling.
  constexpr std::string_view view() const { return {text, size}; }
};

// Appends the four parts one after the other: "compute" gives "compute.", then the domain, then
// "/v1". In a constant expression a write past the end of text is a compile error, not a silent
// overrun.
constexpr FixedText makeAPIVersion(std::string_view group) {
  FixedText f;
  auto add = [&f](std::string_view s) {
    for (char c : s) f.text[f.size++] = c;
  };
  add(group);
  add(".");
  add(build::kAPIDomain);
  add("/v1");
  return f;
}
// Keeps the sum of the parts below the 96 bytes of FixedText::text. A longer group name or suffix
// has to be weighed against this bound.
static_assert(std::string_view(build::kAPIDomain).size() < 64, "API domain too long");

// These have to be named constants at namespace scope: the views below store pointers to their
// text, and a constexpr pointer may refer only to static storage.
constexpr FixedText kCompute = makeAPIVersion("compute");
constexpr FixedText kInfra = makeAPIVersion("infra");
constexpr FixedText kCore = makeAPIVersion("core");
constexpr FixedText kQuota = makeAPIVersion("quota");
constexpr FixedText kIdentity = makeAPIVersion("identity");
constexpr FixedText kSecrets = makeAPIVersion("secrets");
constexpr FixedText kObservability = makeAPIVersion("observability");
constexpr FixedText kStorage = makeAPIVersion("storage");
constexpr FixedText kApps = makeAPIVersion("apps");

constexpr std::string_view kcomputeAPI = kCompute.view();
constexpr std::string_view kinfraAPI = kInfra.view();
constexpr std::string_view kcoreAPI = kCore.view();
constexpr std::string_view kquotaAPI = kQuota.view();
constexpr std::string_view kidentityAPI = kIdentity.view();
constexpr std::string_view ksecretsAPI = kSecrets.view();
constexpr std::string_view kobservabilityAPI = kObservability.view();
constexpr std::string_view kstorageAPI = kStorage.view();
constexpr std::string_view kappsAPI = kApps.view();

// The size is spelled out, so an extra row fails to compile, but a removed row would leave an
// empty pair at the end unless the 9 is lowered too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kGroups{{
    {"compute", kcomputeAPI},
    {"infra", kinfraAPI},
    {"core", kcoreAPI},
    {"quota", kquotaAPI},
    {"identity", kidentityAPI},
    {"secrets", ksecretsAPI},
    {"observability", kobservabilityAPI},
    {"storage", kstorageAPI},
    {"apps", kappsAPI},
}};

// Columns follow KindInfo: kind, API version, plural, scope, placed. The order of the rows is part
// of the contract, because LookupKind returns the first match and Kinds() exposes the table as it
// stands. The plurals must be lower case, since they are compared with lowered input without
// folding.
constexpr std::array<KindInfo, 45> kKinds{{
    {"Container", kcomputeAPI, "containers", ScopeProject, true},
    {"VirtualMachine", kcomputeAPI, "virtualmachines", ScopeProject, true},
    {"BareMetal", kcomputeAPI, "baremetals", ScopeProject, false},
    {"Profile", kcomputeAPI, "profiles", ScopeLocation, false},
    {"Node", kinfraAPI, "nodes", ScopeLocation, false},
    {"Project", kcoreAPI, "projects", ScopeAccount, false},
    {"Quota", kquotaAPI, "quotas", ScopeLocation, false},
    {"QuotaDefaults", kquotaAPI, "quotadefaults", ScopeLocation, false},
    {"QuotaRequest", kquotaAPI, "quotarequests", ScopeAccount, false},
    {"Invite", kquotaAPI, "invites", ScopeLocation, false},
    {"ProvisioningNetwork", kinfraAPI, "provisioningnetworks", ScopeLocation, false},
    {"Machine", kinfraAPI, "machines", ScopeLocation, false},
    {"BackupRepository", kinfraAPI, "backuprepositories", ScopeLocation, false},
    {"NodeNetworkConfig", kinfraAPI, "nodenetworkconfigs", ScopeLocation, false},
    {"MaintenancePolicy", kinfraAPI, "maintenancepolicies", ScopeLocation, false},
    {"NodeIntegrityPolicy", kinfraAPI, "nodeintegritypolicies", ScopeLocation, false},
    {"ObservabilitySettings", kinfraAPI, "observabilitysettings", ScopeLocation, false},
    {"Fabric", kinfraAPI, "fabrics", ScopeLocation, false},
    {"ServingCertificate", kinfraAPI, "servingcertificates", ScopeLocation, false},
    {"Network", kinfraAPI, "networks", ScopeProject, false},
    {"Subnet", kinfraAPI, "subnets", ScopeProject, false},
    {"ReservedIP", kinfraAPI, "reservedips", ScopeProject, false},
    {"NetworkInterface", kinfraAPI, "networkinterfaces", ScopeProject, false},
    {"SecurityGroup", kinfraAPI, "securitygroups", ScopeProject, false},
    {"Router", kinfraAPI, "routers", ScopeProject, false},
    {"LoadBalancer", kinfraAPI, "loadbalancers", ScopeProject, false},
    {"ACMEAccount", kinfraAPI, "acmeaccounts", ScopeAccount, false},
    {"PrivateEndpoint", kinfraAPI, "privateendpoints", ScopeProject, false},
    {"Operation", kcoreAPI, "operations", ScopeLocation, false},
    {"ServiceIdentity", kidentityAPI, "serviceidentities", ScopeProject, false},
    {"SecretStore", ksecretsAPI, "secretstores", ScopeProject, false},
    {"Image", kcomputeAPI, "images", ScopeProject, false},
    {"Volume", kcomputeAPI, "volumes", ScopeProject, false},
    {"BackupPolicy", kcomputeAPI, "backuppolicies", ScopeProject, false},
    {"Backup", kcomputeAPI, "backups", ScopeProject, false},
    {"Snapshot", kcomputeAPI, "snapshots", ScopeProject, false},
    {"AlertRule", kobservabilityAPI, "alertrules", ScopeProject, false},
    {"NotificationChannel", kobservabilityAPI, "notificationchannels", ScopeProject, false},
    {"WaitingMachine", kinfraAPI, "waitingmachines", ScopeLocation, false},
    {"CephCluster", kinfraAPI, "cephclusters", ScopeLocation, false},
    {"StorageDevice", kinfraAPI, "storagedevices", ScopeLocation, false},
    {"ObjectStore", kstorageAPI, "objectstores", ScopeProject, false},
    {"Bucket", kstorageAPI, "buckets", ScopeProject, false},
    {"ObjectCredential", kstorageAPI, "objectcredentials", ScopeProject, false},
    {"App", kappsAPI, "apps", ScopeProject, false},
}};

// Aliases must be lower case, because LookupKind lowers its input before searching here. They are
// tried before the kinds, so an alias spelled like another kind's name would hide that kind. The
// second column must repeat a plural from kKinds exactly, or the lookup finds no row for it. A
// singular such as "subnet" needs no entry, as it already matches its kind name.
constexpr std::array<KindAlias, 79> kAliases{{
    {"ct", "containers"},
    {"vm", "virtualmachines"},
    {"vms", "virtualmachines"},
    {"bm", "baremetals"},
    {"bms", "baremetals"},
    {"profile", "profiles"},
    {"node", "nodes"},
    {"project", "projects"},
    {"quota", "quotas"},
    {"qr", "quotarequests"},
    {"quotarequest", "quotarequests"},
    {"invite", "invites"},
    {"pn", "provisioningnetworks"},
    {"provnet", "provisioningnetworks"},
    {"machine", "machines"},
    {"backuprepository", "backuprepositories"},
    {"backuprepo", "backuprepositories"},
    {"br", "backuprepositories"},
    {"nnc", "nodenetworkconfigs"},
    {"mp", "maintenancepolicies"},
    {"maintenancepolicy", "maintenancepolicies"},
    {"nip", "nodeintegritypolicies"},
    {"nodeintegritypolicy", "nodeintegritypolicies"},
    {"observability", "observabilitysettings"},
    {"net", "networks"},
    {"nets", "networks"},
    {"rip", "reservedips"},
    {"rips", "reservedips"},
    {"reservedip", "reservedips"},
    {"nic", "networkinterfaces"},
    {"nics", "networkinterfaces"},
    {"networkinterface", "networkinterfaces"},
    {"sg", "securitygroups"},
    {"sgs", "securitygroups"},
    {"securitygroup", "securitygroups"},
    {"lb", "loadbalancers"},
    {"lbs", "loadbalancers"},
    {"loadbalancer", "loadbalancers"},
    {"acmeaccount", "acmeaccounts"},
    {"pe", "privateendpoints"},
    {"endpoint", "privateendpoints"},
    {"endpoints", "privateendpoints"},
    {"privateendpoint", "privateendpoints"},
    {"op", "operations"},
    {"ops", "operations"},
    {"identity", "serviceidentities"},
    {"identities", "serviceidentities"},
    {"si", "serviceidentities"},
    {"serviceidentity", "serviceidentities"},
    {"secretstore", "secretstores"},
    {"store", "secretstores"},
    {"stores", "secretstores"},
    {"image", "images"},
    {"volume", "volumes"},
    {"vol", "volumes"},
    {"backuppolicy", "backuppolicies"},
    {"bp", "backuppolicies"},
    {"backup", "backups"},
    {"snapshot", "snapshots"},
    {"snap", "snapshots"},
    {"rule", "alertrules"},
    {"rules", "alertrules"},
    {"alertrule", "alertrules"},
    {"channel", "notificationchannels"},
    {"channels", "notificationchannels"},
    {"notificationchannel", "notificationchannels"},
    {"waiting", "waitingmachines"},
    {"waitingmachine", "waitingmachines"},
    {"cephcluster", "cephclusters"},
    {"ceph", "cephclusters"},
    {"storagedevice", "storagedevices"},
    {"sd", "storagedevices"},
    {"devices", "storagedevices"},
    {"objectstore", "objectstores"},
    {"os", "objectstores"},
    {"bucket", "buckets"},
    {"objectcredential", "objectcredentials"},
    {"oc", "objectcredentials"},
    {"app", "apps"},
}};

// Kind names are ASCII; other bytes pass through, so they never match.
bool equalsLower(std::string_view kind, std::string_view lowered) {
  // Equal lengths also keep the index into lowered within range below.
  if (kind.size() != lowered.size()) return false;
  for (size_t i = 0; i < kind.size(); i++) {
    char c = kind[i];
    // Only the kind is folded; the other text must arrive in lower case. Plain ASCII arithmetic
    // keeps the result independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowered[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const KindInfo> Kinds() { return kKinds; }

std::span<const KindAlias> KindAliases() { return kAliases; }

std::string_view AliasPlural(std::string_view alias) {
  // The empty result can't be mistaken for a hit, because every row has a non-empty plural.
  for (const auto& a : kAliases)
    if (a.Alias == alias) return a.Plural;
  return {};
}

std::string_view GroupAPIVersion(std::string_view group) {
  for (const auto& [g, v] : kGroups)
    if (g == group) return v;
  return {};
}

// Works in two stages: alias to plural, then plural or kind to row. "VMs" is lowered to "vms", the
// alias table turns that into "virtualmachines", and the scan finds the VirtualMachine row by its
// plural. Blanks are not trimmed, so "vm " finds nothing.
KindLookup LookupKind(std::string_view name) {
  // A local copy to lower in place. The returned row doesn't refer to it, as its views come from
  // the static table.
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view n = lower;
  // From here n views either the local copy or the static alias table.
  if (auto plural = AliasPlural(n); !plural.empty()) n = plural;
  // The zero row has scope ScopeProject, which is also a real value, so callers must test found
  // and not the row's fields.
  if (n.empty()) return {};
  for (const auto& k : kKinds) {
    if (equalsLower(k.Kind, n) || k.Plural == n) return {k, true};
    // Accepts a plural that lacks its final "s": "backuppolicie" (13) against "backuppolicies"
    // (14). The length test comes first, so back() is never called on an empty plural.
    if (k.Plural.size() == n.size() + 1 && k.Plural.back() == 's' && k.Plural.substr(0, n.size()) == n)
      return {k, true};
  }
  return {};
}

// Patterns are compiled on first use only (go::Regexp): most runs never
// validate a name, and start-up must not pay for the compilation.
bool ValidName(std::string_view s) {
  // A function-local static is initialised once, even when several threads make the first call
  // together. The pattern allows 1 + 61 + 1 = 63 characters; its optional group lets a single
  // character pass and forces a longer name to end in a letter or digit.
  static const go::Regexp re(kNamePattern.data());
  return re.match(s);
}
bool ValidObjectStoreName(std::string_view s) {
  // Same shape with a shorter middle, 1 + 40 + 1 = 42 characters, and without the dot.
  static const go::Regexp re(kObjectStoreNamePattern.data());
  return re.match(s);
}
bool ValidDNSLabel(std::string_view s) {
  static const go::Regexp re(kDNSLabelPattern.data());
  return re.match(s);
}
bool ValidDigest(std::string_view s) {
  // Each algorithm is tied to its own length, so "sha256:" followed by 128 digits fails.
  static const go::Regexp re(kDigestPattern.data());
  return re.match(s);
}
bool ValidTag(std::string_view s) {
  // One first character plus up to 127 more gives the limit of 128.
  static const go::Regexp re(kTagPattern.data());
  return re.match(s);
}

}  // namespace vost::api
