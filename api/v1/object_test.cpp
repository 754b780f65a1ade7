/*
 * Checks the JSON that the envelope records produce and accept: which keys vanish when empty,
 * which are written regardless, and what survives a decode followed by an encode. The expected
 * JSON is compared as one whole string, so a change to the key order or to an Omit in a record's
 * fields() shows up here. Each test builds its own records and shares no state with the others.
 */
#include "api/v1/object.h"

#include <gtest/gtest.h>

namespace vost::api {
namespace {

TEST(ObjectTest, EmptySpecAndStatusAreLeftOutNameIsAlwaysWritten) {
  Object o;
  o.apiVersion = "compute.x/v1";
  o.kind = "Volume";
  // metadata carries no Omit, so it appears even with just an empty name inside, while spec and
  // status, never set here, drop out.
  EXPECT_EQ(rec::encodeCompact(o), R"({"apiVersion":"compute.x/v1","kind":"Volume","metadata":{"name":""}})");
}

TEST(ObjectTest, RoundTripKeepsRawSpecAndStatus) {
  const std::string in =
      R"({"apiVersion":"a/v1","kind":"Volume","metadata":{"name":"v","account":"acme","project":"p","location":"l",)"
      R"("accountID":"id","uid":"u","labels":{"b":"2","a":"1"},"generation":3,"resourceVersion":9,)"
      R"("createdAt":"2024-05-06T07:08:09.5Z","deletionRequestedAt":"2024-05-07T00:00:00+02:00"},)"
      R"("spec":{"z":1,"a":[1.50,2]},"status":{"phase":"Ready"},"extra":true})";
  auto o = rec::decodeLenient<Object>(in);
  EXPECT_EQ(o.metadata.labels.size(), 2u);
  EXPECT_EQ(o.metadata.generation, 3);
  ASSERT_TRUE(o.metadata.createdAt);
  EXPECT_EQ(o.spec.bytes(), R"({"z":1,"a":[1.50,2]})");
  // The output differs from the input in two ways: the unknown key extra is gone, because decoding
  // skips it, and labels come out sorted, because a std::map holds them. 1.50 keeps its trailing
  // zero since spec stays raw bytes, and the +02:00 offset is not turned into UTC.
  EXPECT_EQ(rec::encodeCompact(o),
            R"({"apiVersion":"a/v1","kind":"Volume","metadata":{"name":"v","account":"acme","project":"p",)"
            R"("location":"l","accountID":"id","uid":"u","labels":{"a":"1","b":"2"},"generation":3,)"
            R"("resourceVersion":9,"createdAt":"2024-05-06T07:08:09.5Z",)"
            R"("deletionRequestedAt":"2024-05-07T00:00:00+02:00"},"spec":{"z":1,"a":[1.50,2]},)"
            R"("status":{"phase":"Ready"}})");
}

TEST(ListTest, MetadataOmittedWhenEmptyItemsAlwaysWritten) {
  List l;
  l.apiVersion = "a/v1";
  l.kind = "VolumeList";
  EXPECT_EQ(rec::encodeCompact(l), R"({"apiVersion":"a/v1","kind":"VolumeList","items":null})");
  // emplace() puts an empty vector into the optional, which turns null into [].
  l.items.emplace();
  EXPECT_EQ(rec::encodeCompact(l), R"({"apiVersion":"a/v1","kind":"VolumeList","items":[]})");
  l.metadata.continue_ = "tok";
  EXPECT_EQ(rec::encodeCompact(l),
            R"({"apiVersion":"a/v1","kind":"VolumeList","metadata":{"continue":"tok"},"items":[]})");
  l.metadata = {};
  l.metadata.resourceVersion = 12;
  EXPECT_EQ(rec::encodeCompact(l),
            R"({"apiVersion":"a/v1","kind":"VolumeList","metadata":{"resourceVersion":12},"items":[]})");
}

TEST(ListTest, DecodesPagesLeniently) {
  auto l = rec::decodeLenient<List>(
      R"({"kind":"VolumeList","metadata":{"resourceVersion":5,"continue":"c2","x":1},"items":[{"kind":"Volume",)"
      R"("metadata":{"name":"a"}}],"more":{}})");
  EXPECT_EQ(l.metadata.resourceVersion, 5);
  EXPECT_EQ(l.metadata.continue_, "c2");
  // Stops the test if items is missing, as the lines below dereference the optional.
  ASSERT_TRUE(l.items);
  ASSERT_EQ(l.items->size(), 1u);
  EXPECT_EQ((*l.items)[0].metadata.name, "a");
}

TEST(SmallRecordsTest, Encoding) {
  WatchEvent e;
  e.type = "ADDED";
  e.object = rec::RawJSON(R"({"kind":"Volume"})");
  EXPECT_EQ(rec::encodeCompact(e), R"({"type":"ADDED","object":{"kind":"Volume"}})");
  // object has no Omit, so an unset RawJSON is written as null, not left out as an Object's spec
  // is.
  EXPECT_EQ(rec::encodeCompact(WatchEvent{}), R"({"type":"","object":null})");
  EXPECT_EQ(rec::encodeCompact(Message{}), R"({"message":""})");
  Condition c{"Ready", "True", "", "", std::nullopt};
  EXPECT_EQ(rec::encodeCompact(c), R"({"type":"Ready","status":"True"})");
  c.reason = "R";
  c.message = "m";
  c.since = go::parse(go::kRFC3339, "2024-01-02T03:04:05Z");
  EXPECT_EQ(rec::encodeCompact(c),
            R"({"type":"Ready","status":"True","reason":"R","message":"m","since":"2024-01-02T03:04:05Z"})");
  MachineCondition m{"PoweredOn", "False", "", "x"};
  EXPECT_EQ(rec::encodeCompact(m), R"({"type":"PoweredOn","status":"False","message":"x"})");
}

}  // namespace
}  // namespace vost::api
