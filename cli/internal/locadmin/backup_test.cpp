// The backup texts (sizes, one-line messages) and following jobs under a
// fake clock against a scripted location.
#include "cli/internal/locadmin/backup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/core/wait_testing.h"
#include "sdk/client.h"
#include "testing/errors.h"
#include "testing/fake_server.h"

namespace vost::cli {
namespace {

using testing::FakeServer;
using testsupport::FakeWaitClock;

// Checks the text helpers against tables of edge cases, and waitJobs against scripted poll
// replies. The waiting tests share a fixture whose fake clock stands in for real pauses, so a wait
// of 40 seconds costs no real time. Jobs are passed in with nothing but an ID; the states and
// names in the output come from the replies of the server.
TEST(BytesIEC, BinaryUnitsWithOneDecimal) {
  // The unit is chosen before rounding: 1048575 is still below 1 MiB, so it is divided by 1024 and
  // rounds up to 1024.0KiB. Negative counts stay in bytes, and INT64_MAX, just under 2^63, gives
  // 8.0EiB.
  struct Case {
    int64_t n;
    std::string want;
  } cases[] = {
      {-5000, "-5000B"},      {0, "0B"},           {512, "512B"},
      {1023, "1023B"},        {1024, "1.0KiB"},    {1536, "1.5KiB"},
      {1048575, "1024.0KiB"}, {1048576, "1.0MiB"}, {int64_t(3) << 40, "3.0TiB"},
      {INT64_MAX, "8.0EiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(bytesIEC(c.n), c.want) << c.n;
}

// The limit counts bytes and leaves out the ellipsis. With 98 x the é ends at byte 100 and stays;
// with 99 x it would end at byte 101, so the cut moves back to 99.
TEST(OneLine, WhiteSpaceRunsAndCutsOnACharacterBoundary) {
  const std::string e = "\xc3\xa9";  // é, two bytes
  struct Case {
    std::string name, text;
    size_t n;
    std::string want;
  } cases[] = {
      {"runs of white space", "  a\tb\n\n  c \r\n", 100, "a b c"},
      {"empty", " \n\t", 100, ""},
      {"fits exactly", std::string(100, 'x'), 100, std::string(100, 'x')},
      {"150 ASCII", std::string(150, 'x'), 100, std::string(100, 'x') + "…"},
      // 99 bytes of "x" then é: the 100th byte would split it.
      {"cut inside a character", std::string(99, 'x') + e + "tail", 100, std::string(99, 'x') + "…"},
      {"cut after a character", std::string(98, 'x') + e + "tail", 100, std::string(98, 'x') + e + "…"},
      {"accented only",
       [&] {
         std::string s;
         for (int i = 0; i < 75; i++) s += e;
         return s;
       }(),
       100,
       [&] {
         std::string s;
         for (int i = 0; i < 50; i++) s += e;
         return s + "…";
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(oneLine(c.text, c.n), c.want) << c.name;
}

TEST(ShortID, FirstEightCharactersOrAll) {
  EXPECT_EQ(shortID("0192d7a3-4c1e"), "0192d7a3");
  EXPECT_EQ(shortID("j7"), "j7");
  EXPECT_EQ(shortID(""), "");
}

// The instant at which the fake clock starts; deadlines in the tests below count from here.
const go::Time kStart = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");

std::string job(const std::string& id, const std::string& state, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","kind":"backup","repository":"r1","node":"n1","state":")" + state +
         R"(","createdAt":"2026-11-09T02:00:00Z")" + extra + "}";
}

// Sets just the ID. Any kind, repository or node in the expected output must therefore come from a
// poll's reply and not from the job passed in.
api::BackupJob queued(const std::string& id) {
  api::BackupJob j;
  j.id = id;
  return j;
}

class WaitJobs : public ::testing::Test {
 protected:
  FakeWaitClock clock{kStart};
  FakeServer server;
  // Needs the server's URL, so it has to stay declared after server: members are initialised in
  // the order of their declaration.
  sdk::Client client = sdk::New({.Server = server.url(), .Token = "t"});
  std::ostringstream out;
};

TEST_F(WaitJobs, PrintsEachChangeOfStateThenTheResult) {
  // Four polls but three lines, because the second "queued" is no change. A backup label takes
  // precedence over the message in the closing line, a message alone is printed as it is, and j3
  // with neither gets no such line.
  server.on("GET", "/v1/location/backup-jobs/job-aaaaaaaa-1")
      .json(200, job("job-aaaaaaaa-1", "queued"))
      .json(200, job("job-aaaaaaaa-1", "queued"))
      .json(200, job("job-aaaaaaaa-1", "running"))
      .json(200, job("job-aaaaaaaa-1", "succeeded", R"(,"backup":"20261109-020000F","message":"ignored")"));
  server.on("GET", "/v1/location/backup-jobs/j2").json(200, job("j2", "succeeded", R"(,"message":"checked")"));
  server.on("GET", "/v1/location/backup-jobs/j3").json(200, job("j3", "succeeded"));
  waitJobs(out, client, {queued("job-aaaaaaaa-1"), queued("j2"), queued("j3")}, go::kHour);
  EXPECT_EQ(out.str(),
            "job job-aaaa (backup r1 on n1): queued\n"
            "job job-aaaa (backup r1 on n1): running\n"
            "job job-aaaa (backup r1 on n1): succeeded\n"
            "backup 20261109-020000F in r1\n"
            "job j2 (backup r1 on n1): succeeded\n"
            "checked\n"
            "job j3 (backup r1 on n1): succeeded\n");
  // Six polls, three pauses: all of them fall within the first job. The next job is polled at once
  // when the one before it has ended.
  EXPECT_EQ(clock.pauses(), std::vector<go::Duration>(3, 3 * go::kSecond));
}

TEST_F(WaitJobs, TheFirstFailedJobEndsTheWait) {
  server.on("GET", "/v1/location/backup-jobs/j1").json(200, job("j1", "failed", R"(,"message":"disk full")"));
  server.on("GET", "/v1/location/backup-jobs/j2").json(200, job("j2", "succeeded"));
  EXPECT_EQ(testing::errorOf([&] {
              waitJobs(out, client, {queued("j1"), queued("j2")}, go::kHour);
            }),
            "job j1 failed: disk full");
  // j2 has a reply ready, so a second request would show that the wait had gone on past the
  // failure.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(WaitJobs, OneDeadlineForAllJobs) {
  // The first job takes 30 of the 40 seconds; the second runs out of time.
  server.on("GET", "/v1/location/backup-jobs/j1")
      .json(200, job("j1", "running"))
      .json(200, job("j1", "running"))
      .json(200, job("j1", "running"))
      .json(200, job("j1", "running"))
      .json(200, job("j1", "running"))
      .json(200, job("j1", "running"))
      .json(200, job("j1", "running"))
      .json(200, job("j1", "running"))
      .json(200, job("j1", "running"))
      .json(200, job("j1", "running"))
      .json(200, job("j1", "succeeded"));
  // This single reply is served for all five polls of j2.
  server.on("GET", "/v1/location/backup-jobs/j2").json(200, job("j2", "running"));
  // The text gives the whole timeout of 40s, not the 10 seconds that were left when j2's turn
  // came.
  EXPECT_EQ(testing::errorOf([&] {
              waitJobs(out, client, {queued("j1"), queued("j2")}, 40 * go::kSecond);
            }),
            "job j2 is still running after 40s");
  // j2: polled at 30s, 33s, 36s, 39s and 42s, the last past the deadline.
  EXPECT_EQ(server.requestCount(), 16u);
}

// The message in the body of the 500 reply becomes the error as it stands, and the poll isn't
// repeated.
TEST_F(WaitJobs, AFailedPollEndsTheWait) {
  server.on("GET", "/v1/location/backup-jobs/j1").json(500, R"({"code":"internal","message":"database down"})");
  EXPECT_EQ(testing::errorOf([&] { waitJobs(out, client, {queued("j1")}, go::kHour); }), "database down");
  EXPECT_EQ(server.requestCount(), 1u);
}

// The slash is escaped in the request path but printed plainly. An ID of ".." is refused before a
// request goes out, which is why the count stays at 1 after the second call.
TEST_F(WaitJobs, AJobIDIsOnePathSegment) {
  server.on("GET", "/v1/location/backup-jobs/a%2Fb").json(200, job("a/b", "succeeded"));
  waitJobs(out, client, {queued("a/b")}, go::kHour);
  EXPECT_EQ(out.str(), "job a/b (backup r1 on n1): succeeded\n");
  EXPECT_EQ(testing::errorOf([&] { waitJobs(out, client, {queued("..")}, go::kHour); }), "invalid name \"..\"");
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace vost::cli
