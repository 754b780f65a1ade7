// `location backup` (list, now, test, policy), run as the built binary
// against a recording fake location.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/gocompat/format.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

// Runs the `location backup` subcommands as a real process and holds them to exact output and
// exact requests. Each test scripts replies on the fixture's server, starts the binary through
// vost, then compares exit code, stdout or stderr, and in most cases what the server recorded.
// Fixtures are raw JSON strings, so they also fix the key names that the client must read. The
// server keeps recording across several runs within one test, so request counts there cover all
// the runs so far.
class BackupE2E : public testing::FakeLocationTest {
 protected:
  // Picks the recorded requests whose method and path both match exactly, in the order in which
  // they arrived. An empty result is how a test shows that an endpoint was never called.
  std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
};

// The kind is fixed to backup and the type to diff, whichever command is being tested, so expected
// texts follow these values and not the flags given. The extra text is spliced in before the
// closing brace and must therefore start with its own comma, as in ,"message":"disk full".
std::string job(const std::string& id, const std::string& state, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","kind":"backup","repository":"r1","type":"diff","node":"n1","state":")" + state +
         R"(","createdAt":"2026-11-09T02:00:00Z")" + extra + "}";
}

// ---------------------------------------------------------------- list

std::string accented150() {
  // Two bytes per character make bytes and characters differ: the 150 bytes are 75 characters, and
  // a cut at 100 bytes leaves 50 of them.
  std::string s;
  for (int i = 0; i < 75; i++) s += "\xc3\xa9";  // é: 150 bytes
  return s;
}

// Twelve jobs in all: two written out and ten from the loop. That is two more than the text table
// shows, so its last row is job00010, while job00011 and job00012 appear just in the JSON.
std::string overview() {
  std::string jobs = R"({"id":"j7","kind":"backup","repository":"r1","type":"full","node":"n1","state":"succeeded",
      "createdAt":"2026-11-09T02:00:00Z","message":"took   12m\n\tverified"})";
  // This job has no type, which the table prints as "-". Its ID is longer than eight characters
  // and is shown as 0192d7a3.
  jobs += R"(,{"id":"0192d7a3-4c1e-7b8a","kind":"restore-test","repository":"r2","node":"n2","state":"running",
      "createdAt":"2026-11-09T03:04:05Z","message":")" +
          accented150() + R"("})";
  // The padding keeps the IDs distinct once they are shortened: job00003-x becomes job00003. These
  // jobs carry a backup label and no message, so the last column of their rows shows the label.
  for (int i = 3; i <= 12; i++)
    jobs += go::sprintf(
        R"(,{"id":"job%05d-x","kind":"backup","repository":"r1","type":"diff","node":"n1","state":"succeeded",
        "createdAt":"2026-11-08T02:00:00Z","backup":"20261108-020000D"})",
        i);
  // The values sit on the edges of the formatting. An empty startTime prints as "(when due)", 1536
  // bytes as 1.5KiB and 1048575 as 1024.0KiB, while repoBytes (9) shows up in no column. In r1 the
  // end of the WAL range loses its first eight characters, 00000001, which it shares with the
  // start; r2 has an end of three characters, and that is printed whole.
  return R"({"policy":{"startTime":"","fullInterval":"168h","diffInterval":"24h","retentionFull":2,
    "restoreTestInterval":"720h","paused":true},
  "repositories":[
    {"name":"r1","spec":{"type":"node-disk","nodeDisk":{"node":"n1","diskSerial":"S1"},"passphraseSecret":"backup-r1"},
     "status":{"index":1,"ready":true,"message":"","walMin":"000000010000000000000003","walMax":"000000010000000000000009",
       "backups":[
         {"label":"20261108-020000F","type":"full","start":"2026-11-08T02:00:00Z","stop":"2026-11-08T02:12:03Z",
          "databaseBytes":1536,"repoBytes":9,"repoDeltaBytes":1048576},
         {"label":"20261109-020000F_20261109-020000D","type":"diff","prior":"20261108-020000F",
          "start":"2026-11-09T02:00:00Z","stop":"2026-11-09T02:00:45Z","databaseBytes":1048575,"repoDeltaBytes":1023}]},
     "runner":"n1"},
    {"name":"r2","spec":{"type":"s3","s3":{"local":true}},
     "status":{"index":2,"ready":false,"message":"waiting for the bucket","walMin":"0000000A","walMax":"abc"}}],
  "jobs":[)" +
         jobs + R"(],
  "archive":{"archivedCount":40,"lastArchivedWAL":"000000010000000000000009","lastArchivedTime":"2026-11-09T02:30:00Z",
    "failedCount":1,"lastFailedWAL":"000000010000000000000008","lastFailedTime":"2026-11-09T01:00:00Z",
    "mode":"on","pgBackRest":true}})";
}

TEST_F(BackupE2E, ListPrintsEverySectionInOrder) {
  server.on("GET", "/v1/location/backups").json(200, overview());
  // Berlin is one hour ahead of UTC in November, so 02:00Z has to appear as 03:00. The tables and
  // the archive line use local time, while the policy line keeps its start time in UTC.
  vost.tz = "Europe/Berlin";
  auto r = vost.run({"location", "backup", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string accented50;
  // Fifty characters of two bytes each fill the 100 bytes that a message may take; the ellipsis in
  // the expected row comes on top of them.
  for (int i = 0; i < 50; i++) accented50 += "\xc3\xa9";
  // The job table aligns by characters: the accented message is the last column.
  EXPECT_EQ(r.out,
            "REPOSITORY  TYPE       NO  READY  RUNNER  BACKUPS  SIZE    WAL                                        "
            "MESSAGE\n"
            "r1          node-disk  1   true   n1      2        1.0MiB  000000010000000000000003-0000000000000009  \n"
            "r2          s3         2   false  -       0        0B      0000000A-abc                               "
            "waiting for the bucket\n"
            "\n"
            "REPOSITORY  BACKUP                             TYPE  STARTED              TOOK   DATABASE   STORED\n"
            "r1          20261108-020000F                   full  2026-11-08 03:00:00  12m3s  1.5KiB     1.0MiB\n"
            "r1          20261109-020000F_20261109-020000D  diff  2026-11-09 03:00:00  45s    1024.0KiB  1023B\n"
            "\n"
            "WAL archive: archive_mode on, to pgBackRest true; last archived 000000010000000000000009 at "
            "2026-11-09T03:30:00+01:00; last failed 000000010000000000000008 at 2026-11-09T02:00:00+01:00\n"
            "Policy: full every 168h, a backup every 24h from (when due) UTC, 2 full kept, restore test every 720h "
            "(paused)\n"
            "\n"
            "JOB       KIND          REPOSITORY  TYPE  NODE  STATE      CREATED           MESSAGE\n"
            "j7        backup        r1          full  n1    succeeded  2026-11-09 03:00  took 12m verified\n"
            "0192d7a3  restore-test  r2          -     n2    running    2026-11-09 04:04  " +
                accented50 +
                "…\n"
                "job00003  backup        r1          diff  n1    succeeded  2026-11-08 03:00  20261108-020000D\n"
                "job00004  backup        r1          diff  n1    succeeded  2026-11-08 03:00  20261108-020000D\n"
                "job00005  backup        r1          diff  n1    succeeded  2026-11-08 03:00  20261108-020000D\n"
                "job00006  backup        r1          diff  n1    succeeded  2026-11-08 03:00  20261108-020000D\n"
                "job00007  backup        r1          diff  n1    succeeded  2026-11-08 03:00  20261108-020000D\n"
                "job00008  backup        r1          diff  n1    succeeded  2026-11-08 03:00  20261108-020000D\n"
                "job00009  backup        r1          diff  n1    succeeded  2026-11-08 03:00  20261108-020000D\n"
                "job00010  backup        r1          diff  n1    succeeded  2026-11-08 03:00  20261108-020000D\n");

  // JSON: the overview as the record, lists and times as they came.
  r = vost.run({"location", "backup", "list", "-o", "json"});
  // The limit of ten jobs belongs to the text form, so the JSON has all twelve. An empty runner is
  // left out of the record instead of being written as "", and times stay in UTC despite the zone
  // set above.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["jobs"].size(), 12u);
  EXPECT_EQ(j["repositories"][0]["runner"], "n1");
  EXPECT_FALSE(j["repositories"][1].contains("runner"));
  EXPECT_EQ(j["archive"]["lastFailedTime"], "2026-11-09T01:00:00Z");
  EXPECT_EQ(j["policy"]["paused"], true);
}

// Absent parts are treated differently: the backups table still prints its header with no rows,
// whereas the archive line and the whole job table disappear. A policy without a paused key prints
// no "(paused)", and a WAL range with neither end prints "-".
TEST_F(BackupE2E, ListWithoutJobsArchiveOrBackups) {
  server.on("GET", "/v1/location/backups")
      .json(200, R"({"policy":{"startTime":"02:00","fullInterval":"168h","diffInterval":"24h","retentionFull":3,
                     "restoreTestInterval":"0s"},
                     "repositories":[{"name":"r1","spec":{"type":"node-disk"},"status":{"index":1,"ready":false}}]})");
  auto r = vost.run({"location", "backup", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "REPOSITORY  TYPE       NO  READY  RUNNER  BACKUPS  SIZE  WAL  MESSAGE\n"
            "r1          node-disk  1   false  -       0        0B    -    \n"
            "\n"
            "REPOSITORY  BACKUP  TYPE  STARTED  TOOK  DATABASE  STORED\n"
            "Policy: full every 168h, a backup every 24h from 02:00 UTC, 3 full kept, restore test every 0s\n");
}

// ---------------------------------------------------------------- now, test

TEST_F(BackupE2E, NowFollowsTheJobsAndTheFirstFailureEndsIt) {
  // The reply calls the jobs diff although the command asks for full. The expected lines say diff,
  // which shows that the text is built from the answer and not from the flags. Just j1 gets a
  // scripted poll, since the second job must not be reached.
  server.on("POST", "/v1/location/backups")
      .json(200, R"({"jobs":[)" + job("j1", "queued") + "," + job("job-0002-rest", "queued") + "]}");
  server.on("GET", "/v1/location/backup-jobs/j1").json(200, job("j1", "failed", R"(,"message":"disk full")"));
  auto r = vost.run({"location", "backup", "now", "--type", "full", "--repository", "r1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "queued diff backup of r1 on n1 (job j1)\n"
            "queued diff backup of r1 on n1 (job job-0002)\n"
            "job j1 (backup r1 on n1): failed\n");
  // The failure goes to stderr with the job's own message, while the lines on progress stay on
  // stdout.
  EXPECT_EQ(r.err, "error: job j1 failed: disk full\n");
  auto posts = requests("POST", "/v1/location/backups");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"repository":"r1","type":"full"})");
  EXPECT_EQ(posts[0].header("Idempotency-Key"), "K");
  // The jobs are followed one after the other, so the failure of j1 ends the command before
  // job-0002-rest is polled even once.
  EXPECT_TRUE(requests("GET", "/v1/location/backup-jobs/job-0002-rest").empty());
  // One POST and one poll: j1 had already failed at the first look, so there was nothing to wait
  // for.
  EXPECT_EQ(server.requestCount(), 2u);
}

// No reply is scripted for a job poll here. Both commands must return right after printing what
// was queued.
TEST_F(BackupE2E, WithoutWaitingNothingIsPolled) {
  server.on("POST", "/v1/location/backups").json(200, R"({"jobs":[)" + job("j1", "queued") + "]}");
  server.on("POST", "/v1/location/restore-tests")
      .json(200, R"({"jobs":[)" + job("rt-00001-a", "queued") + "," + job("rt-00002-b", "queued") + "]}");
  auto r = vost.run({"location", "backup", "now", "--wait=false"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "queued diff backup of r1 on n1 (job j1)\n");
  // The request names r2 but the scripted jobs belong to r1, and the printed lines follow the
  // jobs.
  r = vost.run({"location", "backup", "test", "--repository", "r2", "--wait=false"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "queued a restore test of r1 on n1 (job rt-00001)\n"
            "queued a restore test of r1 on n1 (job rt-00002)\n");
  auto reqs = server.requests();
  // The count covers both runs, one POST each, so a single poll by either of them would break it.
  ASSERT_EQ(reqs.size(), 2u);
  // Options that weren't given are left out of the body, not sent as empty strings, so a plain run
  // sends an empty object.
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[1].body, R"({"repository":"r2"})");
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K");
}

// The one wait at the real pace: a poll, three seconds, the poll that sees the end.
TEST_F(BackupE2E, TestPollsEveryThreeSecondsUntilTheJobEnds) {
  server.on("POST", "/v1/location/restore-tests").json(200, R"({"jobs":[)" + job("j1", "queued") + "]}");
  server.on("GET", "/v1/location/backup-jobs/j1")
      .json(200, job("j1", "running"))
      .json(200, job("j1", "succeeded", R"(,"message":"rows match, audit chain verifies")"));
  // A steady clock can't jump when the system time is adjusted, so the measured span is reliable.
  auto start = std::chrono::steady_clock::now();
  auto r = vost.run({"location", "backup", "test"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "queued a restore test of r1 on n1 (job j1)\n"
            "job j1 (backup r1 on n1): running\n"
            "job j1 (backup r1 on n1): succeeded\n"
            "rows match, audit chain verifies\n");
  // Just a lower bound is checked, because starting the process and a busy machine add to the
  // three seconds between the two polls.
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_EQ(requests("GET", "/v1/location/backup-jobs/j1").size(), 2u);
}

// ---------------------------------------------------------------- policy

TEST_F(BackupE2E, PolicyChangesOnlyWhatWasGiven) {
  // futureKey stands for a key that the client's record doesn't know. It has to survive the way
  // from the GET into the PUT, or changing one setting would drop it from the stored policy.
  const std::string policy = R"({"startTime":"","fullInterval":"168h","diffInterval":"24h","retentionFull":2,
      "restoreTestInterval":"720h","paused":true,"futureKey":{"a":1}})";
  server.on("GET", "/v1/location/backup-policy").json(200, policy);
  // Echoing the body makes the printed policy depend on what was sent, so one expected string
  // serves for both the request and the output.
  server.on("PUT", "/v1/location/backup-policy").handle([](const RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = q.body;
    return r;
  });
  // The cases separate a flag that was given from one that has a zero value: --retention-full 0
  // must be written as 0. With --pause and --resume together resuming wins and the paused key
  // disappears, while --resume=false leaves the policy paused.
  struct Case {
    std::vector<std::string> flags;
    std::string put;  // empty: no PUT
  } cases[] = {
      {{}, ""},
      {{"--retention-full", "0"},
       R"({"startTime":"","fullInterval":"168h","diffInterval":"24h","retentionFull":0,"restoreTestInterval":"720h","paused":true,"futureKey":{"a":1}})"},
      {{"--pause", "--resume", "--start-time", "02:00"},
       R"({"startTime":"02:00","fullInterval":"168h","diffInterval":"24h","retentionFull":2,"restoreTestInterval":"720h","futureKey":{"a":1}})"},
      {{"--resume=false", "--full-interval", "336h", "--diff-interval", "12h", "--restore-test-interval", "0s"},
       R"({"startTime":"","fullInterval":"336h","diffInterval":"12h","retentionFull":2,"restoreTestInterval":"0s","paused":true,"futureKey":{"a":1}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.put);
    // Requests pile up over the cases, so each case looks just at those recorded after this point.
    size_t before = server.requestCount();
    std::vector<std::string> args = {"location", "backup", "policy"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto reqs = server.requests();
    // Without flags the command reads and prints the policy, one GET. With flags it reads first
    // and then writes the whole policy back, a GET and a PUT.
    ASSERT_EQ(reqs.size() - before, c.put.empty() ? 1u : 2u);
    EXPECT_EQ(reqs[before].method, "GET");
    std::string shown = c.put.empty() ? policy : c.put;
    if (!c.put.empty()) {
      // Compared as text, so the order of the keys has to survive as well as their values.
      EXPECT_EQ(reqs[before + 1].body, c.put);
      // Unlike the POSTs that start jobs, the PUT is expected to carry no such key.
      EXPECT_FALSE(reqs[before + 1].has("Idempotency-Key"));
    }
    // The policy as the record prints it: the known keys, indented.
    auto want = nlohmann::ordered_json::parse(shown);
    // The unknown key is sent back to the location but not printed. The parsed value is an
    // ordered_json, which keeps the keys in the order of the text; a plain json would sort them
    // and the dump wouldn't match the output.
    want.erase("futureKey");
    EXPECT_EQ(r.out, want.dump(2) + "\n");
  }
}

}  // namespace
}  // namespace vost::cli
