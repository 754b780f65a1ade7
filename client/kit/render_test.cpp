// The render pipeline: reading a kit, parameters, roles and their order,
// inputs and outputs, replicas and the expansion of resource templates.
#include <gtest/gtest.h>

#include "client/kit/kit.h"
#include "client/kit/kittest.h"
#include "client/kit/pipeline.h"
#include "client/kit/template.h"
#include "internal/gocompat/format.h"

namespace vost::kit {
namespace {

using test::errorOf;
using test::kitOf;

// A container of role web named NAME.
std::string container(std::string_view name, std::string_view extra = "") {
  // The indentation fits directly under a role's "resources:" line, so callers just append the
  // text. The name is quoted because it may hold a template such as "web-{{replica}}-b", which
  // YAML would otherwise read as plain text containing braces.
  return go::sprintf(
      "        - kind: Container\n          metadata: {name: \"%s\"}\n          spec: {image: \"{{images.web}}\", "
      "profile: small%s}\n",
      name, extra);
}

// Gives ROLE:KIND/NAME in the order of Resources, so a comparison checks the render order as well
// as the names.
std::vector<std::string> names(const Result& r) {
  std::vector<std::string> out;
  for (const auto& res : r.Resources) out.push_back(res.Role + ":" + res.Object.kind + "/" + res.Object.metadata.name);
  return out;
}

// Leaves Roles empty, which installs the kit's roles except those with "location: separate".
Install install(std::string app = "wiki") {
  Install in;
  in.App = std::move(app);
  in.Project = "prod";
  return in;
}

// A kit file that parses, padded with a comment to the size asked.
std::string kitFileOfSize(size_t size) {
  std::string yaml =
      "apiVersion: " + std::string(api::GroupAPIVersion("apps")) +
      "\nkind: Kit\nmetadata:\n  name: wiki\n  version: 1.0.0\nspec:\n  images:\n    web: " + test::kWebImage +
      "\n  roles:\n    web:\n      resources:\n" + container("web") + "#";
  // One byte is held back for the newline added below. The size asked must exceed the length of
  // the text so far, or the unsigned subtraction wraps round.
  yaml.append(size - yaml.size() - 1, 'x');
  yaml += '\n';
  return yaml;
}

TEST(Parse, SizeFormatAndChecks) {
  // The limit is inclusive: exactly kMaxKitBytes parses and one byte more is refused.
  EXPECT_EQ(errorOf([] { Parse(kitFileOfSize(kMaxKitBytes)); }), "");
  EXPECT_EQ(errorOf([] { Parse(kitFileOfSize(kMaxKitBytes + 1)); }), "a kit is at most 1048576 bytes");
  api::Kit k = Parse(kitFileOfSize(1000));
  EXPECT_EQ(k.metadata.name, "wiki");
  ASSERT_EQ(k.spec.roles.at("web").resources.size(), 1u);
  // The image is still the unexpanded {{images.web}}, so templates survive parsing and wait for
  // Render.
  EXPECT_EQ(k.spec.roles.at("web").resources[0].bytes(),
            R"({"kind":"Container","metadata":{"name":"web"},"spec":{"image":"{{images.web}}","profile":"small"}})")
      << "resources stay raw";

  std::string valid = kitFileOfSize(1000);
  struct Case {
    std::string file, want;
  };
  // The valid file ends in a newline, so appended text starts at the top level of the document. In
  // the last case the error names the rendered object, which shows that Parse checks more than the
  // outer shape of a kit.
  const Case cases[] = {
      {"", "kit: empty document"},
      {valid + "extra: 1\n", R"(kit: json: unknown field "extra")"},
      {valid + "---\n" + valid, "kit: one document only"},
      {std::string(valid).replace(valid.find("name: wiki"), 10, "name: Wiki"),
       R"(kit: metadata.name "Wiki" isn't a DNS label)"},
      {std::string(valid).replace(valid.find("profile: small"), 14, "profile: small, bogus: 1"),
       R"(kit: roles.web.resources[0] (Container web): Container spec: json: unknown field "bogus")"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { Parse(c.file); }), c.want);
}

TEST(Check, SampleValuesAndTheBooleanFlip) {
  struct Case {
    std::string type, def;
    std::vector<std::string> values;
    std::string first, second;
  };
  // Each row gives the value for the first pass and for the second. Only bool differs between
  // them, and an unset bool starts as false. A default wins over the made-up sample, and an enum
  // without one takes its last value, so {a, b, c} gives c.
  const Case cases[] = {
      {"bool", "true", {}, "true", "false"},
      {"bool", "false", {}, "false", "true"},
      {"bool", "", {}, "false", "true"},
      {"int", "", {}, "1", "1"},
      {"int", "7", {}, "7", "7"},
      {"enum", "", {"a", "b", "c"}, "c", "c"},
      {"enum", "a", {"a", "b"}, "a", "a"},
      {"secret", "", {}, "store/secret", "store/secret"},
      {"hostname", "", {}, "app.example.com", "app.example.com"},
      {"zone", "", {}, "sample", "sample"},
      {"network", "", {}, "sample", "sample"},
      {"", "", {}, "sample", "sample"},
      {"string", "hello", {}, "hello", "hello"},
  };
  for (const auto& c : cases) {
    api::KitParameter p;
    p.name = "p";
    p.type = c.type;
    p.defaultValue = c.def;
    p.values = c.values;
    EXPECT_EQ(sampleValue(false, p), c.first) << c.type << " " << c.def;
    EXPECT_EQ(sampleValue(true, p), c.second) << c.type << " " << c.def;
  }

  // A resource that only renders, and fails, while the flag is false: both
  // passes run, so it fails with either default.
  for (std::string def : {", default: \"true\"", ", default: \"false\"", ""}) {
    // A size of 0 is out of range, so the Volume fails as soon as it is rendered. With default
    // true the first pass skips it and the second, with the flag turned to false, reaches it; with
    // default false or none the first pass already does.
    api::Kit k = kitOf("  parameters:\n    - {name: flag, type: bool" + def +
                       "}\n  roles:\n    web:\n      resources:\n" + container("web") +
                       "        - kind: Volume\n          when: \"!params.flag\"\n          metadata: {name: data}\n"
                       "          spec: {sizeGiB: 0}\n");
    EXPECT_EQ(errorOf([&] { Check(k); }),
              "roles.web.resources[1] (Volume data): Volume spec: sizeGiB must be between 1 and 65536")
        << def;
  }
}

TEST(Resolve, Parameters) {
  api::Kit k = kitOf(R"(  parameters:
    - {name: a, required: true}
    - {name: dbPassword, type: secret, generate: true}
    - {name: b, type: int, required: true}
    - {name: mode, type: enum, values: [x, y]}
    - {name: n, type: int}
    - {name: enabled, type: bool}
    - {name: host, type: hostname}
    - {name: s}
    - {name: d, default: dv}
  roles:
    web:
      resources:
)" + container("web"));
  Resolved r = Resolve(k, "wiki", {{"a", "1"}, {"b", "2"}});
  // Optional parameters that aren't given still get an entry: "0" for int, "false" for bool and
  // empty text for the others. The generated secret resolves to a reference built from the app's
  // name and the parameter's name, not to a secret value.
  EXPECT_EQ(r.values, (std::map<std::string, std::string>{{"a", "1"},
                                                          {"b", "2"},
                                                          {"d", "dv"},
                                                          {"dbPassword", "app-wiki/db-password"},
                                                          {"host", ""},
                                                          {"mode", ""},
                                                          {"n", "0"},
                                                          {"enabled", "false"},
                                                          {"s", ""}}));
  EXPECT_EQ(r.generated, std::vector<std::string>{"dbPassword"});

  struct Case {
    std::map<std::string, std::string> given;
    std::string want;
  };
  // Missing parameters are reported together in one message, and the generated dbPassword is not
  // among them although nobody gave it. Giving it a value is an error. The last row shows that an
  // integer may carry a plus sign.
  const Case cases[] = {
      {{}, "set the parameters a, b"},
      {{{"a", "1"}}, "set the parameters b"},
      {{{"a", "1"}, {"b", "2"}, {"dbPassword", "s/x"}}, "parameter dbPassword: the app generates it"},
      {{{"a", "1"}, {"b", "2"}, {"zz", "1"}}, "parameter zz: the kit has no such parameter"},
      {{{"a", "1"}, {"b", "two"}}, R"(parameter b: "two" isn't an integer)"},
      {{{"a", "1"}, {"b", "2"}, {"mode", "z"}}, R"(parameter mode: "z" isn't one of x, y)"},
      {{{"a", "1"}, {"b", "+2"}, {"mode", "y"}, {"host", "wiki.example.org"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { Resolve(k, "wiki", c.given); }), c.want);

  struct Name {
    std::string in, want;
  };
  // Each capital becomes a hyphen and its small letter, except that no hyphen leads the name, and
  // an underscore becomes a hyphen. In ADMIN_KEY the underscore and the K each add one, hence the
  // double hyphen in "a-d-m-i-n--k-e-y".
  const Name generated[] = {
      {"dbPassword", "db-password"}, {"db_password", "db-password"}, {"ADMIN_KEY", "a-d-m-i-n--k-e-y"}, {"x", "x"}};
  for (const auto& g : generated) EXPECT_EQ(GeneratedSecretName(g.in), g.want);
}

TEST(Render, RolesInstalledSwitchedOnAndOrdered) {
  // The roles pull against each other on purpose: db holds only without web, cache looks at db,
  // and admin is left out unless it is named. The web-data volume shows which state of db a
  // resource sees.
  api::Kit k = kitOf(R"(  parameters:
    - {name: cache, type: bool}
  roles:
    web:
      inputs:
        dbHost: {from: db.outputs.host}
      resources:
)" + container("web") +
                     R"(        - kind: Volume
          when: roles.db
          metadata: {name: web-data}
          spec: {sizeGiB: 1}
    db:
      when: "!roles.web"
      outputs:
        host: "{{app}}-db"
      resources:
)" + container("db") +
                     R"(    cache:
      when: params.cache && roles.db
      resources:
)" + container("cache") +
                     R"(    admin:
      location: separate
      resources:
)" + container("admin"));

  // db's own condition doesn't hold while web is installed: web's resources
  // see db switched off.
  Install in = install();
  // With db switched off nothing supplies dbHost, so without this value the render would stop with
  // the error about a role that isn't installed here.
  in.Inputs["web"]["dbHost"] = rec::RawJSON("\"elsewhere\"");
  Result r = Render(k, in);
  EXPECT_EQ(r.Roles, (std::vector<std::string>{"web"}));
  // The web-data volume is absent because its condition reads roles.db after db was switched off.
  EXPECT_EQ(names(r), std::vector<std::string>{"web:Container/web"});

  // cache's condition reads roles.db as installed although db is then switched off.
  in.Params["cache"] = "true";
  r = Render(k, in);
  EXPECT_EQ(r.Roles, (std::vector<std::string>{"cache", "web"}));

  // Without web, db's condition holds; a separate role is installed when named.
  in.Roles = {"db", "admin", "cache"};
  // The cache parameter is still "true" from above. The input given to web is still there too, but
  // it goes unread because web isn't among the named roles.
  r = Render(k, in);
  EXPECT_EQ(r.Roles, (std::vector<std::string>{"admin", "cache", "db"}));
  EXPECT_EQ(r.Outputs.at("db").at("host").bytes(), R"("wiki-db")");
  // The lookup itself is part of the check: admin declares no outputs, yet a rendered role has an
  // entry.
  EXPECT_EQ(r.Outputs.at("admin").size(), 0u);

  struct Case {
    std::vector<std::string> roles;
    std::string want;
  };
  const Case cases[] = {
      {{"nope"}, R"(roles: the kit has no role "nope")"},
      {{"db", "db"}, "roles: db twice"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { InstalledRoles(k, c.roles); }), c.want);
  // An empty list leaves out admin, whose location is separate. Naming it, as in the next check,
  // brings it in, and the result comes back sorted whatever the order asked.
  EXPECT_EQ(InstalledRoles(k, {}), (std::vector<std::string>{"cache", "db", "web"}));
  EXPECT_EQ(InstalledRoles(k, {"web", "admin"}), (std::vector<std::string>{"admin", "web"}));
}

TEST(Render, InputsOrderAndCircles) {
  const std::string roles = R"(  roles:
    web:
      inputs:
        dbHost: {from: db.outputs.host}
      outputs:
        url: "http://{{inputs.dbHost}}"
      resources:
)" + container("web") + R"(    db:
      outputs:
        host: "{{app}}-db.{{project}}"
        port: 5432
        both: {h: "{{app}}", n: 2.5, r: "{{replicas}}"}
      resources:
)" + container("db");
  api::Kit k = kitOf(roles);
  Result r = Render(k, install());
  EXPECT_EQ(r.Roles, (std::vector<std::string>{"db", "web"}));
  EXPECT_EQ(r.Outputs.at("db").at("host").bytes(), R"("wiki-db.prod")");
  EXPECT_EQ(r.Outputs.at("db").at("port").bytes(), "5432");
  // A string that is nothing but one template takes on the type of its value, so "{{replicas}}"
  // gives the number 1 and not the text "1". The literal 2.5 passes through unchanged.
  EXPECT_EQ(r.Outputs.at("db").at("both").bytes(), R"({"h":"wiki","n":2.5,"r":1})");
  EXPECT_EQ(r.Outputs.at("web").at("url").bytes(), R"("http://wiki-db.prod")");

  // A given input wins over the other role's output; its numbers pass as
  // written.
  Install in = install();
  in.Inputs["web"]["dbHost"] = rec::RawJSON(R"("db.example.org")");
  EXPECT_EQ(Render(k, in).Outputs.at("web").at("url").bytes(), R"("http://db.example.org")");
  std::string whole = roles;
  whole.replace(whole.find("http://{{inputs.dbHost}}"), 24, "{{inputs.dbHost}}");
  in.Inputs["web"]["dbHost"] = rec::RawJSON(R"({"port": 1.50, "hosts": ["a", 1e3]})");
  // The keys come out sorted, hosts before port, while 1.50 and 1e3 keep their spelling. Decoding
  // into a floating-point number on the way would lose that.
  EXPECT_EQ(Render(kitOf(whole), in).Outputs.at("web").at("url").bytes(), R"({"hosts":["a",1e3],"port":1.50})");

  struct Case {
    std::string kit;
    std::function<void(Install&)> edit;
    std::string want;
  };
  std::string circle = roles;
  // Gives db an input from web while web already reads db, which closes the circle. The 8
  // characters replaced are the db line with its indentation and newline.
  circle.replace(circle.find("    db:\n"), 8, "    db:\n      inputs:\n        url: {from: web.outputs.url}\n");
  // The walk begins at db, the first role in order, so the circle is reported from there. A null
  // edit leaves the plain install as it is.
  const Case cases[] = {
      {circle, nullptr, "roles' inputs go round in a circle: db -> web -> db"},
      {roles, [](Install& in) { in.Roles = {"web"}; },
       "role web needs input dbHost (db.outputs.host), and role db isn't installed here: give spec.inputs.web.dbHost "
       "(vost app outputs where it is)"},
      {roles, [](Install& in) { in.Inputs["web"]["nope"] = rec::RawJSON("1"); },
       "inputs.web.nope: the role has no such input"},
      // Inputs of roles that aren't rendered aren't read.
      {roles,
       [](Install& in) {
         in.Roles = {"db"};
         in.Inputs["web"]["nope"] = rec::RawJSON("1");
         in.Inputs["zz"]["x"] = rec::RawJSON("1");
       },
       ""},
  };
  for (const auto& c : cases) {
    Install in = install();
    if (c.edit) c.edit(in);
    EXPECT_EQ(errorOf([&] { Render(kitOf(c.kit), in); }), c.want);
  }
}

TEST(Render, ConditionsOfRolesAndResources) {
  struct Case {
    std::string when;
    std::string want;
  };
  // The first two have a valid form but name nothing: a role's condition is read with no inputs,
  // and the kit has no parameter nope. The third is refused for its form, since a bare word isn't
  // a name that a condition may use.
  const Case cases[] = {
      {"inputs.x", R"(roles.web.when: when "inputs.x": {{inputs.x}}: unknown name)"},
      {"params.nope", R"(roles.web.when: when "params.nope": {{params.nope}}: unknown name)"},
      {"replicas", R"(roles.web.when: when "replicas": name params.X, inputs.X or roles.ROLE)"},
  };
  for (const auto& c : cases) {
    api::Kit k = kitOf("  roles:\n    web:\n      when: \"" + c.when + "\"\n      resources:\n" + container("web"));
    EXPECT_EQ(errorOf([&] { Render(k, install()); }), c.want) << c.when;
  }
  // A resource's condition names the role's inputs.
  api::Kit k = kitOf(R"(  roles:
    web:
      inputs:
        mode: {from: db.outputs.mode}
      resources:
)" + container("web") +
                     R"(        - kind: Volume
          when: inputs.mode == "big" && roles.db
          metadata: {name: big}
          spec: {sizeGiB: 100}
    db:
      outputs:
        mode: big
      resources:
)" + container("db"));
  // The volume proves both halves of its condition: the mode arrived from db's output and roles.db
  // reads as true. db's container is listed first because web depends on it.
  EXPECT_EQ(names(Render(k, install())),
            (std::vector<std::string>{"db:Container/db", "web:Container/web", "web:Volume/big"}));
}

TEST(Render, ReplicasAndTuning) {
  // Covers the ways a resource can multiply: a container that gets a suffix, one that places the
  // number itself, a volume repeated because it names its replica, and one made only once. The
  // spaced "{{ replica }}" has to work as well.
  const std::string kit = R"(  roles:
    web:
      replicas: 2
      tunable: [replicas, spec.profile]
      resources:
)" + container("web") + container("web-{{replica}}-b") +
                          R"(        - kind: Volume
          metadata: {name: "data-{{ replica }}"}
          spec: {sizeGiB: 1}
        - kind: Volume
          metadata: {name: "shared"}
          spec: {sizeGiB: 1}
)";
  api::Kit k = kitOf(kit);
  struct Case {
    std::map<std::string, std::string> tuning;
    std::vector<std::string> want;
    std::string err;
  };
  // Without tuning the kit's count of 2 applies. At 0 only the shared volume is left, as it
  // doesn't depend on the count. At 1 the container is still web-0, because the kit allows the
  // role several. The numbers 17 and -1 lie just outside the range on either side.
  const Case cases[] = {
      {{},
       {"web:Container/web-0", "web:Container/web-1", "web:Container/web-0-b", "web:Container/web-1-b",
        "web:Volume/data-0", "web:Volume/data-1", "web:Volume/shared"},
       ""},
      {{{"replicas", "0"}}, {"web:Volume/shared"}, ""},
      {{{"spec.replicas", "1"}},
       {"web:Container/web-0", "web:Container/web-0-b", "web:Volume/data-0", "web:Volume/shared"},
       ""},
      {{{"replicas", "17"}}, {}, R"(role web: tuning replicas "17": 0 to 16)"},
      {{{"replicas", "-1"}}, {}, R"(role web: tuning replicas "-1": 0 to 16)"},
      {{{"replicas", "two"}}, {}, R"(role web: tuning replicas "two": 0 to 16)"},
      {{{"spec.image", "x"}}, {}, "tuning.web.spec.image: the kit doesn't make it tunable (replicas, spec.profile)"},
  };
  for (const auto& c : cases) {
    Install in = install();
    // For the first row this stores an empty map, which must behave like no tuning at all.
    in.Tuning["web"] = c.tuning;
    std::vector<std::string> got;
    // When Render throws, got is never assigned and stays empty, which is why the error rows
    // expect no names.
    std::string err = errorOf([&] { got = names(Render(k, in)); });
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(got, c.want);
  }
  Install in = install();
  // Tuning a role that the kit doesn't have is an error, unlike inputs for such a role, which are
  // ignored.
  in.Tuning["db"]["replicas"] = "1";
  EXPECT_EQ(errorOf([&] { Render(k, in); }), R"(tuning: the kit has no role "db")");

  // roleReplicas on its own: the count and whether the role may have several.
  api::KitRole role;
  // A role left at its defaults has no replica count set, and that is read as one instance.
  EXPECT_EQ(roleReplicas({}, role).count, 1);
  EXPECT_FALSE(roleReplicas({}, role).several);
  role.tunable = {"spec.replicas"};
  // The count is still 1 here; being tunable is enough to make the role one that may have several.
  EXPECT_TRUE(roleReplicas({}, role).several);
  EXPECT_EQ(roleReplicas({{"replicas", "16"}}, role).count, 16);
  role = {};
  role.replicas = 2;
  EXPECT_TRUE(roleReplicas({}, role).several);
}

TEST(Render, LoadBalancersAndWaitingRoles) {
  // Used as a format: %s takes the balancer's name, so one kit can hold two balancers that differ
  // only in name.
  const std::string lb = R"(        - kind: LoadBalancer
          metadata: {name: "%s"}
          spec:
            kind: l4
            frontend: {network: ext}
            targetGroups: [{name: web, port: 80, backends: {selector: {matchLabels: {role: web}}}}]
            listeners: [{port: 80, protocol: tcp, targetGroup: web}]
)";
  // A chain and a branch: worker reads api, api reads web's address, and other reads only the
  // balancer's name. That separates the roles that have to wait from the one that needn't.
  const std::string kit = R"(  roles:
    web:
      outputs:
        url: "http://{{loadBalancer.address}}/"
        lb: "{{loadBalancer.name}}"
      resources:
)" + container("web") + go::sprintf(lb, "web-lb") +
                          R"(    api:
      inputs:
        url: {from: web.outputs.url}
      outputs:
        x: "{{inputs.url}}"
      resources:
)" + container("api") + R"(    worker:
      inputs:
        x: {from: api.outputs.x}
      resources:
)" + container("worker") + R"(    other:
      inputs:
        lb: {from: web.outputs.lb}
      resources:
)" + container("other");
  api::Kit k = kitOf(kit);

  // Not allocated yet: the output is null and the roles that depend on it,
  // directly or through another role, wait.
  Result r = Render(k, install());
  EXPECT_EQ(r.Outputs.at("web").at("url").bytes(), "null");
  EXPECT_EQ(r.Outputs.at("web").at("lb").bytes(), R"("web-lb")");
  EXPECT_EQ(r.Waiting, (std::vector<std::string>{"api", "worker"}));
  // Waiting roles are listed too. The walk starts from api, which pulls web in ahead of itself;
  // other and worker follow in name order.
  EXPECT_EQ(r.Roles, (std::vector<std::string>{"web", "api", "other", "worker"}));
  // A waiting role has no entry at all, in contrast to web, whose unfinished output is present as
  // null.
  EXPECT_FALSE(r.Outputs.contains("api"));
  // other is rendered without an address because the balancer's name is known from the start.
  EXPECT_EQ(names(r),
            (std::vector<std::string>{"web:Container/web", "web:LoadBalancer/web-lb", "other:Container/other"}));

  Install in = install();
  // Once the address is known a single render settles the chain: web's url is filled in, api
  // passes it on as x, and worker no longer waits.
  in.LoadBalancers["web-lb"] = "203.0.113.7";
  r = Render(k, in);
  EXPECT_EQ(r.Outputs.at("api").at("x").bytes(), R"("http://203.0.113.7/")");
  EXPECT_TRUE(r.Waiting.empty());
  in = install();
  // The sample mode puts in a fixed address, so the url is complete although LoadBalancers is
  // empty.
  in.Sample = true;
  EXPECT_EQ(Render(k, in).Outputs.at("web").at("url").bytes(), R"("http://192.0.2.1/")");

  // A waiting role's inputs are still checked.
  in = install();
  in.Inputs["api"]["nope"] = rec::RawJSON("1");
  EXPECT_EQ(errorOf([&] { Render(k, in); }), "inputs.api.nope: the role has no such input");

  // Two load balancers: outputs name none.
  std::string two = kit;
  // Replacing zero characters inserts the text before the api role, which makes the second
  // balancer the last of web's resources.
  two.replace(two.find("    api:"), 0, go::sprintf(lb, "web-lb2"));
  // With two balancers loadBalancer isn't defined at all, so even its name is unknown, and the
  // render fails instead of waiting for an address.
  EXPECT_EQ(errorOf([&] { Render(kitOf(two), install()); }),
            "roles.web.outputs.lb: {{loadBalancer.name}}: unknown name");
  // A resource can't name it.
  std::string inResource = kit;
  // Only the name in the balancer's own metadata is replaced, 14 characters long. It is the second
  // resource after the container, hence resources[1] in the message.
  inResource.replace(inResource.find("name: \"web-lb\""), 14, "name: \"{{loadBalancer.name}}\"");
  EXPECT_EQ(errorOf([&] { Render(kitOf(inResource), install()); }),
            "roles.web.resources[1]: metadata: name: {{loadBalancer.name}}: only outputs name loadBalancer");
}

TEST(Render, ObjectCapAndDuplicates) {
  // 16 instances of 16 templates: 256 objects, the most one app may make.
  std::string many = "  roles:\n    a:\n      replicas: 16\n      resources:\n";
  // Each name holds its own replica number, so no suffix is added and the names run from c0-0 to
  // c15-15 without a duplicate.
  for (int j = 0; j < 16; j++) many += container("c" + std::to_string(j) + "-{{replica}}");
  api::Kit k = kitOf(many);
  EXPECT_EQ(Render(k, install()).Resources.size(), 256u);
  // One container in a second role makes 257 objects, which shows that the cap counts the app as a
  // whole and not each role.
  api::Kit over = kitOf(many + "    b:\n      resources:\n" + container("b"));
  EXPECT_EQ(errorOf([&] { Render(over, install()); }), "at most 256 resources");

  api::Kit twice =
      kitOf("  roles:\n    a:\n      resources:\n" + container("x") + "    b:\n      resources:\n" + container("x"));
  // Role a is rendered first and takes the name, so the message blames b.
  EXPECT_EQ(errorOf([&] { Render(twice, install()); }), "roles.b: Container x twice");
}

TEST(RenderResource, Templates) {
  // The count is passed to renderResource apart from these values; "replicas" here only serves
  // templates that name it and doesn't drive the expansion.
  Value values = Fields{{"app", "wiki"}, {"replicas", int64_t{2}}, {"params", Fields{{"on", false}}}};
  struct Case {
    std::string raw;
    int64_t count;
    bool several;
    std::string want;  // the names made, or the error
  };
  // The order of the checks shows in the rows: Project with a broken condition fails on its kind,
  // and Volume with the same condition fails on the condition. Kinds are case-sensitive. A
  // Container with count 2 stays a single "c" when several is false, while a Volume that names its
  // replica is repeated even then.
  const Case cases[] = {
      {"[1]", 1, false, "error: a resource is an object"},
      {R"({"kind":"Volume","when":true})", 1, false, "error: when is a string"},
      {R"({"metadata":{"name":"x"}})", 1, false, "error: kind is required, as text"},
      {R"({"kind":""})", 1, false, "error: kind is required, as text"},
      {R"({"kind":"{{app}}"})", 1, false, "error: kind is required, as text"},
      {R"({"kind":"Project","when":"params.nope"})", 1, false,
       "error: a kit doesn't install Project (it installs Container, VirtualMachine, Volume, Network, Subnet, "
       "NetworkInterface, ReservedIP, SecurityGroup, LoadBalancer, Router, ObjectStore, Bucket, BackupPolicy)"},
      {R"({"kind":"container"})", 1, false,
       "error: a kit doesn't install container (it installs Container, "
       "VirtualMachine, Volume, Network, Subnet, NetworkInterface, ReservedIP, "
       "SecurityGroup, LoadBalancer, Router, ObjectStore, Bucket, BackupPolicy)"},
      {R"({"kind":"Volume","when":"params.nope"})", 1, false,
       R"(error: when "params.nope": {{params.nope}}: unknown name)"},
      {R"({"kind":"Volume","when":"params.on","metadata":{"name":"v"}})", 1, false, ""},
      {R"({"kind":"Volume","when":"!params.on","metadata":{"name":"v"}})", 1, false, "v"},
      {R"({"kind":"Volume","metadata":{"name":"v"}})", 2, true, "v"},
      {R"({"kind":"Volume","metadata":{"name":"v{{replica}}"}})", 2, false, "v0 v1"},
      {R"({"kind":"Container","metadata":{"name":"c"}})", 2, true, "c-0 c-1"},
      {R"({"kind":"VirtualMachine","metadata":{"name":"{{app}}"}})", 3, true, "wiki-0 wiki-1 wiki-2"},
      {R"({"kind":"Container","metadata":{"name":"c"}})", 0, true, ""},
      {R"({"kind":"Container","metadata":{"name":"c"}})", 2, false, "c"},
      {R"({"kind":"Container","metadata":{"name":"c-{{ replica }}"}})", 2, true, "c-0 c-1"},
      {R"({"kind":"Container","metadata":{"name":"c"},"extra":1})", 1, false, R"(error: json: unknown field "extra")"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // Names are joined with spaces, so a condition that doesn't hold and a count of 0 both give
      // an empty string.
      for (const auto& o : renderResource(rec::RawJSON(c.raw), values, c.count, c.several))
        got += (got.empty() ? "" : " ") + o.metadata.name;
    } catch (const go::Error& e) {
      // The prefix keeps an error from being mistaken for a made name. Only go::Error is caught;
      // any other exception fails the test.
      got = "error: " + std::string(e.what());
    }
    EXPECT_EQ(got, c.want) << c.raw;
  }
  // The "when" key is gone from what is rendered; numbers stay as written.
  auto objs = renderResource(
      rec::RawJSON(R"({"kind":"Volume","when":"","metadata":{"name":"v"},"spec":{"sizeGiB":1.0}})"), values, 1, false);
  ASSERT_EQ(objs.size(), 1u);
  // The template gave no apiVersion and renderResource doesn't fill one in, so it is encoded as
  // empty text. The size is still 1.0 and not 1.
  EXPECT_EQ(rec::encodeCompact(objs[0]),
            R"({"apiVersion":"","kind":"Volume","metadata":{"name":"v"},"spec":{"sizeGiB":1.0}})");
}

}  // namespace
}  // namespace vost::kit
