// How backup policies and backups print, and their text helpers, in process.
#include "cli/internal/storage/backup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/storage/printer_testing.h"

namespace vost::cli {
namespace {

using storagetest::obj;
using storagetest::table;

// Feeds hand-written API objects to the table hooks and the detail view, and plain values to the
// text helpers, and compares the resulting text in full, so column padding and trailing spaces
// count. obj takes a kind, a name and the JSON of spec and status; table runs a list hook and
// hands back its text and, through a pointer, its result. detail does the like for the view of one
// policy, which writes to a stream.
std::string detail(const api::Object& o) {
  std::ostringstream out;
  printBackupPolicy(out, o);
  return out.str();
}

// The unit is chosen before rounding: 1048575 is below 1024 x 1024, so it stays in K and rounds up
// to 1024.0K. G is the largest unit, so 1099511627776 prints as 1024.0G. Negative counts are not
// scaled, however large: -3221225472 keeps its digits though 3221225472 is 3.0G.
TEST(HumanBytes, Units) {
  struct Row {
    int64_t n;
    std::string_view want;
  } rows[] = {
      {0, "0"},
      {512, "512"},
      {1023, "1023"},
      {-5, "-5"},
      {-3221225472, "-3221225472"},
      {1024, "1.0K"},
      {1536, "1.5K"},
      {1048575, "1024.0K"},
      {1048576, "1.0M"},
      {5242880, "5.0M"},
      {1073741823, "1024.0M"},
      {1073741824, "1.0G"},
      {3221225472, "3.0G"},
      {1099511627776, "1024.0G"},
      {INT64_MAX, "8589934592.0G"},
  };
  for (const Row& r : rows) EXPECT_EQ(humanBytes(r.n), r.want) << r.n;
}

// A count of zero or below is skipped like one never set, so -1 daily, 0 weekly and 5 monthly give
// "5 monthly" with no stray comma. The days kept after a delete leave the text empty even when
// they are the only value set.
TEST(RetentionText, CountsAboveZero) {
  struct Row {
    api::BackupRetention r;
    std::string_view want;
  } rows[] = {
      {{}, ""},
      {{.daily = 7, .weekly = 4}, "7 daily, 4 weekly"},
      {{.monthly = 12}, "12 monthly"},
      {{.daily = 1, .weekly = 2, .monthly = 3, .afterDeleteDays = 10}, "1 daily, 2 weekly, 3 monthly"},
      {{.daily = -1, .weekly = 0, .monthly = 5}, "5 monthly"},
      {{.afterDeleteDays = 0}, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(retentionText(r.r), r.want);
}

TEST(TimeOr, UTCMinuteOrTheText) {
  EXPECT_EQ(timeOr(std::nullopt, "-"), "-");
  // 03:00:59 at +01:00 is 02:00:59 UTC; the seconds are cut off, not rounded up to 02:01.
  EXPECT_EQ(timeOr(go::parse(go::kRFC3339, "2026-11-09T03:00:59+01:00"), "-"), "2026-11-09 02:00Z");
  // A zero time is still a time and prints as year 1; only an empty optional gives the fallback
  // text.
  EXPECT_EQ(timeOr(go::Time{}, "never"), "0001-01-01 00:00Z");
}

TEST(PrintBackupPolicies, Table) {
  // An unreadable field costs only its own cell: odd has a number as its schedule, yet its
  // repository r still prints. 12.345 is shown with one decimal as 12.3G.
  std::vector<api::Object> items = {
      obj("BackupPolicy", "daily",
          R"({"schedule":"0 2 * * *","repository":"offsite","retention":{"daily":7,"weekly":4}})",
          R"({"disks":3,"lastSuccessAt":"2026-11-09T02:04:10Z","nextRunAt":"2026-11-10T02:00:00+00:00",
              "storedGiB":12.345,"message":"all good"})"),
      // Paused: NEXT RUN says so whatever nextRunAt holds.
      obj("BackupPolicy", "monthly", R"({"schedule":"@monthly","repository":"cold","retention":{"monthly":12},
              "paused":true})",
          R"({"disks":0,"nextRunAt":"2026-12-01T00:00:00Z"})"),
      // Nothing readable: the row still prints, with zero values.
      obj("BackupPolicy", "odd", R"({"schedule":5,"repository":"r"})", R"("not an object")"),
      obj("BackupPolicy", "bare", "", ""),
  };
  // Starts false so that the true checked below has to come from the call.
  bool printed = false;
  EXPECT_EQ(
      table(printBackupPolicies, "BackupPolicy", items, &printed),
      "NAME     SCHEDULE   REPOSITORY  KEEP               DISKS  LAST SUCCESS       NEXT RUN           STORED  "
      "MESSAGE\n"
      "daily    0 2 * * *  offsite     7 daily, 4 weekly  3      2026-11-09 02:04Z  2026-11-10 02:00Z  12.3G   "
      "all good\n"
      "monthly  @monthly   cold        12 monthly         0      -                  paused             0.0G    \n"
      "odd                 r                              0      -                  -                  0.0G    \n"
      "bare                                               0      -                  -                  0.0G    \n");
  EXPECT_TRUE(printed);
  // Kinds are compared whole and by case, so the lowercase and plural spellings are refused too.
  // printed is still true on entry, so the first false shows that table sets it again.
  for (std::string_view other : {"Backup", "backuppolicy", "BackupPolicies", ""}) {
    EXPECT_EQ(table(printBackupPolicies, other, items, &printed), "");
    EXPECT_FALSE(printed) << other;
  }
}

TEST(PrintBackups, Table) {
  // disk and status are spliced in as raw JSON, so each must be a complete JSON value.
  auto backup = [](std::string_view name, std::string_view disk, std::string_view status) {
    return obj("Backup", name, R"({"disk":)" + std::string(disk) + R"(,"policy":"daily","repository":"offsite"})",
               status);
  };
  std::vector<api::Object> items = {
      backup("data-1", R"({"kind":"Volume","name":"data","uid":"u1"})",
             R"({"phase":"Completed","takenAt":"2026-11-09T02:00:31Z","consistency":"crash","full":true,
                 "readBytes":512,"writtenBytes":1023})"),
      backup("data-2", R"({"kind":"Volume","name":"data","uid":"u1"})",
             R"({"phase":"Completed","takenAt":"2026-11-10T03:00:00+01:00","consistency":"crash",
                 "readBytes":1536,"writtenBytes":1024})"),
      backup("db-1", R"({"kind":"VirtualMachine","name":"db","uid":"u2"})",
             R"({"phase":"Running","takenAt":"2026-11-10T02:00:00Z","consistency":"filesystem",
                 "readBytes":5242880,"writtenBytes":3221225472})"),
      // The location sent no time and a count below zero: shown as they are.
      backup("odd", R"({"kind":"Volume","name":"x"})", R"({"phase":"Failed","readBytes":-1,"writtenBytes":0})"),
  };
  bool printed = false;
  // A backup without takenAt prints the zero time, not the - that a policy's missing time gets.
  // data-2 was taken at 03:00 +01:00 and shows as 02:00Z. READ gets (full) only when the status
  // says so.
  EXPECT_EQ(table(printBackups, "Backup", items, &printed),
            "NAME    DISK               TAKEN              READ        WRITTEN  CONSISTENCY  PHASE      POLICY\n"
            "data-1  volume/data        2026-11-09 02:00Z  512 (full)  1023     crash        Completed  daily\n"
            "data-2  volume/data        2026-11-10 02:00Z  1.5K        1.0K     crash        Completed  daily\n"
            "db-1    virtualmachine/db  2026-11-10 02:00Z  5.0M        3.0G     filesystem   Running    daily\n"
            "odd     volume/x           0001-01-01 00:00Z  -1          0                     Failed     daily\n");
  EXPECT_TRUE(printed);
  EXPECT_EQ(table(printBackups, "BackupPolicy", items, &printed), "");
  EXPECT_FALSE(printed);
}

TEST(PrintBackupPolicy, Detail) {
  // Values start two spaces after the longest label present: the read-back label has 21
  // characters, so they follow 23; without it "Last success:" has 13 and they follow 15. Adding or
  // dropping a line can therefore shift all the others. Last run ends in "running" while finished
  // is missing, in the failed count when some failed, and in nothing extra otherwise.
  struct Row {
    std::string_view name, spec, status, want;
  } rows[] = {
      {"running",
       R"({"schedule":"0 2 * * *","repository":"offsite","retention":{"daily":7,"weekly":4,"afterDeleteDays":0}})",
       R"({"disks":3,"nextRunAt":"2026-11-10T02:00:00Z","lastSuccessAt":"2026-11-09T02:05:00Z","storedGiB":12.345,
           "lastRun":{"startedAt":"2026-11-09T02:00:00Z","reason":"schedule","jobs":3},
           "verify":{"backup":"data-1","disk":"data","diskKind":"Volume","passed":true,
                     "finished":"2026-11-09T03:00:00Z","chunks":42,"contentSHA256":"ab12"}})",
       "Name:                  running\n"
       "Schedule:              0 2 * * * (UTC)\n"
       "Repository:            offsite\n"
       "Keeps:                 7 daily, 4 weekly\n"
       "Consistency:           crash\n"
       "Disks:                 3\n"
       "Next run:              2026-11-10 02:00Z\n"
       "Last run:              2026-11-09 02:00Z (schedule): 3 backups, running\n"
       "Last success:          2026-11-09 02:05Z\n"
       "Stored:                12.35 GiB in the repository\n"
       "Last read-back check:  2026-11-09 03:00Z, backup data-1 of volume data: passed (42 chunks, content SHA-256 "
       "ab12)\n"},
      {"failing",
       R"({"schedule":"@daily","repository":"offsite","retention":{"monthly":1},"consistency":"filesystem",
           "paused":true})",
       R"({"disks":1,"nextRunAt":"2026-11-10T02:00:00Z","message":"repository offsite is full",
           "lastRun":{"startedAt":"2026-11-09T02:00:00Z","reason":"manual","jobs":4,
                      "finished":"2026-11-09T02:10:00Z","failed":2},
           "verify":{"backup":"db-1","disk":"db","diskKind":"VirtualMachine","passed":false,"message":"chunk 7 differs",
                     "finished":"2026-11-09T04:00:00Z"}})",
       "Name:                  failing\n"
       "Schedule:              @daily (UTC)\n"
       "Repository:            offsite\n"
       "Keeps:                 1 monthly\n"
       "Consistency:           filesystem\n"
       "Disks:                 1\n"
       "Next run:              paused\n"
       "Last run:              2026-11-09 02:00Z (manual): 4 backups, 2 failed\n"
       "Last success:          -\n"
       "Stored:                0.00 GiB in the repository\n"
       "Last read-back check:  2026-11-09 04:00Z, backup db-1 of virtualmachine db: FAILED: chunk 7 differs (0 "
       "chunks, content SHA-256 -)\n"
       "Message:               repository offsite is full\n"},
      // A finished run without failures adds nothing; no status at all leaves out the optional lines.
      {"done", R"({"schedule":"@hourly","repository":"r","retention":{}})",
       R"({"disks":2,"lastRun":{"startedAt":"2026-11-09T02:00:00Z","reason":"schedule","jobs":2,
           "finished":"2026-11-09T02:01:00Z"}})",
       "Name:          done\n"
       "Schedule:      @hourly (UTC)\n"
       "Repository:    r\n"
       "Keeps:         \n"
       "Consistency:   crash\n"
       "Disks:         2\n"
       "Next run:      -\n"
       "Last run:      2026-11-09 02:00Z (schedule): 2 backups\n"
       "Last success:  -\n"
       "Stored:        0.00 GiB in the repository\n"},
      {"empty", "", "",
       "Name:          empty\n"
       "Schedule:       (UTC)\n"
       "Repository:    \n"
       "Keeps:         \n"
       "Consistency:   crash\n"
       "Disks:         0\n"
       "Next run:      -\n"
       "Last success:  -\n"
       "Stored:        0.00 GiB in the repository\n"},
  };
  // The same 12.345 reads 12.35 GiB here and 12.3G in the table, as this view keeps two decimals.
  // A failed check still prints its chunk count and hash, with 0 and - where the status has none.
  for (const Row& r : rows) EXPECT_EQ(detail(obj("BackupPolicy", r.name, r.spec, r.status)), r.want) << r.name;
}

}  // namespace
}  // namespace vost::cli
