/*
 * Builds the `location maintenance` command with its two subcommands and renders the text report.
 * The command fetches one reply, decodes it into maintenanceInfo and passes it to writeJSON or
 * printMaintenance. printMaintenance picks one zone from the policy and hands it to the section
 * printers, which share the stream and run in a fixed order: status, soaks, then the conditions
 * and workloads of the current soak. The sections after the status return before writing if they
 * have nothing to show, which avoids stray blank lines and bare headers. The subcommands post to
 * the default policy and print the location's message.
 */
#include "cli/internal/infra/maintenance.h"

#include <memory>

#include "api/v1/object.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/wait.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

// The body of an acknowledgement.
struct SoakWorkloadAcknowledgement {
  std::string kind;
  std::string uid;
  std::string reason;

  template <class S, class V>
  static void fields(S& s, V& v) {
    // These names and their order form the JSON body, which the end-to-end test compares as exact
    // text. Nothing is marked rec::Omit::Empty, so an empty kind is still sent as "kind":"".
    v("kind", s.kind);
    v("uid", s.uid);
    v("reason", s.reason);
  }
};

// The layouts of the report's times, all in the policy's zone.
constexpr const char* kWindowLayout = "Mon 2006-01-02 15:04 MST";
// MST stands for the abbreviation in force at the printed moment, so one report can show CDT for a
// start in May and CST for a pause in January.
constexpr const char* kStartLayout = "2006-01-02 15:04 MST";
// For table columns, without year or zone: 2024-05-05T10:30:20Z prints as 05-05 05:30 in Chicago.
constexpr const char* kShortLayout = "01-02 15:04";

constexpr const char* kMaintenanceHelp =
    "The report shows what the location does with its MaintenancePolicy: the release channel it follows, the\n"
    "next window, the last upgrade the policy started, whether it is paused, and the soak of each release it\n"
    "ran (whether the location stayed healthy, and the report).\n"
    "\n"
    "The policy is a resource: write it with vost apply (kind MaintenancePolicy, name default) and remove it\n"
    "with vost delete maintenancepolicy default. The upgrades it starts are listed by vost location upgrades\n"
    "(by maintenance) and in the audit log.";

constexpr const char* kResumeHelp =
    "A failed automatic upgrade pauses the maintenance policy, which then starts nothing until an admin\n"
    "resumes it. Find out first why the upgrade failed (vost location upgrades ID). Once resumed, the policy\n"
    "upgrades to its channel's release in its next window, which continues the failed upgrade if the channel\n"
    "didn't move.";

constexpr const char* kAcknowledgeHelp =
    "The soak judges the workloads that ran healthy when the release's upgrade started. A container, VM or\n"
    "load balancer among them that fails from then on fails the soak at its end, which keeps the release from\n"
    "being promoted. When the release isn't the cause (a tenant's own software fault, a full disk),\n"
    "acknowledging the failure means that it no longer counts in this soak.\n"
    "\n"
    "The soak lists the workloads by kind and UID (vost location maintenance). Acknowledgements are audited\n"
    "with the reason, cover the current soak only, and can't be taken back.";

// The policy's zone, UTC when it names none or one this machine doesn't know:
// a bad zone mustn't hide the rest of the report.
go::LocationPtr reportZone(const api::MaintenancePolicySpec& policy) {
  try {
    return policy.Location();
  } catch (const go::Error&) {
    // The Windows line prints this zone's own name, not the policy's text, so a policy with
    // Mars/Olympus reads UTC there and agrees with the times below it.
    return go::utc();
  }
}

// A window without days applies daily. Start and duration are printed as the policy spells them,
// with no conversion, giving for example "daily 02:00 for 4h; sat,sun 22:30 for 90m". An empty
// list gives an empty string.
std::string windows(const std::vector<api::MaintenanceWindow>& list) {
  std::vector<std::string> parts;
  for (const api::MaintenanceWindow& w : list)
    parts.push_back(go::sprintf("%s %s for %s", w.days.empty() ? "daily" : join(w.days, ","), w.start, w.duration));
  return join(parts, "; ");
}

// The soak policy in words: its length and where the verdict is reported.
std::string soakText(const api::SoakPolicy& soak) {
  // Starts at zero because it is printed even if the call below throws: a duration of -5m shows as
  // 0s.
  go::Duration length{};
  try {
    length = soak.SoakDuration();
  } catch (const go::Error&) {
    // The location refuses such a policy; shown as 0s rather than not at all.
  }
  std::string report = "not reported";
  // The report block can be there without a github part, so both are checked before either is
  // followed.
  if (soak.report && soak.report->github)
    report = "reported as commit status " + soak.report->github->context + " on " + soak.report->github->repository;
  return length.String() + ", " + report;
}

// A finished soak shows its verdict as stored. A running one shows the time since its start by the
// current clock, rounded to the minute, next to the duration text as received: 10:30:20 to
// 12:00:00 is 1h29m40s, shown as "1h30m0s of 24h".
std::string verdict(const Soak& s) {
  if (s.verdict != "soaking") return s.verdict;
  return go::sprintf("soaking (%s of %s)", go::since(s.since).Round(go::kMinute).String(), s.duration);
}

// The order of the checks decides, since a workload can have several of these set. An
// acknowledgement hides the rest, and a recovered failure still reads as counting.
std::string workloadState(const SoakWorkload& w, const go::LocationPtr& zone) {
  if (w.acknowledged) return "acknowledged by " + w.acknowledged->by + ": " + w.acknowledged->reason;
  if (w.recovered) return "counts (recovered " + w.recovered->In(zone).Format(kShortLayout) + ")";
  if (w.counted) return "counts";
  return "failing (within its grace)";
}

// Rows for optional data are left out when it is absent, while an empty release or state keeps its
// row with a dash. The label column is as wide as the longest label printed, so adding a row can
// shift the whole block.
void printStatus(std::ostream& out, const api::MaintenancePolicySpec& policy, const maintenanceInfo& info,
                 const go::LocationPtr& zone) {
  const MaintenanceStatus& st = info.status;
  Table w(out);
  w.rowf("Policy:\t%s, channel %s (%s)\n", policy.enabled ? "enabled" : "disabled", policy.channel,
         policy.ChannelRef());
  w.rowf("Windows:\t%s (%s)\n", windows(policy.windows), zone->String());
  if (policy.soak) w.rowf("Soak:\t%s\n", soakText(*policy.soak));
  w.rowf("Release:\t%s\n", orDash(info.release));
  w.rowf("State:\t%s\n", orDash(st.state));
  if (!st.message.empty()) w.rowf("Message:\t%s\n", st.message);
  if (st.channel) {
    // An error wins over a version that came with it: the version may be set, but the row then
    // says only why the channel was unreadable.
    std::string version = st.channel->error.empty() ? orDash(st.channel->version) : "unreadable: " + st.channel->error;
    w.rowf("Channel:\t%s (checked %s)\n", version, ago(st.channel->checkedAt));
  }
  if (st.nextWindow) w.rowf("Next window:\t%s\n", st.nextWindow->In(zone).Format(kWindowLayout));
  if (const auto& u = st.upgrade)
    w.rowf("Last upgrade:\t%s to %s, %s (started %s)\n", u->id, u->version, orDash(u->state),
           u->startedAt.In(zone).Format(kStartLayout));
  if (const auto& p = st.paused)
    w.rowf("Paused:\tsince %s: upgrade %s to %s failed: %s\n", p->since.In(zone).Format(kStartLayout), p->upgrade,
           p->version, p->reason);
  if (st.checkedAt) w.rowf("Checked:\t%s\n", ago(*st.checkedAt));
  // The rows have to be out before the next section writes to the same stream.
  w.flush();
}

// Puts the current soak first, then the earlier ones in the order of the reply. The list holds
// pointers into st, which stays alive and unchanged for the whole call.
void printSoaks(std::ostream& out, const MaintenanceStatus& st, const go::LocationPtr& zone) {
  std::vector<const Soak*> soaks;
  if (st.soak) soaks.push_back(&*st.soak);
  for (const Soak& s : st.soaks) soaks.push_back(&s);
  if (soaks.empty()) return;
  out << "\n";
  Table w(out);
  w.text("RELEASE\tSINCE\tVERDICT\tREPORTED\tPROBLEMS\n");
  for (const Soak* s : soaks) {
    std::string reported = "-";
    // A report that went through beats an error still stored beside it, so reportError shows only
    // while reported is unset.
    if (s->reported)
      reported = s->reported->In(zone).Format(kShortLayout);
    else if (!s->reportError.empty())
      reported = "failed: " + s->reportError;
    // Shows the number of problems but only the first one's reason: two problems become "2:
    // NodesReady False".
    std::string problems = s->problems.empty() ? "-" : go::sprintf("%d: %s", s->problems.size(), s->problems[0].reason);
    w.rowf("%s\t%s\t%s\t%s\t%s\n", s->version, s->since.In(zone).Format(kShortLayout), verdict(*s), reported, problems);
  }
  w.flush();
}

void printConditions(std::ostream& out, const Soak& soak, const go::LocationPtr& zone) {
  if (soak.conditions.empty()) return;
  out << linef("\nLocation conditions False in the soak of %s:\n", soak.version);
  Table w(out);
  w.text("CONDITION\tTIMES\tLONGEST\tLAST FALSE\tSTATE\n");
  for (const SoakCondition& c : soak.conditions) {
    // since is set only while the condition is still False, so its absence means recovered. The
    // reason is shown either way.
    std::string state = c.since ? "False since " + c.since->In(zone).Format(kShortLayout) + " (" + c.reason + ")"
                                : "recovered (" + c.reason + ")";
    w.rowf("%s\t%d\t%s\t%s\t%s\n", c.type, c.times, c.longest, c.lastFalse.In(zone).Format(kShortLayout), state);
  }
  w.flush();
}

void printWorkloads(std::ostream& out, const Soak& soak, const go::LocationPtr& zone) {
  // The baseline decides whether there is a section, not the list of failures. A baseline of 3
  // workloads with none failed prints the summary line and then stops before the table.
  if (soak.baseline.empty()) return;
  out << linef("\nWorkloads in the soak of %s: %d in the baseline, %d acknowledged\n", soak.version,
               soak.baselineWorkloads, soak.acknowledged);
  if (soak.workloads.empty()) return;
  Table w(out);
  w.text("KIND/UID\tNAME\tITEM\tSINCE\tSTATE\tPROBLEM\n");
  for (const SoakWorkload& wl : soak.workloads) {
    // Without a name the account and project are dropped too, leaving a dash instead of a partial
    // path.
    std::string name = wl.name.empty() ? "-" : wl.account + "/" + wl.project + "/" + wl.name;
    // The lower-cased kind and the UID form the KIND/UID argument that acknowledge takes:
    // Container and u1 become container/u1.
    w.rowf("%s/%s\t%s\t%s\t%s\t%s\t%s\n", go::toLower(wl.kind), wl.uid, name, orDash(wl.item),
           wl.since.In(zone).Format(kShortLayout), workloadState(wl, zone), orDash(wl.reason));
  }
  w.flush();
}

CommandPtr resumeCmd(globals& g) {
  auto cmd = std::make_unique<Command>("resume", "Let a policy paused by a failed upgrade start upgrades again");
  cmd->longHelp = kResumeHelp;
  cmd->args = command::noArgs();
  // Holds g by reference and resolves it when the command runs, so g must outlive the command
  // tree.
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    api::Message reply;
    // The second path is the fallback: a 404 from the first leads to one more POST there, under a
    // new idempotency key. Both go out without a body.
    r.client->Keyed().Action(bg(), "POST", "/v1/location/maintenancepolicies/default:resume",
                             "/v1/location/maintenance/resume", {}, &reply);
    c.outOrStdout() << escapeLine(reply.message) << "\n";
  };
  return cmd;
}

CommandPtr acknowledgeCmd(globals& g) {
  // Shared between the command and its run function: the flag keeps only a raw pointer, so the
  // copy captured by the lambda keeps the string alive after this function returns.
  auto reason = std::make_shared<std::string>();
  auto cmd = std::make_unique<Command>(
      "acknowledge KIND/UID --reason TEXT",
      "Acknowledge a workload's failure in the current soak, so that it doesn't fail the soak");
  cmd->longHelp = kAcknowledgeHelp;
  cmd->example =
      "  vost location maintenance acknowledge container/0192d7a3-4c1e-7b8a-9f00-1a2b3c4d5e6f --reason \"the "
      "tenant's app crashes on start since its own update\"";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(reason.get(), "reason", "", "", "why the failure isn't the release's (audited)");
  cmd->run = [reason, &g](Command& c, const std::vector<std::string>& args) {
    // Splits at the first slash, so /u1/x gives an empty kind and the UID u1/x. Only a missing
    // slash or an empty UID is refused here; judging the kind is left to the location.
    size_t slash = args[0].find('/');
    if (slash == std::string::npos || slash + 1 == args[0].size())
      throw go::Error("give KIND/UID, e.g. container/<uid>");
    // Trimmed for this check only. A missing flag leaves the default empty string and ends in the
    // same error as a blank reason.
    if (go::trimSpace(*reason).empty()) throw go::Error("--reason: say why the failure isn't the release's");
    // The reason goes to the audit log as typed.
    SoakWorkloadAcknowledgement body{args[0].substr(0, slash), args[0].substr(slash + 1), *reason};
    // Comes after the argument checks, so a mistyped command fails without a request.
    Resolved r = g.resolve();
    api::Message reply;
    // There is no older path here, unlike in resume, so a 404 reaches the user with the location's
    // own message.
    r.client->Keyed().DoContext(bg(), "POST", "/v1/location/maintenancepolicies/default:acknowledge", body, &reply);
    c.outOrStdout() << escapeLine(reply.message) << "\n";
  };
  return cmd;
}

}  // namespace

void printMaintenance(std::ostream& out, const maintenanceInfo& info) {
  if (!info.policy) {
    out << "No MaintenancePolicy: the location is upgraded by hand (vost location upgrade).\n";
    // This early return needs its own check, or a failed write would pass as success.
    checkWritten(out);
    return;
  }
  go::LocationPtr zone = reportZone(*info.policy);
  printStatus(out, *info.policy, info, zone);
  printSoaks(out, info.status, zone);
  // Only the current soak gets the detailed sections; earlier ones appear in the table alone.
  if (const auto& soak = info.status.soak) {
    printConditions(out, *soak, zone);
    printWorkloads(out, *soak, zone);
  }
  // One check at the end covers all sections, because a stream's error state stays set until it is
  // cleared.
  checkWritten(out);
}

CommandPtr locationMaintenanceCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("maintenance",
                                       "Show the maintenance policy: the channel the location follows, its windows, "
                                       "upgrades and soaks (location admins)");
  cmd->longHelp = kMaintenanceHelp;
  cmd->example =
      "  vost location maintenance\n"
      "  vost location maintenance resume     # after fixing what failed an automatic upgrade";
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    maintenanceInfo info;
    r.client->DoContext(bg(), "GET", "/v1/location/maintenance", {}, &info);
    // Anything but JSON takes the text branch, including -o yaml.
    if (output->json())
      writeJSON(c.outOrStdout(), info);
    else
      printMaintenance(c.outOrStdout(), info);
  };
  cmd->addCommand(resumeCmd(g));
  cmd->addCommand(acknowledgeCmd(g));
  return cmd;
}

}  // namespace vost::cli
