// Kits: packaged applications that publishers push to registries and apps
// install into projects. The manifest's records and its check, the grants a
// kit asks for (with their own JSON form), typed parameters, and the small
// readers of kit versions, upgrade constraints and memory quantities.
//
// Kit files come from registries: read them through yamlx (which bounds
// untrusted YAML), decode the JSON strictly and call Validate.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/compute.h"
#include "api/v1/secret.h"
#include "api/v1/securitygroup.h"
#include "api/v1/volume.h"
#include "internal/record/record.h"

namespace vost::api {

// The only named grant.
inline constexpr std::string_view kGrantPublicIngress = "publicIngress";

// What an egress grant lets an app reach outside.
struct KitEgress {
  std::string hostname;
  std::string protocol;  // "" (tcp), tcp or udp
  std::vector<PortRange> ports;
  bool privateAddresses = false;  // the host may resolve to private addresses too

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("hostname", s.hostname);
    v("protocol", s.protocol, rec::Omit::Empty);
    v("ports", s.ports);
    v("privateAddresses", s.privateAddresses, rec::Omit::Empty);
  }
  bool operator==(const KitEgress&) const = default;
};

// One right a kit asks for and an app accepts: a name or an egress. In JSON a
// named grant is its name as a string; an egress grant is an object.
struct KitGrant {
  std::string name;
  std::optional<KitEgress> egress;

  bool operator==(const KitGrant&) const = default;

  // "publicIngress", or "egress udp HOST:53,8000-8100 (private addresses too)".
  std::string String() const;
  // The grant's identity when grants are compared (its text form).
  std::string Key() const { return String(); }
  void validate() const;

  std::string MarshalJSON() const;
  // Reads one JSON value: a string is the name (the egress kept as it was);
  // anything else must be an object of name and egress only.
  void UnmarshalJSON(std::string_view json);
};

}  // namespace vost::api

namespace vost::rec {

template <>
struct Codec<api::KitGrant> {
  static constexpr std::string_view goType = "v1.KitGrant";
  static void decode(Reader& r, api::KitGrant& out);
  static void encode(Writer& w, const api::KitGrant& v);
  static bool empty(const api::KitGrant&) { return false; }
};

}  // namespace vost::rec

namespace vost::api {

// The features a location may offer kits, in the order messages list them.
inline const std::vector<std::string> kKitFeatures = {"proxyLoadBalancer", "objectStorage", "hostnameRules"};

// What the location must offer.
struct KitRequires {
  int64_t cpu = 0;
  std::string memory;   // 512Mi, 4Gi, 1Ti
  std::string storage;  // the same form
  std::vector<std::string> features;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("cpu", s.cpu, rec::Omit::Empty);
    v("memory", s.memory, rec::Omit::Empty);
    v("storage", s.storage, rec::Omit::Empty);
    v("features", s.features, rec::Omit::Empty);
  }
  bool operator==(const KitRequires&) const = default;
};

struct KitIdentity {
  std::string role;  // AccountRole: "" (viewer), viewer or member

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("role", s.role, rec::Omit::Empty);
  }
  bool operator==(const KitIdentity&) const = default;
};

// Parameter types.
inline const std::vector<std::string> kKitParameterTypes = {"string",   "int",    "bool", "enum",
                                                            "hostname", "secret", "zone", "network"};

struct KitParameter {
  std::string name;
  std::string type;  // empty: string
  std::string description;
  bool required = false;
  std::string defaultValue;
  std::vector<std::string> values;  // an enum's values
  bool generate = false;            // secrets only: the app makes the value

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("type", s.type, rec::Omit::Empty);
    v("description", s.description, rec::Omit::Empty);
    v("required", s.required, rec::Omit::Empty);
    v("default", s.defaultValue, rec::Omit::Empty);
    v("values", s.values, rec::Omit::Empty);
    v("generate", s.generate, rec::Omit::Empty);
  }
  bool operator==(const KitParameter&) const = default;

  std::string TypeOrDefault() const { return type.empty() ? "string" : type; }
  // Checks one value against the parameter's type.
  void CheckValue(std::string_view value) const;
};

// Where a role's input comes from: "ROLE.outputs.NAME".
struct KitInput {
  std::string from;
  std::string description;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("from", s.from);
    v("description", s.description, rec::Omit::Empty);
  }
  bool operator==(const KitInput&) const = default;

  struct SourceRef {
    std::string role, output;
    bool found = false;
  };
  // from split at the first ".outputs."; found when both parts are given and
  // the output holds no ".".
  SourceRef Source() const;
};

struct KitRole;
using KitRoles = std::map<std::string, KitRole>;

struct KitRole {
  int64_t replicas = 0;  // 0: not given
  std::string when;      // the renderer's condition
  std::string location;  // "" or "separate"
  std::optional<InstancePlacement> placement;
  std::vector<rec::RawJSON> resources;  // resource templates
  std::map<std::string, rec::RawJSON> outputs;
  std::map<std::string, KitInput> inputs;
  std::vector<std::string> tunable;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("replicas", s.replicas, rec::Omit::Empty);
    v("when", s.when, rec::Omit::Empty);
    v("location", s.location, rec::Omit::Empty);
    v("placement", s.placement, rec::Omit::Empty);
    v("resources", s.resources);
    v("outputs", s.outputs, rec::Omit::Empty);
    v("inputs", s.inputs, rec::Omit::Empty);
    v("tunable", s.tunable, rec::Omit::Empty);
  }

  // Installed when an app names no roles.
  bool Installable() const { return location != "separate"; }
  void validate(std::string_view name, const KitRoles& roles) const;
};

// The container an upgrade step runs.
struct KitRun {
  std::string image;
  std::vector<std::string> command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::vector<ContainerVolume> volumes;
  std::vector<ContainerSecret> secrets;
  std::string profile;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("image", s.image);
    v("command", s.command, rec::Omit::Empty);
    v("args", s.args, rec::Omit::Empty);
    v("env", s.env, rec::Omit::Empty);
    v("volumes", s.volumes, rec::Omit::Empty);
    v("secrets", s.secrets, rec::Omit::Empty);
    v("profile", s.profile, rec::Omit::Empty);
  }
  bool operator==(const KitRun&) const = default;
};

// One step that runs while an app moves between kit versions.
struct KitUpgrade {
  std::string from;  // a version constraint on the version left
  std::string role;
  KitRun run;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("from", s.from);
    v("role", s.role, rec::Omit::Empty);
    v("run", s.run);
  }
  bool operator==(const KitUpgrade&) const = default;
};

struct KitSpec {
  std::string summary;
  std::string description;
  KitRequires requires_;
  std::vector<KitGrant> grants;
  KitIdentity identity;
  std::vector<KitParameter> parameters;
  std::map<std::string, std::string> images;  // name -> reference pinned by digest
  KitRoles roles;
  std::vector<KitUpgrade> upgrades;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("summary", s.summary, rec::Omit::Empty);
    v("description", s.description, rec::Omit::Empty);
    v("requires", s.requires_, rec::Omit::Empty);
    v("grants", s.grants, rec::Omit::Empty);
    v("identity", s.identity, rec::Omit::Empty);
    v("parameters", s.parameters, rec::Omit::Empty);
    v("images", s.images, rec::Omit::Empty);
    v("roles", s.roles);
    v("upgrades", s.upgrades, rec::Omit::Empty);
  }

  // The roles' names in byte order.
  std::vector<std::string> RoleNames() const;
};

struct KitMeta {
  std::string name;
  std::string version;
  std::string publisher;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("version", s.version);
    v("publisher", s.publisher, rec::Omit::Empty);
  }
  bool operator==(const KitMeta&) const = default;
};

// A kit manifest.
struct Kit {
  std::string apiVersion;
  std::string kind;
  KitMeta metadata;
  KitSpec spec;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("apiVersion", s.apiVersion);
    v("kind", s.kind);
    v("metadata", s.metadata);
    v("spec", s.spec);
  }

  // The whole manifest; map entries (images, roles, inputs, outputs) are
  // checked in key order, so the first bad entry by name is reported.
  void Validate() const;
};

// An OCI tag without "+": 1 to 128 of letters, digits, ".", "_" and "-", a
// letter or digit first.
bool ValidKitVersion(std::string_view version);

struct VersionComparison {
  std::string op;  // <=, >=, !=, <, > or =
  std::string version;
  bool operator==(const VersionComparison&) const = default;
};

// "OP VERSION" comparisons joined by ","; a bare version means "=".
std::vector<VersionComparison> ParseVersionConstraint(std::string_view text);

// A quantity of 512Mi, 4Gi or 1Ti form in mebibytes ("" is 0).
int64_t ParseMiB(std::string_view text);

// The identifier rule of parameter, image, input and output names.
bool validKitIdentifier(std::string_view name);
// "replicas", "spec.replicas" or "spec." and a dotted path of fields.
bool validTunableField(std::string_view field);

}  // namespace vost::api
