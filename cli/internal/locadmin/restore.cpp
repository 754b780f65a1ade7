// `location restore`.
#include "cli/internal/locadmin/restore.h"

#include <memory>

#include "cli/internal/core/prompt.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/wait.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

constexpr const char* kRestorePath = "/v1/location:restore";
// Handed to Action next to kRestorePath, for a location that answers 405 there.
constexpr const char* kRestoreOlderPath = "/v1/location/restore";

// Also the shortest time before the first status is read, since waitRestore pauses before it
// polls.
constexpr go::Duration kStatusPollPeriod = 5 * go::kSecond;

constexpr const char* kRestoreHelp =
    "Rewind the whole location to an earlier point by restoring the location database from a backup\n"
    "repository: to a point in time (--to), to the end of a backup (--backup LABEL, or latest), or to the end\n"
    "of the archived WAL.\n"
    "\n"
    "Every resource of the location goes back to that point: instances created since then are deleted by\n"
    "their nodes (with their disks), deleted ones come back without their old disks, and nodes and machines\n"
    "that joined since then must join again. locald is stopped on every control-plane member while the\n"
    "database is replaced (minutes), so the API is down while workloads keep running; afterwards the agents\n"
    "reconcile with the restored state.\n"
    "\n"
    "Every control-plane member must be ready. A restore to before the last change of the control-plane\n"
    "membership or of the location key is refused. One member restores and recovers the database and the\n"
    "others clone it; each member holds on to its data from before the restore (in\n"
    "/var/lib/vostrel/patroni/data.before-restore) until the next restore.";

constexpr const char* kRestoreExample =
    "  # What a restore to yesterday evening (local time) would do\n"
    "  vost location restore --to \"2026-10-11 18:30\" --dry-run\n"
    "\n"
    "  # Restore to a point in time, without the question\n"
    "  vost location restore --to 2026-10-11T16:30:00Z --yes\n"
    "\n"
    "  # Restore the latest backup\n"
    "  vost location restore --backup latest";

// The body of both the dry run and the start. Empty fields are left out, so a start carries no
// dryRun key at all, and one without --to, --backup or --repository sends an empty object.
struct RestoreRequest {
  std::string repository;
  std::optional<go::Time> to;
  std::string backup;
  bool dryRun = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("repository", s.repository, rec::Omit::Empty);
    v("to", s.to, rec::Omit::Empty);
    v("backup", s.backup, rec::Omit::Empty);
    v("dryRun", s.dryRun, rec::Omit::Empty);
  }
};

// What the wait reads of the location status.
struct RestoreStatus {
  // Empty while the location has no restore to report; waitRestore then goes on polling.
  std::optional<api::RestoreRecord> lastRestore;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("lastRestore", s.lastRestore);
  }
};

// Filled by the flag parser through the pointers that locationRestoreCmd registers; the two-hour
// default of timeout is set there too.
struct RestoreFlags {
  std::string to, backup, repository;
  bool yes = false, dryRun = false, noWait = false;
  go::Duration timeout;
};

// Sends the request twice: first as a dry run, whose plan is printed even with --yes, then for
// real. --dry-run stops after the plan, and the typed word is asked for between the two, so
// nothing starts before the user has seen what it would do.
void runRestore(Command& c, globals& g, const RestoreFlags& f) {
  std::ostream& out = c.outOrStdout();
  Resolved r = g.resolve();
  RestoreRequest req{f.repository, std::nullopt, f.backup, true};
  // Parsed before the first request, so a --to that can't be read throws with nothing sent.
  if (!f.to.empty()) req.to = parseRestoreTime(f.to);
  RestorePlan plan;
  r.client->Action(bg(), "POST", kRestorePath, kRestoreOlderPath, req, &plan);
  printRestorePlan(out, plan);
  if (f.dryRun) return;
  // Must stay ahead of the second request: anything but the exact word, or input that is not a
  // terminal, throws here and leaves the location as it was.
  if (!f.yes) confirmWord(out, "restore", go::sprintf("\nType %q to rewind the location: ", "restore"));

  // The rest of the request stays as it was for the plan, so the start asks for the same target.
  req.dryRun = false;
  RestorePlan started;
  // Keyed adds an Idempotency-Key header, which the dry run goes without because it changes
  // nothing.
  r.client->Keyed().Action(bg(), "POST", kRestorePath, kRestoreOlderPath, req, &started);
  // An Operation is known by its name, even when the reply also holds a restore: name "op-7" with
  // restore ID "r-plan" gives "op-7". With neither, the ID is empty, and waitRestore would match
  // no report and run to its timeout.
  std::string id = started.kind == "Operation" ? started.metadata.name : started.restore ? started.restore->id : "";
  out << linef("\nrestore %s started: locald stops on every member now\n", id);
  checkWritten(out);
  if (!f.noWait) waitRestore(out, *r.client, id, f.timeout);
}

}  // namespace

go::Time parseRestoreTime(std::string_view text) {
  try {
    // Tried first because such a text carries its own offset and must not be read in the local
    // zone.
    return go::parse(go::kRFC3339, text);
  } catch (const go::Error&) {
  }
  // Go layouts, where the reference date stands for the pattern. "2026-10-11 12:05" fails the
  // first for want of seconds and matches the second; in Berlin it becomes 12:05+02:00.
  for (const char* layout : {"2006-01-02 15:04:05", "2006-01-02 15:04", "2006-01-02T15:04:05", "2006-01-02T15:04"}) {
    try {
      return go::parseInLocation(layout, text, go::local());
    } catch (const go::Error&) {
    }
  }
  throw go::errorf("--to %q: give RFC 3339 (2026-10-11T12:05:00Z) or YYYY-MM-DD HH:MM[:SS] (local time)", text);
}

// A point in time wins over a backup label when both are set; with neither, the restore runs to
// the end of the WAL.
std::string restoreTarget(const api::LocationRestore& r) {
  if (r.target) return localRFC3339(*r.target);
  if (!r.backup.empty()) return "backup " + r.backup;
  return "the end of the archived WAL";
}

void printRestorePlan(std::ostream& out, const RestorePlan& plan) {
  // A location always sends the restore; without one there is nothing to say of it.
  if (plan.restore)
    out << textf("Restore from repository %s to %s.\n", plan.restore->repository, restoreTarget(*plan.restore));
  if (const auto& b = plan.backup)
    out << textf("Starting from backup %s (%s, ended %s).\n", b->label, b->type, localRFC3339(b->stop));
  if (plan.restore) {
    std::string members;
    // The separator goes in front of each name but the first: "n1", then "n1, n2".
    for (const std::string& m : plan.restore->members) members += (members.empty() ? "" : ", ") + m;
    out << textf("Members: %s; %s restores, the others clone it.\n", members, plan.restore->leader);
  }
  for (const std::string& w : plan.warnings) out << textf("WARNING: %s\n", w);
  checkWritten(out);
}

// Returns once the restore with this ID is reported without an error. A reported error or the
// timeout throws, while a failed poll just leads to the next one.
void waitRestore(std::ostream& out, sdk::Client& client, const std::string& id, go::Duration timeout) {
  Wait wait(timeout);
  bool saidDown = false;
  // Checked before the pause, so a timeout of zero polls nothing and goes straight to the error at
  // the end.
  while (!wait.reached()) {
    wait.pause(kStatusPollPeriod);
    // New for each poll, so nothing from an earlier answer can be taken for the current state.
    RestoreStatus status;
    // Each poll has a limit of its own: while the members replace the
    // database a member may take the connection and never answer.
    std::exception_ptr failed = wait.attempt(
        [&](const httpx::Context& ctx) { client.DoContext(ctx, "GET", sdk::paths::kLocationStatus, {}, &status); });
    // Any failure counts as the API being down, which is expected during a restore. saidDown is
    // not reset, so a second outage is not announced again.
    if (failed) {
      if (!saidDown) out << "the API is down while the members restore the database...\n";
      saidDown = true;
      checkWritten(out);
      continue;
    }
    const auto& last = status.lastRestore;
    // The status may still show an earlier restore; comparing IDs keeps that one from being taken
    // for this one's end.
    if (!last || id.empty() || last->id != id) continue;
    // A reported failure is final, so the wait ends here instead of running to the timeout.
    if (!last->error.empty())
      throw go::errorf("restore %s failed, nothing was restored (the members run on the data they had): %s", id,
                       last->error);
    out << linef(
        "restored to %s (recovered on timeline %d); the location runs again. Agents reconcile with the restored "
        "state now.\n",
        restoreTarget(*last), last->timeline);
    checkWritten(out);
    return;
  }
  throw go::errorf(
      "restore %s: the location did not report it within %s; check vost location status and the members' agents", id,
      timeout.String());
}

CommandPtr locationRestoreCmd(globals& g) {
  // Shared with the run callback, which keeps the flags alive after this function returns. g is
  // captured by reference and must outlive the command.
  auto f = std::make_shared<RestoreFlags>();
  auto cmd = std::make_unique<Command>("restore [--to TIME | --backup LABEL]",
                                       "Rewind the whole location to a point in time from a backup (location admins)");
  cmd->longHelp = kRestoreHelp;
  cmd->example = kRestoreExample;
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->to, "to", "", "", "the time to restore to: RFC 3339, or YYYY-MM-DD HH:MM[:SS] in local time");
  fl.stringVar(&f->backup, "backup", "", "",
               "restore this backup (a label, or latest) and stop where it is consistent");
  fl.stringVar(&f->repository, "repository", "", "", "the repository (default: the one with the newest backup)");
  fl.boolVar(&f->yes, "yes", "", false, "don't ask for confirmation");
  fl.boolVar(&f->dryRun, "dry-run", "", false, "show the plan only");
  fl.boolVar(&f->noWait, "no-wait", "", false, "don't wait for the location to come back");
  fl.durationVar(&f->timeout, "timeout", "", 2 * go::kHour, "how long to wait for the location to come back");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) { runRestore(c, g, *f); };
  return cmd;
}

}  // namespace vost::cli
