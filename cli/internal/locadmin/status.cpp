#include "cli/internal/locadmin/status.h"

#include <memory>
#include <sstream>

#include "api/v1/backuprepo.h"
#include "api/v1/netsettings.h"
#include "api/v1/object.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/underlay.h"
#include "cli/internal/locadmin/checklist.h"
#include "cli/internal/locadmin/consolecode.h"
#include "cli/internal/locadmin/restore.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

// GET /v1/location/status. The overlay cluster, the integrity record and the
// zones are passed through as the location sent them: the first two are
// printed in JSON only, the zones by the infrastructure group's printer.
struct LocationStatus {
  rec::List<api::Condition> conditions;
  std::optional<api::RestoreRecord> lastRestore;
  rec::RawJSON ovn;
  std::optional<api::ConsoleCodeStatus> consoleCode;
  std::optional<api::LocationUnderlay> underlay;
  rec::RawJSON integrity;
  rec::RawJSON zones;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("conditions", s.conditions);
    v("lastRestore", s.lastRestore, rec::Omit::Empty);
    v("ovn", s.ovn, rec::Omit::Empty);
    v("consoleCode", s.consoleCode, rec::Omit::Empty);
    v("underlay", s.underlay, rec::Omit::Empty);
    v("integrity", s.integrity, rec::Omit::Empty);
    v("zones", s.zones, rec::Omit::Empty);
  }
};

// The JSON output: the status's keys, then the health and the checklist's
// summary, each left out when the location has none.
struct StatusReport : LocationStatus {
  std::optional<LocationHealth> health;
  std::optional<api::ChecklistSummary> checklist;
  template <class S, class V>
  static void fields(S& s, V& v) {
    LocationStatus::fields(s, v);
    v("health", s.health, rec::Omit::Empty);
    v("checklist", s.checklist, rec::Omit::Empty);
  }
};

// GETs path into out; false when the location answers 404, as one of an
// earlier release without that record does. Any other failure is thrown.
template <class T>
bool getIfServed(sdk::Client& client, const char* path, T& out) {
  try {
    client.DoContext(bg(), "GET", path, {}, &out);
    return true;
  } catch (const go::Error& e) {
    if (auto api = go::as<sdk::APIError>(e); api && api->Status == 404) return false;
    throw;
  }
}

// A check's reason, followed by its problems when they say more than the
// reason does: a single problem that repeats it adds nothing.
std::string reasonCell(const LocationHealthCheck& c) {
  std::vector<std::string> listed;
  for (const HealthProblem& p : c.problems)
    if (p.reason != c.reason || c.problems.size() > 1) listed.push_back(go::sprintf("%s %d", p.reason, p.count));
  if (listed.empty()) return c.reason;
  return c.reason + " (" + join(listed, ", ") + ")";
}

void showStatus(std::ostream& out, const StatusReport& s) {
  if (std::string line = checklistStatusLine(s.checklist); !line.empty()) out << line << "\n\n";
  if (s.health) {
    showLocationHealth(out, *s.health);
    out << "\n";
  }
  Table w(out);
  w.text("CONDITION\tSTATUS\tREASON\tMESSAGE\n");
  for (const api::Condition& c : s.conditions) w.rowf("%s\t%s\t%s\t%s\n", c.type, c.status, c.reason, c.message);
  w.flush();
  if (const auto& r = s.lastRestore) {
    if (!r->error.empty())
      out << textf("\nLast restore: %s from %s to %s FAILED at %s: %s\n", r->id, r->repository, restoreTarget(*r),
                   localRFC3339(r->finishedAt), r->error);
    else
      out << textf("\nLast restore: %s from %s to %s, finished %s (recovered on timeline %d)\n", r->id, r->repository,
                   restoreTarget(*r), localRFC3339(r->finishedAt), r->timeline);
  }
  if (s.consoleCode) {
    out << "\n";
    showConsoleCodeStatus(out, *s.consoleCode);
  }
  if (const auto& u = s.underlay) {
    out << textf("\nUnderlay MTU: %d (%s); overlay networks up to %d\n", u->underlayMTU, underlaySource(*u),
                 u->maxOverlayMTU);
  }
  if (auto zones = services().showZones) zones(out, s.zones);
  checkWritten(out);
}

// What --check finds wrong, after the output: the first False condition,
// else the first degraded health check. Only the exact words count.
void check(const StatusReport& s) {
  for (const api::Condition& c : s.conditions)
    if (c.status == "False") throw go::errorf("%s is False: %s", c.type, c.reason);
  if (!s.health) return;
  for (const LocationHealthCheck& c : s.health->checks)
    if (c.status == "degraded") throw go::errorf("%s is degraded: %s", c.name, c.reason);
}

}  // namespace

void showLocationHealth(std::ostream& out, const LocationHealth& h) {
  out << textf("Health: %s (checked %s)\n", h.status, localRFC3339(h.checkedAt));
  Table w(out);
  w.text("  CHECK\tSTATUS\tCOUNT\tREASON\n");
  for (const LocationHealthCheck& c : h.checks) {
    std::string count = c.ok && c.total ? go::sprintf("%d/%d", *c.ok, *c.total) : "";
    w.rowf("  %s\t%s\t%s\t%s\n", c.name, c.status, count, reasonCell(c));
  }
  w.flush();
  for (const LocationHealthCheck& c : h.checks)
    if (!c.message.empty() && c.status != "ok") out << textf("  %s: %s\n", c.name, c.message);
  checkWritten(out);
}

CommandPtr locationStatusCmd(globals& g) {
  struct Flags {
    OutputFlag output;
    bool check = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("status",
                                       "Show the location's health and conditions: members, nodes, backups, disks, the "
                                       "audit chain, certificates (location admins)");
  cmd->args = command::noArgs();
  f->output.define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->flags().boolVar(&f->check, "check", "", false,
                       "exit with an error if a condition is False or a health check degraded (for health checks)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    StatusReport report;
    r.client->DoContext(bg(), "GET", sdk::paths::kLocationStatus, {}, static_cast<LocationStatus*>(&report));
    LocationHealth health;
    if (getIfServed(*r.client, "/v1/location/health", health)) report.health = std::move(health);
    api::Checklist checklist;
    if (getIfServed(*r.client, sdk::paths::kLocationChecklist, checklist)) report.checklist = checklist.summary;

    if (f->output.json()) {
      writeJSON(c.outOrStdout(), report);
    } else {
      // Written whole once every section is made, so a failing section leaves no half report.
      std::ostringstream text;
      showStatus(text, report);
      c.outOrStdout() << text.str();
      checkWritten(c.outOrStdout());
    }
    if (f->check) check(report);
  };
  return cmd;
}

}  // namespace vost::cli
