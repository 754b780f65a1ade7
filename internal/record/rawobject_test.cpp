/*
 * Feeds short JSON texts to RawObject and compares the text raw gives back or the value find
 * returns. The first test covers what parse refuses. The second runs a table of edits, and the
 * third uses three spellings of one key to pin down which member lookup and set choose.
 */
#include "internal/record/rawobject.h"

#include <gtest/gtest.h>

namespace vost::rec {
namespace {

TEST(RawObject, ParsesOnlyObjects) {
  // The last text starts with a whole object, so only the leftover x makes parse refuse it.
  for (const char* text : {"", "null", "[1]", "\"x\"", "3", "{", "{} x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(RawObject::parse(text));
  }
  auto empty = RawObject::parse(" { } ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(empty->raw().bytes(), "{}");
}

TEST(RawObject, EditsKeepTheOtherMembersAsReceived) {
  constexpr const char* kSpec =
      R"({"enabled": false, "ratio": 12.50, "unknown": {"b": 1e3, "a": [1, 2.0]}, "Monitors": "5", "x<": "\u00e9"})";
  struct Case {
    const char* name;
    void (*edit)(RawObject&);
    const char* want;
  } cases[] = {
      {"nothing", [](RawObject&) {},
       R"({"enabled":false,"ratio":12.50,"unknown":{"b":1e3,"a":[1,2.0]},"Monitors":"5","x\u003c":"\u00e9"})"},
      {"set in place", [](RawObject& o) { o.set("enabled", RawJSON("true")); },
       R"({"enabled":true,"ratio":12.50,"unknown":{"b":1e3,"a":[1,2.0]},"Monitors":"5","x\u003c":"\u00e9"})"},
      {"set appends", [](RawObject& o) { o.set("objectStorage", RawJSON(R"({"enabled":true})")); },
       R"({"enabled":false,"ratio":12.50,"unknown":{"b":1e3,"a":[1,2.0]},"Monitors":"5","x\u003c":"\u00e9",)"
       R"("objectStorage":{"enabled":true}})"},
      // The server reads "Monitors" as monitors: the new value takes its place.
      {"set another case", [](RawObject& o) { o.set("monitors", RawJSON(R"("3")")); },
       R"({"enabled":false,"ratio":12.50,"unknown":{"b":1e3,"a":[1,2.0]},"monitors":"3","x\u003c":"\u00e9"})"},
      {"erase",
       [](RawObject& o) {
         // Case is ignored, so this removes Monitors; the next call matches nothing and changes
         // nothing.
         o.erase("MONITORS");
         o.erase("absent");
       },
       R"({"enabled":false,"ratio":12.50,"unknown":{"b":1e3,"a":[1,2.0]},"x\u003c":"\u00e9"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto obj = RawObject::parse(kSpec);
    ASSERT_TRUE(obj);
    c.edit(*obj);
    EXPECT_EQ(obj->raw().bytes(), c.want);
  }
}

TEST(RawObject, FindsExactSpellingFirstAndDropsDuplicates) {
  auto obj = RawObject::parse(R"({"Enabled":1,"enabled":2,"ENABLED":3})");
  ASSERT_TRUE(obj);
  ASSERT_TRUE(obj->find("enabled"));
  EXPECT_EQ(obj->find("enabled")->bytes(), "2");
  // No member is spelt eNabled, so the first match ignoring case wins: Enabled, with 1.
  EXPECT_EQ(obj->find("eNabled")->bytes(), "1");
  EXPECT_EQ(obj->find("other"), nullptr);
  obj->set("enabled", RawJSON("true"));
  EXPECT_EQ(obj->raw().bytes(), R"({"enabled":true})");
}

}  // namespace
}  // namespace vost::rec
