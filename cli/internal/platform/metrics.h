// Metrics and logs of a location: `metrics QUERY` asks the location's metrics
// store (MetricsQL) and prints the series; `logs --search` asks its logs store
// (LogsQL) once or follows the live tail. Nothing is computed over the data
// beyond each series' last, smallest and largest value.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"
#include "internal/gocompat/urlescape.h"
#include "internal/record/record.h"

namespace vost::cli {

// One series: its labels (the metric name is __name__) and an instant value
// or a range's points, each a time and a value (usually a number as text).
struct MetricsSeries {
  std::map<std::string, std::string> metric;
  std::vector<rec::RawJSON> value;
  std::vector<std::vector<rec::RawJSON>> values;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("metric", s.metric);
    v("value", s.value, rec::Omit::Empty);
    v("values", s.values, rec::Omit::Empty);
  }
};

struct MetricsQueryData {
  std::string resultType;  // "matrix" for a range query
  rec::List<MetricsSeries> result;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("resultType", s.resultType);
    v("result", s.result);
  }
};

struct MetricsQueryResult {
  std::string status;
  std::optional<MetricsQueryData> data;
  // The store's own figures, shown only in the JSON output.
  std::map<std::string, rec::RawJSON> stats;
  std::string error;
  std::vector<std::string> warnings;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("status", s.status);
    v("data", s.data, rec::Omit::Empty);
    v("stats", s.stats, rec::Omit::Empty);
    v("error", s.error, rec::Omit::Empty);
    v("warnings", s.warnings, rec::Omit::Empty);
  }
};

// The flags of `metrics` that shape the query.
struct MetricsFlags {
  std::string range, step, time;
  bool locationWide = false;
};

// The query of `metrics QUERY` at now: account and project as typed on the
// command line (empty: not sent). Throws "--range is a duration (1h, 30m)".
go::Values metricsQuery(const std::string& query, const MetricsFlags& f, const std::string& account,
                        const std::string& project, const go::Time& now);

// The series as a table: a range query's last, smallest and largest value and
// its number of points, any other result's single value; "No series." when
// there is none.
void printMetrics(std::ostream& out, const MetricsQueryResult& result);
// A value as %.6g does, with Go's NaN, +Inf and -Inf.
std::string fmtValue(double x);
// `name{kind="vm",name="web",...}`: kind, name, project, uid, node first, then
// the other labels by name; the account is never shown.
std::string seriesName(const std::map<std::string, std::string>& labels);

CommandPtr metricsCmd(globals& g);

// One line of the logs store.
struct LogEntry {
  go::Time time;
  std::string message;
  std::string node, source, unit, kind, account, project, name, uid;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("time", s.time);
    v("message", s.message);
    v("node", s.node, rec::Omit::Empty);
    v("source", s.source, rec::Omit::Empty);
    v("unit", s.unit, rec::Omit::Empty);
    v("kind", s.kind, rec::Omit::Empty);
    v("account", s.account, rec::Omit::Empty);
    v("project", s.project, rec::Omit::Empty);
    v("name", s.name, rec::Omit::Empty);
    v("uid", s.uid, rec::Omit::Empty);
  }
};

struct LogsQueryResult {
  std::vector<LogEntry> items;  // newest first
  bool truncated = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("items", s.items);
    v("truncated", s.truncated, rec::Omit::Empty);
  }
};

// "2006-01-02T15:04:05.000 NAME MESSAGE" in local time. With escape, control
// characters of the message (tab aside) show as \xNN: log messages are other
// programs' text, and on a terminal they must not drive it.
void printLogEntry(std::ostream& out, const LogEntry& entry, bool escape = false);
// Control characters (tab aside), C1 controls and bytes that aren't UTF-8, as \xNN.
std::string escapeControls(std::string_view text);

// The LogsQL query sent for a search: "*" for an empty one, and
// `name:="NAME" (QUERY)` for one instance's lines.
std::string logsQuery(std::string_view query, const std::string& name);

// logs --search: one search, or the live tail with follow.
void searchLogs(command::Command& cmd, globals& g, const std::string& name, const std::string& query,
                const std::string& since, int64_t limit, bool follow);

}  // namespace vost::cli
