// metrics QUERY: an instant or range query of the location's metrics store,
// printed as one row per series. The store does the arithmetic; the command
// only picks each series' last, smallest and largest point.
#include "cli/internal/platform/metrics.h"

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/platform/platformaccount.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// A value's text: a JSON string's content, any other JSON value as sent.
std::string valueText(const rec::RawJSON& v) {
  std::string_view b = v.bytes();
  while (!b.empty() && (b.front() == ' ' || b.front() == '\t' || b.front() == '\n' || b.front() == '\r'))
    b.remove_prefix(1);
  // Only a value that starts with a quote is decoded, so "1.5" in quotes and a bare 1.5 give the
  // same text.
  if (!b.empty() && b.front() == '"') {
    try {
      return rec::decodeLenient<std::string>(b);
    } catch (const std::exception&) {
      // A string that doesn't decode is shown as sent.
    }
  }
  // Reached by values that aren't strings and by strings that failed to decode.
  while (!b.empty() && (b.back() == ' ' || b.back() == '\t' || b.back() == '\n' || b.back() == '\r'))
    b.remove_suffix(1);
  return std::string(b);
}

// A free-form value with its objects' keys sorted, as a map of any values is
// written back.
rec::RawJSON sortedKeys(const rec::RawJSON& v) {
  // The library keeps an object's keys in a sorted map, so parsing and dumping is enough:
  // {"b":1,"a":2} becomes {"a":2,"b":1}. With exceptions off, bad JSON comes back as a discarded
  // value and the input is returned unchanged.
  nlohmann::json j = nlohmann::json::parse(v.bytes(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return v;
  return rec::RawJSON(j.dump());
}

// On failure out isn't written, so callers must look at the result before they use it.
bool parseNumber(const std::string& text, double& out) {
  try {
    out = go::parseFloat(text);
    return true;
  } catch (const go::Error&) {
    return false;
  }
}

}  // namespace

// The time is a parameter so that start and end are worked out from the same instant. Empty
// account, project and time values are left out of the query rather than sent empty.
go::Values metricsQuery(const std::string& query, const MetricsFlags& f, const std::string& account,
                        const std::string& project, const go::Time& now) {
  go::Values q;
  q.Set("query", query);
  if (!account.empty()) q.Set("account", account);
  if (!project.empty()) q.Set("project", project);
  if (f.locationWide) q.Set("scope", "location");
  if (!f.time.empty()) q.Set("time", f.time);
  if (!f.range.empty()) {
    go::Duration range;
    try {
      range = go::parseDuration(f.range);
    } catch (const go::Error&) {
      throw go::Error("--range is a duration (1h, 30m)");
    }
    // Zero and negative durations parse well, but would put the start at or after the end.
    if (range <= go::Duration(0)) throw go::Error("--range is a duration (1h, 30m)");
    q.Set("start", go::itoa(now.Add(-range).Unix()));
    q.Set("end", go::itoa(now.Unix()));
    // With --range 1h the step is 3600 s / 60, one minute; with 90s it's 1.5 s, rounded to 2 s. A
    // given --step is passed on as typed.
    q.Set("step", !f.step.empty() ? f.step : (range / 60).Round(go::kSecond).String());
  }
  return q;
}

// Six significant digits, with an exponent where that is shorter: 0.5 stays 0.5 and 1234567
// becomes 1.23457e+06. The result is for reading and may not give back the same number.
std::string fmtValue(double x) {
  return go::formatFloat(x, 'g', 6);
}

// Puts the labels that identify a resource first and the others after them in key order. Labels
// __name__=up, zone=a, name=web and kind=Instance give up{kind="Instance",name="web",zone="a"}.
// The account label is dropped, and a series without a name starts at the brace.
std::string seriesName(const std::map<std::string, std::string>& labels) {
  std::string name;
  if (auto it = labels.find("__name__"); it != labels.end()) name = it->second;
  static const char* const kFirst[] = {"kind", "name", "project", "uid", "node"};
  std::vector<std::string> pairs;
  auto add = [&](const std::string& k, const std::string& v) { pairs.push_back(k + "=" + go::quote(v)); };
  for (const char* k : kFirst)
    if (auto it = labels.find(k); it != labels.end()) add(it->first, it->second);
  for (const auto& [k, v] : labels) {
    if (k == "__name__" || k == "account") continue;
    // These were added by the loop above and would otherwise appear twice.
    if (std::find(std::begin(kFirst), std::end(kFirst), k) != std::end(kFirst)) continue;
    add(k, v);
  }
  return name + "{" + join(pairs, ",") + "}";
}

// Missing data and an empty result print the same line. Any result type other than "matrix" is
// printed as one value per series.
void printMetrics(std::ostream& out, const MetricsQueryResult& result) {
  if (!result.data || result.data->result.empty()) {
    out << "No series.\n";
    return;
  }
  Table table(out);
  if (result.data->resultType == "matrix") {
    table.text("SERIES\tLAST\tMIN\tMAX\tPOINTS\n");
    for (const MetricsSeries& s : result.data->result) {
      double last = 0, lo = 0, hi = 0;
      int64_t points = 0;
      bool nan = false;
      for (const auto& p : s.values) {
        double x;
        // A point is a pair whose second element is the value. One of another size, or whose value
        // isn't a number, is skipped and not counted in POINTS.
        if (p.size() != 2 || !parseNumber(valueText(p[1]), x)) continue;
        // std::min and std::max would let a NaN slip past: it compares false both ways.
        if (std::isnan(x)) nan = true;
        // The first usable point sets both bounds; otherwise the starting zeros would win. Values
        // 5, 3, 8 give a minimum of 3, a maximum of 8 and a last of 8.
        if (points == 0 || x < lo) lo = x;
        if (points == 0 || x > hi) hi = x;
        last = x;
        ++points;
      }
      // Without a usable point the zeros would look like measured values, so the series gets no
      // row.
      if (points == 0) continue;
      // One NaN spoils both bounds but not the last value: 1, NaN, 2 prints 2 as LAST and NaN as
      // MIN and MAX.
      if (nan) lo = hi = std::nan("");
      table.rowf("%s\t%s\t%s\t%s\t%d\n", seriesName(s.metric), fmtValue(last), fmtValue(lo), fmtValue(hi), points);
    }
  } else {
    table.text("SERIES\tVALUE\n");
    for (const MetricsSeries& s : result.data->result) {
      std::string value;
      // A value that isn't a pair leaves the cell empty, and text that isn't a number is shown as
      // it came.
      if (s.value.size() == 2) {
        value = valueText(s.value[1]);
        if (double x; parseNumber(value, x)) value = fmtValue(x);
      }
      table.rowf("%s\t%s\n", seriesName(s.metric), value);
    }
  }
  table.flush();
}

CommandPtr metricsCmd(globals& g) {
  struct Flags : MetricsFlags {
    OutputFlag output;
  };
  // The flag set keeps pointers into this object, and the run function's copy of the shared
  // pointer keeps it alive until the command runs.
  auto f = std::make_shared<Flags>();
  auto cmd =
      std::make_unique<Command>("metrics QUERY", "Query the location's metrics (MetricsQL, a superset of PromQL)");
  cmd->longHelp =
      "Query the location's metrics (MetricsQL, a superset of PromQL).\n"
      "\n"
      "The query runs over the series of your accounts' projects (-a and -p narrow them). Every series is\n"
      "labelled with account (its ID), project, kind, name, uid and node. Instances have\n"
      "vostrel_instance_cpu_seconds_total, vostrel_instance_memory_bytes, vostrel_instance_disk_* and\n"
      "vostrel_instance_network_*; load balancers vostrel_lb_*; every resource's conditions are\n"
      "vostrel_condition. Location admins also see the nodes and the control plane, and with --location-wide\n"
      "other accounts' series, by kind and UID only (their names are hidden).\n"
      "\n"
      "Without --range the query is an instant one (now, or --time); with --range it covers that long until\n"
      "now, a point every --step.";
  cmd->example =
      "  vost metrics 'rate(vostrel_instance_cpu_seconds_total{name=\"web\"}[5m])'\n"
      "  vost metrics 'vostrel_instance_memory_bytes{name=\"db\"}' --range 6h --step 5m\n"
      "  vost metrics 'vostrel_condition{status=\"False\"}' --location-wide";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->range, "range", "", "", "a range query over this long until now (1h, 30m)");
  fl.stringVar(&f->step, "step", "", "", "the range query's step (default: the range / 60)");
  fl.stringVar(&f->time, "time", "", "", "an instant query at this time (RFC 3339 or Unix seconds)");
  fl.boolVar(&f->locationWide, "location-wide", "", false,
             "every account's series, other accounts' by kind and UID only (location admins)");
  f->output.define(*cmd, OutputFlag::JSON, kOutputJSON);
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    // A bad range is refused before anything is asked of the location.
    (void)metricsQuery(args[0], *f, "", "", go::now());
    Resolved r = g.resolve();
    // Built a second time, now with the account and project, and with a fresh time so that the
    // range ends at the request and not before resolve().
    go::Values q = metricsQuery(args[0], *f, g.account, g.project, go::now());
    MetricsQueryResult result;
    r.client->DoContext(bg(), "GET", "/v1/metrics/query?" + q.Encode(), {}, &result);
    std::ostream& out = c.outOrStdout();
    if (f->output.json()) {
      // Only the JSON form needs this, as printMetrics doesn't read the stats.
      for (auto& [k, v] : result.stats) v = sortedKeys(v);
      return writeJSON(out, result);
    }
    f->output.check();
    // Notes go to the error stream so that standard output holds nothing but the table.
    for (const std::string& w : result.warnings) c.errOrStderr() << "note: " << escapeLine(w) << "\n";
    printMetrics(out, result);
  };
  return cmd;
}

}  // namespace vost::cli
