// Reading a kit file, the sample renders that prove it, and the parameters
// and roles an install resolves to.
#include "client/kit/kit.h"

#include <algorithm>
#include <set>

#include "client/kit/pipeline.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "internal/yamlx/yamlx.h"
#include "vost_constants.h"

namespace vost::kit {

std::string appLabel() {
  return std::string("apps.") + build::kAPIDomain + "/app";
}
std::string roleLabel() {
  return std::string("apps.") + build::kAPIDomain + "/role";
}
// Resolve spells out the same "app-" prefix for the secret store, so a change here doesn't reach
// it.
std::string appIdentity(std::string_view app) {
  return "app-" + std::string(app);
}

api::Kit Parse(std::string_view bytes) {
  // Tested before any parsing, so an oversized file costs no YAML work, and outside the try, so
  // the message stays unprefixed.
  if (bytes.size() > kMaxKitBytes) throw go::errorf("a kit is at most %d bytes", kMaxKitBytes);
  try {
    std::string json = yamlx::ToJSON(bytes);
    auto kit = rec::decodeStrict<api::Kit>(json);
    kit.Validate();
    Check(kit);
    return kit;
  } catch (const go::Error& e) {
    throw go::errorf("kit: %w", e);
  }
}

// A default wins, except for a bool in the second pass, which takes the opposite of its first
// value: default "true" gives "true" then "false", no default gives "false" then "true".
std::string sampleValue(bool second, const api::KitParameter& p) {
  std::string type = p.TypeOrDefault();
  if (!p.defaultValue.empty() && !(type == "bool" && second)) return p.defaultValue;
  if (type == "int") return "1";
  if (type == "bool") {
    if (!second) return "false";
    return p.defaultValue == "true" ? "false" : "true";
  }
  if (type == "enum") return p.values.empty() ? "" : p.values.back();
  if (type == "secret") return "store/secret";
  // example.com is reserved for documentation: a sample can't name anyone's host.
  if (type == "hostname") return "app.example.com";
  return "sample";
}

void Check(const api::Kit& kit) {
  // Two passes let a condition on a bool be rendered both ways. All bools flip together, so mixed
  // combinations are not tried.
  for (bool second : {false, true}) {
    Install in;
    in.App = "app";
    in.Project = "project";
    in.Sample = true;
    in.SampleInputs = true;
    for (const auto& p : kit.spec.parameters)
      if (!p.generate) in.Params[p.name] = sampleValue(second, p);
    // Roles are named outright because an empty list would select only the installable ones.
    in.Roles = kit.spec.RoleNames();
    for (const auto& [name, role] : kit.spec.roles)
      for (const auto& [input, _] : role.inputs) in.Inputs[name][input] = rec::RawJSON("\"sample\"");
    Result r = Render(kit, in);
    for (size_t i = 0; i < kit.spec.upgrades.size(); i++) RenderStep(kit, i, r, in);
  }
}

// A capital gets a dash before it unless it comes first, and runs of capitals are split: DBName
// gives d-b-name.
std::string GeneratedSecretName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == '_') {
      out += '-';
    } else {
      out += c;
    }
  }
  return out;
}

Resolved Resolve(const api::Kit& kit, std::string_view app, const std::map<std::string, std::string>& given) {
  const auto& params = kit.spec.parameters;
  // Unknown names are rejected first, so a misspelt one is reported before a missing or invalid
  // value.
  for (const auto& [name, _] : given) {
    bool known = std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.name == name; });
    if (!known) throw go::errorf("parameter %s: the kit has no such parameter", name);
  }
  Resolved out;
  std::vector<std::string> missing;
  for (const auto& p : params) {
    auto g = given.find(p.name);
    std::string value;
    if (g != given.end() && p.generate) throw go::errorf("parameter %s: the app generates it", p.name);
    if (p.generate) {
      // The app's own secret store, one secret per generated parameter.
      value = "app-" + std::string(app) + "/" + GeneratedSecretName(p.name);
      out.generated.push_back(p.name);
    } else if (g != given.end()) {
      value = g->second;
    } else if (!p.defaultValue.empty()) {
      value = p.defaultValue;
    } else if (p.required) {
      // Collected so that one error lists them all. An invalid value met in the loop is still
      // thrown first.
      missing.push_back(p.name);
      continue;
    } else {
      std::string type = p.TypeOrDefault();
      // These zeros go on to CheckValue like a given value, unlike the empty string of the other
      // types.
      if (type == "int") {
        value = "0";
      } else if (type == "bool") {
        value = "false";
      } else {
        // An empty optional value means "not set": no enum value, zone,
        // network, secret or host to check it against.
        out.values[p.name] = "";
        continue;
      }
    }
    p.CheckValue(value);
    out.values[p.name] = std::move(value);
  }
  if (!missing.empty()) {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    throw go::errorf("set the parameters %s", names);
  }
  return out;
}

// A parameter absent from values is treated as empty text. In an upgrade step int and bool values
// stay the text they were resolved to.
Value paramsValue(const api::Kit& kit, const std::map<std::string, std::string>& values, bool step) {
  Fields out;
  for (const auto& p : kit.spec.parameters) {
    auto it = values.find(p.name);
    std::string v = it == values.end() ? "" : it->second;
    std::string type = p.TypeOrDefault();
    if (type == "secret") {
      if (v.empty()) {
        out[p.name] = "";
      } else {
        // Splits at the first slash: "app-wiki/db-password" gives "app-wiki" and "db-password".
        // Without a slash the whole text is the first part and the second is empty.
        auto slash = v.find('/');
        out[p.name] = SecretRef{v.substr(0, slash), slash == std::string::npos ? "" : v.substr(slash + 1)};
      }
    } else if (!step && type == "int") {
      out[p.name] = go::parseInt(v, 10, 64);
    } else if (!step && type == "bool") {
      // Any text other than "true" counts as false.
      out[p.name] = v == "true";
    } else {
      out[p.name] = std::move(v);
    }
  }
  return out;
}

std::vector<std::string> InstalledRoles(const api::Kit& kit, const std::vector<std::string>& roles) {
  std::vector<std::string> out;
  if (roles.empty()) {
    for (const auto& [name, role] : kit.spec.roles)
      if (role.Installable()) out.push_back(name);
    return out;
  }
  // The views point into roles, which outlives the set.
  std::set<std::string_view> seen;
  for (const auto& r : roles) {
    if (!kit.spec.roles.contains(r)) throw go::errorf("roles: the kit has no role %q", r);
    if (!seen.insert(r).second) throw go::errorf("roles: %s twice", r);
  }
  out = roles;
  // Sorting makes the result independent of the order in which the caller named the roles.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vost::kit
