// The render of a kit for one app: role conditions, role order, inputs from
// other roles' outputs, replica counts, the expansion of each resource
// template and the roles' outputs.
#include <algorithm>
#include <functional>
#include <set>

#include "client/kit/kit.h"
#include "client/kit/pipeline.h"
#include "client/kit/template.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"

namespace vost::kit {
namespace {

// The separator is added only once out holds text, so a leading empty item leaves no trace: {"",
// "a"} joined with ", " gives "a".
std::string joinWith(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// Returns a reference, so the Install must outlive its use. The static empty map gives roles
// without tuning something lasting to refer to.
const std::map<std::string, std::string>& tuningOf(const Install& in, const std::string& role) {
  static const std::map<std::string, std::string> none;
  auto it = in.Tuning.find(role);
  return it == in.Tuning.end() ? none : it->second;
}

// Runs before anything is rendered and covers every tuned role of the install, so tuning for a
// role that is switched off is still held to the kit's tunable list.
void checkTuning(const api::Kit& kit, const Install& in) {
  for (const auto& [role, fields] : in.Tuning) {
    auto r = kit.spec.roles.find(role);
    if (r == kit.spec.roles.end()) throw go::errorf("tuning: the kit has no role %q", role);
    const auto& tunable = r->second.tunable;
    for (const auto& [path, _] : fields) {
      // A path must equal a tunable entry exactly, with no prefix match. The replicas fields stand
      // for each other: a kit listing "replicas" also accepts tuning of "spec.replicas".
      bool ok = std::any_of(tunable.begin(), tunable.end(), [&](const std::string& t) {
        return t == path || (isReplicasField(t) && isReplicasField(path));
      });
      if (!ok)
        throw go::errorf("tuning.%s.%s: the kit doesn't make it tunable (%s)", role, path, joinWith(tunable, ", "));
    }
  }
}

}  // namespace

// A depth-first walk that appends a role after the roles its inputs read, so Render finds their
// outputs ready. Ties follow the order of on: {api, web} with api reading web gives web, api.
std::vector<std::string> orderRoles(const api::Kit& kit, const std::vector<std::string>& on) {
  std::set<std::string, std::less<>> switchedOn(on.begin(), on.end());
  enum class Mark { None, Visiting, Done };
  std::map<std::string, Mark, std::less<>> marks;
  std::vector<std::string> order;
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& role) {
    // The reference survives the recursive calls below, which may insert into marks, because
    // std::map never moves its nodes.
    Mark& m = marks[role];
    // Reaching a role still being visited closes a circle. The role is pushed once more so the
    // message shows both ends, as in "db -> web -> db".
    if (m == Mark::Visiting) {
      path.push_back(role);
      throw go::errorf("roles' inputs go round in a circle: %s", joinWith(path, " -> "));
    }
    if (m == Mark::Done) return;
    m = Mark::Visiting;
    path.push_back(role);
    // Sources that are switched off add no edge; Render then demands a given value for them. An
    // input that the install gives still counts as an edge here.
    for (const auto& [_, input] : kit.spec.roles.at(role).inputs) {
      auto src = input.Source();
      if (switchedOn.contains(src.role)) visit(src.role);
    }
    path.pop_back();
    marks[role] = Mark::Done;
    order.push_back(role);
  };
  for (const auto& role : on) visit(role);
  return order;
}

// An unset or zero count in the kit means 1, but a tuned 0 is kept and makes no instances. When
// both spellings are tuned, each is checked and spec.replicas, read last, wins.
Replicas roleReplicas(const std::map<std::string, std::string>& tuning, const api::KitRole& role) {
  Replicas out;
  out.count = role.replicas > 0 ? role.replicas : 1;
  for (std::string_view field : {"replicas", "spec.replicas"}) {
    auto it = tuning.find(std::string(field));
    if (it == tuning.end()) continue;
    // Text that doesn't parse leaves -1, so "two" and "-1" end in the same range error.
    int64_t n = -1;
    try {
      n = go::parseInt(it->second, 10, 64);
    } catch (const go::Error&) {
    }
    if (n < 0 || n > kMaxReplicas) throw go::errorf("tuning replicas %q: 0 to %d", it->second, kMaxReplicas);
    out.count = n;
  }
  // Taken from the kit and not from the tuned count, so instance names hold steady when scaling: a
  // role tuned down to 1 still names its container web-0, not web.
  out.several = role.replicas > 1 || std::any_of(role.tunable.begin(), role.tunable.end(),
                                                 [](const std::string& t) { return isReplicasField(t); });
  return out;
}

// Turns one template into zero or more objects. The kind is checked before the condition is
// evaluated, so a kind that can't be installed is refused even where the condition wouldn't hold.
std::vector<api::Object> renderResource(const rec::RawJSON& raw, const Value& values, int64_t count, bool several,
                                        bool sampleInputs) {
  Value doc = decodeAny(raw.bytes());
  if (!doc.isObject()) throw go::Error("a resource is an object");
  Fields& fields = doc.object();
  std::string condition;
  if (auto w = fields.find("when"); w != fields.end()) {
    if (!w->second.isText()) throw go::Error("when is a string");
    condition = w->second.text();
    // The key has to go before the strict decode below, which refuses fields that an object
    // doesn't have. The condition is copied out first because erasing ends the iterator.
    fields.erase(w);
  }
  // The kind decides on replication before any substitution takes place, so it can't be a template
  // itself.
  const Value* k = doc.find("kind");
  if (!k || !k->isText() || k->text().empty() || k->text().find("{{") != std::string::npos)
    throw go::Error("kind is required, as text");
  std::string kind = k->text();
  if (std::find(kKitKinds.begin(), kKitKinds.end(), kind) == kKitKinds.end()) {
    std::string kinds;
    for (auto name : kKitKinds) kinds += std::string(kinds.empty() ? "" : ", ") + std::string(name);
    throw go::errorf("a kit doesn't install %s (it installs %s)", kind, kinds);
  }

  Scope scope;
  scope.values = values;
  scope.sampleInputs = sampleInputs;
  // This refers into scope.values; assigning to it in the loop is what changes {{replica}} per
  // instance. Don't replace scope.values after this point.
  Value& replica = scope.values.object()["replica"];
  replica = int64_t{0};
  if (!scope.when(condition)) return {};

  // The raw text decides: a template that names its replica is one per
  // instance whatever its kind.
  const std::string& text = raw.bytes();
  // "{{replicas}}" matches neither search, because the s stands before the braces. A Volume named
  // "v{{replica}}" with count 2 gives v0 and v1, while one named "v" is made once.
  bool replicated = (isInstance(kind) && several) || text.find("replica}}") != std::string::npos ||
                    text.find("replica }}") != std::string::npos;
  int64_t n = replicated ? count : 1;
  bool suffix = false;
  // An instance whose name doesn't mention the replica gets its number appended, or all copies
  // would share one name and Render would refuse them as duplicates.
  if (replicated && isInstance(kind)) {
    const Value* meta = doc.find("metadata");
    const Value* name = meta ? meta->find("name") : nullptr;
    suffix = !(name && name->isText() && name->text().find("replica") != std::string::npos);
  }

  std::vector<api::Object> out;
  for (int64_t i = 0; i < n; i++) {
    replica = i;
    scope.pending.clear();
    Value rendered = scope.subst(doc);
    // A value left pending fails a resource, where in a role's output it becomes null.
    if (!scope.pending.empty()) throw go::errorf("%s: only outputs name loadBalancer", scope.pending.front());
    auto obj = rec::decodeStrict<api::Object>(encodeJSON(rendered));
    if (suffix) obj.metadata.name += "-" + std::to_string(i);
    out.push_back(std::move(obj));
  }
  return out;
}

// Settles parameters, installed roles and conditions first, then takes each role in dependency
// order: inputs, resources, outputs. Any error abandons the whole render. A waiting role stays in
// Roles but adds no resources and no Outputs entry.
Result Render(const api::Kit& kit, const Install& in) {
  Resolved resolved = Resolve(kit, in.App, in.Params);
  std::vector<std::string> installed = InstalledRoles(kit, in.Roles);
  checkTuning(kit, in);

  const api::KitRoles& roles = kit.spec.roles;
  Fields rolesOn;
  // Every role of the kit gets an entry, so a condition can name one that isn't installed and read
  // false.
  for (const auto& [name, _] : roles) rolesOn[name] = false;
  for (const auto& name : installed) rolesOn[name] = true;
  Value params = paramsValue(kit, resolved.values, false);
  Fields images;
  for (const auto& [name, ref] : kit.spec.images) images[name] = ref;

  // A role's condition sees every installed role as on: whether a role
  // holds must not depend on the order conditions are read in.
  std::vector<std::string> on;
  {
    Scope scope;
    // Inputs are empty because no role has produced outputs yet; a role condition naming inputs.x
    // therefore fails as an unknown name.
    scope.values = Fields{{"params", params}, {"roles", rolesOn}, {"inputs", Fields{}}};
    for (const auto& name : installed) {
      try {
        if (scope.when(roles.at(name).when)) on.push_back(name);
      } catch (const go::Error& e) {
        throw go::errorf("roles.%s.when: %w", name, e);
      }
    }
  }
  // The views point into the strings of on, which must stay unchanged while this set is in use.
  std::set<std::string_view> switchedOn(on.begin(), on.end());
  // From here on templates see the final state. If db requires !roles.web and both are installed,
  // web's resources read roles.db as false.
  for (const auto& name : installed)
    if (!switchedOn.contains(name)) rolesOn[name] = false;

  Result res;
  res.Params = std::move(resolved.values);
  res.Generate = std::move(resolved.generated);
  res.Roles = orderRoles(kit, on);

  std::set<std::string> pendingOutputs;  // ROLE.OUTPUT
  std::set<std::string> seen;            // KIND/NAME
  const std::string identity = appIdentity(in.App);
  for (const auto& name : res.Roles) {
    const api::KitRole& role = roles.at(name);
    Fields values{
        {"app", in.App},    {"project", in.Project}, {"identity", identity},    {"params", params},
        {"images", images}, {"role", name},          {"roles", Value(rolesOn)}, {"group", in.App + "-" + name}};

    const std::map<std::string, rec::RawJSON>* given = nullptr;
    if (auto g = in.Inputs.find(name); g != in.Inputs.end()) given = &g->second;
    Fields inputs;
    bool waiting = false;
    // A given value wins, then the output of a role switched on; otherwise the render fails. A
    // pending source only sets waiting, so the remaining inputs are still checked.
    for (const auto& [input, from] : role.inputs) {
      if (given) {
        if (auto v = given->find(input); v != given->end()) {
          inputs[input] = decodeAny(v->second.bytes());
          continue;
        }
      }
      auto src = from.Source();
      if (switchedOn.contains(src.role)) {
        if (pendingOutputs.contains(src.role + "." + src.output)) {
          waiting = true;
          continue;
        }
        Value v;
        if (auto outs = res.Outputs.find(src.role); outs != res.Outputs.end())
          if (auto o = outs->second.find(src.output); o != outs->second.end()) v = decodeAny(o->second.bytes());
        inputs[input] = std::move(v);
        continue;
      }
      throw go::errorf(
          "role %s needs input %s (%s), and role %s isn't installed here: give spec.inputs.%s.%s (vost app outputs "
          "where it is)",
          name, input, from.from, src.role, name, input);
    }
    if (given)
      for (const auto& [input, _] : *given)
        if (!role.inputs.contains(input)) throw go::errorf("inputs.%s.%s: the role has no such input", name, input);
    if (waiting) {
      res.Waiting.push_back(name);
      // Marking all of a waiting role's outputs as pending passes the wait on to the roles that
      // read them, however long the chain.
      for (const auto& [output, _] : role.outputs) pendingOutputs.insert(name + "." + output);
      continue;
    }

    const auto& tuning = tuningOf(in, name);
    Replicas replicas;
    try {
      replicas = roleReplicas(tuning, role);
    } catch (const go::Error& e) {
      throw go::errorf("role %s: %w", name, e);
    }
    values["inputs"] = std::move(inputs);
    values["replicas"] = replicas.count;
    // Resources use this copy, since values itself is moved into the outputs' scope further down.
    const Value roleValues = values;

    std::vector<std::string> loadBalancers;
    for (size_t j = 0; j < role.resources.size(); j++) {
      std::vector<api::Object> objects;
      try {
        objects = renderResource(role.resources[j], roleValues, replicas.count, replicas.several, in.SampleInputs);
      } catch (const go::Error& e) {
        throw go::errorf("roles.%s.resources[%d]: %w", name, j, e);
      }
      for (auto& obj : objects) {
        try {
          finish(obj, name, tuning, in, role);
          checkImage(kit, obj);
        } catch (const go::Error& e) {
          throw go::errorf("roles.%s.resources[%d] (%s %s): %w", name, j, obj.kind, obj.metadata.name, e);
        }
        // The set spans all roles, so two roles can't both make a Container x, though a Volume x
        // beside it is fine.
        if (!seen.insert(obj.kind + "/" + obj.metadata.name).second)
          throw go::errorf("roles.%s: %s %s twice", name, obj.kind, obj.metadata.name);
        // The name has to be read before obj is moved into the result on the next line.
        if (obj.kind == "LoadBalancer") loadBalancers.push_back(obj.metadata.name);
        res.Resources.push_back({name, std::move(obj)});
      }
    }
    if (res.Resources.size() > kMaxResources) throw go::errorf("at most %d resources", kMaxResources);

    Fields outputValues = std::move(values);
    outputValues["replica"] = int64_t{0};
    // With several load balancers "the" address is ambiguous: outputs name
    // none rather than a guess.
    if (loadBalancers.size() == 1) {
      const std::string& lb = loadBalancers.front();
      // An empty recorded address counts as none. The name is known either way, so an output that
      // uses only loadBalancer.name doesn't wait.
      Value address = Value::pending();
      if (auto a = in.LoadBalancers.find(lb); a != in.LoadBalancers.end() && !a->second.empty())
        address = a->second;
      else if (in.Sample)
        address = kSampleAddress;
      outputValues["loadBalancer"] = Fields{{"name", lb}, {"address", std::move(address)}};
    }
    // Creates the entry even for a role without outputs, so rendered roles can be told from
    // waiting ones.
    auto& outs = res.Outputs[name];
    Scope scope;
    scope.values = std::move(outputValues);
    scope.outputs = true;
    scope.sampleInputs = in.SampleInputs;
    for (const auto& [output, raw] : role.outputs) {
      // Cleared for each output, so one that lacks its address doesn't turn the next into null.
      scope.pending.clear();
      Value v;
      try {
        v = scope.subst(decodeAny(raw.bytes()));
      } catch (const go::Error& e) {
        throw go::errorf("roles.%s.outputs.%s: %w", name, output, e);
      }
      if (!scope.pending.empty()) {
        outs[output] = rec::RawJSON("null");
        pendingOutputs.insert(name + "." + output);
      } else {
        outs[output] = rec::RawJSON(encodeJSON(v));
      }
    }
  }
  return res;
}

}  // namespace vost::kit
