// The 45 resource kinds: their API group, URL plural and scope, the short
// names the command line accepts for them, and the text patterns that the
// kinds' records share.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vost::api {

// Where objects of a kind live; the numbers are part of the API.
enum Scope : int {
  ScopeProject = 0,   // inside an account's project
  ScopeLocation = 1,  // location-wide
  ScopeAccount = 2,   // inside an account, outside projects
};

// One row of the kinds table. The texts point into static storage.
struct KindInfo {
  std::string_view Kind;        // upper camel case: "VirtualMachine"
  std::string_view APIVersion;  // group + "." + API domain + "/v1"
  std::string_view Plural;      // lower case, the URL segment of the collection
  api::Scope Scope = ScopeProject;
  bool Placed = false;  // containers and VMs only

  bool operator==(const KindInfo&) const = default;
};

// One entry of the kind alias table.
struct KindAlias {
  std::string_view Alias;   // lower case
  std::string_view Plural;  // the plural of the row it leads to
};

// The kinds table in its fixed order (45 rows): lookups return the first
// match and help lists follow this order.
std::span<const KindInfo> Kinds();

// The 79 short names and aliases, grouped by the row they lead to, in table order.
std::span<const KindAlias> KindAliases();

// The plural an alias leads to, or empty when the text is no alias (exact, lower case).
std::string_view AliasPlural(std::string_view alias);

// Resolves a kind, plural, plural without its final "s", short name or alias,
// in any case. found is false (and the row zero) when nothing matches.
struct KindLookup {
  KindInfo info;
  bool found = false;
};
KindLookup LookupKind(std::string_view name);

// The API version of a group ("compute" -> "compute.<domain>/v1"), for the
// groups of the table; empty for any other group.
std::string_view GroupAPIVersion(std::string_view group);

// The shared text patterns, each matched against the whole text (literals, so
// their data() is a terminated C string).
inline constexpr std::string_view kNamePattern = "^[a-z0-9]([a-z0-9.-]{0,61}[a-z0-9])?$";
inline constexpr std::string_view kObjectStoreNamePattern = "^[a-z0-9]([a-z0-9-]{0,40}[a-z0-9])?$";
inline constexpr std::string_view kDNSLabelPattern = "^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$";
inline constexpr std::string_view kDigestPattern = "^(?:sha256:[a-f0-9]{64}|sha512:[a-f0-9]{128})$";
inline constexpr std::string_view kTagPattern = "^[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}$";

// The shared name rule: 1 to 63 of [a-z0-9.-], a letter or digit at both ends.
bool ValidName(std::string_view s);
// The object store name rule: 1 to 42 of [a-z0-9-], a letter or digit at both ends.
bool ValidObjectStoreName(std::string_view s);
// The DNS label rule: 1 to 63 of [a-z0-9-], a letter or digit at both ends.
bool ValidDNSLabel(std::string_view s);
// "sha256:" + 64 or "sha512:" + 128 lower-case hexadecimal digits.
bool ValidDigest(std::string_view s);
// 1 to 128 of [A-Za-z0-9_.-], not beginning with "." or "-".
bool ValidTag(std::string_view s);

}  // namespace vost::api
