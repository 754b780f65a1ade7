/*
 * Checks decoded kit manifests, turns grants into and out of JSON, and reads versions, upgrade
 * constraints and memory quantities. Kit::Validate drives the checks from the header down to the
 * upgrade steps, handing grants, parameter defaults and roles to their own methods. The first
 * broken rule throws a go::Error, and the levels above it add the path, so a role's fault comes
 * out as "roles.web: replicas is 1 to 16". The validators are const and keep no state between
 * calls, so a caller decodes first, validates next and then uses the same object. Grants pass
 * through a hand-written codec because their JSON form is either a string or an object.
 */
#include "api/v1/kit.h"

#include <algorithm>
#include <set>

#include "api/v1/image.h"
#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/regexp.h"
#include "internal/gocompat/strings.h"

namespace vost::api {
namespace {

// The limits are inclusive: 64 grants pass and 65 are refused.
constexpr size_t kMaxGrants = 64;
constexpr size_t kMaxParameters = 64;
constexpr size_t kMaxRoles = 32;
constexpr size_t kMaxUpgrades = 32;
// Signed like KitRole::replicas, so comparing the two can't turn a negative count into a huge
// unsigned one.
constexpr int64_t kMaxReplicas = 16;

// The object form of a grant: only these two keys, whatever the surrounding
// decoder allows.
struct KitGrantObject {
  std::string name;
  std::optional<KitEgress> egress;

  // Both keys are left out when empty, so an egress without a name is written as {"egress":{...}}.
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name, rec::Omit::Empty);
    v("egress", s.egress, rec::Omit::Empty);
  }
};

std::string joinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// A range of one port is written as a single number: 443 to 443 gives "443", 2525 to 2526 gives
// "2525-2526".
std::string portText(const PortRange& p) {
  return p.First == p.Last ? std::to_string(p.First) : std::to_string(p.First) + "-" + std::to_string(p.Last);
}

// At least two labels in lower case, with no dot at the end. A label has 1 to 63 characters (one,
// up to 61 in the middle, one) and neither starts nor ends with "-". The pattern can't bound the
// total, so the size test caps it at 253 bytes.
bool validHostname(std::string_view s) {
  static const go::Regexp re("^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$");
  return s.size() < 254 && re.match(s);
}

bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// A letter first, then up to 62 letters, digits or "_", so 63 at most. "-" and "." are refused:
// "web-ui" isn't an identifier.
bool validKitIdentifier(std::string_view name) {
  static const go::Regexp re("^[A-Za-z][A-Za-z0-9_]{0,62}$");
  return re.match(name);
}

// The pattern requires the "spec." prefix, so the bare "replicas" is compared separately. Path
// segments start with a letter: "spec.resources.memory" passes, "spec.1cpu" doesn't.
bool validTunableField(std::string_view field) {
  static const go::Regexp re("^spec\\.[a-zA-Z][a-zA-Z0-9]*(\\.[a-zA-Z][a-zA-Z0-9]*)*$");
  return field == "replicas" || field == "spec.replicas" || re.match(field);
}

// The pattern lets "+" through and the second test takes it out again, so "1.0+build" is refused
// although the pattern matches it.
bool ValidKitVersion(std::string_view version) {
  static const go::Regexp re("^[A-Za-z0-9][A-Za-z0-9._+-]{0,127}$");
  return re.match(version) && version.find('+') == std::string_view::npos;
}

// --- Grants --------------------------------------------------------------------

std::string KitGrant::String() const {
  // Validate compares grants by this text through Key(), so a change of wording here also changes
  // which grants count as the same. An omitted protocol is written as "tcp", which makes it equal
  // to a grant that spells tcp out.
  if (!egress) return name;
  std::string out =
      "egress " + (egress->protocol.empty() ? std::string("tcp") : egress->protocol) + " " + egress->hostname + ":";
  for (size_t i = 0; i < egress->ports.size(); i++) {
    if (i) out += ",";
    out += portText(egress->ports[i]);
  }
  if (egress->privateAddresses) out += " (private addresses too)";
  return out;
}

// Exactly one of name and egress may be given. A grant with neither fails in the first branch,
// since an empty name isn't publicIngress.
void KitGrant::validate() const {
  if (!egress) {
    if (name != kGrantPublicIngress) throw go::errorf("grant %q: a grant is %s or egress", name, kGrantPublicIngress);
    return;
  }
  if (!name.empty()) throw go::errorf("a grant is a name or egress, not both");
  const KitEgress& e = *egress;
  if (e.hostname.empty()) throw go::errorf("egress: give the hostname");
  if (e.ports.empty()) throw go::errorf("egress: give the ports");
  if (e.protocol != "" && e.protocol != "tcp" && e.protocol != "udp")
    throw go::errorf("egress: protocol is tcp or udp");
  try {
    ValidRuleHostname(e.hostname);
  } catch (const go::Error& err) {
    throw go::errorf("egress: %w", err);
  }
  // Together the three tests leave 1 <= First <= Last <= 65535. A single port has First equal to
  // Last and passes the same way.
  for (const auto& p : e.ports)
    if (p.First < 1 || p.Last > 65535 || p.Last < p.First)
      throw go::errorf("egress: port %d-%d out of range", p.First, p.Last);
}

std::string KitGrant::MarshalJSON() const {
  return rec::encodeCompact(*this);
}

void KitGrant::UnmarshalJSON(std::string_view json) {
  rec::decodeInto(json, *this);
}

}  // namespace vost::api

namespace vost::rec {

// A string replaces the name and leaves out.egress alone, so decoding into a used grant can leave
// both set. Other JSON kinds take the object path, which replaces both fields.
void Codec<api::KitGrant>::decode(Reader& r, api::KitGrant& out) {
  if (r.peek() == Kind::String) {
    std::string_view s = r.readString();
    out.name.assign(s.data(), s.size());
    return;
  }
  // Decoded on its own, strictly, as the grant's own reader does: unknown
  // keys are refused also inside a lenient reply.
  std::string_view raw = r.skipValue();
  // Decoding goes into a fresh object, so a failed decode leaves out unchanged, and a key that is
  // absent clears the matching field of out.
  api::KitGrantObject obj;
  if (auto err = decodePartial(raw, obj, Mode::Strict)) {
    r.saveError(*err);
    return;
  }
  out.name = std::move(obj.name);
  out.egress = std::move(obj.egress);
}

// Without an egress the grant shrinks to a plain string, so {"name":"publicIngress"} is written
// back as "publicIngress".
void Codec<api::KitGrant>::encode(Writer& w, const api::KitGrant& v) {
  if (!v.egress) {
    w.string(v.name);
    return;
  }
  writeValue(w, api::KitGrantObject{v.name, v.egress});
}

}  // namespace vost::rec

namespace vost::api {

// --- Parameters ----------------------------------------------------------------

void KitParameter::CheckValue(std::string_view value) const {
  // The branches only fill in reason, and the single throw at the end gives them the same message
  // form. An empty reason means the value passed.
  std::string t = TypeOrDefault();
  std::string reason;
  if (t == "int") {
    if (!readDecimal(value)) reason = "isn't an integer";
  } else if (t == "bool") {
    if (value != "true" && value != "false") reason = "isn't true or false";
  } else if (t == "enum") {
    if (!contains(values, value)) reason = "isn't one of " + joinComma(values);
  } else if (t == "zone" || t == "network") {
    if (!ValidName(value)) reason = "isn't a name";
  } else if (t == "secret") {
    auto slash = value.find('/');
    // Split at the first "/": in "store/a/b" the second part is "a/b", which isn't a name. The
    // npos test comes first, because without a slash substr(0, slash) would take the whole value
    // as the store.
    if (slash == std::string_view::npos || !ValidName(value.substr(0, slash)) || !ValidName(value.substr(slash + 1)))
      reason = "isn't STORE/SECRET";
  } else if (t == "hostname") {
    // The final branch below takes plain strings and also type names that match no branch,
    // checking length alone. Kit::Validate therefore checks the type before it calls this method.
    if (!validHostname(value)) reason = "isn't a hostname";
  } else if (value.size() > 4096) {
    reason = "is longer than 4096 characters";
  }
  if (!reason.empty()) throw go::errorf("parameter %s: %q %s", name, value, reason);
}

// --- Roles ---------------------------------------------------------------------

KitInput::SourceRef KitInput::Source() const {
  constexpr std::string_view sep = ".outputs.";
  auto at = from.find(sep);
  if (at == std::string::npos) return {};
  SourceRef ref{from.substr(0, at), from.substr(at + sep.size()), false};
  // A dot in the output means the reference goes too deep: "db.outputs.address.host" splits into
  // "db" and "address.host" and isn't found. The parts are filled in even then, so callers must
  // test found before using them.
  ref.found = !ref.role.empty() && !ref.output.empty() && ref.output.find('.') == std::string::npos;
  return ref;
}

// name is this role's own key in roles. The whole map is needed because an input is resolved
// against the outputs of another role.
void KitRole::validate(std::string_view name, const KitRoles& roles) const {
  // 0 passes, since it stands for a count that wasn't given; the message names the range for a
  // given one.
  if (replicas < 0 || replicas > kMaxReplicas) throw go::errorf("replicas is 1 to %d", kMaxReplicas);
  if (!location.empty() && location != "separate") throw go::errorf("location is %q or omitted", "separate");
  if (resources.empty()) throw go::errorf("a role has resources");
  for (const auto& [input, in] : inputs) {
    if (!validKitIdentifier(input)) throw go::errorf("inputs: %q isn't a name", input);
    auto src = in.Source();
    if (!src.found) throw go::errorf("inputs.%s.from: %q isn't ROLE.outputs.NAME", input, in.from);
    auto other = roles.find(src.role);
    // A role can't feed itself: web reading "web.outputs.address" gets the same error as a role
    // that doesn't exist.
    if (other == roles.end() || src.role == name) throw go::errorf("inputs.%s.from: no other role %q", input, src.role);
    if (!other->second.outputs.contains(src.output))
      throw go::errorf("inputs.%s.from: role %s has no output %q", input, src.role, src.output);
  }
  for (const auto& [output, _] : outputs)
    if (!validKitIdentifier(output)) throw go::errorf("outputs: %q isn't a name", output);
  for (const auto& t : tunable)
    if (!validTunableField(t)) throw go::errorf("tunable: %q isn't replicas or spec.FIELD", t);
}

std::vector<std::string> KitSpec::RoleNames() const {
  std::vector<std::string> names;
  for (const auto& [name, _] : roles) names.push_back(name);
  return names;  // a std::map is already in byte order
}

// --- The manifest --------------------------------------------------------------

void Kit::Validate() const {
  // Apiversion and kind come first, so a document of another kind is turned away before its fields
  // are judged.
  std::string_view want = GroupAPIVersion("apps");
  if (apiVersion != want || kind != "Kit") throw go::errorf("a kit is apiVersion %s, kind %s", want, "Kit");
  if (!ValidName(metadata.name)) throw go::errorf("metadata.name %q isn't a DNS label", metadata.name);
  if (!ValidKitVersion(metadata.version))
    throw go::errorf("metadata.version %q isn't a version (an OCI tag: 6.8.3-1)", metadata.version);
  if (metadata.publisher.size() > 128) throw go::errorf("metadata.publisher is at most 128 characters");
  if (spec.summary.size() > 256) throw go::errorf("spec.summary is at most 256 characters");
  if (spec.description.size() > 8192) throw go::errorf("spec.description is at most 8192 characters");

  const KitRequires& req = spec.requires_;
  for (const auto& f : req.features)
    if (!contains(kKitFeatures, f))
      throw go::errorf("requires.features: %q isn't a feature (%s)", f, joinComma(kKitFeatures));
  if (req.cpu < 0) throw go::errorf("requires.cpu is negative");
  // The pairs point at the strings inside req, which outlives the loop. ParseMiB is called for its
  // throw and the number is dropped; an omitted quantity is "" and passes as 0.
  for (auto [field, value] : {std::pair<std::string_view, const std::string*>{"requires.memory", &req.memory},
                              {"requires.storage", &req.storage}}) {
    try {
      ParseMiB(*value);
    } catch (const go::Error& e) {
      throw go::errorf("%s: %w", field, e);
    }
  }

  // The count is tested before the loop, so an oversized list gets one short error instead of one
  // about some entry in it.
  if (spec.grants.size() > kMaxGrants) throw go::errorf("at most %d grants", kMaxGrants);
  // Holds strings and not views, because Key() returns a temporary.
  std::set<std::string> grantKeys;
  for (size_t i = 0; i < spec.grants.size(); i++) {
    const KitGrant& g = spec.grants[i];
    try {
      g.validate();
    } catch (const go::Error& e) {
      throw go::errorf("grants[%d]: %w", i, e);
    }
    // Runs after validate, so two grants with the same fault are reported for the fault and not as
    // a repeat. The index is that of the later copy.
    if (!grantKeys.insert(g.Key()).second) throw go::errorf("grants[%d]: %s twice", i, g.String());
  }

  const std::string& role = spec.identity.role;
  if (!role.empty() && role != "member" && role != "viewer")
    throw go::errorf("identity.role is viewer or member, not %q: an app is never an admin", role);

  if (spec.parameters.size() > kMaxParameters) throw go::errorf("at most %d parameters", kMaxParameters);
  // Views suffice here: they point at the names in spec.parameters, which stays unchanged during
  // this const method.
  std::set<std::string_view> params;
  for (size_t i = 0; i < spec.parameters.size(); i++) {
    const KitParameter& p = spec.parameters[i];
    if (!validKitIdentifier(p.name) || !params.insert(p.name).second)
      throw go::errorf("parameters[%d]: %q isn't a parameter name, or is there twice", i, p.name);
    std::string type = p.TypeOrDefault();
    // Must precede CheckValue below, which would treat an unknown type such as "float" as free
    // text.
    if (!contains(kKitParameterTypes, type))
      throw go::errorf("parameter %s: type %q isn't string, int, bool, enum, hostname, secret, zone or network", p.name,
                       p.type);
    if (type == "enum" && p.values.empty()) throw go::errorf("parameter %s: an enum lists its values", p.name);
    if (p.generate && type != "secret") throw go::errorf("parameter %s: only secrets are generated", p.name);
    if (p.generate && !p.defaultValue.empty())
      throw go::errorf("parameter %s: a generated secret has no default", p.name);
    // An empty default counts as none and skips the check, so an enum without a default needs no
    // empty entry among its values.
    if (!p.defaultValue.empty()) {
      try {
        p.CheckValue(p.defaultValue);
      } catch (const go::Error& e) {
        throw go::errorf("default: %w", e);
      }
    }
    if (p.description.size() > 1024)
      throw go::errorf("parameter %s: the description is at most 1024 characters", p.name);
  }

  for (const auto& [name, ref] : spec.images) {
    if (!validKitIdentifier(name)) throw go::errorf("images: %q isn't a name", name);
    try {
      ValidateImageRef(ref);
    } catch (const go::Error& e) {
      throw go::errorf("images.%s: %w", name, e);
    }
    // A tag can be moved to other content, while a digest fixes it. "web:6.8" is refused, and
    // "db:16@sha256:..." passes this test because the digest is there too.
    if (ref.find("@sha256:") == std::string::npos)
      throw go::errorf("images.%s: %q isn't pinned by digest (REPOSITORY@sha256:...)", name, ref);
  }

  if (spec.roles.empty()) throw go::errorf("a kit has at least one role");
  if (spec.roles.size() > kMaxRoles) throw go::errorf("at most %d roles", kMaxRoles);
  for (const auto& [name, r] : spec.roles) {
    // Without dots, a role name can't hold the ".outputs." at which KitInput::Source splits.
    if (!ValidName(name) || name.find('.') != std::string::npos)
      throw go::errorf("roles: %q isn't a role name (a DNS label)", name);
    try {
      r.validate(name, spec.roles);
    } catch (const go::Error& e) {
      throw go::errorf("roles.%s: %w", name, e);
    }
  }

  if (spec.upgrades.size() > kMaxUpgrades) throw go::errorf("at most %d upgrade steps", kMaxUpgrades);
  for (size_t i = 0; i < spec.upgrades.size(); i++) {
    const KitUpgrade& u = spec.upgrades[i];
    try {
      ParseVersionConstraint(u.from);
    } catch (const go::Error& e) {
      throw go::errorf("upgrades[%d].from: %w", i, e);
    }
    // The role is optional; a name that is given must be a key of spec.roles.
    if (!u.role.empty() && !spec.roles.contains(u.role)) throw go::errorf("upgrades[%d].role: no role %q", i, u.role);
    if (u.run.image.empty()) throw go::errorf("upgrades[%d].run.image is required", i);
  }
}

// --- Small readers -------------------------------------------------------------

std::vector<VersionComparison> ParseVersionConstraint(std::string_view text) {
  std::vector<VersionComparison> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // On the last part comma is npos, and as a length npos means "up to the end". After a trailing
    // comma start equals the size, which substr allows, so the part is empty and fails the version
    // check below.
    std::string_view part = trimSpace(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    VersionComparison c{"=", ""};
    std::string_view rest = part;
    // Two-character operators come before their first characters. With "<" tried first, "<=2"
    // would leave "=2", which isn't a version.
    for (std::string_view op : {"<=", ">=", "!=", "<", ">", "="}) {
      if (rest.starts_with(op)) {
        c.op = std::string(op);
        rest.remove_prefix(op.size());
        break;
      }
    }
    // Trimmed again because blanks may stand between operator and version, as in "< 2.0".
    rest = trimSpace(rest);
    if (!ValidKitVersion(rest)) throw go::errorf("%q isn't OP VERSION (<6.8.0-1)", part);
    c.version = std::string(rest);
    out.push_back(std::move(c));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

int64_t ParseMiB(std::string_view text) {
  if (text.empty()) return 0;
  // Caps the number before it is multiplied. The largest result is 2^30 * 2^20 = 2^50, well inside
  // int64_t.
  constexpr int64_t kMax = int64_t{1} << 30;
  for (auto [suffix, factor] : {std::pair<std::string_view, int64_t>{"Mi", 1}, {"Gi", 1024}, {"Ti", 1024 * 1024}}) {
    if (!text.ends_with(suffix)) continue;
    auto n = readDecimal(text.substr(0, text.size() - suffix.size()));
    // "4Gi" gives 4 * 1024 = 4096 and "1Ti" gives 1048576.
    if (n && *n >= 0 && *n <= kMax) return *n * factor;
    // No other suffix can match once one has, so a bad number such as in "1.5Gi" goes straight to
    // the error.
    break;
  }
  throw go::errorf("%q isn't a quantity (512Mi, 4Gi, 1Ti)", text);
}

}  // namespace vost::api
