// The maintenance report in process, on a fixed clock: a policy in a zone
// with daylight saving time, every line and table of it, the zone falling
// back to UTC, and a writer that refuses the text.
#include "cli/internal/infra/maintenance.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/record/record.h"

namespace vost::cli {
namespace {

// Sunday 2024-05-05, 07:00 in Chicago (CDT, UTC-5).
const go::Time kNow = go::parse(go::kRFC3339, "2024-05-05T12:00:00Z");

// Lenient, so a case can leave out keys it doesn't care about, such as the digest and window of an
// upgrade. Those fields keep their default values.
maintenanceInfo decode(const std::string& json) {
  return rec::decodeLenient<maintenanceInfo>(json);
}

// Decodes and prints under a pinned clock. The clock object must live until printing is done,
// since "2m0s ago" and the progress of a running soak are measured against the current time;
// without it the expected texts would change with each run.
std::string report(const std::string& json) {
  go::ScopedClock clock(kNow);
  std::ostringstream out;
  printMaintenance(out, decode(json));
  return out.str();
}

// Fills every optional part of the status at once, with pairs that compete for one cell. The
// channel has both a version and an error, the 3.1.8 soak both a report time and a report error,
// and workload u1 is counted, recovered and acknowledged. The other three workloads reach the
// remaining states in turn: u2 recovered, u3 counting, u4 still in its grace. Kinds come in mixed
// case to show the lower-casing.
constexpr const char* kFull = R"({
  "policy": {"enabled": true, "channel": "stable", "releases": "registry.example/vost/releases",
             "timeZone": "America/Chicago",
             "windows": [{"start": "02:00", "duration": "4h"}, {"days": ["sat", "sun"], "start": "22:30", "duration": "90m"}],
             "soak": {}},
  "release": "3.2.0",
  "status": {
    "state": "soaking", "message": "watching 3.2.0",
    "channel": {"ref": "registry.example/vost/releases:stable", "version": "3.2.1", "error": "manifest unknown",
                "checkedAt": "2024-05-05T11:58:00Z"},
    "nextWindow": "2024-05-06T07:00:00Z",
    "upgrade": {"id": "up-7", "version": "3.2.0", "digest": "sha256:aa", "startedAt": "2024-05-05T07:05:00Z",
                "window": "2024-05-05T07:00:00Z", "state": "succeeded"},
    "paused": {"upgrade": "up-6", "version": "3.1.9", "reason": "node x10-2 did not come back",
               "since": "2024-01-04T08:00:00Z"},
    "soak": {"version": "3.2.0", "digest": "sha256:aa", "since": "2024-05-05T10:30:20Z", "duration": "24h",
             "observedUntil": "2024-05-05T11:59:00Z", "verdict": "soaking",
             "problems": [{"at": "2024-05-05T11:00:00Z", "reason": "NodesReady False"},
                          {"at": "2024-05-05T11:10:00Z", "reason": "a workload failed"}],
             "baseline": "b-1", "baselineWorkloads": 12, "acknowledged": 1,
             "conditions": [
               {"type": "NodesReady", "reason": "NodeDown", "times": 2, "since": "2024-05-05T11:00:00Z",
                "lastFalse": "2024-05-05T11:00:00Z", "longest": "20m0s"},
               {"type": "StorageHealthy", "reason": "Degraded", "times": 1, "lastFalse": "2024-05-05T10:45:00Z",
                "longest": "5m0s"}],
             "workloads": [
               {"kind": "Container", "uid": "u1", "problem": "crashing", "reason": "exit 1", "since": "2024-05-05T10:40:00Z",
                "counted": "2024-05-05T10:50:00Z", "recovered": "2024-05-05T11:20:00Z",
                "acknowledged": {"at": "2024-05-05T11:30:00Z", "by": "ana", "reason": "the tenant's own fault"},
                "account": "acme", "project": "web", "name": "api"},
               {"kind": "VM", "uid": "u2", "item": "disk0", "problem": "stopped", "reason": "", "since": "2024-05-05T10:41:00Z",
                "counted": "2024-05-05T10:51:00Z", "recovered": "2024-05-05T11:21:00Z"},
               {"kind": "LoadBalancer", "uid": "u3", "problem": "unhealthy", "reason": "no backends",
                "since": "2024-05-05T10:42:00Z", "counted": "2024-05-05T10:52:00Z"},
               {"kind": "container", "uid": "u4", "problem": "crashing", "reason": "exit 2",
                "since": "2024-05-05T11:55:00Z"}]},
    "soaks": [
      {"version": "3.1.8", "digest": "d", "since": "2024-05-01T15:00:00Z", "duration": "24h",
       "observedUntil": "2024-05-02T15:00:00Z", "verdict": "passed", "reported": "2024-05-02T15:01:00Z",
       "reportError": "ignored once reported"},
      {"version": "3.1.7", "digest": "d", "since": "2024-04-20T15:00:00Z", "duration": "12h",
       "observedUntil": "2024-04-21T03:00:00Z", "verdict": "failed", "reportError": "github: 401",
       "problems": [{"at": "2024-04-20T16:00:00Z", "reason": "etcd lost quorum"}]}],
    "checkedAt": "2024-05-05T11:59:30Z"
  }
})";

// Compares the report as one text, so column widths, blank lines and section order are checked
// too. The times cross a clock change: the start at 07:05Z in May is 02:05 CDT (UTC-5), while the
// pause at 08:00Z in January is 02:00 CST (UTC-6).
TEST(PrintMaintenance, TheWholeReportInThePolicysZone) {
  // The relative values follow from kNow at 12:00:00Z. The channel check at 11:58:00 is 2m0s ago
  // and the status check at 11:59:30 is 30s ago. The soak began at 10:30:20, so 1h29m40s have
  // passed, rounded to 1h30m0s. The empty soak block of the policy reads as 24h0m0s, not reported.
  EXPECT_EQ(
      report(kFull),
      "Policy:        enabled, channel stable (registry.example/vost/releases:stable)\n"
      "Windows:       daily 02:00 for 4h; sat,sun 22:30 for 90m (America/Chicago)\n"
      "Soak:          24h0m0s, not reported\n"
      "Release:       3.2.0\n"
      "State:         soaking\n"
      "Message:       watching 3.2.0\n"
      "Channel:       unreadable: manifest unknown (checked 2m0s ago)\n"
      "Next window:   Mon 2024-05-06 02:00 CDT\n"
      "Last upgrade:  up-7 to 3.2.0, succeeded (started 2024-05-05 02:05 CDT)\n"
      "Paused:        since 2024-01-04 02:00 CST: upgrade up-6 to 3.1.9 failed: node x10-2 did not come back\n"
      "Checked:       30s ago\n"
      "\n"
      "RELEASE  SINCE        VERDICT                   REPORTED             PROBLEMS\n"
      "3.2.0    05-05 05:30  soaking (1h30m0s of 24h)  -                    2: NodesReady False\n"
      "3.1.8    05-01 10:00  passed                    05-02 10:01          -\n"
      "3.1.7    04-20 10:00  failed                    failed: github: 401  1: etcd lost quorum\n"
      "\n"
      "Location conditions False in the soak of 3.2.0:\n"
      "CONDITION       TIMES  LONGEST  LAST FALSE   STATE\n"
      "NodesReady      2      20m0s    05-05 06:00  False since 05-05 06:00 (NodeDown)\n"
      "StorageHealthy  1      5m0s     05-05 05:45  recovered (Degraded)\n"
      "\n"
      "Workloads in the soak of 3.2.0: 12 in the baseline, 1 acknowledged\n"
      "KIND/UID         NAME          ITEM   SINCE        STATE                                        PROBLEM\n"
      "container/u1     acme/web/api  -      05-05 05:40  acknowledged by ana: the tenant's own fault  exit 1\n"
      "vm/u2            -             disk0  05-05 05:41  counts (recovered 05-05 06:21)               -\n"
      "loadbalancer/u3  -             -      05-05 05:42  counts                                       no backends\n"
      "container/u4     -             -      05-05 06:55  failing (within its grace)                   exit 2\n");
}

// The shapes a full report can't show: no policy at all, fallbacks for bad or missing values, and
// sections that must vanish without leaving a blank line. Label padding differs between cases
// because it follows the longest label present, Last upgrade: in one and Windows: or Release: in
// others.
TEST(PrintMaintenance, Variants) {
  struct Case {
    // Used as the trace, so a mismatch names its case.
    std::string name;
    std::string json;
    // The complete output, not a part of it. In the unknown zone case the soak has run from 03:10
    // to 12:00, hence 8h50m0s. It comes from the list of earlier soaks, so it gets a table row but
    // no workload or condition section, even though its verdict is "soaking".
    std::string want;
  } cases[] = {
      // The status isn't shown without a policy, whatever it holds.
      {"no policy",
       R"({"policy":null,"release":"3.2.0","status":{"state":"idle","soak":{"version":"3.2.0","verdict":"soaking"}}})",
       "No MaintenancePolicy: the location is upgraded by hand (vost location upgrade).\n"},
      // A zone this machine doesn't know: the times in UTC, and the zone named so.
      {"unknown zone",
       R"({"policy":{"enabled":false,"channel":"beta","releases":"r.example/rel","timeZone":"Mars/Olympus",)"
       R"("windows":[{"days":["sun"],"start":"03:00","duration":"2h"}],)"
       R"("soak":{"duration":"-5m","report":{"github":{"repository":"acme/ops","context":"vost/soak"}}}},)"
       R"("status":{"state":"","nextWindow":"2024-05-12T03:00:00Z",)"
       R"("upgrade":{"id":"up-1","version":"3.0.0","startedAt":"2024-05-05T03:00:00Z"},)"
       R"("soaks":[{"version":"3.0.0","since":"2024-05-05T03:10:00Z","verdict":"soaking","duration":"24h"}]}})",
       "Policy:        disabled, channel beta (r.example/rel:beta)\n"
       "Windows:       sun 03:00 for 2h (UTC)\n"
       "Soak:          0s, reported as commit status vost/soak on acme/ops\n"
       "Release:       -\n"
       "State:         -\n"
       "Next window:   Sun 2024-05-12 03:00 UTC\n"
       "Last upgrade:  up-1 to 3.0.0, - (started 2024-05-05 03:00 UTC)\n"
       "\n"
       "RELEASE  SINCE        VERDICT                   REPORTED  PROBLEMS\n"
       "3.0.0    05-05 03:10  soaking (8h50m0s of 24h)  -         -\n"},
      // No zone, no windows, no soak block, no soaks: no empty line, no table.
      {"no zone",
       R"({"policy":{"enabled":true,"channel":"stable","releases":"r.example/rel","windows":[]},)"
       R"("status":{"state":"waiting"},"release":"3.2.0"})",
       "Policy:   enabled, channel stable (r.example/rel:stable)\n"
       "Windows:   (UTC)\n"
       "Release:  3.2.0\n"
       "State:    waiting\n"},
      // A baseline without failed workloads: the line, no table.
      {"baseline only",
       R"({"policy":{"enabled":true,"channel":"stable","releases":"r.example/rel","windows":[]},)"
       R"("status":{"state":"soaking","soak":{"version":"3.2.0","since":"2024-05-05T11:00:00Z","duration":"24h",)"
       R"("verdict":"passed","baseline":"b","baselineWorkloads":3}},"release":"3.2.0"})",
       "Policy:   enabled, channel stable (r.example/rel:stable)\n"
       "Windows:   (UTC)\n"
       "Release:  3.2.0\n"
       "State:    soaking\n"
       "\n"
       "RELEASE  SINCE        VERDICT  REPORTED  PROBLEMS\n"
       "3.2.0    05-05 11:00  passed   -         -\n"
       "\n"
       "Workloads in the soak of 3.2.0: 3 in the baseline, 0 acknowledged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call to report sets up its own clock and stream, so the cases don't depend on each
    // other or on their order.
    EXPECT_EQ(report(c.json), c.want);
  }
}

// The two inputs take the two ways out of printMaintenance: the full report with its check at the
// end, and the early return without a policy. Both must throw, or a full disk or closed pipe would
// look like a finished report.
TEST(PrintMaintenance, AFailingWriterFails) {
  for (const char* json : {kFull, R"({"policy":null,"status":{"state":""},"release":""})"}) {
    // Set here as well because this test calls printMaintenance directly, without going through
    // report.
    go::ScopedClock clock(kNow);
    std::ostringstream out;
    // The stream is broken before the first write, so the sections run to their end with nothing
    // written and the error comes from the check after them.
    out.setstate(std::ios::badbit);
    try {
      printMaintenance(out, decode(json));
      // Reached only if nothing was thrown. FAIL records the failure and returns from the test, so
      // the handler below can't swallow it.
      FAIL() << "no error";
    } catch (const go::Error& e) {
      // The text is part of what the header promises, so a change of wording has to be made in
      // both places.
      EXPECT_STREQ(e.what(), "write: output failed");
    }
  }
}

}  // namespace
}  // namespace vost::cli
