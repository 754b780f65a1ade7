// The template language: values, placeholders, substitution and conditions.
#include "client/kit/template.h"

#include <gtest/gtest.h>

#include "internal/gocompat/errors.h"

namespace vost::kit {
namespace {

// The scope a resource of role web sees, with replicas 3.
Scope resourceScope(int64_t replica = 0) {
  // The params hold the texts that conditions treat apart: "0" is true, while "" and "false" are
  // not. The number 1.50 and the list items are Number, so they must come back with the text they
  // were written with, whereas replicas and n are Int.
  Scope s;
  s.values = Fields{
      {"app", "wiki"},
      {"params", Fields{{"db", SecretRef{"vault", "db"}},
                        {"empty", ""},
                        {"n", int64_t{3}},
                        {"flag", true},
                        {"off", false},
                        {"name", "x"},
                        {"zero", "0"},
                        {"no", "false"}}},
      {"images", Fields{{"web", "r.example/web@sha256:1"}}},
      {"inputs", Fields{{"list", List{Number{"1"}, Number{"2"}}},
                        {"obj", Fields{{"a", Number{"1.50"}}}},
                        {"nul", nullptr},
                        {"s", "v"}}},
      {"roles", Fields{{"db", true}, {"web", false}}},
      {"replicas", int64_t{3}},
      {"replica", replica},
  };
  return s;
}

// The result as JSON, or the error's text.
std::string outcome(const std::function<Value()>& f) {
  // encodeJSON runs inside the try as well, so a result that has no JSON form is reported as error
  // text too. An exception other than go::Error goes through and fails the test.
  try {
    return encodeJSON(f());
  } catch (const go::Error& e) {
    return "error: " + std::string(e.what());
  }
}

TEST(DecodeAny, FirstValueNumbersAsWritten) {
  struct Case {
    std::string in, want;
  };
  // Broken and empty inputs all read as null. The numbers are picked so that a trip through int64
  // or double would change them: "-0" would lose its sign as an integer, and the 23 digits fit in
  // neither. The object case checks three things at once: keys come out sorted, "<" is escaped,
  // and the text after the value is ignored.
  const Case cases[] = {
      {"", "null"},
      {"   ", "null"},
      {"{", "null"},
      {"nul", "null"},
      {"null", "null"},
      {"1.50", "1.50"},
      {"1e3", "1e3"},
      {"-0", "-0"},
      {"12345678901234567890123", "12345678901234567890123"},
      {R"({"b":[1,2.0,"x<"],"a":{"c":true}} trailing)", R"({"a":{"c":true},"b":[1,2.0,"x\u003c"]})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {"[1] [2]", "[1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJSON(decodeAny(c.in)), c.want) << c.in;
  EXPECT_EQ(decodeAny("1.50").type(), Value::Type::Number);
}

TEST(Value, TextAndTruthy) {
  struct Case {
    Value v;
    std::string text;
    bool truthy;
  };
  // In 0.0e5 the digits before the exponent are all zero, so it is false although the exponent
  // holds a 5. 1e-400 is true although a double would round it to 0. "False" is true because the
  // comparison with "false" minds case.
  const Case cases[] = {
      {nullptr, "", false},           {true, "true", true},
      {false, "false", false},        {int64_t{0}, "0", false},
      {int64_t{-2}, "-2", true},      {Number{"0.0e5"}, "0.0e5", false},
      {Number{"-0"}, "-0", false},    {Number{"1e-400"}, "1e-400", true},
      {Number{"0.01"}, "0.01", true}, {"", "", false},
      {"false", "false", false},      {"0", "0", true},
      {"False", "False", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.v), c.text) << encodeJSON(c.v);
    EXPECT_EQ(truthy(c.v), c.truthy) << encodeJSON(c.v);
  }
  EXPECT_TRUE(truthy(List{}));
  EXPECT_TRUE(truthy(Fields{}));
  // The inner catch checks the message and throws again, so that EXPECT_THROW can check the type
  // of the same exception.
  for (const Value& v : {Value(List{}), Value(Fields{})})
    EXPECT_THROW(
        {
          try {
            text(v);
          } catch (const go::Error& e) {
            EXPECT_STREQ(e.what(), "an object or a list can't be written into text: make it the whole value");
            throw;
          }
        },
        go::Error);
  // Null and pending share the text "" and are both false, so isPending is what tells them apart.
  EXPECT_TRUE(Value::pending().isPending());
  EXPECT_FALSE(Value(nullptr).isPending());
}

TEST(Substitution, Texts) {
  struct Case {
    std::string in, want;
  };
  // A want without quotes is a typed value, one with quotes is text. "{{replicas}}{{replicas}}"
  // starts and ends like a single placeholder but holds two, so it must give the text "33". In "{{
  // {{app}}" the first braces stay as text and the inner placeholder is resolved. A bare params,
  // images or roles is refused, while a bare inputs gives the whole object. A path that goes on
  // past a secret's store reports the field store, not x, as the missing one.
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"{{replicas}}", "3"},
      {"{{ replicas }}", "3"},
      {"n={{replicas}}", R"("n=3")"},
      {"{{replicas}}{{replicas}}", R"("33")"},
      {"{{app}}-{{params.name}}!", R"("wiki-x!")"},
      {"{{params.flag}}", "true"},
      {"{{params.n}}", "3"},
      {"{{params}}", "error: {{params}}: name a field (params.NAME)"},
      {"{{images}}", "error: {{images}}: name a field (images.NAME)"},
      {"{{roles}}", "error: {{roles}}: name a field (roles.NAME)"},
      {"{{inputs}}", R"({"list":[1,2],"nul":null,"obj":{"a":1.50},"s":"v"})"},
      {"{{inputs.obj}}", R"({"a":1.50})"},
      {"{{inputs.obj.a}}", "1.50"},
      {"{{inputs.list}}", "[1,2]"},
      {"x{{inputs.list}}",
       "error: {{inputs.list}}: an object or a list can't be written into text: make it the whole value"},
      {"x{{inputs.nul}}y", R"("xy")"},
      {"{{inputs.nul}}", "null"},
      {R"({{"a\u0041 b"}})", R"("aA b")"},
      {R"(-{{ "lit" }}-)", R"("-lit-")"},
      {R"({{"\q"}})", R"(error: {{"\q"}}: not a quoted string)"},
      {R"({{"a" "b"}})", R"(error: {{"a" "b"}}: not a quoted string)"},
      {R"({{"abc}})", R"(error: {{"abc}}: unknown name)"},
      {"{{}}", "error: {{}}: empty"},
      {"{{   }}", "error: {{}}: empty"},
      {"a {{ b", R"("a {{ b")"},
      {"{{ {{app}}", R"("{{ wiki")"},
      {"{{app}} }}", R"("wiki }}")"},
      {"{{params.db}}", R"("vault/db")"},
      {"{{params.db.store}}", R"("vault")"},
      {"{{params.db.secret}}", R"("db")"},
      {"{{params.db.other}}", "error: {{params.db.other}}: params.db has no field other"},
      {"{{params.db.store.x}}", "error: {{params.db.store.x}}: params.db has no field store"},
      {"{{params.empty.store}}", "error: {{params.empty.store}}: params.empty has no field store"},
      {"{{params.name.x}}", "error: {{params.name.x}}: params.name has no field x"},
      {"{{nope}}", "error: {{nope}}: unknown name"},
      {"{{params.nope}}", "error: {{params.nope}}: unknown name"},
      {"{{params..n}}", "error: {{params..n}}: unknown name"},
      {"{{loadBalancer.address}}", "error: {{loadBalancer.address}}: only outputs name loadBalancer"},
      {"{{ app\n}}", R"("wiki")"},
  };
  for (const auto& c : cases) {
    Scope s = resourceScope();
    EXPECT_EQ(outcome([&] { return s.substString(c.in); }), c.want) << c.in;
  }
  // Types survive a whole-value placeholder only.
  Scope s = resourceScope();
  // These look at the type itself. The last one has a single space after the braces, which is
  // enough to turn the integer into the text "3 ".
  EXPECT_EQ(s.substString("{{replicas}}").type(), Value::Type::Int);
  EXPECT_EQ(s.substString("{{params.flag}}").type(), Value::Type::Bool);
  EXPECT_EQ(s.substString("{{replicas}} ").type(), Value::Type::Text);
}

TEST(Substitution, DocumentsAndReplicas) {
  // Decoded once and used for all three replicas, so a subst that changed its input would spoil
  // the later rounds: after the first, "web-{{replica}}" would already read "web-0".
  Value doc =
      decodeAny(R"({"metadata":{"name":"web-{{replica}}"},"spec":{"n":"{{replicas}}","keep":[1.0,null,true]}})");
  std::vector<std::string> names;
  for (int64_t i = 0; i < 3; i++) {
    // Each replica gets its own scope; replica is the one value that differs, so the names change
    // while the spec stays the same.
    Scope s = resourceScope(i);
    Value out = s.subst(doc);
    names.push_back(out.find("metadata")->find("name")->text());
    // The text "{{replicas}}" has become the bare number 3, and 1.0, null and true pass through
    // untouched. The keys are in sorted order, not in the order of the input.
    EXPECT_EQ(encodeJSON(*out.find("spec")), R"({"keep":[1.0,null,true],"n":3})");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"web-0", "web-1", "web-2"}));
  EXPECT_EQ(encodeJSON(doc),
            R"({"metadata":{"name":"web-{{replica}}"},"spec":{"keep":[1.0,null,true],"n":"{{replicas}}"}})")
      << "the input is left as it was";

  struct Case {
    std::string doc, want;
  };
  // Each level an error passes through adds its own step in front, with list items counted from 0,
  // so [1] is the second nic. A key is refused as soon as it holds "{{", even when the braces are
  // not closed.
  const Case cases[] = {
      {R"({"spec":{"nics":[{"network":"a"},{"network":"{{nope}}"}]}})",
       "error: spec: nics: [1]: network: {{nope}}: unknown name"},
      {R"({"labels":{"{{app}}":"x"}})", R"(error: labels: key "{{app}}": keys aren't substituted)"},
      {R"({"labels":{"{{nope":"x"}})", R"(error: labels: key "{{nope": keys aren't substituted)"},
      {R"(["{{app}}",2])", R"(["wiki",2])"},
  };
  for (const auto& c : cases) {
    Scope s = resourceScope();
    EXPECT_EQ(outcome([&] { return s.subst(decodeAny(c.doc)); }), c.want) << c.doc;
  }
}

TEST(Substitution, PendingNamesGiveNull) {
  Scope s;
  // Without this flag the lookups below would fail with "only outputs name loadBalancer", as the
  // Texts test shows.
  s.outputs = true;
  // One field is known and the other pending, which shows that the marker affects just the name
  // that meets it and not its siblings.
  s.values = Fields{{"loadBalancer", Fields{{"name", "lb"}, {"address", Value::pending()}}}};
  Value out = s.subst(decodeAny(
      R"({"url":"http://{{loadBalancer.address}}/","addr":"{{loadBalancer.address}}","n":"{{loadBalancer.name}}"})"));
  EXPECT_EQ(encodeJSON(out), R"({"addr":null,"n":"lb","url":"http:///"})");
  // The name is recorded once for each placeholder that meets the marker, without removing
  // duplicates: addr and url give one entry each, and the resolved name gives none.
  EXPECT_EQ(s.pending, (std::vector<std::string>{"loadBalancer.address", "loadBalancer.address"}));
  EXPECT_EQ(outcome([&] { return s.lookup("loadBalancer"); }),
            "error: {{loadBalancer}}: name a field (loadBalancer.NAME)");
  // A name that merely begins with loadBalancer must not be taken for it, so this gets the
  // ordinary error.
  EXPECT_EQ(outcome([&] { return s.lookup("loadBalancers"); }), "error: {{loadBalancers}}: unknown name");
}

// Check's inputs are samples: the input itself and any field asked of it are
// the text "sample". Other inputs are what they hold: a text has no fields.
TEST(Substitution, SampleInputsAnswerEveryField) {
  // The same text is run twice: sample is the result with sampleInputs set, other the result
  // without it.
  struct Case {
    std::string in, sample, other;
  };
  // With samples a field path of any depth answers "sample"; without them the error names the
  // first field that is missing, so conn.tls.port complains about tls. The flag covers fields of
  // inputs that exist: inputs.other stays unknown, and fields of params are refused in both modes.
  const Case cases[] = {
      {"{{inputs.conn}}", R"("sample")", R"("sample")"},
      {"{{inputs.conn.host}}", R"("sample")", "error: {{inputs.conn.host}}: inputs.conn has no field host"},
      {"{{inputs.conn.tls.port}}", R"("sample")", "error: {{inputs.conn.tls.port}}: inputs.conn has no field tls"},
      {"{{inputs.conn.host}}:{{inputs.conn.port}}", R"("sample:sample")",
       "error: {{inputs.conn.host}}: inputs.conn has no field host"},
      {"{{inputs}}", R"({"conn":"sample"})", R"({"conn":"sample"})"},
      {"{{inputs.other.host}}", "error: {{inputs.other.host}}: unknown name",
       "error: {{inputs.other.host}}: unknown name"},
      {"{{params.name.x}}", "error: {{params.name.x}}: params.name has no field x",
       "error: {{params.name.x}}: params.name has no field x"},
  };
  for (const auto& c : cases) {
    for (bool sample : {true, false}) {
      Scope s;
      s.sampleInputs = sample;
      s.values = Fields{{"params", Fields{{"name", "x"}}}, {"inputs", Fields{{"conn", "sample"}}}};
      EXPECT_EQ(outcome([&] { return s.substString(c.in); }), sample ? c.sample : c.other)
          << c.in << (sample ? " (sample)" : "");
    }
  }
  Scope s;
  s.sampleInputs = true;
  s.values = Fields{{"inputs", Fields{{"conn", "sample"}}}};
  // The sampled fields read as the text "sample", which is neither empty nor false, so both terms
  // hold.
  EXPECT_TRUE(s.when(R"(inputs.conn.host != "" && inputs.conn.port)"));
  // Comparing the sample with a port number is simply false and must not be an error.
  EXPECT_FALSE(s.when("inputs.conn.port == 5432"));
}

TEST(When, Conditions) {
  struct Case {
    std::string cond, want;  // "true", "false" or the error
  };
  // Comparisons are made on text, so the integer 3 equals both 3 and "3". Terms run from left to
  // right and stop at the first false one: "params.off && params.nope" is false and the unknown
  // name goes unreported. The condition is split at "&&" before quotes are looked at, so "a&&b" in
  // quotes breaks into a term ending in "a and fails. A list counts as true on its own, but
  // comparing it fails because it has no text.
  const Case cases[] = {
      {"", "true"},
      {"   ", "true"},
      {"params.flag", "true"},
      {"!params.flag", "false"},
      {"! params.off", "true"},
      {"params.zero", "true"},
      {"params.no", "false"},
      {"params.empty", "false"},
      {"params.n == 3", "true"},
      {"params.n == \"3\"", "true"},
      {"params.n != 3", "false"},
      {"params.name==x", "true"},
      {"params.name == X", "false"},
      {"inputs.nul == \"\"", "true"},
      {"params.flag && params.n == 3", "true"},
      {"params.flag && params.n == 4", "false"},
      {"params.off && params.nope", "false"},
      {"roles.db && !roles.web", "true"},
      {"params.name == \"a\\u0078\"", "false"},
      {"params.name == \"\\u0078\"", "true"},
      {"params.flag &&", R"(error: when "params.flag &&": "" isn't NAME, !NAME, NAME == "v" or NAME != "v")"},
      {"params.flag && && params.n",
       R"(error: when "params.flag && && params.n": "" isn't NAME, !NAME, NAME == "v" or NAME != "v")"},
      {"!params.flag == x",
       R"(error: when "!params.flag == x": "!params.flag == x" isn't NAME, !NAME, NAME == "v" or NAME != "v")"},
      {"params.name == \"a&&b\"",
       R"(error: when "params.name == \"a&&b\"": "params.name == \"a" isn't NAME, !NAME, NAME == "v" or NAME != "v")"},
      {"params.name = x",
       R"(error: when "params.name = x": "params.name = x" isn't NAME, !NAME, NAME == "v" or NAME != "v")"},
      {"params.name == x y",
       R"(error: when "params.name == x y": "params.name == x y" isn't NAME, !NAME, NAME == "v" or NAME != "v")"},
      {"replicas", R"(error: when "replicas": name params.X, inputs.X or roles.ROLE)"},
      {"app == wiki", R"(error: when "app == wiki": name params.X, inputs.X or roles.ROLE)"},
      {"params.nope", R"(error: when "params.nope": {{params.nope}}: unknown name)"},
      {"inputs.list == x",
       R"(error: when "inputs.list == x": an object or a list can't be written into text: make it the whole value)"},
      {"inputs.list", "true"},
      {"params.name == \"\\q\"",
       R"(error: when "params.name == \"\\q\"": invalid character 'q' in string escape code)"},
      {"  params.flag  ", "true"},
  };
  for (const auto& c : cases) {
    // A new scope for each case keeps one condition from affecting the next.
    Scope s = resourceScope();
    std::string got;
    try {
      got = s.when(c.cond) ? "true" : "false";
    } catch (const go::Error& e) {
      got = "error: " + std::string(e.what());
    }
    EXPECT_EQ(got, c.want) << c.cond;
  }
  // A pending value counts as null.
  Scope s;
  // A pending value alone is false, and it equals "" because its text is empty.
  s.values = Fields{{"inputs", Fields{{"a", Value::pending()}}}};
  EXPECT_FALSE(s.when("inputs.a"));
  EXPECT_TRUE(s.when("inputs.a == \"\""));
  // Both conditions looked the name up, so it is listed twice.
  EXPECT_EQ(s.pending, (std::vector<std::string>{"inputs.a", "inputs.a"}));
}

}  // namespace
}  // namespace vost::kit
