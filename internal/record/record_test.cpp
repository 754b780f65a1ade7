#include "internal/record/record.h"

#include <gtest/gtest.h>

namespace vost::rec {
namespace {

struct Inner {
  int64_t size = 0;
  std::string node;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("size", s.size, Omit::Empty);
    v("node", s.node, Omit::Empty);
  }
};

struct Outer {
  std::string name;
  int64_t count = 0;
  double ratio = 0;
  bool on = false;
  std::map<std::string, std::string> labels;
  std::vector<Inner> disks;
  std::optional<Inner> extra;
  std::optional<std::vector<std::string>> tags;
  RawJSON spec;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("count", s.count, Omit::Empty);
    v("ratio", s.ratio, Omit::Empty);
    v("on", s.on, Omit::Empty);
    v("labels", s.labels, Omit::Empty);
    v("disks", s.disks, Omit::Empty);
    v("extra", s.extra, Omit::Empty);
    v("tags", s.tags);
    v("spec", s.spec, Omit::Empty);
  }
};

TEST(Record, Strict) {
  auto o = decodeStrict<Outer>(R"({"name":"a","Count":3,"disks":[{"size":2}],"spec":{"b":1.0,"a":[1, 2]}})");
  EXPECT_EQ(o.name, "a");
  EXPECT_EQ(o.count, 3);
  ASSERT_EQ(o.disks.size(), 1u);
  EXPECT_EQ(o.disks[0].size, 2);
  EXPECT_EQ(encodeJSON(o), R"({
  "name": "a",
  "count": 3,
  "disks": [
    {
      "size": 2
    }
  ],
  "tags": null,
  "spec": {
    "b": 1.0,
    "a": [
      1,
      2
    ]
  }
})");
}

TEST(Record, Errors) {
  try {
    decodeStrict<Outer>(R"({"name":"a","disks":[{"size":5.0,"x":1}]})");
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "json: cannot unmarshal number 5.0 into Go struct field Inner.disks.size of type int64");
  }
}

}  // namespace
}  // namespace vost::rec
