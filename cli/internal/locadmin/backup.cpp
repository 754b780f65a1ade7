// `location backup`: list, now, test and policy.
#include "cli/internal/locadmin/backup.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/wait.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

// GET on this path lists the backups, and POST queues one.
constexpr const char* kBackupsPath = "/v1/location/backups";
constexpr const char* kRestoreTestsPath = "/v1/location/restore-tests";
constexpr const char* kJobsPath = "/v1/location/backup-jobs";
constexpr const char* kPolicyPath = "/v1/location/backup-policy";

// The pause between two looks at the same job in waitJobs.
constexpr go::Duration kJobPollPeriod = 3 * go::kSecond;
// Limits the table only; JSON output carries the jobs as the location sent them.
constexpr size_t kJobsShown = 10;
// Counted in bytes, not characters; oneLine adds its ellipsis on top.
constexpr size_t kMessageBytes = 100;

constexpr const char* kBackupHelp =
    "The location database is backed up with pgBackRest. WAL is archived continuously, and full and\n"
    "differential backups are taken on the policy (vost location backup policy) into up to two repositories\n"
    "(vost get backuprepositories). A restore test restores the latest backup into a scratch instance monthly\n"
    "and checks it. vost location restore rewinds the whole location to a point in time.";

constexpr const char* kTestHelp =
    "Restore a repository's latest backup into a scratch Postgres on a control-plane member, recover it to the\n"
    "end of the archived WAL and check it: the audit hash chain verifies, every sealed secret opens with the\n"
    "location key, and the row counts match the live database's. The live cluster isn't touched, and the\n"
    "scratch copy is removed afterwards. The result is the RestoreTested condition (vost location status).\n"
    "Restore tests run monthly anyway.";

// An empty field is left out of the request, so the location chooses: per the flags' help, the
// first ready repository, and diff unless a full backup is needed.
struct BackupRequest {
  std::string repository;
  std::string type;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("repository", s.repository, rec::Omit::Empty);
    v("type", s.type, rec::Omit::Empty);
  }
};

// Without a repository the field is left out, which the flag's help gives as every ready one. One
// request can therefore queue several jobs.
struct RestoreTestRequest {
  std::string repository;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("repository", s.repository, rec::Omit::Empty);
  }
};

// The jobs a location queued for a backup or a restore test.
struct QueuedJobs {
  std::vector<api::BackupJob> jobs;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("jobs", s.jobs);
  }
};

// Tests ASCII blanks by hand, so the locale has no say and the bytes of a multibyte UTF-8
// character never count as space.
bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// "HH:MM" or "(when due)" in the policy line.
std::string startTimeText(const std::string& t) {
  return t.empty() ? "(when due)" : t;
}

// walMin-walMax without walMax's timeline (its first 8 characters).
std::string walRange(const api::BackupRepositoryStatus& st) {
  // An empty walMin means there is no range to show. Otherwise 000000010000000000000005 and
  // 000000010000000000000009 give 000000010000000000000005-0000000000000009. A walMax of 8
  // characters or fewer is kept whole.
  if (st.walMin.empty()) return "-";
  std::string_view max = st.walMax;
  if (max.size() > 8) max.remove_prefix(8);
  return st.walMin + "-" + std::string(max);
}

// restoreTest picks the wording only; a restore test's line leaves out the backup type.
void printQueued(std::ostream& out, const std::vector<api::BackupJob>& jobs, bool restoreTest) {
  for (const api::BackupJob& j : jobs) {
    if (restoreTest)
      out << linef("queued a restore test of %s on %s (job %s)\n", j.repository, j.node, shortID(j.id));
    else
      out << linef("queued %s backup of %s on %s (job %s)\n", j.type, j.repository, j.node, shortID(j.id));
  }
  checkWritten(out);
}

// Shared by `now` and `test`. `test` defines no --type, so type stays empty there, and each
// command gives timeout its own default when it defines the flag.
struct NowFlags {
  std::string type;
  std::string repository;
  bool wait = true;
  go::Duration timeout;
};

CommandPtr backupListCmd(globals& g) {
  // Held by shared_ptr because run is called after this function has returned, and the parsed flag
  // value must still be there.
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("list", "List the repositories, their backups and the recent jobs");
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    Backups b;
    r.client->DoContext(bg(), "GET", kBackupsPath, {}, &b);
    // JSON returns before the tables, so it isn't cut by their limits on jobs and message length.
    if (output->json()) {
      writeJSON(c.outOrStdout(), b);
      return;
    }
    printBackups(c.outOrStdout(), b);
  };
  return cmd;
}

CommandPtr backupNowCmd(globals& g) {
  auto f = std::make_shared<NowFlags>();
  auto cmd = std::make_unique<Command>("now", "Take a backup now (diff by default; full if the repository has none)");
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->type, "type", "", "", "full or diff");
  fl.stringVar(&f->repository, "repository", "", "", "the repository (default: the first ready one)");
  fl.boolVar(&f->wait, "wait", "", true, "wait until the backup is done");
  fl.durationVar(&f->timeout, "timeout", "", 6 * go::kHour, "how long to wait");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    QueuedJobs queued;
    r.client->Keyed().DoContext(bg(), "POST", kBackupsPath, BackupRequest{f->repository, f->type}, &queued);
    // Printed before the wait, so that the user has the job ids with --wait=false, or when the
    // wait ends in an error.
    printQueued(c.outOrStdout(), queued.jobs, false);
    if (f->wait) waitJobs(c.outOrStdout(), *r.client, queued.jobs, f->timeout);
  };
  return cmd;
}

CommandPtr backupTestCmd(globals& g) {
  auto f = std::make_shared<NowFlags>();
  auto cmd = std::make_unique<Command>(
      "test", "Restore the latest backup into a scratch instance on a member and check it, now");
  cmd->longHelp = kTestHelp;
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->repository, "repository", "", "", "the repository (default: every ready one)");
  fl.boolVar(&f->wait, "wait", "", true, "wait until the test is done");
  // Twice the default of `now`: one request may cover several repositories, and waitJobs counts
  // one timeout for all of their jobs.
  fl.durationVar(&f->timeout, "timeout", "", 12 * go::kHour, "how long to wait");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    QueuedJobs queued;
    r.client->Keyed().DoContext(bg(), "POST", kRestoreTestsPath, RestoreTestRequest{f->repository}, &queued);
    printQueued(c.outOrStdout(), queued.jobs, true);
    if (f->wait) waitJobs(c.outOrStdout(), *r.client, queued.jobs, f->timeout);
  };
  return cmd;
}

// Intervals and the start time stay text and go to the location as typed; nothing here parses
// them. The defaults below aren't sent, since only flags that were given are written to the
// policy.
struct PolicyFlags {
  std::string startTime, fullInterval, diffInterval, restoreTestInterval;
  int64_t retentionFull = 0;
  bool pause = false, resume = false;
};

// Reads the policy, edits it and writes it back whole. Without a flag that changes something it
// only prints what it read, so the same command serves to show and to change.
CommandPtr backupPolicyCmd(globals& g) {
  auto f = std::make_shared<PolicyFlags>();
  auto cmd = std::make_unique<Command>("policy", "Show or change when backups run and how many are kept");
  cmd->example =
      "  vost location backup policy\n"
      "  vost location backup policy --start-time 02:00 --full-interval 168h --diff-interval 24h "
      "--retention-full 2";
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->startTime, "start-time", "", "",
               "HH:MM UTC when backups start each day (\"\" starts them when due)");
  fl.stringVar(&f->fullInterval, "full-interval", "", "", "how often a full backup is taken (default 168h)");
  fl.stringVar(&f->diffInterval, "diff-interval", "", "", "how often a backup is taken (default 24h)");
  fl.intVar(&f->retentionFull, "retention-full", "", 0,
            "full backups kept per repository, with their differentials and WAL (default 2)");
  fl.stringVar(&f->restoreTestInterval, "restore-test-interval", "", "",
               "how often each repository is restore-tested (default 720h; 0s: never)");
  fl.boolVar(&f->pause, "pause", "", false, "pause scheduled backups and restore tests (WAL is still archived)");
  fl.boolVar(&f->resume, "resume", "", false, "resume scheduled backups");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    const httpx::Context& ctx = bg();
    // The raw text is kept because it is decoded twice: into the typed record that is printed, and
    // into the JSON document that is edited.
    std::string text = r.client->TextContext(ctx, "GET", kPolicyPath);
    auto policy = rec::decodeLenient<api::DatabaseBackupPolicy>(text.empty() ? "{}" : text);
    const command::FlagSet& fl = c.flags();
    // The change is made in the location's own JSON, so that keys this build
    // doesn't know survive the PUT of the whole record.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text.empty() ? "{}" : text, nullptr, false);
    // With exceptions off, a failed parse gives a discarded value, which isn't an object either.
    // The edit then starts from the typed record, since keys can only be set on an object.
    if (!doc.is_object()) doc = nlohmann::ordered_json::parse(rec::encodeCompact(policy));
    bool changed = false;
    // What counts is that the flag was given, not its value, so --start-time "" does write an
    // empty start time. The calls below run in order, and pause and resume share one key: when
    // both are given, the later one, resume, stands.
    auto set = [&](const char* flag, const char* key, auto value) {
      if (!fl.changed(flag)) return;
      doc[key] = value;
      changed = true;
    };
    set("start-time", "startTime", f->startTime);
    set("full-interval", "fullInterval", f->fullInterval);
    set("diff-interval", "diffInterval", f->diffInterval);
    set("retention-full", "retentionFull", f->retentionFull);
    set("restore-test-interval", "restoreTestInterval", f->restoreTestInterval);
    set("pause", "paused", f->pause);
    set("resume", "paused", !f->resume);
    if (changed) {
      // An unpaused policy leaves the key out, as the location writes it.
      if (doc.contains("paused") && doc["paused"] == false) doc.erase("paused");
      // Decoded from the edited document first; the PUT then takes policy as the target for its
      // reply. What is sent is doc, not policy, as the typed record would drop the unknown keys.
      policy = rec::decodeLenient<api::DatabaseBackupPolicy>(doc.dump());
      r.client->DoContext(ctx, "PUT", kPolicyPath, sdk::Body::json(doc.dump()), &policy);
    }
    writeJSON(c.outOrStdout(), policy);
  };
  return cmd;
}

}  // namespace

// A size in binary units with one decimal: 1536 gives 1.5KiB. Counts below 1024, negative ones
// included, are printed as plain bytes.
std::string bytesIEC(int64_t count) {
  if (count < 1024) return go::sprintf("%dB", count);
  int64_t div = 1024;
  int k = 0;
  // Each round moves up one unit. For 5368709120, q goes 5242880, 5120, 5, which leaves k at 2 and
  // div at 1024^3: 5.0GiB. The limit on k keeps the index inside the six letters, and div at
  // 1024^6 at most, which fits in int64_t.
  for (int64_t q = count / 1024; q >= 1024 && k < 5; q /= 1024) {
    div *= 1024;
    ++k;
  }
  return go::sprintf("%.1f%ciB", static_cast<double>(count) / static_cast<double>(div), "KMGTPE"[k]);
}

// Joins the words of text with single blanks, so line breaks can't split a table row, and cuts the
// result to at most n bytes before the ellipsis. "a\n  b" becomes "a b".
std::string oneLine(std::string_view text, size_t n) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(static_cast<unsigned char>(text[i]))) ++i;
    // Only blanks were left: stopping here keeps a trailing blank out of the result.
    if (i == start) break;
    if (!out.empty()) out += ' ';
    out.append(text.substr(start, i - start));
  }
  // Past this line out is longer than n, so out[cut] below is inside the string. With n = 2, "né"
  // is three bytes and the cut falls on the second byte of é; it moves back to 1 and gives "n…".
  if (out.size() <= n) return out;
  // Back off to the start of the character that the cut would split.
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out + "…";
}

// The first 8 characters, for display only; requests use the full id. A shorter or empty id comes
// back whole, as substr from 0 doesn't throw.
std::string shortID(const std::string& id) {
  return id.substr(0, 8);
}

void printBackups(std::ostream& out, const Backups& b) {
  // Stands in when the location sent no repositories, so both tables still print their headings.
  // It is a named object because repos refers to it until the end of the function.
  const std::vector<BackupRepositoryView> none;
  const auto& repos = b.repositories ? *b.repositories : none;
  {
    Table w(out);
    w.text("REPOSITORY\tTYPE\tNO\tREADY\tRUNNER\tBACKUPS\tSIZE\tWAL\tMESSAGE\n");
    for (const BackupRepositoryView& r : repos)
      w.rowf("%s\t%s\t%d\t%v\t%s\t%d\t%s\t%s\t%s\n", r.name, r.spec.type, r.status.index, r.status.ready,
             orDash(r.runner), static_cast<int64_t>(r.status.backups.size()), bytesIEC(r.status.SizeBytes()),
             walRange(r.status), r.status.message);
    // Flushed before the blank line is written straight to out, so the two come out in order.
    w.flush();
  }
  out << "\n";
  {
    Table w(out);
    w.text("REPOSITORY\tBACKUP\tTYPE\tSTARTED\tTOOK\tDATABASE\tSTORED\n");
    // One row for each backup, grouped by repository in the order received. TOOK is stop minus
    // start, rounded to the second: 3m9.8s shows as 3m10s.
    for (const BackupRepositoryView& r : repos)
      for (const api::BackupInfo& bi : r.status.backups)
        w.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", r.name, bi.label, bi.type, bi.start.Local().Format(go::kDateTime),
               bi.stop.Sub(bi.start).Round(go::kSecond).String(), bytesIEC(bi.databaseBytes),
               bytesIEC(bi.repoDeltaBytes));
    w.flush();
  }
  // The line is put together from parts, as the archive block and both of its times may be absent.
  // The name of the last failed segment is printed only along with its time, and the line break
  // comes last.
  if (const auto& a = b.archive) {
    out << textf("\nWAL archive: archive_mode %s, to pgBackRest %v; last archived %s", a->mode, a->pgBackRest,
                 orDash(a->lastArchivedWAL));
    if (a->lastArchivedTime) out << textf(" at %s", localRFC3339(*a->lastArchivedTime));
    if (a->lastFailedTime) out << textf("; last failed %s at %s", a->lastFailedWAL, localRFC3339(*a->lastFailedTime));
    out << "\n";
  }
  const api::DatabaseBackupPolicy& p = b.policy;
  out << textf("Policy: full every %s, a backup every %s from %s UTC, %d full kept, restore test every %s%s\n",
               p.fullInterval, p.diffInterval, startTimeText(p.startTime), p.retentionFull, p.restoreTestInterval,
               p.paused ? " (paused)" : "");
  if (b.jobs && !b.jobs->empty()) {
    out << "\n";
    Table w(out);
    w.text("JOB\tKIND\tREPOSITORY\tTYPE\tNODE\tSTATE\tCREATED\tMESSAGE\n");
    // Takes the first jobs as the location ordered them; nothing is sorted here. With 3 jobs n is
    // 3, with 25 it is 10.
    size_t n = std::min(b.jobs->size(), kJobsShown);
    for (size_t i = 0; i < n; ++i) {
      const api::BackupJob& j = (*b.jobs)[i];
      // A job without a message shows its backup label in that column instead. oneLine keeps a
      // message of several lines in one row.
      w.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", shortID(j.id), j.kind, j.repository, orDash(j.type), j.node, j.state,
             j.createdAt.Local().Format("2006-01-02 15:04"),
             oneLine(j.message.empty() ? j.backup : j.message, kMessageBytes));
    }
    w.flush();
  }
  checkWritten(out);
}

// Follows the jobs one after another, in the order given. A single Wait serves them all, so
// timeout covers the whole list and not each job. The first failed or late job throws, and the
// ones after it aren't looked at. With no jobs it returns at once.
void waitJobs(std::ostream& out, sdk::Client& client, const std::vector<api::BackupJob>& jobs, go::Duration timeout) {
  Wait wait(timeout);
  for (const api::BackupJob& queued : jobs) {
    const std::string path = std::string(kJobsPath) + "/" + pathSegment(queued.id);
    LastLine state;  // a job's line is shown again only when its state changed
    api::BackupJob job;
    for (;;) {
      // Emptied before each request, so a field missing from the new reply can't keep its value
      // from the last one.
      job = api::BackupJob{};
      wait.call([&](const httpx::Context& ctx) { client.DoContext(ctx, "GET", path, {}, &job); });
      if (state.changed(job.state)) {
        out << linef("job %s (%s %s on %s): %s\n", shortID(job.id), job.kind, job.repository, job.node, job.state);
        checkWritten(out);
      }
      // Asked before the time limit, so a job found finished by the last request counts as
      // finished even if time has run out.
      if (job.Done()) break;
      if (wait.past()) throw go::errorf("job %s is still %s after %s", shortID(job.id), job.state, timeout.String());
      wait.pause(kJobPollPeriod);
    }
    // Done() also ends the loop for a failed job, so failure is told apart here, and the error
    // makes the command fail.
    if (job.state == "failed") throw go::errorf("job %s failed: %s", shortID(job.id), job.message);
    // The backup label comes first and the message is the fallback; with neither, the state line
    // above is the last word on the job.
    if (!job.backup.empty())
      out << linef("backup %s in %s\n", job.backup, job.repository);
    else if (!job.message.empty())
      out << escapeLine(job.message) << "\n";
    checkWritten(out);
  }
}

// The list, now, test and policy commands keep a reference to g for when they run, so g must
// outlive the command returned here.
CommandPtr backupCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "backup",
      "Backups of the location database: repositories, policy, backups now and restore tests (location "
      "admins)");
  cmd->longHelp = kBackupHelp;
  cmd->addCommand(backupListCmd(g));
  cmd->addCommand(backupNowCmd(g));
  cmd->addCommand(backupTestCmd(g));
  cmd->addCommand(backupPolicyCmd(g));
  cmd->addCommand(backupRepositoryCmd(g));
  return cmd;
}

}  // namespace vost::cli
