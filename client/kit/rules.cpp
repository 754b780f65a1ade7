// The rules every object a kit renders must meet, the completions that tie it
// to its app, and the rendering of upgrade steps into one-shot containers.
#include <algorithm>

#include "api/v1/kinds.h"
#include "api/v1/registry.h"
#include "client/kit/kit.h"
#include "client/kit/pipeline.h"
#include "client/kit/template.h"
#include "internal/gocompat/format.h"

namespace vost::kit {
namespace {

// Empty pieces are kept: "a..b" gives "a", "" and "b", and a text without dots gives one part, so
// the result has at least one element.
std::vector<std::string> splitDots(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find('.', start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// An existing field, made an object when it isn't one.
Value& objectField(Value& doc, const std::string& key) {
  // The lookup creates a missing key, so the test below covers both a new field and one that holds
  // something else. Text or a list found there is dropped, not merged: placement "x" becomes an
  // empty object.
  Value& v = doc.object()[key];
  if (!v.isObject()) v = Fields{};
  return v;
}

// Tuning goes in first, so the identity, NIC and placement rules below also judge what a tuned
// value wrote. Everything is done on the generic spec; finish encodes it and has it decoded as its
// kind afterwards.
void finishInstance(Value& spec, std::string_view role, const std::map<std::string, std::string>& tuning,
                    const Install& in, const api::KitRole& r) {
  for (const auto& [path, value] : tuning) {
    // A replica count belongs to the role, not to a field of the object, so writing it would add a
    // key to the instance's spec.
    if (isReplicasField(path)) continue;
    // The document here is the spec itself, so the leading "spec." has to go:
    // "spec.placement.zone" is set as placement, then zone.
    std::string_view p = path;
    if (p.starts_with("spec.")) p.remove_prefix(5);
    setPath(spec, splitDots(p), value);
  }

  const std::string identity = appIdentity(in.App);
  // Missing, null and empty text are all filled in. Any other value must already equal the app's
  // identity, and a number or an object is refused like a wrong name.
  Value* id = spec.find("identity");
  if (!id || id->isNull() || (id->isText() && id->text().empty())) {
    spec.object()["identity"] = identity;
  } else if (!id->isText() || id->text() != identity) {
    throw go::errorf("spec.identity: an app's instances run as the app (%s)", identity);
  }

  // Null counts as a wrong type here, unlike in identity above: only a missing field or an empty
  // list gets the default NIC.
  Value* nics = spec.find("nics");
  if (nics && !nics->isList()) throw go::Error("spec.nics is a list");
  if (!nics || nics->list().empty()) {
    // Only the network is given. The loop below adds the app's group to this entry as it does to
    // the others, which is why the pointer is looked up again.
    spec.object()["nics"] = List{Fields{{"network", "default"}}};
    nics = spec.find("nics");
  }
  List& list = nics->list();
  for (size_t i = 0; i < list.size(); i++) {
    if (!list[i].isObject()) throw go::errorf("spec.nics[%d] is an object", i);
    // An existing NIC keeps the groups of its own spec (a NetworkInterface the
    // kit makes gets the app's group there); an instance's entry can't set them.
    if (const Value* nic = list[i].find("nic"); nic && nic->isText() && !nic->text().empty()) continue;
    try {
      addGroup(list[i], identity);
    } catch (const go::Error& e) {
      throw go::errorf("spec.nics[%d]: %w", i, e);
    }
  }

  // A role whose replicas can be tuned gets a placement group even while it runs one instance, so
  // its instances share the same group once the count is raised.
  bool tunableReplicas = std::any_of(r.tunable.begin(), r.tunable.end(), isReplicasField);
  if (r.placement || r.replicas > 1 || tunableReplicas) {
    // The instance's own placement wins key by key; the role's fills the rest,
    // and the role's placement group spreads its instances.
    Fields& placement = objectField(spec, "placement").object();
    if (r.placement) {
      // Encoding and decoding turns the typed placement into keys that can be merged. Whole keys
      // compete, not their contents: instance zones ["c"] against role zones ["a","b"] leaves
      // ["c"], while the role's spread still comes in.
      Value role = decodeAny(rec::encodeCompact(*r.placement));
      for (auto& [k, v] : role.object()) placement.try_emplace(k, std::move(v));
    }
    // This comes last, so a group named by the instance or by the role's placement stays.
    // Otherwise app wiki and role web give "wiki-web".
    placement.try_emplace("group", in.App + "-" + std::string(role));
  }
}

}  // namespace

// Works on obj in place: it checks the kind and metadata, stamps project and labels, completes the
// spec by kind and has the result decoded. Metadata is written before the spec is checked, so
// after a throw obj may be half completed.
void finish(api::Object& obj, std::string_view role, const std::map<std::string, std::string>& tuning,
            const Install& in, const api::KitRole& r) {
  auto kind = api::LookupKind(obj.kind);
  // The second comparison demands the table's exact spelling, so "container" is unknown although
  // "Container" exists.
  if (!kind.found || kind.info.Kind != obj.kind) throw go::errorf("unknown kind %q", obj.kind);
  if (obj.apiVersion.empty())
    obj.apiVersion = kind.info.APIVersion;
  else if (obj.apiVersion != kind.info.APIVersion)
    throw go::errorf("apiVersion is %s", kind.info.APIVersion);
  api::ObjectMeta& meta = obj.metadata;
  if (!api::ValidName(meta.name)) throw go::errorf("metadata.name %q isn't a name", meta.name);
  // A project is allowed only when it repeats the one being installed into; the other three fields
  // must be empty.
  if (!meta.account.empty() || !meta.location.empty() || !meta.uid.empty() ||
      (!meta.project.empty() && meta.project != in.Project))
    throw go::Error("metadata names only name and labels: an app's resources are in its project");
  const std::string identity = appIdentity(in.App);
  if (obj.kind == "SecurityGroup" && meta.name == identity)
    throw go::errorf("%s is the app's own security group's name", identity);
  meta.project = in.Project;
  // Both assignments overwrite, so a kit can't claim another app or role through its labels. Its
  // other labels stay.
  meta.labels[appLabel()] = in.App;
  meta.labels[roleLabel()] = std::string(role);
  if (!obj.status.empty()) throw go::Error("a kit writes no status");

  // A missing spec starts as an empty object, so the completions have something to write to. A
  // spec written as null is text, gets decoded, and fails the object check.
  Value spec = Fields{};
  if (!obj.spec.empty()) {
    spec = decodeAny(obj.spec.bytes());
    if (!spec.isObject()) throw go::Error("spec is an object");
  }
  if (obj.kind == "SecurityGroup") {
    const Value* egress = spec.find("egress");
    if (egress && egress->isList() && !egress->list().empty())
      throw go::errorf(
          "a kit's security groups have no egress rules: an app reaches what its grants name (spec.grants), through "
          "its own group %s",
          identity);
  } else if (isInstance(obj.kind)) {
    finishInstance(spec, role, tuning, in, r);
  } else if (obj.kind == "NetworkInterface") {
    addGroup(spec, identity);
  }
  // The completed spec must be written back before DecodeSpec, which reads it from obj. Checking
  // last means that tuned and added fields are judged along with the kit's own.
  obj.spec = rec::RawJSON(encodeJSON(spec));
  api::DecodeSpec(obj);
}

// Compares whole references as text, so the same repository under another tag or digest doesn't
// match. The names the kit gives its images play no part.
void kitImage(const api::Kit& kit, std::string_view image) {
  for (const auto& [_, ref] : kit.spec.images)
    if (ref == image) return;
  throw go::errorf("image %q isn't one of the kit's images ({{images.NAME}})", image);
}

// Reads the spec without changing it. Kinds that aren't instances pass at once, even with a field
// called image.
void checkImage(const api::Kit& kit, const api::Object& obj) {
  if (!isInstance(obj.kind)) return;
  Value spec = decodeAny(obj.spec.bytes());
  const Value* disk = spec.find("diskImage");
  if (disk && disk->isText() && !disk->text().empty())
    throw go::Error("spec.diskImage: an app's instances run the kit's images");
  // A missing or non-text image is handed on as empty text, so the refusal comes from kitImage
  // with the same message.
  const Value* image = spec.find("image");
  kitImage(kit, image && image->isText() ? image->text() : "");
}

// Builds the new list in a copy and stores it last, so a throw leaves doc unchanged. Existing
// groups keep their order, and a group already listed isn't added again.
void addGroup(Value& doc, std::string_view group) {
  Value* groups = doc.find("securityGroups");
  if (groups && !groups->isList()) throw go::Error("securityGroups is a list");
  List list = groups ? groups->list() : List{};
  for (const auto& g : list)
    if (g.isText() && g.text() == "default")
      throw go::Error(
          "an app's NICs aren't in the project's default group: the app's own group allows what its grants name");
  Value want(group);
  if (std::find(list.begin(), list.end(), want) == list.end()) list.push_back(std::move(want));
  doc.object()["securityGroups"] = std::move(list);
}

// The type already at the path decides how the text is read: "40" over 20 becomes the number 40,
// over "x" it stays the text "40", and at a new path it is read as JSON and gives 40.
void setPath(Value& doc, const std::vector<std::string>& parts, std::string_view text) {
  if (parts.empty()) return;
  Value* cur = &doc;
  // Walks all parts but the last, making objects on the way; a path of one part skips the loop.
  for (size_t i = 0; i + 1 < parts.size(); i++) cur = &objectField(*cur, parts[i]);
  Value& field = cur->object()[parts.back()];
  auto type = field.type();
  if (type == Value::Type::Bool && (text == "true" || text == "false")) {
    field = text == "true";
  } else if ((type == Value::Type::Number || type == Value::Type::Int) && isJSONNumber(text)) {
    // Only a JSON number is written as one: "NaN" or "0x1p3" would make the
    // object invalid JSON, so such text takes the path below.
    field = Number{std::string(text)};
  } else if (type == Value::Type::Text) {
    field = text;
  } else {
    // The whole text must be the value: read as "the first JSON value",
    // "0x10" or "40GiB" would quietly become 0 or 40.
    auto v = decodeExact(text);
    // Text that reads as null is kept as the text "null", so a tuned value can't blank a field.
    field = !v || v->isNull() ? Value(text) : std::move(*v);
  }
}

// Decodes the spec as finish does for a kit's objects. The prefix on the error tells a fault in an
// object made for the app from one in the kit's own resources.
api::Object objectOf(std::string_view kind, std::string specJSON, api::ObjectMeta metadata) {
  api::Object obj;
  obj.apiVersion = std::string(api::LookupKind(kind).info.APIVersion);
  obj.kind = std::string(kind);
  obj.metadata = std::move(metadata);
  obj.spec = rec::RawJSON(std::move(specJSON));
  try {
    api::DecodeSpec(obj);
  } catch (const go::Error& e) {
    throw go::errorf("the app's own %s: %w", kind, e);
  }
  return obj;
}

namespace {

// What an upgrade step borrows from its role's first instance.
struct LentSpec {
  std::string profile;
  std::vector<api::InstanceNIC> nics;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("profile", s.profile);
    v("nics", s.nics);
  }
};

// What an upgrade step borrows from a NetworkInterface the kit makes.
struct LentNIC {
  std::string network;
  std::vector<std::string> securityGroups;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("network", s.network);
    v("securityGroups", s.securityGroups);
  }
};

// The pointer leads into result and lasts only as long as its resources do. Null means that the
// kit doesn't make a NIC of that name.
const api::Object* madeNIC(const Result& result, std::string_view name) {
  for (const auto& r : result.Resources)
    if (r.Object.kind == "NetworkInterface" && r.Object.metadata.name == name) return &r.Object;
  return nullptr;
}

}  // namespace

// Needs the Result that Render gave for the same kit, since the role's finished instance supplies
// what the step leaves out. The container doesn't pass through finish, so identity, groups,
// project and labels are set here.
api::Object RenderStep(const api::Kit& kit, size_t i, const Result& result, const Install& in) {
  const api::KitUpgrade& step = kit.spec.upgrades.at(i);
  std::string role = step.role;
  if (role.empty() && !result.Roles.empty()) role = result.Roles.front();
  const std::string identity = appIdentity(in.App);

  Fields images;
  for (const auto& [name, ref] : kit.spec.images) images[name] = ref;
  Scope scope;
  // These are the only names a step can use; {{replicas}} and {{group}} are unknown here.
  scope.values = Fields{{"app", in.App},
                        {"project", in.Project},
                        {"identity", identity},
                        {"params", paramsValue(kit, result.Params, true)},
                        {"images", std::move(images)},
                        {"role", role}};
  Value run;
  try {
    run = scope.subst(decodeAny(rec::encodeCompact(step.run)));
  } catch (const go::Error& e) {
    throw go::errorf("upgrades[%d].run: %w", i, e);
  }
  auto kitRun = rec::decodeLenient<api::KitRun>(encodeJSON(run));
  try {
    // The check has to follow the substitution: before it, the image is still the placeholder and
    // matches no reference.
    kitImage(kit, kitRun.image);
  } catch (const go::Error& e) {
    throw go::errorf("upgrades[%d].run: %w", i, e);
  }

  api::ContainerSpec spec;
  spec.image = kitRun.image;
  spec.profile = kitRun.profile;
  spec.command = kitRun.command;
  spec.args = kitRun.args;
  spec.env = kitRun.env;
  spec.volumes = kitRun.volumes;
  spec.secrets = kitRun.secrets;
  spec.restartPolicy = "Never";
  spec.identity = identity;
  for (const auto& r : result.Resources) {
    if (r.Role != role || !isInstance(r.Object.kind)) continue;
    auto lent = rec::decodeLenient<LentSpec>(r.Object.spec.empty() ? "{}" : r.Object.spec.bytes());
    // The step's own profile wins; the instance's only fills a gap.
    if (spec.profile.empty()) spec.profile = lent.profile;
    std::vector<api::InstanceNIC> nics;
    for (const auto& n : lent.nics) {
      // Built afresh with just the network and groups, so other keys of the instance's entry, such
      // as its name, aren't carried over.
      api::InstanceNIC nic;
      if (n.nic.empty()) {
        nic.network = n.network;
        nic.securityGroups = n.securityGroups;
      } else {
        // An existing NIC is the instance's own: the container gets one of its
        // own on that NIC's network and groups, known when the kit makes it.
        const api::Object* made = madeNIC(result, n.nic);
        if (!made) continue;
        auto nicSpec = rec::decodeLenient<LentNIC>(made->spec.empty() ? "{}" : made->spec.bytes());
        nic.network = nicSpec.network;
        nic.securityGroups = nicSpec.securityGroups;
      }
      nics.push_back(std::move(nic));
    }
    // When no NIC could be borrowed, nics stays unset and the default below applies.
    if (!nics.empty()) spec.nics = std::move(nics);
    break;
  }
  if (!spec.nics) {
    api::InstanceNIC nic;
    nic.network = "default";
    nic.securityGroups = {identity};
    spec.nics = std::vector<api::InstanceNIC>{std::move(nic)};
  }
  // Tested after the borrowing, so it fails only when neither the step nor an instance of the role
  // gave a profile.
  if (spec.profile.empty())
    throw go::errorf("upgrades[%d]: give run.profile (role %s has no instance to take it from)", i, role);

  api::ObjectMeta meta;
  // The index keeps the steps of one app apart: step 0 of wiki is "wiki-upgrade-0".
  meta.name = go::sprintf("%s-upgrade-%d", in.App, i);
  meta.project = in.Project;
  meta.labels[appLabel()] = in.App;
  meta.labels[roleLabel()] = role;
  try {
    return object("Container", spec, std::move(meta));
  } catch (const go::Error& e) {
    throw go::errorf("upgrades[%d]: %w", i, e);
  }
}

}  // namespace vost::kit
