// The rules of rendered objects and the upgrade steps.
#include <gtest/gtest.h>

#include "api/v1/kinds.h"
#include "client/kit/kit.h"
#include "client/kit/kittest.h"
#include "client/kit/pipeline.h"
#include "internal/gocompat/format.h"
#include "vost_constants.h"

namespace vost::kit {
namespace {

using test::errorOf;
using test::kitOf;

// The expected texts below follow from these two values: the identity and group "app-wiki", the
// placement group "wiki-web" and the project "prod".
Install install() {
  Install in;
  in.App = "wiki";
  in.Project = "prod";
  return in;
}

// The label keys are put together here rather than taken from appLabel and roleLabel, so a change
// to what those return shows up as a failure.
const std::string kApp = std::string("apps.") + build::kAPIDomain + "/app";
const std::string kRole = std::string("apps.") + build::kAPIDomain + "/role";

// finish on an object given as JSON, for role web; the completed object as
// compact JSON, or the error.
std::string finished(const std::string& json, const api::KitRole& role = {},
                     const std::map<std::string, std::string>& tuning = {}) {
  // Decoding happens inside the try as well, so malformed input and a broken rule both come back
  // as text, and one table can hold good and bad cases.
  try {
    auto obj = rec::decodeStrict<api::Object>(json);
    finish(obj, "web", tuning, install(), role);
    return rec::encodeCompact(obj);
  } catch (const go::Error& e) {
    return "error: " + std::string(e.what());
  }
}

// The completed spec of a container given its spec fields (image and profile added).
std::string containerSpec(const std::string& fields, const api::KitRole& role = {},
                          const std::map<std::string, std::string>& tuning = {}) {
  // Image and profile are filled in because finish decodes the completed spec as a Container, and
  // a spec without them would fail there before the rule under test could be seen.
  std::string json = R"({"kind":"Container","metadata":{"name":"web"},"spec":{"image":")" + test::kWebImage +
                     R"(","profile":"small")" + (fields.empty() ? "" : "," + fields) + "}}";
  std::string out = finished(json, role, tuning);
  if (out.starts_with("error: ")) return out;
  auto obj = rec::decodeStrict<api::Object>(out);
  // Only what the rules add or change, without the image and profile.
  Value spec = decodeAny(obj.spec.bytes());
  spec.object().erase("image");
  spec.object().erase("profile");
  // Keys come out sorted by name, whatever order the case wrote them in: "nic" before "network" in
  // the input is "network" before "nic" in the expected text.
  return encodeJSON(spec);
}

TEST(Finish, KindsVersionsAndMetadata) {
  // A real version of the wrong group: Volume belongs to compute, so naming storage's version must
  // fail although that version exists.
  std::string storageVersion(api::GroupAPIVersion("storage"));
  std::string computeVersion(api::GroupAPIVersion("compute"));
  struct Case {
    std::string json, want;
  };
  // The refusals follow the order of checks in finish. Several cases have no spec at all, yet
  // report their kind or metadata, because those are checked before the spec is decoded. The
  // Volume named "d" with nothing else gets past them and fails on sizeGiB, while a null spec is
  // stopped earlier as not an object. The case with project "prod" shows that repeating the right
  // project is allowed and that a label claiming app "other" is overwritten.
  const Case cases[] = {
      {R"({"kind":"Volume","metadata":{"name":"data","labels":{"mine":"x"}},"spec":{"sizeGiB":1}})",
       R"({"apiVersion":")" + computeVersion +
           R"(","kind":"Volume","metadata":{"name":"data","project":"prod","labels":{")" + kApp + R"(":"wiki",")" +
           kRole + R"(":"web","mine":"x"}},"spec":{"sizeGiB":1}})"},
      {R"({"kind":"container","metadata":{"name":"c"}})", R"(error: unknown kind "container")"},
      {R"({"kind":"Gadget","metadata":{"name":"c"}})", R"(error: unknown kind "Gadget")"},
      {R"({"apiVersion":")" + storageVersion + R"(","kind":"Volume","metadata":{"name":"d"},"spec":{"sizeGiB":1}})",
       "error: apiVersion is " + computeVersion},
      {R"({"kind":"Volume","metadata":{"name":"Data"}})", R"(error: metadata.name "Data" isn't a name)"},
      {R"({"kind":"Volume","metadata":{"name":"d","project":"other"}})",
       "error: metadata names only name and labels: an app's resources are in its project"},
      {R"({"kind":"Volume","metadata":{"name":"d","account":"acme"}})",
       "error: metadata names only name and labels: an app's resources are in its project"},
      {R"({"kind":"Volume","metadata":{"name":"d","location":"fra"}})",
       "error: metadata names only name and labels: an app's resources are in its project"},
      {R"({"kind":"Volume","metadata":{"name":"d","uid":"1"}})",
       "error: metadata names only name and labels: an app's resources are in its project"},
      {R"({"kind":"Volume","metadata":{"name":"d","project":"prod","labels":{")" + kApp +
           R"(":"other"}},"spec":{"sizeGiB":1}})",
       R"({"apiVersion":")" + computeVersion +
           R"(","kind":"Volume","metadata":{"name":"d","project":"prod","labels":{")" + kApp + R"(":"wiki",")" + kRole +
           R"(":"web"}},"spec":{"sizeGiB":1}})"},
      {R"({"kind":"Volume","metadata":{"name":"d"},"spec":{"sizeGiB":1},"status":{}})",
       "error: a kit writes no status"},
      {R"({"kind":"Volume","metadata":{"name":"d"},"spec":[1]})", "error: spec is an object"},
      {R"({"kind":"Volume","metadata":{"name":"d"},"spec":null})", "error: spec is an object"},
      {R"({"kind":"Volume","metadata":{"name":"d"}})", "error: Volume spec: sizeGiB must be between 1 and 65536"},
      {R"({"kind":"Volume","metadata":{"name":"d"},"spec":{"sizeGiB":1,"x":1}})",
       R"(error: Volume spec: json: unknown field "x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(finished(c.json), c.want) << c.json;
}

// The first table gives whole objects and compares their specs; the second gives only a
// container's fields and goes through containerSpec.
TEST(Finish, SecurityGroupsAndNICs) {
  struct Case {
    std::string json, want;  // want: the completed spec, or the error
  };
  // An empty egress list passes and stays in the spec, while one rule is enough to be refused. A
  // NIC that already lists "app-wiki" comes out unchanged, which pins that the group isn't added
  // twice.
  const Case cases[] = {
      {R"({"kind":"SecurityGroup","metadata":{"name":"app-wiki"}})",
       "error: app-wiki is the app's own security group's name"},
      {R"({"kind":"SecurityGroup","metadata":{"name":"web"},"spec":{"egress":[{"protocol":"tcp"}]}})",
       "error: a kit's security groups have no egress rules: an app reaches what its grants name (spec.grants), "
       "through its own group app-wiki"},
      {R"({"kind":"SecurityGroup","metadata":{"name":"web"},"spec":{"egress":[]}})", R"({"egress":[]})"},
      {R"({"kind":"NetworkInterface","metadata":{"name":"n"},"spec":{"network":"lan"}})",
       R"({"network":"lan","securityGroups":["app-wiki"]})"},
      {R"({"kind":"NetworkInterface","metadata":{"name":"n"},"spec":{"network":"lan","securityGroups":["web","app-wiki"]}})",
       R"({"network":"lan","securityGroups":["web","app-wiki"]})"},
      {R"({"kind":"NetworkInterface","metadata":{"name":"n"},"spec":{"network":"lan","securityGroups":["default"]}})",
       "error: an app's NICs aren't in the project's default group: the app's own group allows what its grants name"},
      {R"({"kind":"NetworkInterface","metadata":{"name":"n"},"spec":{"network":"lan","securityGroups":null}})",
       "error: securityGroups is a list"},
  };
  for (const auto& c : cases) {
    std::string got = finished(c.json);
    // Each find points into a temporary that lives until the end of this statement, so the value
    // must be encoded here and the pointer can't be kept. An error text is left whole for the
    // comparison.
    if (!got.starts_with("error: ")) got = decodeAny(got).find("spec") ? encodeJSON(*decodeAny(got).find("spec")) : "";
    EXPECT_EQ(got, c.want) << c.json;
  }

  struct Instance {
    std::string fields, want;
  };
  // A missing and an empty nics list give the same default, but null is an error. Indexes in the
  // messages count from 0. A "nic" of empty text names no existing NIC, so that entry still gets
  // the app's group, unlike the one naming "web-nic".
  const Instance instances[] = {
      {"", R"({"identity":"app-wiki","nics":[{"network":"default","securityGroups":["app-wiki"]}]})"},
      {R"("nics":[])", R"({"identity":"app-wiki","nics":[{"network":"default","securityGroups":["app-wiki"]}]})"},
      {R"("nics":null)", "error: spec.nics is a list"},
      {R"("nics":[{"network":"lan","securityGroups":["app-wiki"]},{"network":"dmz","securityGroups":["web"]}])",
       R"({"identity":"app-wiki","nics":[{"network":"lan","securityGroups":["app-wiki"]},{"network":"dmz","securityGroups":["web","app-wiki"]}]})"},
      {R"("nics":[{"network":"lan","securityGroups":["default"]}])",
       "error: spec.nics[0]: an app's NICs aren't in the project's default group: the app's own group allows what its "
       "grants name"},
      {R"("nics":["lan"])", "error: spec.nics[0] is an object"},
      // An existing NIC's groups are its own spec's: the entry gets none.
      {R"("nics":[{"nic":"web-nic"},{"network":"lan"}])",
       R"({"identity":"app-wiki","nics":[{"nic":"web-nic"},{"network":"lan","securityGroups":["app-wiki"]}]})"},
      {R"("nics":[{"nic":"","network":"lan"}])",
       R"({"identity":"app-wiki","nics":[{"network":"lan","nic":"","securityGroups":["app-wiki"]}]})"},
      {R"("identity":"app-wiki")",
       R"({"identity":"app-wiki","nics":[{"network":"default","securityGroups":["app-wiki"]}]})"},
      {R"("identity":"")", R"({"identity":"app-wiki","nics":[{"network":"default","securityGroups":["app-wiki"]}]})"},
      {R"("identity":"admin")", "error: spec.identity: an app's instances run as the app (app-wiki)"},
  };
  for (const auto& c : instances) EXPECT_EQ(containerSpec(c.fields), c.want) << c.fields;
}

TEST(Finish, PlacementAndTuning) {
  // What each container here gets whatever its role, since no case gives an identity or nics; the
  // wanted texts add only the placement.
  const std::string base = R"("identity":"app-wiki","nics":[{"network":"default","securityGroups":["app-wiki"]}])";
  // Left at its defaults, this role has no placement and no more than one replica, so it must add
  // nothing.
  api::KitRole one;
  api::KitRole three;
  three.replicas = 3;
  api::KitRole tunable;
  tunable.tunable = {"spec.replicas"};
  api::KitRole placed;
  placed.placement = api::InstancePlacement{};
  placed.placement->spread = "zone";
  placed.placement->zones = {"a", "b"};
  // The role names its own group, so "wiki-web" must not appear where this role is used.
  placed.placement->group = "pool";
  struct Case {
    std::string fields;
    const api::KitRole* role;
    std::string want;
  };
  // With role three, the instance's "mine" beats the default group, and a placement holding only a
  // zone has the group added beside it. With placed, zones ["c"] replaces ["a","b"] as a whole
  // while spread and group come from the role. With one, the instance's placement passes through
  // without a group.
  const Case cases[] = {
      {"", &one, "{" + base + "}"},
      {"", &three, "{" + base + R"(,"placement":{"group":"wiki-web"}})"},
      {"", &tunable, "{" + base + R"(,"placement":{"group":"wiki-web"}})"},
      {R"("placement":{"group":"mine"})", &three, "{" + base + R"(,"placement":{"group":"mine"}})"},
      {R"("placement":{"zone":"a"})", &three, "{" + base + R"(,"placement":{"group":"wiki-web","zone":"a"}})"},
      {R"("placement":{"zones":["c"]})", &placed,
       "{" + base + R"(,"placement":{"group":"pool","spread":"zone","zones":["c"]}})"},
      {R"("placement":{"zones":["c"]})", &one, "{" + base + R"(,"placement":{"zones":["c"]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(containerSpec(c.fields, *c.role), c.want) << c.fields;

  // Tuned fields keep the type the kit wrote, and replicas are not a field.
  api::KitRole vm;
  // "replicas" in this list makes the role's count tunable, so each object in the next table also
  // gets the "wiki-web" placement group. That is one reason the table looks for fragments and not
  // whole specs.
  vm.tunable = {"replicas", "spec.diskSizeGiB", "spec.placement.zone", "spec.nestedVirtualization"};
  struct Tuned {
    std::string fields;
    std::map<std::string, std::string> tuning;
    std::string want;  // the fields named, or the error
  };
  // "NaN" is not a JSON number, so setPath stores it as text, and decoding the spec then refuses
  // text where diskSizeGiB wants a number. The last row sets the zone first and has the group
  // added beside it afterwards; its "replicas" value must leave no field behind.
  const Tuned tuned[] = {
      {R"("diskSizeGiB":20)", {{"spec.diskSizeGiB", "40"}}, R"("diskSizeGiB":40)"},
      {"", {{"spec.diskSizeGiB", "40"}}, R"("diskSizeGiB":40)"},
      {R"("diskSizeGiB":20)", {{"spec.diskSizeGiB", "NaN"}}, "error"},
      {"", {{"spec.nestedVirtualization", "true"}}, R"("nestedVirtualization":true)"},
      {"", {{"spec.placement.zone", "b"}, {"replicas", "2"}}, R"("placement":{"group":"wiki-web","zone":"b"})"},
  };
  for (const auto& c : tuned) {
    std::string json = R"({"kind":"VirtualMachine","metadata":{"name":"vm"},"spec":{"image":")" + test::kWebImage +
                       R"(","profile":"small")" + (c.fields.empty() ? "" : "," + c.fields) + "}}";
    std::string got = finished(json, vm, c.tuning);
    // An error is accepted only where the row asks for one, and its wording isn't compared. A row
    // that wants an error but succeeds falls through to the search below and fails there.
    if (got.starts_with("error: ")) {
      EXPECT_EQ(c.want, "error") << got;
      continue;
    }
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
  }
}

// Calls setPath directly, so texts that finish would later refuse, such as "NaN" in a number
// field, can be seen as they are stored.
TEST(SetPath, TypesFollowWhatIsThere) {
  struct Case {
    std::string doc, path, value, want;
  };
  // The same text gives different results by what is there: "40" is a number over 20 and at a new
  // path, but text over "x"; "true" is a boolean over false and text over "x". White space around
  // one JSON value is accepted, so " 40 " gives 40, while "[1] [2]" holds two values and stays
  // text. The last rows show an object made on the way, a text in the way replaced by one, and a
  // sibling key kept.
  const Case cases[] = {
      {R"({"n":20})", "n", "40", R"({"n":40})"},
      {R"({"n":20})", "n", "40.5", R"({"n":40.5})"},
      {R"({"n":20})", "n", "NaN", R"({"n":"NaN"})"},
      {R"({"n":20})", "n", "Inf", R"({"n":"Inf"})"},
      {R"({"n":20})", "n", "0x1p3", R"({"n":"0x1p3"})"},
      {R"({"n":20})", "n", "forty", R"({"n":"forty"})"},
      {R"({"n":20})", "n", "40GiB", R"({"n":"40GiB"})"},
      {R"({})", "n", "0x10", R"({"n":"0x10"})"},
      {R"({})", "n", " 40 ", R"({"n":40})"},
      {R"({})", "l", "[1] [2]", R"({"l":"[1] [2]"})"},
      {R"({})", "n", "40", R"({"n":40})"},
      {R"({"s":"x"})", "s", "40", R"({"s":"40"})"},
      {R"({"s":"x"})", "s", "true", R"({"s":"true"})"},
      {R"({"b":false})", "b", "true", R"({"b":true})"},
      {R"({"b":false})", "b", "yes", R"({"b":"yes"})"},
      {R"({})", "b", "true", R"({"b":true})"},
      {R"({})", "b", "null", R"({"b":"null"})"},
      {R"({})", "l", "[1,2]", R"({"l":[1,2]})"},
      {R"({"b":true})", "b", "[1]", R"({"b":[1]})"},
      {R"({})", "s", "plain", R"({"s":"plain"})"},
      {R"({})", "placement.zone", "a", R"({"placement":{"zone":"a"}})"},
      {R"({"placement":"x"})", "placement.zone", "a", R"({"placement":{"zone":"a"}})"},
      {R"({"placement":{"group":"g"}})", "placement.zone", "a", R"({"placement":{"group":"g","zone":"a"}})"},
  };
  for (const auto& c : cases) {
    Value doc = decodeAny(c.doc);
    std::vector<std::string> parts;
    // The path is split here because splitDots is local to the code under test. "placement.zone"
    // gives two parts; at the last part dot is npos, which substr takes as "to the end".
    for (size_t start = 0;;) {
      size_t dot = c.path.find('.', start);
      parts.push_back(c.path.substr(start, dot == std::string::npos ? dot : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    setPath(doc, parts, c.value);
    EXPECT_EQ(encodeJSON(doc), c.want) << c.doc << " " << c.path << "=" << c.value;
  }
}

TEST(Images, OnlyTheKitsOwn) {
  // The fragment names no images, yet the first two cases below pass, so the kit's images come
  // from kitOf.
  api::Kit k = kitOf("  roles:\n    web:\n      resources: [{kind: Volume}]\n");
  struct Case {
    std::string json, want;
  };
  // An empty want means that no error is thrown. The diskImage case has no image either, and pins
  // that diskImage is judged first. The Volume passes with an arbitrary image because only
  // instances are checked.
  const Case cases[] = {
      {R"({"kind":"Container","spec":{"image":")" + test::kWebImage + R"("}})", ""},
      {R"({"kind":"VirtualMachine","spec":{"image":")" + test::kDBImage + R"("}})", ""},
      {R"({"kind":"Container","spec":{"image":"registry.example.com/wiki/web:latest"}})",
       R"(image "registry.example.com/wiki/web:latest" isn't one of the kit's images ({{images.NAME}}))"},
      {R"({"kind":"VirtualMachine","spec":{"diskImage":"ubuntu","profile":"small"}})",
       "spec.diskImage: an app's instances run the kit's images"},
      {R"({"kind":"Volume","spec":{"image":"anything"}})", ""},
  };
  for (const auto& c : cases) {
    // The objects have no metadata and may have incomplete specs: checkImage looks only at the
    // kind and the two image fields, and finish isn't run here.
    auto obj = rec::decodeStrict<api::Object>(c.json);
    EXPECT_EQ(errorOf([&] { checkImage(k, obj); }), c.want) << c.json;
  }
}

TEST(Object, OfTheAppsOwnMaking) {
  api::ObjectMeta meta;
  meta.name = "x";
  api::ContainerSpec spec;
  // An empty spec must fail. Only the start of the message is compared, so the test holds the
  // prefix and the kind but not which field is reported first.
  EXPECT_TRUE(
      errorOf([&] { object("Container", spec, meta); }).starts_with("the app's own Container: Container spec: "));
  spec.image = test::kWebImage;
  spec.profile = "small";
  auto obj = object("Container", spec, meta);
  EXPECT_EQ(obj.apiVersion, api::LookupKind("Container").info.APIVersion);
  // Fields left at their defaults aren't written, so the spec holds just the two that were set.
  EXPECT_EQ(obj.spec.bytes(), R"({"image":")" + test::kWebImage + R"(","profile":"small"})");
}

TEST(RenderStep, UpgradeContainers) {
  // The three steps differ in what they leave out. Step 0 names role web but no profile, so it
  // must borrow one. Step 1 names no role and brings its own profile. Step 2 names db without a
  // profile, and db has no instance to lend one.
  const std::string upgrades = R"(  parameters:
    - {name: db, type: secret}
    - {name: size, type: int, default: "3"}
    - {name: pw, type: secret, generate: true}
  upgrades:
    - from: "<2.0.0"
      role: web
      run:
        image: "{{images.web}}"
        command: [migrate, "--size={{params.size}}", "{{params.pw.secret}}"]
        env: {STORE: "{{params.db.store}}", ROLE: "{{role}}", APP: "{{app}}"}
    - from: "<2.0.0"
      run:
        image: "{{images.db}}"
        profile: large
    - from: "<2.0.0"
      role: db
      run: {image: "{{images.db}}"}
)";
  // The volume stands before the container in web, so borrowing has to skip resources that aren't
  // instances. The NIC's name "eth" is there to show that it isn't borrowed.
  const std::string roles = R"(  roles:
    web:
      resources:
        - kind: Volume
          metadata: {name: web-data}
          spec: {sizeGiB: 1}
        - kind: Container
          metadata: {name: web}
          spec:
            image: "{{images.web}}"
            profile: small
            nics: [{network: lan, securityGroups: [web], name: eth}]
    db:
      resources:
        - kind: Volume
          metadata: {name: db-data}
          spec: {sizeGiB: 1}
)";
  api::Kit k = kitOf(upgrades + roles);
  Install in = install();
  // A secret parameter is given as store and secret joined by a slash, so {{params.db.store}} is
  // "vault". Parameter pw is generated and needs no value here.
  in.Params["db"] = "vault/pg";
  Result r = Render(k, in);

  api::Object step = RenderStep(k, 0, r, in);
  // Profile, network and groups come from web's container. The list ["web","app-wiki"] already has
  // the app's group because Render finished that instance before the step read it. Unlike the
  // sorted keys of the generic values above, the spec's keys here follow the order of the typed
  // record.
  EXPECT_EQ(
      rec::encodeCompact(step),
      R"({"apiVersion":")" + std::string(api::LookupKind("Container").info.APIVersion) +
          R"(","kind":"Container","metadata":{"name":"wiki-upgrade-0","project":"prod","labels":{")" + kApp +
          R"(":"wiki",")" + kRole + R"(":"web"}},"spec":{"image":")" + test::kWebImage +
          R"(","profile":"small","command":["migrate","--size=3","pw"],"env":{"APP":"wiki","ROLE":"web","STORE":"vault"},"restartPolicy":"Never","nics":[{"network":"lan","securityGroups":["web","app-wiki"]}],"identity":"app-wiki"}})");

  // Without a role, the first rendered role; its own profile; the NIC of its
  // instance, here none: the default network in the app's group.
  step = RenderStep(k, 1, r, in);
  EXPECT_EQ(step.metadata.name, "wiki-upgrade-1");
  // The first rendered role is db, although the kit text lists web first. The step therefore finds
  // no instance, and the default NIC is used.
  EXPECT_EQ(step.metadata.labels.at(kRole), "db");
  EXPECT_EQ(
      step.spec.bytes(),
      R"({"image":")" + test::kDBImage +
          R"(","profile":"large","restartPolicy":"Never","nics":[{"network":"default","securityGroups":["app-wiki"]}],"identity":"app-wiki"})");

  // The step's own image is fine, so the failure can come only from the missing profile.
  EXPECT_EQ(errorOf([&] { RenderStep(k, 2, r, in); }),
            "upgrades[2]: give run.profile (role db has no instance to take it from)");

  struct Case {
    std::string run, want;
  };
  // The names replicas and group must be unknown in a step's scope. The path "args: [0]:" is built
  // up by subst, one prefix for each level. A well-formed digest doesn't help an image that the
  // kit doesn't list. The last case must bring a profile: it names no role, so it falls to db,
  // which has no instance to borrow from.
  const Case cases[] = {
      {R"({image: "{{images.web}}", args: ["{{nope}}"]})", "upgrades[0].run: args: [0]: {{nope}}: unknown name"},
      {R"({image: "{{images.web}}", args: ["{{replicas}}"]})",
       "upgrades[0].run: args: [0]: {{replicas}}: unknown name"},
      {R"({image: "{{images.web}}", args: ["{{group}}"]})", "upgrades[0].run: args: [0]: {{group}}: unknown name"},
      {R"({image: "registry.example.com/other@sha256:)" + std::string(64, 'c') + R"("})",
       R"(upgrades[0].run: image "registry.example.com/other@sha256:)" + std::string(64, 'c') +
           R"(" isn't one of the kit's images ({{images.NAME}}))"},
      {R"({image: "{{images.web}}", profile: small, env: {"A": "{{params.size}}"}, command: ["{{params.size}}"]})", ""},
  };
  for (const auto& c : cases) {
    api::Kit one = kitOf(
        "  parameters:\n    - {name: size, type: int, default: \"3\"}\n  upgrades:\n    - from: "
        "\"<2.0.0\"\n      run: " +
        c.run + "\n" + roles);
    Install in1 = install();
    // Render stands outside errorOf, so the bad steps must get through it; their errors are
    // expected from RenderStep alone.
    Result r1 = Render(one, in1);
    EXPECT_EQ(errorOf([&] { RenderStep(one, 0, r1, in1); }), c.want) << c.run;
  }
}

// An instance on an existing NIC lends its step the network and groups of
// that NIC when the kit makes it; a NIC from outside the kit lends nothing.
TEST(RenderStep, ExistingNICsLendTheirNetwork) {
  // NICS is swapped for each case's entries, so the three kits differ only in what the container's
  // NICs name.
  const std::string kit = R"(  upgrades:
    - from: "<2.0.0"
      run: {image: "{{images.web}}"}
  roles:
    web:
      resources:
        - kind: NetworkInterface
          metadata: {name: web-nic}
          spec: {network: lan, securityGroups: [web]}
        - kind: Container
          metadata: {name: web}
          spec:
            image: "{{images.web}}"
            profile: small
            nics: [NICS]
)";
  struct Case {
    std::string nics, want;
  };
  // The kit's own NIC lends "lan" and its finished groups, including the "app-wiki" added to it.
  // In the second case the outside NIC is skipped and "dmz" remains. In the third nothing is left,
  // so the step falls back to the default network in the app's group.
  const Case cases[] = {
      {"{nic: web-nic}", R"([{"network":"lan","securityGroups":["web","app-wiki"]}])"},
      {"{nic: outside}, {network: dmz}", R"([{"network":"dmz","securityGroups":["app-wiki"]}])"},
      {"{nic: outside}", R"([{"network":"default","securityGroups":["app-wiki"]}])"},
  };
  for (const auto& c : cases) {
    std::string text = kit;
    // The search is case-sensitive, so it passes over "nics" and "web-nic" and meets only the
    // marker, whose length is the 4.
    text.replace(text.find("NICS"), 4, c.nics);
    api::Kit k = kitOf(text);
    Install in = install();
    Result r = Render(k, in);
    api::Object step = RenderStep(k, 0, r, in);
    // The decoded spec is kept in a variable because the pointer taken from it next must stay
    // valid through the comparison.
    const Value spec = decodeAny(step.spec.bytes());
    const Value* nics = spec.find("nics");
    EXPECT_EQ(nics ? encodeJSON(*nics) : "", c.want) << c.nics;
  }
}

}  // namespace
}  // namespace vost::kit
