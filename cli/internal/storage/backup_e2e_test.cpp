// The backup-policy and backup commands run as the built binary against a
// recording fake location: the exact requests it receives and what the user
// reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/v1/kinds.h"
#include "internal/gocompat/urlescape.h"
#include "testing/fake_location.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

// Scripts replies for a fake location, runs vost with real arguments, then checks the exit code,
// the output and the recorded requests. Routes are set up first; replies chained on one route are
// handed out in order, and a route goes on answering once they are used up. Requests pile up over
// a test, so last() has to be checked before the next command runs. The base paths fix the account
// acme and the project default, which the fixture has to supply because the commands don't name
// them.
constexpr const char* kPolicies = "/v1/projects/acme/default/backuppolicies";
constexpr const char* kBackups = "/v1/projects/acme/default/backups";
constexpr const char* kVolumes = "/v1/projects/acme/default/volumes";
constexpr const char* kVMs = "/v1/projects/acme/default/virtualmachines";

// Joins the two parts without escaping, so a target with an escape in it has to be passed already
// escaped, such as "/a%2Fb".
std::string path(std::string_view base, std::string_view rest) {
  return std::string(base) + std::string(rest);
}

class BackupTest : public testing::FakeLocationTest {
 protected:
  // Runs a command that must succeed and returns its standard output.
  std::string ok(const std::vector<std::string>& args) {
    auto r = vost.run(args);
    // EXPECT, not ASSERT: gtest's fatal checks can't be used in a function that returns a value.
    // The message reads args[0] and args[1], so a command needs at least two words.
    EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << ": " << r.err;
    return r.out;
  }

  // A keyed write as the client sends it.
  static void expectKeyed(const testing::RecordedRequest& q, std::string_view method, const std::string& target,
                          std::string_view body, std::string_view type = "application/json") {
    EXPECT_EQ(q.method, method);
    EXPECT_EQ(q.target, target);
    EXPECT_EQ(q.body, body);
    // A write without a body, such as a DELETE, must carry no content type. The PATCH checks pass
    // their own type, as the default is plain JSON.
    EXPECT_EQ(q.header("Content-Type"), body.empty() ? "" : type);
    EXPECT_TRUE(q.has("Idempotency-Key")) << q.target;
    EXPECT_EQ(q.header("Authorization"), "Bearer t");
  }
};

// ---------------------------------------------------------------- create

TEST_F(BackupTest, CreateSendsTheSpecAndEchoesIt) {
  // The reply names the policy "ignored" while the expected line says daily, so the confirmation
  // has to come from the arguments and not from the answer. This one reply serves all six creates.
  server.on("POST", kPolicies).json(201, R"({"kind":"BackupPolicy","metadata":{"name":"ignored"}})");
  // Stops right after the retention key: a row's rest supplies the retention object, any later
  // spec field and the brace that closes spec, and the check adds the last brace. Field order
  // counts, as bodies are compared as text.
  const std::string head = R"({"apiVersion":")" + std::string(api::GroupAPIVersion("compute")) +
                           R"(","kind":"BackupPolicy","metadata":{"name":"daily"},"spec":{"schedule":"0 2 * * *",)"
                           R"("repository":"offsite","retention":)";
  const std::vector<std::string> base = {"backup-policy", "create",       "daily",  "--schedule",
                                         "0 2 * * *",     "--repository", "offsite"};
  // The default of 7 daily and 4 weekly holds only while no daily, weekly or monthly count is
  // given: --keep-monthly 12 alone sends just {"monthly":12}. With --keep-after-delete-days alone
  // the defaults stay. Its value 0 is sent as 0, while leaving the flag out leaves the field out.
  struct Row {
    std::vector<std::string> flags;
    std::string rest, keeping;
  } rows[] = {
      {{}, R"({"daily":7,"weekly":4}})", "7 daily, 4 weekly"},
      {{"--keep-monthly", "12"}, R"({"monthly":12}})", "12 monthly"},
      {{"--keep-after-delete-days", "30"}, R"({"daily":7,"weekly":4,"afterDeleteDays":30}})", "7 daily, 4 weekly"},
      {{"--keep-after-delete-days", "0", "--keep-daily", "3"}, R"({"daily":3,"afterDeleteDays":0}})", "3 daily"},
      {{"--keep-weekly", "2", "--keep-monthly", "6", "--consistency", "filesystem"},
       R"({"weekly":2,"monthly":6},"consistency":"filesystem"})",
       "2 weekly, 6 monthly"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = base;
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    EXPECT_EQ(ok(args), "backuppolicy/daily created: 0 2 * * * to offsite, keeping " + row.keeping + "\n");
    expectKeyed(last(), "POST", kPolicies, head + row.rest + "}");
  }
  // The schedule and repository are echoed as typed.
  EXPECT_EQ(ok({"backup-policy", "create", "h", "--schedule", "@hourly", "--repository", "offsite"}),
            "backuppolicy/h created: @hourly to offsite, keeping 7 daily, 4 weekly\n");
}

// The values have to be refused by the client itself: no route is registered, and the count at the
// end covers every run above it.
TEST_F(BackupTest, CreateRefusesABadSpecBeforeAnythingIsSent) {
  // The limits are probed one step outside: 401 where a count may reach 400, 4001 where days may
  // reach 4000, and -1 below both. One bad count is enough, even beside a valid weekly 4. The
  // schedule for 30 February is well formed, but no date ever matches it.
  struct Row {
    std::vector<std::string> flags;
    std::string err;
  } rows[] = {
      {{"--keep-daily", "-1", "--keep-weekly", "4"}, "retention: each count is from 0 to 400"},
      {{"--keep-monthly", "401"}, "retention: each count is from 0 to 400"},
      {{"--keep-after-delete-days", "4001"}, "retention.afterDeleteDays: from 0 to 4000"},
      {{"--keep-after-delete-days", "-1"}, "retention.afterDeleteDays: from 0 to 4000"},
      {{"--consistency", "Filesystem"}, R"(consistency: "Filesystem" is not crash or filesystem)"},
      {{"--schedule", "0 0 30 2 *"}, R"(schedule: "0 0 30 2 *" never comes)"},
      {{"--repository", "Off Site"}, "repository: the name of a backup repository that holds volumes is required"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"backup-policy", "create", "p", "--schedule", "0 2 * * *", "--repository", "r"};
    // A row may repeat --schedule or --repository from the base arguments; the later value wins,
    // so "Off Site" replaces "r".
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // A plain error: no usage follows it.
    EXPECT_EQ(r.err, "error: " + row.err + "\n");
  }
  // Four cron fields: the cron parser's own message after "schedule: ".
  auto r = vost.run({"backup-policy", "create", "p", "--schedule", "0 2 * *", "--repository", "r"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: schedule: ")) << r.err;
  EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
  // Required flags are the parser's.
  r = vost.run({"backup-policy", "create", "p", "--schedule", "@daily"});
  EXPECT_TRUE(r.err.starts_with("error: required flag(s) \"repository\" not set\n")) << r.err;
  EXPECT_EQ(server.requestCount(), 0u);
}

// ---------------------------------------------------------------- run, verify, delete

TEST_F(BackupTest, RunNamesTheDisksAndCountsTheBackupsStarted) {
  // The printed count is status.lastRun.jobs. The first reply has 3 disks but no lastRun, so it
  // reads as 0 backups started; the second has 3 jobs and reads as 3.
  server.on("POST", path(kPolicies, "/daily:run"))
      .json(200, R"({"kind":"BackupPolicy","metadata":{"name":"daily"},"status":{"disks":3}})")
      .json(200, R"({"status":{"lastRun":{"startedAt":"2026-11-09T02:00:00Z","reason":"manual","jobs":3}}})");
  EXPECT_EQ(ok({"backup-policy", "run", "daily"}),
            "backuppolicy/daily: 0 backups started (vost backup list --policy daily)\n");
  // With no disk named the body is an empty object rather than no body, so a content type is still
  // sent.
  expectKeyed(last(), "POST", path(kPolicies, "/daily:run"), "{}");
  EXPECT_EQ(ok({"backup-policy", "run", "daily", "--volume", "a,b", "--vm", "db"}),
            "backuppolicy/daily: 3 backups started (vost backup list --policy daily)\n");
  expectKeyed(last(), "POST", path(kPolicies, "/daily:run"), R"({"volumes":["a","b"],"virtualMachines":["db"]})");
  // Commas and repeated flags build one list in the order given: a, then b and c. Without --vm the
  // virtualMachines field is left out, not sent empty.
  ok({"backup-policy", "run", "daily", "--volume", "a", "--volume", "b,c"});
  expectKeyed(last(), "POST", path(kPolicies, "/daily:run"), R"({"volumes":["a","b","c"]})");
}

TEST_F(BackupTest, VerifyAndDelete) {
  server.on("POST", path(kPolicies, "/daily:verify")).reply(202);
  EXPECT_EQ(ok({"backup-policy", "verify", "daily"}),
            "backuppolicy/daily: a backup is being read back (vost backup-policy get daily)\n");
  expectKeyed(last(), "POST", path(kPolicies, "/daily:verify"), "{}");
  ok({"backup-policy", "verify", "daily", "--backup", "x"});
  expectKeyed(last(), "POST", path(kPolicies, "/daily:verify"), R"({"backup":"x"})");

  server.on("DELETE", path(kPolicies, "/daily")).reply(204);
  EXPECT_EQ(ok({"backup-policies", "delete", "daily"}), "backuppolicy/daily deleted\n");
  expectKeyed(last(), "DELETE", path(kPolicies, "/daily"), "");

  server.on("DELETE", path(kBackups, "/data-20261109-0200-1a2b")).reply(204);
  EXPECT_EQ(ok({"backups", "delete", "data-20261109-0200-1a2b"}),
            "backup/data-20261109-0200-1a2b expired: its data goes with the next sweep\n");
  expectKeyed(last(), "DELETE", path(kBackups, "/data-20261109-0200-1a2b"), "");

  // A refusal is the location's error, and nothing is printed on standard output.
  server.on("DELETE", path(kPolicies, "/used")).json(409, R"({"code":"conflict","message":"policy used is assigned"})");
  auto r = vost.run({"backup-policy", "delete", "used"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("policy used is assigned"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- assign

TEST_F(BackupTest, AssignPatchesVolumesThenVMs) {
  server.on("PATCH", path(kVolumes, "/data")).json(200, "{}");
  server.on("PATCH", path(kVolumes, "/logs")).json(200, "{}");
  server.on("PATCH", path(kVMs, "/db")).reply(204);
  // --vm comes first on the command line, yet the volumes are patched and reported first, in the
  // order listed.
  EXPECT_EQ(ok({"backup-policy", "assign", "daily", "--vm", "db", "--volume", "data,logs"}),
            "volume/data: backup policy daily\n"
            "volume/logs: backup policy daily\n"
            "virtualmachine/db: backup policy daily\n");
  auto reqs = server.requests();
  // Fatal on purpose: the checks below index three entries, and reading past the end of a shorter
  // list would be undefined.
  ASSERT_EQ(reqs.size(), 3u);
  const std::string body = R"({"spec":{"backup":{"policy":"daily"}}})";
  expectKeyed(reqs[0], "PATCH", path(kVolumes, "/data"), body, "application/merge-patch+json");
  expectKeyed(reqs[1], "PATCH", path(kVolumes, "/logs"), body, "application/merge-patch+json");
  expectKeyed(reqs[2], "PATCH", path(kVMs, "/db"), body, "application/merge-patch+json");

  EXPECT_EQ(ok({"backup-policy", "assign", "--none", "--volume", "data"}), "volume/data: no backup policy\n");
  // null is how a merge patch removes a field; leaving backup out of the patch would keep the old
  // policy in place.
  expectKeyed(last(), "PATCH", path(kVolumes, "/data"), R"({"spec":{"backup":null}})", "application/merge-patch+json");
}

// Targets are handled one by one with no undo: data is patched and reported, db gets a 404, and
// web is never tried though its route would succeed. After the failure data keeps its new policy.
TEST_F(BackupTest, AssignStopsAtTheFirstFailure) {
  server.on("PATCH", path(kVolumes, "/data")).json(200, "{}");
  server.on("PATCH", path(kVMs, "/db")).json(404, R"({"code":"not_found","message":"not found"})");
  server.on("PATCH", path(kVMs, "/web")).json(200, "{}");
  auto r = vost.run({"backup-policy", "assign", "daily", "--volume", "data", "--vm", "db,web"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "volume/data: backup policy daily\n");
  // The location's error keeps the core's wording behind the target.
  EXPECT_TRUE(r.err.starts_with("error: virtualmachine db: VM \"db\" not found in project \"default\"")) << r.err;
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(BackupTest, AssignChecksItsWordsBeforeTheConfiguration) {
  // With the configuration gone, a command that needed it before checking its words would fail
  // with some other message than the exact ones below.
  std::filesystem::remove(dir.file("config.yaml"));
  // The first two rows break the rule that exactly one of a name and --none is given, once with
  // both and once with neither. The last two keep it but name no disk to change.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"daily", "--none", "--volume", "data"}, "give a policy's name, or --none"},
      {{"--volume", "data"}, "give a policy's name, or --none"},
      {{"daily"}, "give --volume or --vm"},
      {{"--none"}, "give --volume or --vm"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"backup-policy", "assign"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "error: " + row.err + "\n");
  }
  auto r = vost.run({"backup-policy", "assign", "a", "b", "--volume", "data"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(
      r.err.starts_with("error: too many arguments: \"b\" (vost backup-policy assign takes NAME)\n"
                        "Usage: vost backup-policy assign NAME (--volume V | --vm VM)... | --none ... [flags]\n"))
      << r.err;
  r = vost.run({"backup", "list", "data"});
  EXPECT_TRUE(r.err.starts_with("error: vost backup list takes no arguments (got \"data\")\n")) << r.err;
}

// ---------------------------------------------------------------- views

TEST_F(BackupTest, BackupListSelectsByLabels) {
  server.on("GET", kBackups).json(200, R"({"items":[]})");
  const std::string d = std::string(build::kAPIDomain);
  auto selector = [&](std::string_view s) { return path(kBackups, "?labelSelector=" + go::queryEscape(s)); };
  // When a volume and a VM are both given the volume wins and db appears nowhere; the policy term
  // is added after it. Without flags there is no query at all. In the last row the & has to be
  // escaped, or it would end the selector and begin another parameter.
  struct Row {
    std::vector<std::string> flags;
    std::string target;
  } rows[] = {
      {{}, kBackups},
      {{"--volume", "data", "--vm", "db", "--policy", "daily"},
       selector(d + "/disk=data," + d + "/disk-kind=volume," + d + "/backup-policy=daily")},
      {{"--vm", "db"}, selector(d + "/disk=db," + d + "/disk-kind=virtualmachine")},
      {{"--policy", "daily"}, selector(d + "/backup-policy=daily")},
      // A value that is no label value goes as given, escaped; the location judges it.
      {{"--policy", "a b&c"}, selector(d + "/backup-policy=a b&c")},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"backup", "list"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    EXPECT_EQ(ok(args), "NAME  DISK  TAKEN  READ  WRITTEN  CONSISTENCY  PHASE  POLICY\n");
    EXPECT_EQ(last().target, row.target);
    EXPECT_FALSE(last().has("Idempotency-Key"));
  }
  // The targets above rest on go::queryEscape, so one is also spelled out by hand: / is %2F, = is
  // %3D and the comma is %2C.
  EXPECT_EQ(rows[1].target, path(kBackups, "?labelSelector=" + d + "%2Fdisk%3Ddata%2C" + d +
                                               "%2Fdisk-kind%3Dvolume%2C" + d + "%2Fbackup-policy%3Ddaily"));
}

TEST_F(BackupTest, BackupListFollowsPagesIntoOneTable) {
  server.on("GET", kBackups).handle([](const testing::RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    // The page is chosen by the query alone. The first page's token asks for one more, and the
    // second has no token, which ends the paging.
    bool first = q.query.find("continue") == std::string::npos;
    r.body = first ? R"({"items":[{"kind":"Backup","metadata":{"name":"data-1"},
                          "spec":{"disk":{"kind":"Volume","name":"data","uid":"u"},"policy":"daily","repository":"r"},
                          "status":{"phase":"Completed","takenAt":"2026-11-09T02:00:00Z","consistency":"crash",
                                    "full":true,"readBytes":3221225472,"writtenBytes":1536}}],
                          "metadata":{"continue":"p 2"}})"
                   : R"({"items":[{"kind":"Backup","metadata":{"name":"db-1"},
                          "spec":{"disk":{"kind":"VirtualMachine","name":"db","uid":"v"},"policy":"daily"},
                          "status":{"phase":"Running","takenAt":"2026-11-10T02:00:00Z","consistency":"filesystem",
                                    "readBytes":10,"writtenBytes":0}}]})";
    return r;
  });
  // virtualmachine/db on the second page widens DISK for the first page's row too, so the rows are
  // laid out together once the last page is in. 3221225472 is 3 x 1024^3 and prints as 3.0G, 1536
  // as 1.5K.
  EXPECT_EQ(ok({"backup", "list", "--policy", "daily"}),
            "NAME    DISK               TAKEN              READ         WRITTEN  CONSISTENCY  PHASE      POLICY\n"
            "data-1  volume/data        2026-11-09 02:00Z  3.0G (full)  1.5K     crash        Completed  daily\n"
            "db-1    virtualmachine/db  2026-11-10 02:00Z  10           0        filesystem   Running    daily\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The second request repeats the label selector, or the next page would be unfiltered; the space
  // in the token goes out as +.
  EXPECT_EQ(reqs[1].query, reqs[0].query + "&continue=p+2");

  // A page that fails leaves nothing printed but the error.
  server.on("GET", "/v1/projects/acme/broken/backups")
      .json(200, R"({"items":[{"metadata":{"name":"a"}}],"metadata":{"continue":"x"}})")
      .json(500, R"({"message":"down"})");
  auto r = vost.run({"backup", "list", "-p", "broken"});
  EXPECT_EQ(r.exitCode, 1);
  // The first page's row had already arrived, but it is dropped rather than shown as if it were
  // the whole list.
  EXPECT_EQ(r.out, "");
}

TEST_F(BackupTest, PolicyListMatchesGetAndTheDetailView) {
  const std::string policy =
      R"({"kind":"BackupPolicy","metadata":{"name":"daily"},
          "spec":{"schedule":"0 2 * * *","repository":"offsite","retention":{"daily":7,"weekly":4}},
          "status":{"disks":2,"lastSuccessAt":"2026-11-09T02:03:00Z","nextRunAt":"2026-11-10T02:00:00Z",
                    "storedGiB":1.25}})";
  // Four replies for two commands: each list takes two pages, so the same pair is queued twice.
  server.on("GET", kPolicies)
      .json(200, R"({"items":[)" + policy + R"(],"metadata":{"continue":"n"}})")
      .json(200, R"({"items":[{"kind":"BackupPolicy","metadata":{"name":"off"},
          "spec":{"schedule":"@weekly","repository":"cold","retention":{"monthly":3},"paused":true},
          "status":{"disks":0,"message":"no disks assigned"}}]})")
      .json(200, R"({"items":[)" + policy + R"(],"metadata":{"continue":"n"}})")
      .json(200, R"({"items":[{"kind":"BackupPolicy","metadata":{"name":"off"},
          "spec":{"schedule":"@weekly","repository":"cold","retention":{"monthly":3},"paused":true},
          "status":{"disks":0,"message":"no disks assigned"}}]})");
  // 1.25 prints as 1.2G: one decimal, with the tie going to the even digit. The spaces after it
  // pad STORED ahead of an empty MESSAGE, so they are part of the expected text.
  const std::string want =
      "NAME   SCHEDULE   REPOSITORY  KEEP               DISKS  LAST SUCCESS       NEXT RUN           STORED  MESSAGE\n"
      "daily  0 2 * * *  offsite     7 daily, 4 weekly  2      2026-11-09 02:03Z  2026-11-10 02:00Z  1.2G    \n"
      "off    @weekly    cold        3 monthly          0      -                  paused             0.0G    no disks "
      "assigned\n";
  EXPECT_EQ(ok({"backup-policy", "list"}), want);
  EXPECT_EQ(ok({"get", "backuppolicies"}), want);
  EXPECT_EQ(server.requests()[1].target, path(kPolicies, "?continue=n"));

  server.on("GET", path(kPolicies, "/daily")).json(200, policy);
  // This view keeps two decimals, so the same 1.25 is shown whole. Consistency falls back to crash
  // as the spec has none, and Last run is left out because the status has no lastRun.
  EXPECT_EQ(ok({"backup-policy", "get", "daily"}),
            "Name:          daily\n"
            "Schedule:      0 2 * * * (UTC)\n"
            "Repository:    offsite\n"
            "Keeps:         7 daily, 4 weekly\n"
            "Consistency:   crash\n"
            "Disks:         2\n"
            "Next run:      2026-11-10 02:00Z\n"
            "Last success:  2026-11-09 02:03Z\n"
            "Stored:        1.25 GiB in the repository\n");
  EXPECT_FALSE(last().has("Idempotency-Key"));
}

TEST_F(BackupTest, NamesStayInsideTheirPathSegment) {
  // The slash goes out as %2F and stays inside the name; left alone it would split a/b into two
  // path segments.
  server.on("GET", path(kPolicies, "/a%2Fb")).json(200, R"({"metadata":{"name":"a/b"}})");
  EXPECT_EQ(vost.run({"backup-policy", "get", "a/b"}).exitCode, 0);
  EXPECT_EQ(last().target, path(kPolicies, "/a%2Fb"));
  // Escaping leaves dots as they are, so it can't keep . and .. from being read as path steps;
  // they are refused instead. The rows try this with policy, VM, backup and project names.
  for (const auto& args :
       {std::vector<std::string>{"backup-policy", "get", ".."}, std::vector<std::string>{"backup-policy", "run", "."},
        std::vector<std::string>{"backup-policy", "verify", ".."},
        std::vector<std::string>{"backup-policy", "delete", "."},
        std::vector<std::string>{"backup-policy", "assign", "daily", "--vm", ".."},
        std::vector<std::string>{"backup", "delete", ".."}, std::vector<std::string>{"backup", "list", "-p", ".."}}) {
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1) << args[1];
    EXPECT_TRUE(r.err.starts_with("error: invalid name \"")) << r.err;
  }
  // The one request is the get of a/b: none of the refused names got as far as being sent.
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace vost::cli
