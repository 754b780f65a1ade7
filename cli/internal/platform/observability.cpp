// observability workloads and location observability: settings and counts
// the location keeps; the commands only read and print them.
#include "cli/internal/platform/observability.h"

#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/platform/platformaccount.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;

// Each run here resolves the context, reads one JSON document from the location into an api type
// and hands it to a printer; the workloads command can write it as JSON instead. The printers
// write only to the stream they get, so they work without a location. Nothing is caught on the
// way, so a request that throws ends the run before any output. These constants are the units
// bytesText divides by.
constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
constexpr int64_t kGiB = 1024 * kMiB;

CommandPtr workloadsCmd(globals& g) {
  // The flag is parsed and the run called after this function has returned, so the flag lives on
  // the heap and the closure holds a share of it.
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>(
      "workloads", "Show the project's limits for its workloads' own metrics and logs, and what was refused");
  cmd->longHelp =
      "Show the project's limits for its workloads' own metrics and logs, and what was refused.\n"
      "\n"
      "Workloads write their own metrics and logs, with an exporter or log shipper of your choice, to the\n"
      "names metrics and logging under the location's internal domain, from their networks, with their\n"
      "service identity (its certificate or token). This shows the project's limits, its active series and\n"
      "log rate, and what was refused in the last 24 hours. Those series carry the label source=\"workload\",\n"
      "which a metrics query selects, as a log search does with source:=workload.";
  cmd->example =
      "  vost observability workloads\n"
      "  vost observability workloads -p web -o json";
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrText, "json for JSON");
  // g is held by reference and must outlive the command.
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    api::ObservabilityWorkloads w;
    // The path takes both account and project, each from the resolved context or its flag, and has
    // them escaped: the project "my app" becomes my%20app.
    r.client->DoContext(bg(), "GET", sdk::paths::project(r.account, r.project, "/observability/workloads"), {}, &w);
    if (output->json())
      writeJSON(c.outOrStdout(), w);
    else
      printObservabilityWorkloads(c.outOrStdout(), w);
  };
  return cmd;
}

}  // namespace

std::string onOff(bool on) {
  return on ? "on" : "off";
}

// 48 gives "2 days". 36 stays "36 hours", because rounding it to a day would hide half of the
// time. Zero is a multiple of 24 and gives "0 days".
std::string hoursText(int64_t hours) {
  if (hours % 24 == 0) return go::sprintf("%d days", hours / 24);
  return go::sprintf("%d hours", hours);
}

// The order of the tests decides the unit: whole GiB first, then whatever is below 1 MiB, then the
// rest in MiB. 1536 MiB is more than a GiB but not a whole number of them, so it stays in MiB. The
// divisions truncate, so the text can be less than the real size but not more.
std::string bytesText(int64_t bytes) {
  // Zero also divides by kGiB without a rest. The lower bound keeps it from showing as "0 GiB".
  if (bytes >= kGiB && bytes % kGiB == 0) return go::sprintf("%d GiB", bytes / kGiB);
  if (bytes < kMiB) return go::sprintf("%d KiB", bytes / kKiB);
  return go::sprintf("%d MiB", bytes / kMiB);
}

void printObservabilityWorkloads(std::ostream& out, const api::ObservabilityWorkloads& w) {
  out << linef("Endpoints: %s, %s\n", w.endpoints.metrics, w.endpoints.logging)
      << linef("Active series: %d of %d\n", w.activeSeries, w.limits.maxActiveSeries)
      << linef("Log rate: %s/s of %s/s\n", bytesText(w.logRate), bytesText(w.limits.maxLogRate));
  // Without refusals a sentence takes the place of the table, so no header stands above nothing.
  if (w.refusals.empty()) {
    out << "Nothing refused in the last 24 hours.\n";
    return;
  }
  out << "\n";
  Table table(out);
  table.text("SIGNAL\tREASON\tCOUNT (24H)\tLAST\tMESSAGE\n");
  for (const api::WorkloadRefusal& f : w.refusals)
    table.rowf("%s\t%s\t%d\t%s\t%s\n", f.signal, f.reason, f.count, localRFC3339(f.last), f.message);
  // The widths of the columns depend on the rows, so the flush has to follow the last one.
  table.flush();
}

void printObservabilityInfo(std::ostream& out, const api::ObservabilityInfo& info) {
  const api::ObservabilityStores& s = info.settings;
  // accountRatePerNode belongs to the settings as a whole but is shown on the logs' line. The
  // empty line at the end sets the table apart.
  out << linef("Mode: %s\n", s.mode)
      << linef("Metrics: %s, %s, at most %s\n", onOff(s.metrics.enabled), hoursText(s.metrics.retentionHours),
               bytesText(s.metrics.maxDiskBytes))
      << linef("Logs: %s, %s, at most %s, %s/s per account and node\n", onOff(s.logs.enabled),
               hoursText(s.logs.retentionHours), bytesText(s.logs.maxDiskBytes), bytesText(s.accountRatePerNode))
      << "\n";
  Table table(out);
  table.text("STORE\tSTATE\tNODE\tCONTAINER\tSINCE\tMESSAGE\n");
  // A store that hasn't started has no since. It must be tested before it is read, and its empty
  // text keeps the cell, so MESSAGE stays in its column.
  for (const api::ObservabilityStore& st : info.stores)
    table.rowf("%s\t%s\t%s\t%s\t%s\t%s\n", st.store, st.state, st.node, st.container,
               st.since ? localRFC3339(*st.since) : "", st.message);
  table.flush();
}

// Only the client of the resolved context is used, as the path names neither account nor project.
// The arguments after g are those of a command's run.
void locationObservabilityRun(globals& g, Command& cmd, const std::vector<std::string>&) {
  Resolved r = g.resolve();
  api::ObservabilityInfo info;
  r.client->DoContext(bg(), "GET", "/v1/location/observability", {}, &info);
  printObservabilityInfo(cmd.outOrStdout(), info);
}

CommandPtr observabilityCmd(globals& g) {
  auto cmd = std::make_unique<Command>("observability", "Your workloads' own metrics and logs");
  cmd->addCommand(workloadsCmd(g));
  return cmd;
}

}  // namespace vost::cli
