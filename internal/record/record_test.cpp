#include "internal/record/record.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "internal/gocompat/format.h"
#include "testing/mutate.h"

namespace vost::rec {
namespace {

struct Disk {
  int64_t size = 0;
  std::string node;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("size", s.size, Omit::Empty);
    v("node", s.node, Omit::Empty);
  }
};

struct Spec {
  std::string name;
  int64_t count = 0;
  double ratio = 0;
  bool on = false;
  int32_t small = 0;
  std::map<std::string, std::string> labels;
  std::vector<Disk> disks;
  std::optional<Disk> extra;
  std::optional<bool> shared;
  std::optional<std::vector<std::string>> tags;
  RawJSON raw;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("count", s.count, Omit::Empty);
    v("ratio", s.ratio, Omit::Empty);
    v("on", s.on, Omit::Empty);
    v("small", s.small, Omit::Empty);
    v("labels", s.labels, Omit::Empty);
    v("disks", s.disks, Omit::Empty);
    v("extra", s.extra, Omit::Empty);
    v("shared", s.shared, Omit::Empty);
    v("tags", s.tags);
    v("raw", s.raw, Omit::Empty);
  }
};

// Two fields whose keys differ only in case: the exact key wins.
struct CaseRec {
  int64_t upper = 0, lower = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("Key", s.upper);
    v("key", s.lower);
  }
};

std::string errorOf(std::string_view json, Mode mode = Mode::Strict) {
  try {
    Spec s;
    decodeInto(json, s, mode);
    return "";
  } catch (const go::Error& e) {
    return e.what();
  }
}

TEST(Decode, Errors) {
  struct Case {
    std::string json, want;
    Mode mode = Mode::Strict;
  };
  const std::string field = "json: cannot unmarshal ";
  std::vector<Case> cases = {
      {R"({"name":"a","bogus":1})", R"(json: unknown field "bogus")"},
      {R"({"name":"a","bogus":1})", "", Mode::Lenient},
      {R"({"disks":[{"size":1},{"sise":2}]})", R"(json: unknown field "sise")"},
      {R"({"extra":{"x\u0041":1}})", R"(json: unknown field "xA")"},
      {R"({"labels":{"any":"x"},"raw":{"free":1}})", ""},
      {R"({"count":5.0})", field + "number 5.0 into Go struct field Spec.count of type int64"},
      {R"({"count":1e2})", field + "number 1e2 into Go struct field Spec.count of type int64"},
      {R"({"count":"5"})", field + "string into Go struct field Spec.count of type int64"},
      {R"({"count":9223372036854775808})",
       field + "number 9223372036854775808 into Go struct field Spec.count of type int64"},
      {R"({"count":-9223372036854775808})", ""},
      {R"({"small":2147483648})", field + "number 2147483648 into Go struct field Spec.small of type int32"},
      {R"({"ratio":1e400})", field + "number 1e400 into Go struct field Spec.ratio of type float64"},
      {R"({"ratio":1e-400})", ""},
      {R"({"name":5})", field + "number into Go struct field Spec.name of type string"},
      {R"({"on":"true"})", field + "string into Go struct field Spec.on of type bool"},
      {R"({"disks":{}})", field + "object into Go struct field Spec.disks of type []rec.Disk"},
      {R"({"extra":[1]})", field + "array into Go struct field Spec.extra of type rec.Disk"},
      {R"({"disks":[{"size":"x"}]})", field + "string into Go struct field Disk.disks.size of type int64"},
      {R"({"labels":{"a":1}})", field + "number into Go struct field Spec.labels of type string"},
      // The first error in document order wins; a syntax error anywhere wins over all.
      {R"({"count":"x","bogus":1})", field + "string into Go struct field Spec.count of type int64"},
      {R"({"bogus":1,"count":"x"})", R"(json: unknown field "bogus")"},
      {R"({"count":"x",})", "invalid character '}' looking for beginning of object key string"},
      {R"({"name":"a"} x)", "invalid character 'x' after top-level value"},
      {R"({"name":"a")", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
      {R"({"name" "a"})", "invalid character '\"' after object key"},
      {R"({"name":"a" "b"})", "invalid character '\"' after object key:value pair"},
      {R"({"tags":["a" "b"]})", "invalid character '\"' after array element"},
      {R"({"count":-})", "invalid character '}' in numeric literal"},
      {R"({"count":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"count":1e})", "invalid character '}' in exponent of numeric literal"},
      {R"({"count":01})", "invalid character '1' after object key:value pair"},
      {R"({"on":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"name":"a\qb"})", "invalid character 'q' in string escape code"},
      {"{\"name\":\"a\nb\"}", "invalid character '\\n' in string literal"},
      {R"({"name":"\u12G4"})", "invalid character 'G' in \\u hexadecimal character escape"},
      {R"({'name':1})", "invalid character '\\'' looking for beginning of object key string"},
      {"[1]", field + "array into Go value of type rec.Spec"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.json, c.mode), c.want) << c.json;
}

TEST(Decode, Values) {
  Spec s = decodeStrict<Spec>(
      R"({"NAME":"a\u00e9\ud83d\ude00\ud800x","count":-3,"ratio":2.5,"on":true,"labels":{"b":"2","a":"1"},)"
      R"("disks":[{"size":2,"Node":"n1"}],"extra":{},"shared":false,"tags":[],"raw":{"b": 1.0, "a": [1, 2]}})");
  EXPECT_EQ(s.name, "a\u00e9\U0001F600\uFFFDx");
  EXPECT_EQ(s.count, -3);
  EXPECT_EQ(s.ratio, 2.5);
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.labels.size(), 2u);
  ASSERT_EQ(s.disks.size(), 1u);
  EXPECT_EQ(s.disks[0].node, "n1");
  EXPECT_TRUE(s.extra.has_value());
  EXPECT_EQ(s.shared, false);
  ASSERT_TRUE(s.tags.has_value());
  EXPECT_TRUE(s.tags->empty());
  EXPECT_EQ(s.raw.bytes(), R"({"b": 1.0, "a": [1, 2]})");

  // Exact key first, then any case.
  EXPECT_EQ(decodeStrict<CaseRec>(R"({"key":1})").lower, 1);
  EXPECT_EQ(decodeStrict<CaseRec>(R"({"Key":1})").upper, 1);
  EXPECT_EQ(decodeStrict<CaseRec>(R"({"KEY":1})").upper, 1);
}

TEST(Decode, NullAndPartial) {
  Spec s;
  s.name = "keep";
  s.count = 7;
  s.extra = Disk{1, "x"};
  s.disks = {Disk{}};
  s.labels = {{"a", "1"}};
  decodeInto(R"({"name":null,"count":null,"extra":null,"disks":null,"labels":{"b":"2"}})", s);
  EXPECT_EQ(s.name, "keep");
  EXPECT_EQ(s.count, 7);
  EXPECT_FALSE(s.extra.has_value());
  EXPECT_TRUE(s.disks.empty());
  EXPECT_EQ(s.labels.size(), 2u);  // a map gains keys, as Go's decoder does

  // Lenient decoding goes on after a bad field and reports it.
  Spec p;
  auto err = decodePartial(R"({"count":"x","name":"b","ratio":1})", p);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(p.name, "b");
  EXPECT_EQ(p.ratio, 1);
  EXPECT_EQ(p.count, 0);

  RawJSON n = decodeStrict<Spec>(R"({"raw":null})").raw;
  EXPECT_TRUE(n.isNull());
}

struct Report {
  rec::List<std::string> names;
  rec::List<Disk> disks;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("names", s.names);
    v("disks", s.disks, Omit::Empty);
  }
};

// A list a reply left out, or sent as null, is written null; one sent or set
// as [] is written []; omitempty drops both, as Go's encoder does.
TEST(Encode, ListsTellNullFromEmpty) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"{}", R"({"names":null})"},
      {R"({"names":null})", R"({"names":null})"},
      {R"({"names":[]})", R"({"names":[]})"},
      {R"({"names":["a"],"disks":[]})", R"({"names":["a"]})"},
      {R"({"names":[],"disks":[{"size":1}]})", R"({"names":[],"disks":[{"size":1}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeCompact(decodeStrict<Report>(c.in)), c.want) << c.in;

  // A reply decoded into a filled record keeps the lists it leaves out.
  Report kept = decodeStrict<Report>(R"({"names":[]})");
  decodeInto("{}", kept);
  EXPECT_EQ(encodeCompact(kept), R"({"names":[]})");
  decodeInto(R"({"names":null})", kept);
  EXPECT_EQ(encodeCompact(kept), R"({"names":null})");

  // Set by code: a vector or a braced list is set, even empty; an element fills it.
  Report set;
  set.names = std::vector<std::string>{};
  EXPECT_EQ(encodeCompact(set), R"({"names":[]})");
  set.names.setNull();
  EXPECT_EQ(encodeCompact(set), R"({"names":null})");
  set.names = {};
  EXPECT_EQ(encodeCompact(set), R"({"names":[]})");
  Report filled;
  filled.names.push_back("x");
  EXPECT_EQ(encodeCompact(filled), R"({"names":["x"]})");
  EXPECT_TRUE(equal(Report{}, decodeStrict<Report>(R"({"names":[]})")));

  try {
    decodeStrict<Report>(R"({"names":1})");
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "json: cannot unmarshal number into Go struct field Report.names of type []string");
  }
}

TEST(Encode, OmitAndLayout) {
  Spec s;
  EXPECT_EQ(encodeJSON(s), "{\n  \"name\": \"\",\n  \"tags\": null\n}");
  EXPECT_EQ(encodeCompact(s), R"({"name":"","tags":null})");
  s.tags.emplace();
  s.disks = {Disk{}, Disk{3, ""}};
  s.labels = {{"z", "1"}, {"a", "2"}};
  s.extra = Disk{};
  s.raw = RawJSON(R"( {"b": 1.0, "a": [ ], "c": {}, "d": "<&>", "e": 1E+2} )");
  EXPECT_EQ(encodeJSON(s), R"({
  "name": "",
  "labels": {
    "a": "2",
    "z": "1"
  },
  "disks": [
    {},
    {
      "size": 3
    }
  ],
  "extra": {},
  "tags": [],
  "raw": {
    "b": 1.0,
    "a": [],
    "c": {},
    "d": "\u003c\u0026\u003e",
    "e": 1E+2
  }
})");
  EXPECT_EQ(encodeCompact(s), R"({"name":"","labels":{"a":"2","z":"1"},"disks":[{},{"size":3}],"extra":{},"tags":[],)"
                              R"("raw":{"b":1.0,"a":[],"c":{},"d":"\u003c\u0026\u003e","e":1E+2}})");
}

TEST(Encode, GoNumbersAndStrings) {
  struct Case {
    double v;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{8, "8"},
                                         {2.5, "2.5"},
                                         {-0.0, "-0"},
                                         {1e-7, "1e-7"},
                                         {1.5e-10, "1.5e-10"},
                                         {1e-6, "0.000001"},
                                         {1e20, "100000000000000000000"},
                                         {12345678901234567890.0, "12345678901234567000"},
                                         {9007199254740993.0, "9007199254740992"},
                                         {1e21, "1e+21"},
                                         {123456789.125, "123456789.125"},
                                         {0.1, "0.1"},
                                         {1e100, "1e+100"}})
    EXPECT_EQ(encodeCompact(c.v), c.want) << c.v;
  EXPECT_THROW(encodeCompact(std::nan("")), go::Error);
  EXPECT_EQ(encodeCompact(std::string("<a&b>\u2028\u2029\x01\t\"\\\xff\u00e9/")),
            R"("\u003ca\u0026b\u003e\u2028\u2029\u0001\t\"\\\ufffdé/")");
  EXPECT_EQ(encodeCompact(int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
}

TEST(Encode, InPieces) {
  Spec s;
  for (int i = 0; i < 5000; ++i) s.disks.push_back(Disk{i, "node-" + std::to_string(i)});
  std::string joined;
  int pieces = 0;
  encodeTo(s, [&](std::string_view p) {
    joined.append(p);
    ++pieces;
  });
  EXPECT_EQ(joined, encodeJSON(s));
  EXPECT_GT(pieces, 1);
}

TEST(Encode, WithUnknownKeys) {
  struct Case {
    Disk v;
    std::string read, want;
  };
  const Case cases[] = {
      // Keys of the record (also but for case) are the record's; others follow in byte order, as read.
      {{8, "n1"},
       R"({"zone":{"a":[1,2.50]},"SIZE":3,"node":"old","extra":"x"})",
       R"({"size":8,"node":"n1","extra":"x","zone":{"a":[1,2.50]}})"},
      {{}, R"({"b":true,"a":null})", R"({"a":null,"b":true})"},
      {{}, R"({"size":1})", "{}"},
      {{1, ""}, "", R"({"size":1})"},
      {{1, ""}, "[1]", R"({"size":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(withUnknownKeys(c.v, RawJSON(c.read)).bytes(), c.want) << c.read;
}

TEST(Decode, DepthLimit) {
  std::string deep(Reader::kMaxDepth, '[');
  deep += std::string(Reader::kMaxDepth, ']');
  EXPECT_NO_THROW(validate(deep));
  try {
    validate("[" + deep + "]");
    FAIL();
  } catch (const SyntaxError& e) {
    EXPECT_STREQ(e.what(), "invalid character '[' exceeded max depth");
  }
}

TEST(Raw, IndentKeepsTokens) {
  EXPECT_EQ(indent(R"({"z":1.50,"a":[true,null,"x\u00e9"],"m":{"k":[]}})"), R"({
  "z": 1.50,
  "a": [
    true,
    null,
    "x\u00e9"
  ],
  "m": {
    "k": []
  }
})");
  EXPECT_EQ(compact("[ 1 , 2 ]"), "[1,2]");
  EXPECT_EQ(compact(R"({"<k>" : "a\u003c\"<&>  ‧"})"),
            R"({"\u003ck\u003e":"a\u003c\"\u003c\u0026\u003e\u2028\u2029‧"})");
  EXPECT_THROW(indent("{"), SyntaxError);
  EXPECT_THROW(validate("[1,]"), SyntaxError);
}

// The checking reader's walk over a value, written with its public calls, as
// Writer::raw wrote raw values before it took a quicker walk: the reference
// that walk must match.
void checkedWalk(Reader& r, std::string& out, bool indented, size_t depth) {
  auto newline = [&](size_t d) {
    if (!indented) return;
    out += '\n';
    out.append(2 * d, ' ');
  };
  bool any = false;
  switch (r.peek()) {
    case Kind::Object:
      r.beginObject();
      out += '{';
      while (r.nextRawKey(out, [&] {
        if (any) out += ',';
        newline(depth + 1);
      })) {
        any = true;
        out += indented ? ": " : ":";
        checkedWalk(r, out, indented, depth + 1);
      }
      if (any) newline(depth);
      out += '}';
      break;
    case Kind::Array:
      r.beginArray();
      out += '[';
      while (r.nextElement()) {
        if (any) out += ',';
        any = true;
        newline(depth + 1);
        checkedWalk(r, out, indented, depth + 1);
      }
      if (any) newline(depth);
      out += ']';
      break;
    case Kind::String:
      r.copyRawString(out);
      break;
    case Kind::Number:
      out += r.readNumber();
      break;
    case Kind::Bool:
      out += r.readBool() ? "true" : "false";
      break;
    case Kind::Null:
      r.readNull();
      out += "null";
      break;
  }
}

// Raw values and skipped values take a quick walk that gives up on anything
// unusual and leaves the work to the checking reader: the same bytes for
// valid JSON, the same error for broken JSON, whatever the text.
TEST(Raw, QuickWalkMatchesCheckingReader) {
  auto outcome = [](const std::function<std::string()>& f) {
    try {
      return "ok " + f();
    } catch (const SyntaxError& e) {
      return std::string("error ") + e.what();
    }
  };
  auto check = [&](const std::string& s) {
    for (bool indented : {false, true}) {
      std::string want = outcome([&] {
        Reader r(s);
        std::string out;
        checkedWalk(r, out, indented, 0);
        r.finish();
        return out;
      });
      ASSERT_EQ(outcome([&] { return indented ? indent(s) : compact(s); }), want) << s;
      if (indented) continue;
      // skipValue: the same verdict, and the value's bytes as received.
      std::string got = outcome([&] {
        Reader r(s);
        std::string_view v = r.skipValue();
        r.finish();
        return compact(v);
      });
      ASSERT_EQ(got, want) << s;
    }
  };
  const std::string cases[] = {
      R"( {"a" : [1, -0.5e+3, true, false, null, {}, [], "x"], "b":{"c":{"d":[[ ]]}}} )",
      R"("<>&\u2028 ‧ \"\\\/\b\f\n\r\t\u00e9")",
      "0",
      "-",
      "01",
      "1.",
      "1e",
      "1e+",
      ".5",
      "tru",
      "nul",
      "falsey",
      "[1 2]",
      "[1,]",
      R"({"a" 1})",
      R"({"a":1,})",
      R"({1:2})",
      "\"\x01\"",
      R"("\u12")",
      R"("\x")",
      "\"abc",
      "[",
      "{",
      "",
      "  ",
      "[]]",
      "{} x",
      "1,2",
      std::string(300, '[') + std::string(300, ']'),
      std::string(300, '[') + "1" + std::string(299, ']'),
  };
  for (const std::string& c : cases) check(c);
  std::mt19937 rng(31);
  const std::string pieces[] = {
      "{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "1e9", "-0", "true", " ", "\xe2\x80\xa9", "<"};
  const std::string seed = R"({"name":"a\u00e9<>&","n":[-12,1.5e-3,true,null],"m":{"k":"v","":{"x":[]}}})";
  for (int n = 0; n < 3000; n++) check(testing::mutate(rng, seed, pieces));
}

// skimValue passes over exactly what skipValue passes over in valid JSON
// (strings with brackets, escapes and long runs included), and stays inside
// the text whatever the text is.
TEST(Raw, SkimMatchesSkip) {
  const std::string longText(100, 'x');
  const std::string values[] = {
      R"({"a":[1,{"b":"]}"},"\"{["],"c":{}} ,"next")",
      R"(["\\",  "\\\"", "\u00e9]", [], [[]], {"":""}],1)",
      "\"" + longText + "\\\"" + longText + "\" , 2",
      "12.5e-3 ]",
      "true}",
      "null ,",
      R"("ok")",
  };
  // Long containers are read 64 bytes at a time: strings, escapes and
  // brackets fall at every place of a block and across its edges.
  std::vector<std::string> all(std::begin(values), std::end(values));
  for (size_t pad = 0; pad < 140; pad += 3) {
    std::string x(pad, 'x');
    all.push_back(R"({"a":")" + x + R"(\\\"]}[{",")" + x + R"(":[{"b":"\\"},[]],"c":")" + x + R"("} ,"next")");
    all.push_back("[" + std::string(pad % 5, ' ') + R"("\\\"", ")" + x + R"([", {}])");
  }
  for (const std::string& v : all) {
    std::string text = "[" + v + "]";
    Reader a(text), b(text);
    a.beginArray();
    b.beginArray();
    ASSERT_TRUE(a.nextElement());
    ASSERT_TRUE(b.nextElement());
    EXPECT_EQ(a.skimValue(), b.skipValue()) << v;
    EXPECT_EQ(a.offset(), b.offset()) << v;
  }
  std::mt19937 rng(7);
  const std::string pieces[] = {"{", "}", "[", "]", "\"", "\\", ",", " ", "\x01", "\xe2\x80\xa8"};
  for (int n = 0; n < 3000; n++) {
    std::string s = testing::mutate(rng, values[0] + values[1], pieces);
    Reader r(s);
    try {
      r.skimValue();
    } catch (const go::Error&) {
      continue;
    }
    ASSERT_LE(r.offset(), s.size()) << s;
  }
}

TEST(Record, Equality) {
  Spec a, b;
  EXPECT_TRUE(equal(a, b));
  b.disks = {Disk{1, ""}};
  EXPECT_FALSE(equal(a, b));
  a.disks = {Disk{1, ""}};
  EXPECT_TRUE(equal(a, b));
  a.tags.emplace();
  EXPECT_FALSE(equal(a, b));  // an empty list is not an absent one
}

// A port range written as a number or as "a-b".
struct Ports {
  int64_t lo = 0, hi = 0;
  bool operator==(const Ports&) const = default;
};

}  // namespace

template <>
struct Codec<Ports> {
  static constexpr std::string_view goType = "v1.PortRange";
  static void decode(Reader& r, Ports& out) {
    Kind k = r.peek();
    if (k == Kind::Number) {
      int64_t n = 0;
      decodeValue(r, n);
      out = {n, n};
    } else if (k == Kind::String) {
      std::string s(r.readString());
      auto dash = s.find('-');
      if (dash == std::string::npos) {
        r.saveError(go::errorf("port range %q: want a-b", s));
        return;
      }
      out = {std::stoll(s.substr(0, dash)), std::stoll(s.substr(dash + 1))};
    } else if (k == Kind::Null) {
      r.readNull();
    } else {
      r.typeError(kindName(k), goType);
    }
  }
  static void encode(Writer& w, const Ports& p) {
    if (p.lo == p.hi)
      w.integer(p.lo);
    else
      w.string(std::to_string(p.lo) + "-" + std::to_string(p.hi));
  }
  static bool empty(const Ports& p) { return p.lo == 0 && p.hi == 0; }
};

namespace {

struct Rule {
  Ports ports;
  std::vector<Ports> more;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ports", s.ports, Omit::Empty);
    v("more", s.more, Omit::Empty);
  }
};

TEST(Codec, Custom) {
  Rule r = decodeStrict<Rule>(R"({"ports":80,"more":["1-2",3]})");
  EXPECT_EQ(r.ports, (Ports{80, 80}));
  EXPECT_EQ(encodeCompact(r), R"({"ports":80,"more":["1-2",3]})");
  EXPECT_EQ(encodeCompact(Rule{}), "{}");
  try {
    decodeStrict<Rule>(R"({"ports":"x"})");
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), R"(port range "x": want a-b)");
  }
  try {
    decodeStrict<Rule>(R"({"ports":true})");
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "json: cannot unmarshal bool into Go struct field Rule.ports of type v1.PortRange");
  }
}

// The envelope's shapes: a sub-record omitted when all its fields are empty,
// a list that prints null when never filled, times that keep their offset.
struct Meta {
  std::string name;
  std::map<std::string, std::string> labels;
  std::optional<go::Time> createdAt;
  go::Duration timeout;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("labels", s.labels, Omit::Empty);
    v("createdAt", s.createdAt, Omit::Empty);
    v("timeout", s.timeout, Omit::Empty);
  }
};
struct ListMeta {
  int64_t resourceVersion = 0;
  std::string cont;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("resourceVersion", s.resourceVersion, Omit::Empty);
    v("continue", s.cont, Omit::Empty);
  }
};
struct List {
  std::string kind;
  ListMeta metadata;
  std::optional<std::vector<Meta>> items;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("metadata", s.metadata, Omit::Empty);
    v("items", s.items);
  }
};

TEST(Record, EnvelopeShapes) {
  List l;
  EXPECT_EQ(encodeCompact(l), R"({"kind":"","items":null})");
  l.items.emplace();
  EXPECT_EQ(encodeCompact(l), R"({"kind":"","items":[]})");
  l.metadata.cont = "t";
  EXPECT_EQ(encodeCompact(l), R"({"kind":"","metadata":{"continue":"t"},"items":[]})");

  List d = decodeStrict<List>(R"({"kind":"VolumeList","items":[{"name":"","labels":{"z":"1","a":"2"},)"
                              R"("createdAt":"2026-03-01T10:00:00.5+02:00","timeout":1500000000}]})");
  EXPECT_EQ(encodeJSON(d), R"({
  "kind": "VolumeList",
  "items": [
    {
      "name": "",
      "labels": {
        "a": "2",
        "z": "1"
      },
      "createdAt": "2026-03-01T10:00:00.5+02:00",
      "timeout": 1500000000
    }
  ]
})");
  EXPECT_EQ((*d.items)[0].timeout, go::Duration(1500000000));
  try {
    decodeStrict<Meta>(R"({"createdAt":"yesterday"})");
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("parsing time ", 0), 0u) << e.what();
  }
}

// Damaged JSON is decoded or refused with one error in both modes, never a
// crash; what is decoded writes JSON (raw values re-indented included) that
// decodes back to the same record.
TEST(Fuzz, DamagedJSON) {
  std::mt19937 rng(23);
  const std::string pieces[] = {"{",
                                "}",
                                "[",
                                "]",
                                ",",
                                ":",
                                "\"",
                                "\\",
                                "\\u",
                                "\\ud83d\\ude00",
                                "\\ud800",
                                "1e999",
                                "-0",
                                "0.5",
                                "9223372036854775808",
                                "true",
                                "null",
                                " ",
                                "\n",
                                "\xc3",
                                "\xe2\x80\xa8",
                                "\"NAME\"",
                                "\"raw\":",
                                "\"disks\":"};
  const std::string seed = R"({"name":"a\u00e9<>&","count":-12,"ratio":1.5e-3,"on":true,"small":7,)"
                           R"("labels":{"k":"v","":"x"},"disks":[{"size":1,"node":"n"},{}],"extra":null,)"
                           R"("shared":false,"tags":["t"],"raw":{"z":[1, 2.50,{"q":"\ud83d\ude00"}],"y":null}})";
  for (int n = 0; n < 5000; n++) {
    std::string s = testing::mutate(rng, seed, pieces);
    for (Mode mode : {Mode::Strict, Mode::Lenient}) {
      Spec v;
      try {
        decodeInto(s, v, mode);
      } catch (const go::Error& e) {
        ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << s;
        continue;
      }
      Spec again;
      decodeInto(encodeJSON(v), again, Mode::Strict);
      // Raw values keep their bytes, so records compare by their compact form.
      ASSERT_EQ(encodeCompact(again), encodeCompact(v)) << s << "\n" << encodeJSON(v);
    }
  }
}

}  // namespace
}  // namespace vost::rec
