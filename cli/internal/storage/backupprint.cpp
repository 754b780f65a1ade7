// How backup policies and backups print: the two tables of `get` and of the
// list commands, and the detail view of `backup-policy get`.
#include <string>

#include "cli/internal/core/printer.h"
#include "cli/internal/core/text.h"
#include "cli/internal/storage/backup.h"
#include "cli/internal/storage/volume.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {
namespace {

// The NEXT RUN cell and line: a paused policy shows so, whatever its status
// says about the next run.
std::string nextRun(const api::BackupPolicySpec& spec, const api::BackupPolicyStatus& st) {
  return spec.paused ? "paused" : timeOr(st.nextRunAt, "-");
}

// Builds the text from left to right: start time, reason and number of backups, then one optional
// ending.
std::string lastRunLine(const api::BackupRunStatus& run) {
  std::string line = go::sprintf("%s (%s): %d backups", utcMinute(run.startedAt), run.reason, run.jobs);
  // Failures are named only once the run has finished; until then the line ends in "running" even
  // if some backups have failed already. A finished run of 5 with 1 failure reads "5 backups, 1
  // failed", and one without failures gets no ending.
  if (!run.finished)
    line += ", running";
  else if (run.failed > 0)
    line += go::sprintf(", %d failed", run.failed);
  return line;
}

// Puts the whole check on one line: when it finished, which backup of which disk, the result, and
// how much was read.
std::string verifyLine(const api::BackupVerifyResult& v) {
  // The message is used only for a failed check; the one of a passed check is not shown.
  std::string result = v.passed ? "passed" : "FAILED: " + v.message;
  return go::sprintf("%s, backup %s of %s %s: %s (%d chunks, content SHA-256 %s)", utcMinute(v.finished), v.backup,
                     go::toLower(v.diskKind), v.disk, result, v.chunks,
                     v.contentSHA256.empty() ? std::string("-") : v.contentSHA256);
}

}  // namespace

// Joins the counts above zero in the fixed order daily, weekly, monthly. Counts of 7, 0 and 6 give
// "7 daily, 6 monthly"; if none is above zero the text is empty.
std::string retentionText(const api::BackupRetention& retention) {
  std::vector<std::string> parts;
  const std::pair<int64_t, const char*> counts[] = {
      {retention.daily, "daily"}, {retention.weekly, "weekly"}, {retention.monthly, "monthly"}};
  for (const auto& [count, word] : counts)
    if (count > 0) parts.push_back(go::sprintf("%d %s", count, word));
  return join(parts, ", ");
}

// Keeps absent times out of utcMinute: without a value the caller's own text is returned instead.
std::string timeOr(const std::optional<go::Time>& t, std::string_view none) {
  return t ? utcMinute(*t) : std::string(none);
}

// Picks the largest unit that fits, in steps of 1024, with one decimal. 1536 gives "1.5K", while
// 1023 stays a plain "1023". There is no unit above G, so 2048 GiB prints as "2048.0G".
std::string humanBytes(int64_t n) {
  // Each shift by 10 multiplies by 1024, so kMiB is 1048576 and kGiB is 1073741824.
  constexpr int64_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10;
  auto d = static_cast<double>(n);
  if (n >= kGiB) return go::sprintf("%.1fG", d / kGiB);
  if (n >= kMiB) return go::sprintf("%.1fM", d / kMiB);
  if (n < kKiB) return go::sprintf("%d", n);
  return go::sprintf("%.1fK", d / kKiB);
}

// Returns false without touching the table when the kind is not its own, so a caller can tell
// whether the rows were printed. The header's nine columns and the row format must change
// together.
bool printBackupPolicies(Table& table, std::string_view kind, const std::vector<api::Object>& items) {
  if (kind != "BackupPolicy") return false;
  table.header("NAME\tSCHEDULE\tREPOSITORY\tKEEP\tDISKS\tLAST SUCCESS\tNEXT RUN\tSTORED\tMESSAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::BackupPolicySpec>(o.spec);
    auto st = decodeLoose<api::BackupPolicyStatus>(o.status);
    table.rowf("%s\t%s\t%s\t%s\t%d\t%s\t%s\t%.1fG\t%s\n", o.metadata.name, spec.schedule, spec.repository,
               retentionText(spec.retention), st.disks, timeOr(st.lastSuccessAt, "-"), nextRun(spec, st), st.storedGiB,
               st.message);
  }
  return true;
}

// Keeps the same contract as printBackupPolicies: false and no output for another kind.
bool printBackups(Table& table, std::string_view kind, const std::vector<api::Object>& items) {
  if (kind != "Backup") return false;
  table.header("NAME\tDISK\tTAKEN\tREAD\tWRITTEN\tCONSISTENCY\tPHASE\tPOLICY");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::BackupSpec>(o.spec);
    auto st = decodeLoose<api::BackupStatus>(o.status);
    std::string read = humanBytes(st.readBytes);
    // Tells a backup that read the whole disk from one that read only what had changed; without it
    // a large READ figure would have no explanation.
    if (st.full) read += " (full)";
    table.rowf("%s\t%s/%s\t%s\t%s\t%s\t%s\t%s\t%s\n", o.metadata.name, go::toLower(spec.disk.kind), spec.disk.name,
               utcMinute(st.takenAt), read, humanBytes(st.writtenBytes), st.consistency, st.phase, spec.policy);
  }
  return true;
}

// Facts that may not exist yet, such as the last run, the last check and the message, get no line
// at all, whereas a missing last success still shows as "-".
void printBackupPolicy(std::ostream& out, const api::Object& policy) {
  auto spec = decodeLoose<api::BackupPolicySpec>(policy.spec);
  auto st = decodeLoose<api::BackupPolicyStatus>(policy.status);
  go::TabWriter w = aligned(out);
  // Label and value both go through escapeCell before they meet the tab that the writer aligns on.
  // The closure refers to w, so w has to be declared first.
  auto line = [&w](std::string_view label, const std::string& value) {
    w.write(go::sprintf("%s:\t%s\n", escapeCell(label), escapeCell(value)));
  };
  line("Name", policy.metadata.name);
  line("Schedule", spec.schedule + " (UTC)");
  line("Repository", spec.repository);
  line("Keeps", retentionText(spec.retention));
  line("Consistency", spec.ConsistencyOrDefault());
  line("Disks", go::sprintf("%d", st.disks));
  line("Next run", nextRun(spec, st));
  if (st.lastRun) line("Last run", lastRunLine(*st.lastRun));
  line("Last success", timeOr(st.lastSuccessAt, "-"));
  line("Stored", go::sprintf("%.2f GiB in the repository", st.storedGiB));
  if (st.verify) line("Last read-back check", verifyLine(*st.verify));
  if (!st.message.empty()) line("Message", st.message);
  // A tab writer holds text back until it knows the column widths, so the flush has to come after
  // the last line.
  w.flush();
}

}  // namespace vost::cli
