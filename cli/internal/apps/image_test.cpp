// The upload loop and the wait, in process, against a fake location that
// answers each chunk from a script (counts, refusals, states, failures); the
// pauses are recorded, never slept. Also byteSize and the Image table.
#include "cli/internal/apps/image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "cli/internal/core/wait_testing.h"
#include "internal/gocompat/time.h"
#include "testing/fake_server.h"

namespace vost::cli {
namespace {

using testing::Reply;

// The fake server answers GET on this path and PUT on kUpload. The path must stay a prefix of
// kUpload, because upload() cuts this many characters off each recorded target and leaves only the
// part from "/upload?offset=" on.
constexpr const char* kImage = "/v1/projects/acme/default/images/d";
constexpr const char* kUpload = "/v1/projects/acme/default/images/d/upload";
constexpr std::string_view kFile = "0123456789";  // 10 bytes, sent in chunks of 4

TEST(ByteSize, Units) {
  struct {
    int64_t n;
    std::string want;
  } cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1 KiB"},
      {1126, "1.1 KiB"},
      {1536, "1.5 KiB"},
      {10240, "10 KiB"},
      {1048576, "1 MiB"},
      // 1.25 KiB and 1.75 KiB are exact ties: to the even digit.
      {1280, "1.2 KiB"},
      {1792, "1.8 KiB"},
      {1048575, "1024 KiB"},
      {(int64_t{20} << 30) + 1, "20 GiB"},
      {int64_t{3} << 40, "3 TiB"},
      {int64_t{5} << 50, "5120 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byteSize(c.n), c.want) << c.n;
}

// Spec and status stay raw JSON inside the Object, so a wrongly typed field such as "format":7
// passes here and meets its real type only when the code under test reads that part.
api::Object object(const std::string& json) {
  return rec::decodeLenient<api::Object>(json);
}

TEST(PrintImages, Table) {
  // The clock stands one hour after noble's createdAt, which gives its AGE of 1h; the other two
  // items have no createdAt and show "-".
  go::ScopedClock clock(go::parse(go::kRFC3339, "2026-11-09T12:00:00Z"));
  std::vector<api::Object> items = {
      object(R"({"metadata":{"name":"noble","createdAt":"2026-11-09T11:00:00Z"},)"
             R"("spec":{"source":{"upload":{"sizeBytes":2048,"sha256":"x"}},"format":"raw"},)"
             R"("status":{"receivedBytes":1126,"nodes":["a","b"],"copyTo":["c"]}})"),
      object(
          R"({"metadata":{"name":"base"},"spec":{"source":{"registry":{"ref":"r/x","sizeBytes":5}},"format":"qcow2"},)"
          R"("status":{"state":"Ready","virtualBytes":1073741824,"storedBytes":1536,"copyTo":["c"],)"
          R"("message":"kept on 2"}})"),
      object(R"({"metadata":{"name":"odd"},"spec":{"format":7},"status":{"state":"Failed","virtualBytes":"x"}})"),
  };
  std::ostringstream out;
  Table tw(out);
  // A kind that printImages doesn't handle must return false and leave the table alone: the same
  // table is used for the next call, so a stray row would show up in the comparison below.
  ASSERT_FALSE(printImages(tw, "Images", items));
  ASSERT_TRUE(printImages(tw, "Image", items));
  tw.flush();
  // The row noble has no state and shows as Uploading, with 1126 of its 2048 bytes. A registry
  // source leaves UPLOADED blank. In the row odd, the unreadable virtualBytes discards the whole
  // status, so the state shown is Uploading although the JSON says Failed.
  EXPECT_EQ(out.str(),
            "NAME   FORMAT  STATE      UPLOADED       DISK   STORED   NODES               AGE  MESSAGE\n"
            "noble  raw     Uploading  1.1 KiB/2 KiB                  a,b,(copying to c)  1h   \n"
            "base   qcow2   Ready                     1 GiB  1.5 KiB  (copying to c)      -    kept on 2\n"
            "odd            Uploading                                                     -    \n");
}

// What the fake location saw of one upload and what the command was told.
struct Sent {
  std::vector<std::string> targets;  // of the chunk requests
  std::vector<std::string> bodies;
  // Filled by the progress callback: the offset before each chunk request, then the full size once
  // when the upload succeeds. A failed upload therefore ends with the offset of its last request.
  std::vector<int64_t> reports;
  std::vector<int64_t> sleeps;  // seconds
  std::string err;              // "" when it succeeded
};

// Pauses are recorded, not slept.
class RecordedSleeps {
 public:
  // Replaces the sleep function of the process-wide timing. The lambda holds this object's
  // address, so the object must outlive the upload that sleeps through it.
  RecordedSleeps() {
    imageTiming().sleep = [this](const httpx::Context&, go::Duration d) { seconds.push_back(d / go::kSecond); };
  }
  // Puts back the default timing, not the one that was found, so only one of these may live at a
  // time.
  ~RecordedSleeps() { imageTiming() = ImageTiming{}; }
  std::vector<int64_t> seconds;
};

// uploadImage of file (the image's size given) in chunks of 4 bytes, starting
// from the image status given; the chunks are answered by replies in order
// (the last one for every later chunk).
Sent upload(const std::string& status, const std::vector<Reply>& replies, std::string_view file = kFile,
            int64_t size = 10) {
  testing::FakeServer server;
  auto& script = server.on("PUT", kUpload);
  // With no replies given the script stays empty; the cases that do so expect that no chunk is
  // requested.
  for (const Reply& rep : replies) script.then(rep);
  RecordedSleeps sleeps;
  // The size written here is the one the image was declared with. It can differ from the length of
  // file, which is how a file that shrank is played.
  api::Object image = rec::decodeLenient<api::Object>(
      R"({"kind":"Image","metadata":{"name":"d"},"spec":{"source":{"upload":{"sizeBytes":)" + std::to_string(size) +
      R"(,"sha256":"x"}},"format":"raw"},"status":)" + status + "}");
  sdk::Client client = sdk::New({.Server = server.url()});
  go::BytesReaderAt reader(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
  Sent r;
  // The failure's text becomes part of the result, so the requests and pauses made before it can
  // still be checked.
  try {
    uploadImage(client, kImage, reader, image, 4, [&](int64_t n) { r.reports.push_back(n); });
  } catch (const std::exception& e) {
    r.err = e.what();
  }
  for (const auto& q : server.requests()) {
    r.targets.push_back(q.target.substr(std::string_view(kImage).size()));
    r.bodies.push_back(q.body);
    EXPECT_EQ(q.method, "PUT");
    EXPECT_EQ(q.header("Content-Type"), "application/octet-stream");
    // Chunks are sent without the Keyed() client that ensureImage uses for its PUT; the offset in
    // the query says which part of the file a repeated request carries.
    EXPECT_FALSE(q.has("Idempotency-Key"));
  }
  r.sleeps = sleeps.seconds;
  return r;
}

// A reply to a chunk: the location counts n bytes, in the state given.
Reply counted(int64_t n, const std::string& state = "") {
  // The status object is left open here so that a state can be added; the closing braces in the
  // body end first the status, then the image.
  std::string status = R"({"receivedBytes":)" + std::to_string(n);
  if (!state.empty()) status += R"(,"state":")" + state + R"(","message":"m")";
  return Reply{.status = 200,
               .headers = {{"Content-Type", "application/json"}},
               .body = R"({"kind":"Image","metadata":{"name":"d"},"status":)" + status + "}}"};
}

// A 409 would normally end the upload like other statuses below 500. The reason upload_offset is
// looked at first and moves the upload to receivedBytes instead, or counts as a failed attempt
// when that is the offset just sent.
Reply wantsOffset(int64_t n) {
  return Reply{.status = 409,
               .headers = {{"Content-Type", "application/json"}},
               .body = R"({"code":"conflict","message":"wrong offset","details":{"reason":"upload_offset",)"
                       R"("receivedBytes":)" +
                       std::to_string(n) + "}}"};
}

// The message is what the thrown error's text is compared with. Codes of 500 and up are retried,
// lower ones end the upload at once.
Reply status(int code) {
  return Reply{.status = code,
               .headers = {{"Content-Type", "application/json"}},
               .body = R"({"code":"x","message":"status )" + std::to_string(code) + "\"}"};
}

using Texts = std::vector<std::string>;
using Counts = std::vector<int64_t>;

// Ten bytes in chunks of 4 make requests at 0, 4 and 8, the last cut to the 2 bytes that remain.
TEST(Upload, SendsEveryChunkAtTheLocationsCount) {
  Sent r = upload("{}", {counted(4), counted(8), counted(10)});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.targets, (Texts{"/upload?offset=0", "/upload?offset=4", "/upload?offset=8"}));
  EXPECT_EQ(r.bodies, (Texts{"0123", "4567", "89"}));
  EXPECT_EQ(r.reports, (Counts{0, 4, 8, 10}));
  EXPECT_EQ(r.sleeps, Counts{});
}

TEST(Upload, TheLocationDrives) {
  struct Case {
    std::string name;
    std::string status;
    std::vector<Reply> replies;
    Texts targets;  // offsets of the chunks sent
    // An upload that fails before its loop reports nothing. One that the location ends early by
    // converting still reports the full size, as in {0, 10} after a count of only 4.
    Counts reports;
    std::string err;
  } cases[] = {
      {"resumed", R"({"receivedBytes":4})", {counted(8), counted(10)}, {"4", "8"}, {4, 8, 10}, ""},
      {"ready: nothing to send", R"({"state":"Ready","receivedBytes":10})", {}, {}, {10}, ""},
      {"converting: nothing to send", R"({"state":"Converting"})", {}, {}, {10}, ""},
      {"failed before",
       R"({"state":"Failed","message":"not a raw disk"})",
       {},
       {},
       {},
       "the image failed: not a raw disk"},
      {"its count decides, not the bytes sent", "{}", {counted(2), counted(10)}, {"0", "2"}, {0, 2, 10}, ""},
      {"converting ends the upload", "{}", {counted(4, "Converting")}, {"0"}, {0, 10}, ""},
      {"failed during the upload", "{}", {counted(4), counted(8, "Failed")}, {"0", "4"}, {0, 4}, "the image failed: m"},
      {"a lower offset wanted",
       "{}",
       {counted(4), wantsOffset(2), counted(6), counted(10)},
       {"0", "4", "2", "6"},
       {0, 4, 2, 6, 10},
       ""},
      {"a higher offset wanted", "{}", {wantsOffset(8), counted(10)}, {"0", "8"}, {0, 8, 10}, ""},
      {"the whole file is there already", "{}", {wantsOffset(10)}, {"0"}, {0, 10}, ""},
      {"a count below 0 to start from",
       R"({"receivedBytes":-1})",
       {},
       {},
       {},
       "the location counts -1 bytes received of a 10-byte file: it can't go on from there"},
      {"a count past the file",
       "{}",
       {counted(11)},
       {"0"},
       {0},
       "the location counts 11 bytes received of a 10-byte file: it can't go on from there"},
      {"an offset past the file",
       "{}",
       {wantsOffset(11)},
       {"0"},
       {0},
       "the location counts 11 bytes received of a 10-byte file: it can't go on from there"},
      {"an offset below 0",
       "{}",
       {wantsOffset(-1)},
       {"0"},
       {0},
       "the location counts -1 bytes received of a 10-byte file: it can't go on from there"},
      {"a refusal ends it at once", "{}", {status(403)}, {"0"}, {0}, "status 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sent r = upload(c.status, c.replies);
    EXPECT_EQ(r.err, c.err);
    Texts targets;
    for (const auto& t : c.targets) targets.push_back("/upload?offset=" + t);
    EXPECT_EQ(r.targets, targets);
    EXPECT_EQ(r.reports, c.reports);
    // Moving to another offset is not a failure, so even the cases where the location asks for a
    // lower or higher one must pass without a pause.
    EXPECT_EQ(r.sleeps, Counts{});
  }
}

// The pause is 2 seconds times the number of failures so far: 2, 4, 6, 8, 10. The sixth failure
// exceeds the limit of five retries and is rethrown without a pause, so six requests go with five
// pauses. A script of one reply repeats it for all six.
TEST(Upload, RetriesAChunkFiveTimes) {
  const Reply unavailable = status(503);
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    size_t sent;  // requests at offset 0
    Counts sleeps;
    std::string err;
  } cases[] = {
      {"five failures, then taken",
       {unavailable, unavailable, unavailable, unavailable, unavailable, counted(4)},
       6,
       {2, 4, 6, 8, 10},
       ""},
      {"the sixth failure ends it", {unavailable}, 6, {2, 4, 6, 8, 10}, "status 503"},
      {"a connection that ends without a reply", {Reply{.hangUp = true}, counted(4)}, 2, {2}, ""},
      {"the same offset wanted again counts as a failure", {wantsOffset(0)}, 6, {2, 4, 6, 8, 10}, "wrong offset"},
      {"taken but not counted",
       {counted(0)},
       6,
       {2, 4, 6, 8, 10},
       "the location took the chunk at 0 but counts 0 bytes received"},
      {"an unreadable reply",
       {Reply{.status = 200, .body = R"({"status":{"receivedBytes":"x"}})"}, counted(4)},
       2,
       {2},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is exactly one chunk long, so each request is at offset 0 and a count of 4
    // completes the upload.
    Sent r = upload("{}", c.replies, "0123", 4);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.targets, Texts(c.sent, "/upload?offset=0"));
    EXPECT_EQ(r.sleeps, c.sleeps);
  }
}

// The failure at offset 0 pauses 2 seconds. The count of 4 then resets the attempts, so the two
// failures at offset 4 pause 2 and 4; without the reset they would pause 4 and 6.
TEST(Upload, ASuccessStartsTheCountAgain) {
  Sent r = upload("{}", {status(502), counted(4), status(500), status(504), counted(10)});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.targets, (Texts{"/upload?offset=0", "/upload?offset=0", "/upload?offset=4", "/upload?offset=4",
                              "/upload?offset=4"}));
  EXPECT_EQ(r.sleeps, (Counts{2, 2, 4}));
}

// The file has 6 bytes but the image says 10. The second chunk would cover bytes 4 to 7, and
// looking for byte 7 finds nothing, so the upload stops before a second request is made.
TEST(Upload, AFileThatShrankSinceItWasHashed) {
  Sent r = upload("{}", {counted(4)}, "012345", 10);
  EXPECT_EQ(r.err, "the file ends before byte 8: it changed since it was hashed");
  EXPECT_EQ(r.targets, Texts{"/upload?offset=0"});
}

Reply imageReply(const std::string& status) {
  return Reply{.status = 200,
               .headers = {{"Content-Type", "application/json"}},
               .body = R"({"kind":"Image","metadata":{"name":"d"},"status":)" + status + "}"};
}

const go::Time kStart = go::Time::unix(1'800'000'000);

TEST(WaitImage, PollsUntilReadyFailedOrSixHours) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    // Counts the final poll too, the one that ends the wait, so it must be at least 1: the
    // expected number of pauses is one less.
    size_t polls;
    std::string err;
  } cases[] = {
      {"ready",
       {imageReply("{}"), imageReply(R"({"state":"Converting"})"),
        imageReply(R"({"state":"Ready","digest":"sha256:d"})")},
       3,
       ""},
      {"a status it can't read is waited past",
       {imageReply(R"({"state":7})"), imageReply(R"({"state":"Ready"})")},
       2,
       ""},
      {"refused",
       {imageReply(R"({"state":"Failed","message":"a backing file"})")},
       1,
       "the location refused the image: a backing file"},
      {"a failed poll", {imageReply("{}"), status(500)}, 2, "status 500"},
      {"six hours",
       {imageReply(R"({"state":"Converting"})")},
       6,
       "image d isn't ready after 6h0m0s (Converting): the location goes on (vost get images d)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeServer server;
    auto& script = server.on("GET", kImage);
    for (const Reply& rep : c.replies) script.then(rep);
    testsupport::FakeWaitClock pauses(kStart);
    // An hour passes with each poll.
    go::ScopedClock clock([&] { return kStart.Add(static_cast<int64_t>(server.requestCount()) * go::kHour); });
    sdk::Client client = sdk::New({.Server = server.url()});
    std::string err;
    try {
      api::ImageStatus st = waitImage(client, kImage, "d");
      // Reached only when the wait returns normally; in the other cases the exception skips it and
      // its text is compared below.
      EXPECT_EQ(st.state, "Ready");
    } catch (const std::exception& e) {
      err = e.what();
    }
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(server.requestCount(), c.polls);
    EXPECT_EQ(pauses.pauses(), std::vector<go::Duration>(c.polls - 1, 2 * go::kSecond));
  }
}

TEST(WaitImage, APollThatStallsEndsWithinItsLimit) {
  // The location answers the first poll, then sends the head of an answer
  // and nothing more.
  testing::FakeServer server;
  server.on("GET", kImage)
      .then(imageReply(R"({"state":"Converting"})"))
      .then({.status = 200, .chunks = {R"({"kind":"Image")"}, .chunked = true, .holdOpen = true});
  testsupport::FakeWaitClock clock(kStart);
  // Must be in place before the wait starts, since it shortens the time a single poll may take;
  // the second answer is held open and wouldn't end by itself.
  testsupport::ShortPollRequests limit(std::chrono::milliseconds(200));
  sdk::Client client = sdk::New({.Server = server.url()});
  // Measured on the real steady clock, because the wait's own clock is faked. The 10-second bound
  // is far above the 200 ms limit to leave room for a slow machine.
  auto began = std::chrono::steady_clock::now();
  EXPECT_THROW(waitImage(client, kImage, "d"), go::Error);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  // The stalled poll ends the wait with its error and is not tried again, so the count stays at
  // two.
  EXPECT_EQ(server.requestCount(), 2u);
}

}  // namespace
}  // namespace vost::cli
