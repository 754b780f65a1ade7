/*
 * Pins the exact JSON, YAML and error texts of the conversions, and checks how whole objects are
 * read from a stream. The limit tests build streams that are far smaller as text than once
 * expanded, or too deeply nested, and most of them must also be refused within a time bound. The
 * fuzz tests damage valid seeds and accept either a result or an error; a document that was read
 * is also written as YAML and compared after reading it again. The tests share no state.
 */
#include "internal/yamlx/yamlx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>

#include "internal/gocompat/errors.h"
#include "internal/yamlx/objects.h"
#include "testing/mutate.h"
#include "testing/runner.h"

namespace vost::yamlx {
namespace {

// Puts a result and a refusal into one string, so that a table row can hold either. Exceptions
// other than go::Error aren't caught here and fail the calling test.
std::string toJSON(std::string_view yaml) {
  try {
    return ToJSON(yaml);
  } catch (const go::Error& e) {
    return std::string("error: ") + e.what();
  }
}

// The merge rows pin which value wins: a mapping's own key beats a merged one, and in a list of
// merges the earlier mapping beats the later. In the row with d, b is 3 from d itself, a is 1 from
// base rather than 7 from over, and c is 9 because only over has it.
TEST(ToJSON, Scalars) {
  struct Case {
    std::string yaml, json;
  };
  // 0o17 and 017 are both octal 15, while 09 can't be octal and is read as 9. 18446744073709551615
  // still fits 64 bits and keeps its digits; 99999999999999999999 doesn't and comes out rounded.
  // 1e400 is beyond a double, so it stays a string. Keys are read as values before they become
  // text, which is why 0x10 turns into "16" and 1e6 into "1e+06".
  std::vector<Case> cases = {
      {"a: 1\nb: [x, 2.5, true, null, ~, False]\n", R"({"a":1,"b":["x",2.5,true,null,null,false]})"},
      {"[0x1F, 0o17, 017, 09, 1_000, 1e2, 1.0, -0, .5, +5, 0b101, -0x10]",
       "[31,15,15,9,1000,100,1,-0,0.5,5,5,-16]"},
      {"[yes, on, n, Off, '123', \"true\", !!str 12, !!float 1, !!int '7', '']",
       R"(["yes","on","n","Off","123","true","12",1,7,""])"},
      // Dates and times stay the text written, whatever their tag.
      {"[2026-01-02, 2026-01-02T10:00:00+02:00, !!timestamp 2001-12-14, 2026-13-45]",
       R"(["2026-01-02","2026-01-02T10:00:00+02:00","2001-12-14","2026-13-45"])"},
      {"[18446744073709551615, 99999999999999999999, 1e400, 9223372036854775807, -9223372036854775808]",
       R"([18446744073709551615,100000000000000000000,"1e400",9223372036854775807,-9223372036854775808])"},
      {"[!!binary aGk=, <a&b>, 1e-7, !custom 5, << ]", R"(["hi","\u003ca\u0026b\u003e",1e-7,"5","\u003c\u003c"])"},
      {"text: |\n  line 1\n  line 2\nfolded: >-\n  a\n  b\n", R"({"folded":"a b","text":"line 1\nline 2\n"})"},
      // Keys: numbers and flags become their text, collisions are refused.
      {"true: a\n2.5: b\n1e6: c\n0x10: d\nz: e\n", R"({"16":"d","1e+06":"c","2.5":"b","true":"a","z":"e"})"},
      {"1: a\n\"1\": b\n", R"(error: mapping key "1" is defined twice)"},
      {"a: 1\na: 2\n", R"(error: mapping key "a" is defined twice)"},
      {"? [a, 1]\n: c\n", "error: mapping key [a 1]: keys must be strings, numbers or booleans"},
      {"? {b: 2, a: x}\n: c\n", "error: mapping key map[a:x b:2]: keys must be strings, numbers or booleans"},
      {"~: a\n", "error: mapping key <nil>: keys must be strings, numbers or booleans"},
      // Anchors, aliases and merges.
      {"a: &x [1, {k: v}]\nb: *x\n", R"({"a":[1,{"k":"v"}],"b":[1,{"k":"v"}]})"},
      {"base: &b {a: 1, b: 2}\nover: &o {c: 9, a: 7}\nd:\n  <<: [*b, *o]\n  b: 3\n",
       R"({"base":{"a":1,"b":2},"d":{"a":1,"b":3,"c":9},"over":{"a":7,"c":9}})"},
      {"a: &a {x: 1, <<: {y: 2, x: 0}}\nb: &b {<<: *a, z: 3, y: 9}\nc: {<<: [*b, {w: 4}]}\n",
       R"({"a":{"x":1,"y":2},"b":{"x":1,"y":9,"z":3},"c":{"w":4,"x":1,"y":9,"z":3}})"},
      {"d:\n  <<: 5\n", "error: yaml: map merge requires map or sequence of maps as the value"},
      {"a: *nope\n", "error: yaml: unknown anchor 'nope' referenced"},
      {"a: &x [*x]\n", "error: yaml: anchor 'x' value contains itself"},
      // Errors of the reader, typed scalars and JSON.
      {"a: b: c\n", "error: yaml: mapping values are not allowed in this context"},
      {"a:\n  - 1\n - 2\n", "error: yaml: line 2: did not find expected key"},
      {"!!int abc", "error: yaml: cannot decode !!str `abc` as a !!int"},
      {"!!bool yes", "error: yaml: cannot decode !!str `yes` as a !!bool"},
      {"!!binary '#'", "error: yaml: !!binary value contains invalid base64 data"},
      {"[.nan]", "error: json: unsupported value: NaN"},
      {"-.inf", "error: json: unsupported value: -Inf"},
      {"", "error: empty document"},
      {"# only a comment\n", "error: empty document"},
      {"---\n", "null"},
      {"a: 1\n---\nb: 2\n", "error: one document only"},
      {"a: 1\n---\nb: [\n", "error: yaml: line 3: did not find expected node content"},
  };
  for (const auto& c : cases) EXPECT_EQ(toJSON(c.yaml), c.json) << c.yaml;
}

TEST(ReadDocuments, NumbersAndSkips) {
  // Five documents: the mapping with kind, an empty one, a comment, a null and the mapping with
  // name. Only the first and the last hold something, so the second result carries number 5, not
  // 2.
  auto docs = readDocuments("kind: A\n---\n---\n# nothing\n---\n~\n---\nname: x\n");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].number, 1);
  EXPECT_EQ(docs[0].json, R"({"kind":"A"})");
  EXPECT_EQ(docs[1].number, 5);
  EXPECT_EQ(docs[1].json, R"({"name":"x"})");
  EXPECT_TRUE(readDocuments("").empty());
  EXPECT_TRUE(readDocuments("# c\n").empty());

  struct Case {
    std::string yaml, err;
  };
  // The line in the first row, 3, is counted from the start of the stream, not of document 2. In
  // the second row the empty document before the bad one still counts, which makes it number 3.
  for (const auto& c : std::vector<Case>{
           {"a: 1\n---\nb: [\n", "document 2: yaml: line 3: did not find expected node content"},
           {"a: 1\n---\n---\n1: x\n'1': y\n", R"(document 3: mapping key "1" is defined twice)"},
           {"x: *a\n", "document 1: yaml: unknown anchor 'a' referenced"},
       }) {
    try {
      readDocuments(c.yaml);
      ADD_FAILURE() << c.yaml;
    } catch (const go::Error& e) {
      EXPECT_EQ(e.what(), c.err);
    }
  }
}

// Long streams are read in pieces; numbers and messages are those of the whole stream.
TEST(ReadDocuments, LongStreams) {
  // The leading comment opens no document of its own, so round i of the loop adds document i.
  std::string text = "# head\n";
  int expected = 0;
  for (int i = 1; i <= 40000; ++i) {
    // Rounds 1000, 2000 and so on to 40000 add a document without content, 40 in all, which leaves
    // expected at 39960.
    if (i % 1000 == 0) {
      text += "---\n# empty\n";
      continue;
    }
    // The marker has a trailing space and the literal holds an indented "---", so a search for
    // document starts must accept the first and pass over the second. The round's number goes into
    // n, to be compared with the number the reader gives.
    text += "--- \nkind: K\nn: " + std::to_string(i) + "\nnote: |\n  --- not a start\n  text\n";
    ++expected;
  }
  ASSERT_GT(text.size(), 1u << 20);
  auto docs = readDocuments(text);
  ASSERT_EQ(docs.size(), static_cast<size_t>(expected));
  for (const auto& d : docs)
    ASSERT_EQ(d.json, R"({"kind":"K","n":)" + std::to_string(d.number) + R"(,"note":"--- not a start\ntext\n"})");

  std::string bad = text + "---\nkind: [\n";
  try {
    readDocuments(bad);
    FAIL();
  } catch (const go::Error& e) {
    // The added "---" is one line past the end of text and "kind: [" is two, hence the + 2.
    EXPECT_EQ(e.what(), "document 40001: yaml: line " + std::to_string(std::count(text.begin(), text.end(), '\n') + 2) +
                            ": did not find expected node content");
  }
}

TEST(Limits, AliasBombAndDepth) {
  std::string bomb = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  // Each list holds nine aliases of the one before: a expands to 9 strings, b to 81, c to 729 and
  // z to 9 to the power of 26. That could never fit in memory, so the refusal has to come before
  // the expansion is finished.
  for (char c = 'b'; c <= 'z'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" +
            prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(toJSON(bomb), "error: yaml: document contains excessive aliasing");
  // An alias in a key needs the bound as well, since the error for a list or mapping used as a key
  // prints its content, as with [a 1] in the scalars table.
  EXPECT_EQ(toJSON(bomb + "? *z\n: key\n"), "error: yaml: document contains excessive aliasing");
  EXPECT_EQ(toJSON("? &k [a, *k]\n: x\n"), "error: yaml: anchor 'k' value contains itself");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5) * vost::testing::kSlowBuild);

  // Few nodes, many bytes: one long scalar aliased many times is refused by
  // the bytes it would make, soon and in little memory; as a key too.
  std::string wide = "s: &s " + std::string(400000, 'x') + "\nl: [";
  // 150000 aliases of a 400000-byte scalar would make 60 GB out of about 1 MB of text.
  for (int i = 0; i < 150000; ++i) wide += i ? ", *s" : "*s";
  wide += "]\n";
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(toJSON(wide), "error: yaml: document contains excessive aliasing");
  std::string wideKey = "s: &s " + std::string(400000, 'x') + "\nl: &l [";
  for (int i = 0; i < 150; ++i) wideKey += i ? ", *s" : "*s";
  wideKey += "]\n? *l\n: v\n";
  EXPECT_EQ(toJSON(wideKey), "error: yaml: document contains excessive aliasing");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10) * vost::testing::kSlowBuild);
  // A few copies of it stay within the bound.
  std::string few = "s: &s " + std::string(400000, 'x') + "\nl: [*s, *s, *s]\n";
  EXPECT_EQ(toJSON(few).rfind(R"({"l":["xxx)", 0), 0u);

  // Many aliases of a small anchor in a document that is mostly its own text are fine.
  std::string many = "base: &b {x: 1}\nlist:\n";
  // 500 aliases, but each entry brings more text of its own than the small mapping it refers to. A
  // bound on the number of aliases alone could refuse this.
  for (int i = 0; i < 500; ++i) many += "- {id: " + std::to_string(i) + ", name: item, ref: *b}\n";
  EXPECT_EQ(toJSON(many).rfind("{\"base\"", 0), 0u);

  // The brackets are never closed, yet the expected error is the depth: it has to be noticed on
  // the way down, at bracket 1001, before the missing end matters.
  std::string deep(kMaxDepth + 1, '[');
  EXPECT_EQ(toJSON(deep), "error: yaml: line 1: exceeded max depth of 1000");
  std::string ok(kMaxDepth, '[');
  ok += std::string(kMaxDepth, ']');
  // Exactly kMaxDepth levels are still accepted, and the JSON is the same 1000 opening and 1000
  // closing brackets.
  EXPECT_EQ(toJSON(ok).size(), 2u * kMaxDepth);
}

TEST(FromJSON, Golden) {
  // Strings such as "123", "true", "1.5" and the empty one would become another type if written
  // plain. The long string has a blank after 120 letters, where a writer that folds lines would
  // break it.
  std::string json = R"({"b":{"z":"true","a":"123","e":"","n":null,"list":[1,"x",{"k":"v","j":[]}],)"
                     R"("multi":"l1\nl2","date":"2026-01-02","s":"plain text: with colon","x10":1,"x9":2,)"
                     R"("yes":"yes","num":"1.5","m":{},"long":")" +
                     std::string(120, 'w') + R"( end","uni":"é"},"a":1.0,"A":false})";
  // The keys n and yes are quoted because YAML 1.1 takes them for booleans. x9 comes before x10,
  // as digits within keys are compared by number and not character by character.
  EXPECT_EQ(fromJSON(json), R"(A: false
a: 1.0
b:
  a: "123"
  date: "2026-01-02"
  e: ""
  list:
  - 1
  - x
  - j: []
    k: v
  long: )" + std::string(120, 'w') + R"( end
  m: {}
  multi: |-
    l1
    l2
  "n": null
  num: "1.5"
  s: 'plain text: with colon'
  uni: é
  x9: 2
  x10: 1
  "yes": "yes"
  z: "true"
)");
  EXPECT_EQ(fromJSON(R"("true")"), "\"true\"\n");
  // An empty list has no block form, so brackets are used even at the top level.
  EXPECT_EQ(fromJSON("[]"), "[]\n");
  // The YAML written reads back as the same JSON.
  EXPECT_EQ(ToJSON(fromJSON(json)), R"({"A":false,"a":1,"b":{"a":"123","date":"2026-01-02","e":"","list":[1,"x",)"
                                    R"({"j":[],"k":"v"}],"long":")" +
                                        std::string(120, 'w') +
                                        R"( end","m":{},"multi":"l1\nl2","n":null,"num":"1.5",)"
                                        R"("s":"plain text: with colon","uni":"é","x10":1,"x9":2,"yes":"yes",)"
                                        R"("z":"true"}})");
}

// fields pairs each JSON name with its member, in the order they are written: name precedes
// createdAt in the encoded text below, although sorting would reverse them. Omit::Empty leaves
// labels out when there are none.
struct Meta {
  std::string name;
  std::map<std::string, std::string> labels;
  std::optional<go::Time> createdAt;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("labels", s.labels, rec::Omit::Empty);
    v("createdAt", s.createdAt, rec::Omit::Empty);
  }
};
// The expected errors below spell out both struct names, in Meta.metadata.name and yamlx.Object,
// so keep them in step when renaming.
struct Object {
  std::string apiVersion, kind;
  Meta metadata;
  rec::RawJSON spec;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("apiVersion", s.apiVersion);
    v("kind", s.kind);
    v("metadata", s.metadata);
    v("spec", s.spec, rec::Omit::Empty);
  }
};

std::string parseError(std::string_view yaml) {
  try {
    ParseObjects<Object>(yaml);
    return "";
  } catch (const go::Error& e) {
    return e.what();
  }
}

TEST(ParseObjects, Documents) {
  // The List is replaced by its two items, so two documents give three objects. The key extra has
  // no field in Meta and is dropped without an error.
  auto objs = ParseObjects<Object>(
      "kind: Volume\nmetadata:\n  name: v1\n  createdAt: 2026-01-02T10:00:00+02:00\n  extra: ignored\n"
      "spec: {size: 1.0, day: 2026-01-02, z: 1, a: 2}\n"
      "---\n"
      "kind: List\nitems:\n- metadata: {name: a}\n- kind: Network\n  metadata: {name: b}\n");
  ASSERT_EQ(objs.size(), 3u);
  EXPECT_EQ(objs[0].kind, "Volume");
  // spec holds the JSON made from the YAML, not the YAML text: keys are sorted, 1.0 has become 1
  // and the day is a string.
  EXPECT_EQ(objs[0].spec.bytes(), R"({"a":2,"day":"2026-01-02","size":1,"z":1})");
  EXPECT_EQ(rec::encodeCompact(objs[0].metadata), R"({"name":"v1","createdAt":"2026-01-02T10:00:00+02:00"})");
  EXPECT_EQ(objs[1].kind, "");  // items of a List are taken as they are
  EXPECT_EQ(objs[1].metadata.name, "a");
  EXPECT_EQ(objs[2].kind, "Network");
  EXPECT_TRUE(ParseObjects<Object>("").empty());
  EXPECT_TRUE(ParseObjects<Object>("---\n~\n---\n# c\n").empty());

  // Outside a List an object without kind is refused, whereas the first item above was taken
  // without one.
  EXPECT_EQ(parseError("kind: A\n---\n---\nmetadata: {name: x}\n"), "document 3: kind is required");
  EXPECT_EQ(parseError("kind: A\nmetadata: {name: 5}\n"),
            "document 1: json: cannot unmarshal number into Go struct field Meta.metadata.name of type string");
  EXPECT_EQ(parseError("[1, 2]\n"), "document 1: json: cannot unmarshal array into Go value of type yamlx.Object");
  // A List whose items don't read as objects is one object of kind List.
  auto odd = ParseObjects<Object>("kind: List\nitems: [1]\n");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].kind, "List");
}

// Damaged YAML is read or refused with one error, never a crash or a hang; what
// is read prints as YAML that reads back to the same JSON.
TEST(Fuzz, DamagedStreams) {
  std::mt19937 rng(3);
  // Many pieces change the structure wherever they land, such as anchors, tags, document markers,
  // brackets and quotes. Others strain the reading of scalars, such as 08 and 1e400, or the
  // encoding, such as \xff, which is never valid in UTF-8.
  const std::string pieces[] = {"&a ",
                                "*a",
                                "<<: *a\n",
                                "!!str ",
                                "!!binary ",
                                "!x ",
                                "---\n",
                                "...\n",
                                "- ",
                                ": ",
                                "? ",
                                "{",
                                "}",
                                "[",
                                "]",
                                ",",
                                "\"",
                                "'",
                                "\\",
                                "|\n",
                                ">-\n",
                                "  ",
                                "\t",
                                "\n",
                                "#",
                                "%YAML 1.1\n",
                                "%TAG ! tag:x,2000:\n",
                                "0x1F",
                                "1e400",
                                "~",
                                "\xef\xbb\xbf",
                                "\xff",
                                "\xc3\xa9",
                                "2026-01-01",
                                ".inf",
                                "-.nan",
                                "yes",
                                "08",
                                "0o17"};
  const std::string seeds[] = {
      "apiVersion: compute.example/v1\nkind: Volume\nmetadata:\n  name: v1\n  labels: {a: \"1\", b: x}\nspec:\n"
      "  sizeGiB: 10\n  list: [1, 2.5, -3, true, null, ~]\n",
      "base: &b {x: 1, y: [a, b]}\nuse:\n  <<: *b\n  z: *b\n---\n- |\n  text\n  more\n- >-\n  folded\n---\n",
      "? complex key\n: value\n'quoted': \"esc \\u00e9 \\x41\"\n1: one\ntrue: t\n2.5: f\nt: 2026-01-01T00:00:00Z\n",
      "[{a: [b, {c: d}]}, !!str 123, !!int \"7\", !!binary aGVsbG8=]\n"};
  for (int n = 0; n < 4000; n++) {
    std::string s = testing::mutate(rng, seeds[rng() % std::size(seeds)], pieces);
    try {
      for (const Document& d : readDocuments(s)) {
        std::string yaml = fromJSON(d.json);
        // The same values: Go escapes invalid UTF-8 as \ufffd but writes a real U+FFFD as is.
        ASSERT_EQ(nlohmann::json::parse(ToJSON(yaml)), nlohmann::json::parse(d.json)) << s << "\n---- written as\n"
                                                                                      << yaml;
      }
    } catch (const go::Error& e) {
      ASSERT_FALSE(std::string(e.what()).empty()) << s;
    }
    // ToJSON takes the text as a single document, so it can refuse what the loop above read, for
    // example a stream of two. A go::Error is fine here; another type of exception would fail the
    // test.
    try {
      ToJSON(s);
    } catch (const go::Error&) {
    }
  }
}

// JSON from a server is printed as YAML whatever it holds: a reply that is not
// JSON is refused with one error.
TEST(Fuzz, DamagedJSONToYAML) {
  std::mt19937 rng(4);
  const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\\u", "\\ud800", "1e999", "-", "null", " "};
  const std::string seed = R"({"a":[1,-2.5e3,true,null,{"b":"\u00e9\n"}],"c":{},"d":[],"e":"yes","f":"1"})";
  for (int n = 0; n < 4000; n++) {
    std::string s = testing::mutate(rng, seed, pieces);
    try {
      fromJSON(s);
    } catch (const go::Error& e) {
      ASSERT_FALSE(std::string(e.what()).empty()) << s;
    } catch (const std::exception& e) {
      // Exceptions of other types are accepted too, but their text must fit on one line.
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << s;
    }
  }
}

}  // namespace
}  // namespace vost::yamlx
