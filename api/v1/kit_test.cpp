/*
 * Tests kits, grants, parameters, the small readers and the app records that use them. Most tests
 * are tables whose rows pair an input with the exact error text, where an empty text means the
 * input is accepted, so rewording a message in the code under test breaks rows here. The kit tests
 * start from one YAML sample that goes through yamlx and the strict decoder before Validate sees
 * it. BrokenKits then spoils one thing at a time in a fresh copy, and it relies on the sample's
 * counts and positions. The app tests go through testspec::decodeError or build records directly.
 */
#include "api/v1/kit.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/v1/app.h"
#include "api/v1/kinds.h"
#include "api/v1/testspec.h"
#include "internal/gocompat/format.h"
#include "internal/yamlx/yamlx.h"

namespace vost::api {
namespace {

// 64 hex digits are the length of a SHA-256 digest; the digits themselves don't matter to these
// tests.
const std::string kDigest = "sha256:" + std::string(64, 'a');

// A kit as a publisher writes it.
std::string sampleKitYAML() {
  // BrokenKits addresses this text by position: grants[0] is the named grant and grants[1] the
  // egress, parameters[1] is replicas and parameters[3] is dbPassword. A parameter appended there
  // gets index 4 and a grant gets index 2. The three roles also count towards the role limit, so
  // adding or reordering entries here means adjusting those rows. The raw string is closed and
  // reopened to insert the digest.
  return R"(apiVersion: )" + std::string(GroupAPIVersion("apps")) + R"(
kind: Kit
metadata:
  name: wiki
  version: 6.8.3-1
  publisher: Example Ltd
spec:
  summary: A wiki with its database
  requires:
    cpu: 4
    memory: 4Gi
    storage: 1Ti
    features: [proxyLoadBalancer, hostnameRules]
  grants:
    - publicIngress
    - egress:
        hostname: smtp.example.com
        protocol: tcp
        ports: [587, "2525-2526"]
  identity:
    role: member
  parameters:
    - name: hostname
      type: hostname
      required: true
    - name: replicas
      type: int
      default: "+2"
    - name: theme
      type: enum
      values: [light, dark]
      default: dark
    - name: dbPassword
      type: secret
      generate: true
  images:
    web: registry.example.com/wiki/web@)" +
         kDigest + R"(
    db: registry.example.com/wiki/db:16@)" +
         kDigest + R"(
  roles:
    db:
      replicas: 1
      resources:
        - kind: Container
          metadata: {name: db}
          spec: {image: "{{ .Images.db }}"}
      outputs:
        address: {host: db, port: 5432}
      tunable: [spec.profile]
    web:
      when: '{{ .Parameters.hostname }}'
      placement:
        spread: zone
        group: web
      resources:
        - kind: Container
          metadata: {name: web}
      inputs:
        database:
          from: db.outputs.address
          description: where the database listens
      tunable: [replicas, spec.replicas, spec.resources.memory]
    mirror:
      location: separate
      resources:
        - kind: Volume
          metadata: {name: mirror}
  upgrades:
    - from: ">=6.0, <6.8.3-1"
      role: db
      run:
        image: registry.example.com/wiki/migrate@)" +
         kDigest + R"(
        command: [migrate]
        args: [--to, "6.8"]
        env: {MODE: online}
        secrets:
          - {store: wiki, secret: db}
        volumes:
          - {volume: data, path: /data}
)";
}

// Takes the path a kit file takes: YAML to JSON, then a strict decode. Validate isn't called, so a
// test can change the kit first.
Kit sampleKit() {
  return rec::decodeStrict<Kit>(yamlx::ToJSON(sampleKitYAML()));
}

// Turns the exception into text, so that a table can compare a pass ("") and a failure in the same
// way.
std::string validate(const Kit& k) {
  try {
    k.Validate();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(Kit, SampleDecodesStrictlyAndValidates) {
  Kit k = sampleKit();
  EXPECT_EQ(validate(k), "");
  EXPECT_EQ(k.metadata.version, "6.8.3-1");
  // The YAML lists db, web, mirror; the map returns them in byte order.
  EXPECT_EQ(k.spec.RoleNames(), (std::vector<std::string>{"db", "mirror", "web"}));
  EXPECT_TRUE(k.spec.roles.at("web").Installable());
  // mirror has location "separate", which keeps it out of the roles installed when an app names
  // none.
  EXPECT_FALSE(k.spec.roles.at("mirror").Installable());
  ASSERT_EQ(k.spec.grants.size(), 2u);
  // The number 587 and the quoted range "2525-2526" end up in the same list of port ranges and
  // print in the order given.
  EXPECT_EQ(k.spec.grants[1].String(), "egress tcp smtp.example.com:587,2525-2526");
  // The default keeps its text, plus sign included. Validate accepted it above because the integer
  // reader takes a leading "+".
  EXPECT_EQ(k.spec.parameters[1].defaultValue, "+2");
  EXPECT_EQ(ParseMiB(k.spec.requires_.storage), 1048576);
  // What is written reads back to the same kit.
  const std::string compact = rec::encodeCompact(k);
  EXPECT_EQ(rec::encodeCompact(rec::decodeStrict<Kit>(rec::encodeJSON(k))), compact);

  // Strict reading refuses a misspelt key at any depth.
  std::string yaml = sampleKitYAML();
  // Replaces the 7 letters of "tunable" in role db, so the unknown key sits several levels deep
  // and shows that strictness reaches down there.
  yaml.replace(yaml.find("tunable: [spec.profile]"), 7, "tunables");
  try {
    rec::decodeStrict<Kit>(yamlx::ToJSON(yaml));
    // Reached when the decoder doesn't throw; without it the test would pass in silence.
    ADD_FAILURE() << "unknown key accepted";
  } catch (const go::Error& e) {
    EXPECT_EQ(std::string(e.what()), "json: unknown field \"tunables\"");
  }
}

// Validate stops at its first error, so a row proves its rule only while the rest of the kit is
// valid. The rows follow the order of the checks in Validate, which makes a rule without a row
// easy to spot.
TEST(Kit, BrokenKits) {
  struct Case {
    std::string name;
    std::function<void(Kit&)> change;
    std::string want;
  };
  // Returns a reference, so the rows change the kit itself. web is used because it has an input to
  // break.
  auto role = [](Kit& k) -> KitRole& { return k.spec.roles.at("web"); };
  // An empty type means string, which lets a row that is about the name leave the type out.
  auto param = [](std::string name, std::string type) {
    KitParameter p;
    p.name = std::move(name);
    p.type = std::move(type);
    return p;
  };
  const std::string apps(GroupAPIVersion("apps"));
  // Some rows depend on the order of checks inside Validate. "-web" also lacks a digest, but the
  // reference form is checked first. The "theme" added as a repeat has a valid name and type, so
  // the repeat is its sole fault. "web.outputs.address" fails as the role's own name before its
  // outputs are looked up.
  const Case cases[] = {
      {"kind", [](Kit& k) { k.kind = "App"; }, "a kit is apiVersion " + apps + ", kind Kit"},
      {"apiVersion", [](Kit& k) { k.apiVersion = "apps/v1"; }, "a kit is apiVersion " + apps + ", kind Kit"},
      {"name", [](Kit& k) { k.metadata.name = "Wiki"; }, "metadata.name \"Wiki\" isn't a DNS label"},
      {"version +", [](Kit& k) { k.metadata.version = "1.0+build"; },
       "metadata.version \"1.0+build\" isn't a version (an OCI tag: 6.8.3-1)"},
      {"version empty", [](Kit& k) { k.metadata.version = ""; },
       "metadata.version \"\" isn't a version (an OCI tag: 6.8.3-1)"},
      {"publisher", [](Kit& k) { k.metadata.publisher = std::string(129, 'p'); },
       "metadata.publisher is at most 128 characters"},
      {"summary", [](Kit& k) { k.spec.summary = std::string(257, 's'); }, "spec.summary is at most 256 characters"},
      {"description", [](Kit& k) { k.spec.description = std::string(8193, 'd'); },
       "spec.description is at most 8192 characters"},
      {"feature", [](Kit& k) { k.spec.requires_.features.push_back("gpu"); },
       "requires.features: \"gpu\" isn't a feature (proxyLoadBalancer, objectStorage, hostnameRules)"},
      {"cpu", [](Kit& k) { k.spec.requires_.cpu = -1; }, "requires.cpu is negative"},
      {"memory", [](Kit& k) { k.spec.requires_.memory = "512"; },
       "requires.memory: \"512\" isn't a quantity (512Mi, 4Gi, 1Ti)"},
      {"storage", [](Kit& k) { k.spec.requires_.storage = "1TB"; },
       "requires.storage: \"1TB\" isn't a quantity (512Mi, 4Gi, 1Ti)"},
      {"grants",
       [](Kit& k) {
         // resize keeps the two grants of the sample and adds 63 copies of publicIngress. These
         // are repeats too, so the expected message also shows that the count is checked before
         // the entries.
         k.spec.grants.resize(65, KitGrant{"publicIngress", {}});
       },
       "at most 64 grants"},
      {"grant name", [](Kit& k) { k.spec.grants[0].name = "privateIngress"; },
       "grants[0]: grant \"privateIngress\": a grant is publicIngress or egress"},
      {"grant twice",
       [](Kit& k) {
         KitGrant g = k.spec.grants[1];
         // The two grants differ as structs but have the same Key(), since String writes an empty
         // protocol as tcp.
         g.egress->protocol = "";  // tcp by default: the same grant
         k.spec.grants.push_back(g);
       },
       "grants[2]: egress tcp smtp.example.com:587,2525-2526 twice"},
      {"identity", [](Kit& k) { k.spec.identity.role = "admin"; },
       "identity.role is viewer or member, not \"admin\": an app is never an admin"},
      {"parameters", [&](Kit& k) { k.spec.parameters.resize(65, param("p", "")); }, "at most 64 parameters"},
      {"parameter name", [&](Kit& k) { k.spec.parameters.push_back(param("_x", "")); },
       "parameters[4]: \"_x\" isn't a parameter name, or is there twice"},
      {"parameter twice", [&](Kit& k) { k.spec.parameters.push_back(param("theme", "")); },
       "parameters[4]: \"theme\" isn't a parameter name, or is there twice"},
      {"parameter type", [&](Kit& k) { k.spec.parameters.push_back(param("size", "float")); },
       "parameter size: type \"float\" isn't string, int, bool, enum, hostname, secret, zone or network"},
      {"enum", [&](Kit& k) { k.spec.parameters.push_back(param("mode", "enum")); },
       "parameter mode: an enum lists its values"},
      {"generate",
       [&](Kit& k) {
         // The name and the type are valid, so generate on a type other than secret is what fails.
         auto p = param("token", "string");
         p.generate = true;
         k.spec.parameters.push_back(p);
       },
       "parameter token: only secrets are generated"},
      {"generated default", [](Kit& k) { k.spec.parameters[3].defaultValue = "wiki/pw"; },
       "parameter dbPassword: a generated secret has no default"},
      {"default", [](Kit& k) { k.spec.parameters[1].defaultValue = "7.0"; },
       "default: parameter replicas: \"7.0\" isn't an integer"},
      {"parameter description", [](Kit& k) { k.spec.parameters[0].description = std::string(1025, 'x'); },
       "parameter hostname: the description is at most 1024 characters"},
      {"image name", [](Kit& k) { k.spec.images["web-ui"] = k.spec.images["web"]; }, "images: \"web-ui\" isn't a name"},
      {"image ref", [](Kit& k) { k.spec.images["web"] = "-web"; },
       "images.web: image \"-web\" is not an image reference: it starts with \"-\""},
      {"image digest", [](Kit& k) { k.spec.images["web"] = "registry.example.com/wiki/web:6.8"; },
       "images.web: \"registry.example.com/wiki/web:6.8\" isn't pinned by digest (REPOSITORY@sha256:...)"},
      {"no roles", [](Kit& k) { k.spec.roles.clear(); }, "a kit has at least one role"},
      {"roles",
       [](Kit& k) {
         // 30 new roles and the 3 of the sample make 33, one over the limit. Copying from
         // at("mirror") while inserting works because a std::map insertion leaves references to
         // its elements valid.
         for (int i = 0; i < 30; i++) k.spec.roles["r" + std::to_string(i)] = k.spec.roles.at("mirror");
       },
       "at most 32 roles"},
      {"role name", [](Kit& k) { k.spec.roles["a.b"] = k.spec.roles.at("mirror"); },
       "roles: \"a.b\" isn't a role name (a DNS label)"},
      {"replicas 17", [&](Kit& k) { role(k).replicas = 17; }, "roles.web: replicas is 1 to 16"},
      {"replicas -1", [&](Kit& k) { role(k).replicas = -1; }, "roles.web: replicas is 1 to 16"},
      {"location", [&](Kit& k) { role(k).location = "remote"; }, "roles.web: location is \"separate\" or omitted"},
      {"resources", [&](Kit& k) { role(k).resources.clear(); }, "roles.web: a role has resources"},
      {"input name", [&](Kit& k) { role(k).inputs["data-base"] = role(k).inputs["database"]; },
       "roles.web: inputs: \"data-base\" isn't a name"},
      {"input form", [&](Kit& k) { role(k).inputs["database"].from = "db.outputs.address.host"; },
       "roles.web: inputs.database.from: \"db.outputs.address.host\" isn't ROLE.outputs.NAME"},
      {"input own role", [&](Kit& k) { role(k).inputs["database"].from = "web.outputs.address"; },
       "roles.web: inputs.database.from: no other role \"web\""},
      {"input no role", [&](Kit& k) { role(k).inputs["database"].from = "cache.outputs.address"; },
       "roles.web: inputs.database.from: no other role \"cache\""},
      {"input no output", [&](Kit& k) { role(k).inputs["database"].from = "db.outputs.port"; },
       "roles.web: inputs.database.from: role db has no output \"port\""},
      {"output name", [](Kit& k) { k.spec.roles.at("db").outputs["1st"] = rec::RawJSON("1"); },
       "roles.db: outputs: \"1st\" isn't a name"},
      {"tunable", [&](Kit& k) { role(k).tunable.push_back("spec.1cpu"); },
       "roles.web: tunable: \"spec.1cpu\" isn't replicas or spec.FIELD"},
      {"upgrades", [](Kit& k) { k.spec.upgrades.resize(33, k.spec.upgrades[0]); }, "at most 32 upgrade steps"},
      {"upgrade from", [](Kit& k) { k.spec.upgrades[0].from = "~6.0"; },
       "upgrades[0].from: \"~6.0\" isn't OP VERSION (<6.8.0-1)"},
      {"upgrade role", [](Kit& k) { k.spec.upgrades[0].role = "cache"; }, "upgrades[0].role: no role \"cache\""},
      {"upgrade image", [](Kit& k) { k.spec.upgrades[0].run.image = ""; }, "upgrades[0].run.image is required"},
  };
  for (const auto& c : cases) {
    // A new kit for each row, so one row's damage can't reach the next.
    Kit k = sampleKit();
    c.change(k);
    EXPECT_EQ(validate(k), c.want) << c.name;
  }
}

// Covers the codec in both directions and the strictness it keeps inside lenient replies.
TEST(KitGrant, JSON) {
  struct Case {
    std::string in, out;
  };
  // A name alone comes back as a string, whichever form it was read from, while an egress keeps
  // the object form. The row with both name and egress round-trips although validate would refuse
  // it: the codec doesn't judge grants. null and {} both give an empty grant, which is written as
  // an empty string.
  const Case cases[] = {
      {R"("publicIngress")", R"("publicIngress")"},
      {R"(  "publicIngress" )", R"("publicIngress")"},
      {R"({"name":"publicIngress"})", R"("publicIngress")"},
      {R"({"egress":{"hostname":"smtp.example.com","ports":[25]}})",
       R"({"egress":{"hostname":"smtp.example.com","ports":[25]}})"},
      {R"({"name":"x","egress":{"hostname":"a.example.com","protocol":"udp","ports":[53,"8000-8100"],"privateAddresses":true}})",
       R"({"name":"x","egress":{"hostname":"a.example.com","protocol":"udp","ports":[53,"8000-8100"],"privateAddresses":true}})"},
      {"null", R"("")"},
      {"{}", R"("")"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, because a string read into a used grant would keep the egress of
    // the row before.
    KitGrant g;
    g.UnmarshalJSON(c.in);
    EXPECT_EQ(g.MarshalJSON(), c.out) << c.in;
  }
  // A string sets the name and leaves the egress as it was.
  KitGrant g;
  // The order matters: the object sets the egress first, then the string must change the name and
  // nothing else.
  g.UnmarshalJSON(R"({"egress":{"hostname":"a.example.com","ports":[1]}})");
  g.UnmarshalJSON(R"("publicIngress")");
  EXPECT_EQ(g.name, "publicIngress");
  EXPECT_TRUE(g.egress.has_value());

  // Any key but name and egress is refused, also inside a lenient reply and
  // inside the egress.
  for (std::string bad : {R"({"grants":[{"name":"publicIngress","note":1}]})",
                          R"({"grants":[{"egress":{"hostname":"a.example.com","ports":[1],"to":"x"}}]})"}) {
    // The outer decoder is lenient here. The refusal comes from the grant's codec, which decodes
    // its own object strictly, and the second input shows that this also holds one level further
    // down, in the egress.
    EXPECT_THROW(rec::decodeLenient<AppStatus>(bad), go::Error) << bad;
  }
  try {
    rec::decodeLenient<AppStatus>(R"({"grants":[{"name":"publicIngress","note":1}]})");
  } catch (const go::Error& e) {
    // The loop above has already shown that this input throws; here the message must name the key
    // at fault.
    EXPECT_EQ(std::string(e.what()), "json: unknown field \"note\"");
  }
  // A number isn't a string, so it takes the object path and fails there.
  EXPECT_THROW(rec::decodeLenient<AppStatus>(R"({"grants":[7]})"), go::Error);
  // A lenient reply otherwise ignores unknown keys.
  EXPECT_EQ(rec::decodeLenient<AppStatus>(R"({"grants":["publicIngress"],"extra":1})").grants.size(), 1u);
}

TEST(KitGrant, StringAndValidate) {
  // Decodes without validating, so the rows below can hold grants that are readable but not valid.
  auto grant = [](std::string json) {
    KitGrant g;
    g.UnmarshalJSON(json);
    return g;
  };
  // "HOST" is fine here because String only formats. The expected text covers an explicit
  // protocol, a single port, a range and the suffix for private addresses.
  EXPECT_EQ(grant(R"({"egress":{"hostname":"HOST","protocol":"udp","ports":[53,"8000-8100"],"privateAddresses":true}})")
                .String(),
            "egress udp HOST:53,8000-8100 (private addresses too)");
  // An omitted protocol and an explicit tcp must give the same key; the check for repeated grants
  // in Validate rests on this.
  EXPECT_EQ(grant(R"({"egress":{"hostname":"h.example.com","protocol":"tcp","ports":[80]}})").Key(),
            grant(R"({"egress":{"hostname":"h.example.com","ports":[80]}})").Key());

  struct Case {
    std::string json, want;
  };
  // Supplies a valid hostname, so that the rows using it fail on the protocol or the ports.
  auto egress = [](std::string body) { return R"({"egress":{"hostname":"smtp.example.com",)" + body + "}}"; };
  // The port rows sit on the edges: 1-65535 is the widest range accepted, and 0-80 and 1-65536
  // each go one past an end. In [443, "90-80"] the first port is valid, which shows that the loop
  // looks at later entries too. A range in the wrong order decodes without error and is refused by
  // validate.
  const Case cases[] = {
      {R"("publicIngress")", ""},
      {R"("")", "grant \"\": a grant is publicIngress or egress"},
      {R"({"name":"publicIngress","egress":{"hostname":"a.example.com","ports":[1]}})",
       "a grant is a name or egress, not both"},
      {R"({"egress":{"ports":[1]}})", "egress: give the hostname"},
      {R"({"egress":{"hostname":"a.example.com","ports":[]}})", "egress: give the ports"},
      {egress(R"("protocol":"icmp","ports":[1])"), "egress: protocol is tcp or udp"},
      {R"({"egress":{"hostname":"localhost","ports":[1]}})",
       "egress: hostname \"localhost\" needs at least two labels"},
      {egress(R"("ports":["1-65535"])"), ""},
      {egress(R"("ports":["0-80"])"), "egress: port 0-80 out of range"},
      {egress(R"("ports":["1-65536"])"), "egress: port 1-65536 out of range"},
      {egress(R"("ports":[443,"90-80"])"), "egress: port 90-80 out of range"},
  };
  for (const auto& c : cases) {
    // Stays empty unless something throws, which is how an accepted grant matches an empty want.
    std::string got;
    try {
      grant(c.json).validate();
    } catch (const go::Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.json;
  }
}

// Each row is one type, the values it allows and a value to check; the wanted text is just the
// reason, and the loop adds the common front.
TEST(KitParameter, CheckValue) {
  struct Case {
    std::string type;
    std::vector<std::string> values;
    std::string value, want;
  };
  // Four labels of 61, four dots and "examp" make 244 + 4 + 5 = 253, the longest hostname
  // accepted. One more letter gives 254, and since its labels are still short enough, the total
  // length is what refuses it.
  const std::string longHost = std::string(61, 'a') + "." + std::string(61, 'b') + "." + std::string(61, 'c') + "." +
                               std::string(61, 'd') + ".examp";  // 253 bytes
  // The integer rows mark the range of int64_t: its lowest value passes, and one above its highest
  // doesn't. 4096 characters pass and 4097 fail, both for an empty type and for "string". The
  // unknown type "color" gets the length check as well, because CheckValue leaves type names to
  // Kit::Validate.
  const Case cases[] = {
      {"int", {}, "+7", ""},
      {"int", {}, "-9223372036854775808", ""},
      {"int", {}, "9223372036854775808", "isn't an integer"},
      {"int", {}, "7.0", "isn't an integer"},
      {"bool", {}, "true", ""},
      {"bool", {}, "True", "isn't true or false"},
      {"enum", {"light", "dark"}, "dark", ""},
      {"enum", {"light", "dark"}, "blue", "isn't one of light, dark"},
      {"zone", {}, "zone-a", ""},
      {"network", {}, "Net", "isn't a name"},
      {"secret", {}, "store/secret", ""},
      {"secret", {}, "store/a/b", "isn't STORE/SECRET"},
      {"secret", {}, "secret", "isn't STORE/SECRET"},
      {"hostname", {}, "wiki.example.com", ""},
      {"hostname", {}, "wiki", "isn't a hostname"},
      {"hostname", {}, "Wiki.example.com", "isn't a hostname"},
      {"hostname", {}, longHost, ""},
      {"hostname", {}, longHost + "x", "isn't a hostname"},
      {"", {}, std::string(4096, 'x'), ""},
      {"string", {}, std::string(4097, 'x'), "is longer than 4096 characters"},
      {"color", {}, std::string(4097, 'x'), "is longer than 4096 characters"},
  };
  for (const auto& c : cases) {
    KitParameter p;
    p.name = "p";
    p.type = c.type;
    p.values = c.values;
    std::string got;
    try {
      p.CheckValue(c.value);
    } catch (const go::Error& e) {
      got = e.what();
    }
    // go::quote must give the same form as %q in the thrown message, or the comparison fails for a
    // reason unrelated to the check.
    std::string want = c.want.empty() ? "" : "parameter p: " + go::quote(c.value) + " " + c.want;
    // The value is cut to 40 characters so that a failing row of 4097 doesn't flood the output.
    EXPECT_EQ(got, want) << c.type << " " << c.value.substr(0, 40);
  }
  EXPECT_EQ(KitParameter{}.TypeOrDefault(), "string");
}

// Covers the split at the first ".outputs." and the conditions under which it counts as found.
TEST(KitInput, Source) {
  struct Case {
    std::string from, role, output;
    bool found;
  };
  // "a.outputs.b.outputs.c" splits at the first separator, and its output part "b.outputs.c" then
  // holds dots, so it isn't found. An empty role or an empty output isn't found either.
  const Case cases[] = {
      {"db.outputs.address", "db", "address", true},
      {"db.outputs.address.host", "db", "address.host", false},
      {".outputs.address", "", "address", false},
      {"db.outputs.", "db", "", false},
      {"db.address", "", "", false},
      {"a.outputs.b.outputs.c", "a", "b.outputs.c", false},
  };
  for (const auto& c : cases) {
    auto s = KitInput{c.from, ""}.Source();
    EXPECT_EQ(s.found, c.found) << c.from;
    // The two parts carry meaning only together with found, so they are compared only then.
    if (c.found) {
      EXPECT_EQ(s.role, c.role);
      EXPECT_EQ(s.output, c.output);
    }
  }
}

TEST(KitVersions, ValidKitVersionAndConstraints) {
  EXPECT_TRUE(ValidKitVersion("6.8.3-1"));
  EXPECT_TRUE(ValidKitVersion("v1_beta"));
  // 128 is the longest version: one leading character and up to 127 more.
  EXPECT_TRUE(ValidKitVersion(std::string(128, '1')));
  EXPECT_FALSE(ValidKitVersion(std::string(129, '1')));
  EXPECT_FALSE(ValidKitVersion("1.0+meta"));
  // A dot may follow the first character but can't be it.
  EXPECT_FALSE(ValidKitVersion(".1"));
  EXPECT_FALSE(ValidKitVersion(""));

  using C = std::vector<VersionComparison>;
  // The blank after the comma doesn't become part of the next comparison.
  EXPECT_EQ(ParseVersionConstraint(">=1.2, <2.0"), (C{{">=", "1.2"}, {"<", "2.0"}}));
  EXPECT_EQ(ParseVersionConstraint("1.2"), (C{{"=", "1.2"}}));
  // Blanks around the first part and after its operator are dropped. "<=2" would fail if "<" were
  // tried before "<=".
  EXPECT_EQ(ParseVersionConstraint(" != 1.3 ,<=2,>0,=1"), (C{{"!=", "1.3"}, {"<=", "2"}, {">", "0"}, {"=", "1"}}));
  struct Bad {
    std::string text, want;
  };
  // The message quotes the trimmed part and not the whole text, so a trailing comma reports an
  // empty part. In "=>1" the "=" is taken as the operator, and the remaining ">1" isn't a version.
  const Bad bad[] = {
      {"~1.2", "\"~1.2\" isn't OP VERSION (<6.8.0-1)"}, {"", "\"\" isn't OP VERSION (<6.8.0-1)"},
      {">=1.2,", "\"\" isn't OP VERSION (<6.8.0-1)"},   {"< 1.0+x", "\"< 1.0+x\" isn't OP VERSION (<6.8.0-1)"},
      {"=>1", "\"=>1\" isn't OP VERSION (<6.8.0-1)"},
  };
  for (const auto& b : bad) {
    try {
      ParseVersionConstraint(b.text);
      ADD_FAILURE() << b.text;
    } catch (const go::Error& e) {
      EXPECT_EQ(std::string(e.what()), b.want);
    }
  }
}

// Covers the three units, the cap and the forms that are refused.
TEST(KitQuantities, ParseMiB) {
  // An omitted quantity counts as zero, which lets a kit leave out memory or storage.
  EXPECT_EQ(ParseMiB(""), 0);
  EXPECT_EQ(ParseMiB("0Gi"), 0);
  EXPECT_EQ(ParseMiB("512Mi"), 512);
  EXPECT_EQ(ParseMiB("+4Gi"), 4096);
  EXPECT_EQ(ParseMiB("1Ti"), 1048576);
  // The cap of 2^30 applies to the number as written and includes 2^30 itself.
  EXPECT_EQ(ParseMiB("1073741824Mi"), 1073741824);
  // The largest result there is: 2^30 * 2^20 = 2^50.
  EXPECT_EQ(ParseMiB("1073741824Ti"), int64_t{1} << 50);
  // In order: one over the cap, a negative number, no unit, an unknown unit, a unit without a
  // number, a fraction, a leading blank and a unit in lower case.
  for (std::string bad : {"1073741825Mi", "-1Gi", "512", "4GB", "Gi", "1.5Gi", " 4Gi", "4gi"}) {
    try {
      ParseMiB(bad);
      ADD_FAILURE() << bad;
    } catch (const go::Error& e) {
      EXPECT_EQ(std::string(e.what()), go::quote(bad) + " isn't a quantity (512Mi, 4Gi, 1Ti)");
    }
  }
}

// Returns the error text of an App spec given as JSON, or an empty string when it is accepted.
std::string checkApp(const std::string& spec) {
  return testspec::decodeError("App", spec);
}

// Checks the app's side of the rules: names, limits and grants follow the same patterns as in the
// kit.
TEST(AppSpec, Validate) {
  const std::string p = "App spec: ";
  // Left without its closing brace, so a row can add fields and then close the object itself.
  const std::string src = R"({"source":"registry.example.com/owner/wiki")";
  // Builds n parameters with different names, p0, p1 and so on, since equal keys would fall
  // together in a map and the count would be too low.
  auto params = [](int n) {
    std::string s = R"(,"parameters":{)";
    for (int i = 0; i < n; i++) s += (i ? "," : "") + std::string("\"p") + std::to_string(i) + "\":\"v\"";
    return s + "}";
  };
  struct Case {
    std::string spec, want;
  };
  // Several rows come in pairs around a limit. "r.example.com/" has 14 characters, so 241 more
  // make a source of 255, which passes, and 242 make 256, which fails. The blob of 65535
  // characters grows to 65537 with its quotes, just over 64 KiB (65536). A digest in lower case is
  // a valid version and one in capitals isn't. Repeated grants are accepted here, while
  // Kit::Validate refuses them in a kit.
  const Case cases[] = {
      {"", p + "source is required: the kit's repository (registry.example.com/owner/kit)"},
      {src + "}", ""},
      {R"({"source":"localhost:5000/a/b-c__d.e"})", ""},
      {R"({"source":"[::1]:5000/kits/wiki"})", ""},
      {R"({"source":"registry.example.com/owner/wiki:6.8"})",
       p + "source \"registry.example.com/owner/wiki:6.8\" isn't a repository (host/path, no tag or digest)"},
      {R"({"source":"registry.example.com/owner/wiki@)" + kDigest + R"("})",
       p + "source \"registry.example.com/owner/wiki@" + kDigest +
           "\" isn't a repository (host/path, no tag or digest)"},
      {R"({"source":"wiki"})", p + "source \"wiki\" isn't a repository (host/path, no tag or digest)"},
      {R"({"source":"-r.example.com/wiki"})",
       p + "source \"-r.example.com/wiki\" isn't a repository (host/path, no tag or digest)"},
      {R"({"source":"r.example.com/)" + std::string(241, 'a') + R"("})", ""},
      {R"({"source":"r.example.com/)" + std::string(242, 'a') + R"("})",
       p + "source \"r.example.com/" + std::string(242, 'a') + "\" isn't a repository (host/path, no tag or digest)"},
      {src + R"(,"version":")" + kDigest + R"("})", ""},
      {src + R"(,"version":"sha256:)" + std::string(64, 'A') + R"("})",
       p + "version \"sha256:" + std::string(64, 'A') + "\" isn't a tag or a digest"},
      {src + R"(,"version":"1.0+meta"})", p + "version \"1.0+meta\" isn't a tag or a digest"},
      {src + R"(,"version":"6.8.3-1","channel":"stable"})", ""},
      {src + R"(,"channel":"-x"})", p + "channel \"-x\" isn't a tag"},
      {src + R"(,"backupPolicy":"Daily"})", p + "backupPolicy \"Daily\" isn't a name"},
      {src + params(64) + "}", ""},
      {src + params(65) + "}", p + "at most 64 parameters"},
      {src + R"(,"parameters":{"host-name":"x"}})",
       p + "parameters.host-name: not a parameter name, or a value over 4096 characters"},
      {src + R"(,"parameters":{"motd":")" + std::string(4097, 'x') + R"("}})",
       p + "parameters.motd: not a parameter name, or a value over 4096 characters"},
      {src + R"(,"tuning":{"Web":{"replicas":"2"}}})", p + "tuning: \"Web\" isn't a role"},
      {src + R"(,"tuning":{"web":{"replicas":"2","spec.profile":"large"}}})", ""},
      {src + R"(,"tuning":{"web":{"image":"x"}}})",
       p + "tuning.web.image: not replicas or spec.FIELD, or a value over 1024 characters"},
      {src + R"(,"grants":["publicIngress",{"egress":{"hostname":"a.example.com","ports":[0]}}]})",
       p + "grants[1]: egress: port 0-0 out of range"},
      // Accepted grants may repeat.
      {src + R"(,"grants":["publicIngress","publicIngress"]})", ""},
      {src + R"(,"roles":["web","DB"]})", p + "roles: \"DB\" isn't a role"},
      {src + R"(,"inputs":{"web":{"database":{"host":"db"}}}})", ""},
      {src + R"(,"inputs":{"Web":{"database":1}}})", p + "inputs: \"Web\" isn't a role"},
      {src + R"(,"inputs":{"web":{"data-base":1}}})",
       p + "inputs.web.data-base: not an input name, or not JSON of at most 64 KiB"},
      {src + R"(,"inputs":{"web":{"blob":")" + std::string(65535, 'x') + R"("}}})",
       p + "inputs.web.blob: not an input name, or not JSON of at most 64 KiB"},
      {src + R"(,"sources":[]})", p + "json: unknown field \"sources\""},
  };
  // The front of the spec is enough to recognise a row, and the long ones run to 64 KiB.
  for (const auto& c : cases) EXPECT_EQ(checkApp(c.spec), c.want) << c.spec.substr(0, 120);
}

TEST(AppSpec, InputsMustBeJSON) {
  // Specs built from flags hold inputs that were never read as JSON.
  AppSpec s;
  // A valid source is needed first, so that the input is the one thing left to fail.
  s.source = "registry.example.com/owner/wiki";
  // An object cut off in the middle, which RawJSON holds as plain text until Validate looks at it.
  s.inputs["web"]["database"] = rec::RawJSON(R"({"host":)");
  EXPECT_THROW(s.Validate(), go::Error);
  // Empty text isn't a JSON value either.
  s.inputs["web"]["database"] = rec::RawJSON("");
  EXPECT_THROW(s.Validate(), go::Error);
  // Blanks around a value are valid JSON and must not be refused.
  s.inputs["web"]["database"] = rec::RawJSON(" [1, 2] ");
  EXPECT_NO_THROW(s.Validate());
  // No channel was set on this spec, so the default is what comes back.
  EXPECT_EQ(s.ChannelOrDefault(), "latest");
}

// Pins the written form of the app records: which empty fields are dropped and which are kept.
TEST(AppRecords, JSON) {
  AppResource r{"Container", "web-0", ""};
  // The text form puts the kind in lower case, while the JSON below keeps it as given.
  EXPECT_EQ(r.String(), "container/web-0");
  // The empty third field is dropped from the JSON.
  EXPECT_EQ(rec::encodeCompact(r), R"({"kind":"Container","name":"web-0"})");
  // Written compactly and in the encoder's key order, since the next check compares the text byte
  // for byte.
  const std::string status =
      R"({"phase":"Installed","kit":{"name":"wiki","version":"6.8.3-1","digest":")" + kDigest +
      R"("},"grants":["publicIngress"],"requires":{"cpu":4},"outputs":{"db":{"address":{"host":"db"}}},"upgrade":{"from":"6.8.2","to":"6.8.3-1","step":"done","backups":[{"volume":"data","backup":"b1"}],"startedAt":"2026-12-01T10:00:00Z","endedAt":"2026-12-01T10:05:00Z"}})";
  // Strict decoding also shows that the record knows each key in the sample, as an unknown one
  // would throw.
  EXPECT_EQ(rec::encodeCompact(rec::decodeStrict<AppStatus>(status)), status);
  // These fields are written even when empty, and empty lists appear as [] and not as null.
  EXPECT_EQ(rec::encodeCompact(AppPreview{}),
            R"({"kit":{"name":"","version":"","digest":""},"identityRole":"","roles":[],"resources":[]})");
  // false is written out, so a reader sees the choice instead of a missing key.
  EXPECT_EQ(rec::encodeCompact(AppRollbackRequest{}), R"({"restoreVolumes":false})");
}

}  // namespace
}  // namespace vost::api
