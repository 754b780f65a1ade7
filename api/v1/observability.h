// A location's observability settings (its metrics and logs stores, alerting
// and the limits on workloads that push metrics and logs), the settings in
// force computed from them, and the breaks of the audit log's hash chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

inline constexpr std::string_view kObservabilityStandard = "standard";
inline constexpr std::string_view kObservabilitySmall = "small";

struct ObservabilityStoreSpec {
  std::optional<bool> enabled;  // absent: the mode's default
  std::string retention;        // 12h, 30d, 2w
  std::string maxDisk;          // 512MiB, 4GiB

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("enabled", s.enabled, rec::Omit::Empty);
    v("retention", s.retention, rec::Omit::Empty);
    v("maxDisk", s.maxDisk, rec::Omit::Empty);
  }
  bool operator==(const ObservabilityStoreSpec&) const = default;
};

struct ObservabilityLogsSpec {
  std::optional<bool> enabled;
  std::string retention;
  std::string maxDisk;
  std::string accountRatePerNode;  // 1MiB/s

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("enabled", s.enabled, rec::Omit::Empty);
    v("retention", s.retention, rec::Omit::Empty);
    v("maxDisk", s.maxDisk, rec::Omit::Empty);
    v("accountRatePerNode", s.accountRatePerNode, rec::Omit::Empty);
  }
  bool operator==(const ObservabilityLogsSpec&) const = default;
};

struct ObservabilityAlertingSpec {
  std::optional<bool> enabled;  // false turns alerting off
  bool projectPrivateDestinations = false;
  std::string watchdog;  // an alert duration, 1m to 1h

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("enabled", s.enabled, rec::Omit::Empty);
    v("projectPrivateDestinations", s.projectPrivateDestinations, rec::Omit::Empty);
    v("watchdog", s.watchdog, rec::Omit::Empty);
  }
  bool operator==(const ObservabilityAlertingSpec&) const = default;
};

struct ObservabilityWorkloadsSpec {
  std::optional<int64_t> maxActiveSeries;
  std::string maxLogRate;  // "0" or a rate

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("maxActiveSeries", s.maxActiveSeries, rec::Omit::Empty);
    v("maxLogRate", s.maxLogRate, rec::Omit::Empty);
  }
  bool operator==(const ObservabilityWorkloadsSpec&) const = default;
};

struct ObservabilityConfig {
  bool enabled = false;
  int64_t retentionHours = 0;
  int64_t maxDiskBytes = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("enabled", s.enabled);
    v("retentionHours", s.retentionHours);
    v("maxDiskBytes", s.maxDiskBytes);
  }
  bool operator==(const ObservabilityConfig&) const = default;
};

// The settings in force.
struct ObservabilityStores {
  std::string mode;
  ObservabilityConfig metrics;
  ObservabilityConfig logs;
  int64_t accountRatePerNode = 0;  // bytes a second
  bool alerting = false;
  bool projectPrivateDestinations = false;
  go::Duration alertingWatchdog;
  int64_t workloadSeries = 0;
  int64_t workloadLogRate = 0;  // bytes a second

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mode", s.mode);
    v("metrics", s.metrics);
    v("logs", s.logs);
    v("accountRatePerNode", s.accountRatePerNode);
    v("alerting", s.alerting);
    v("projectPrivateDestinations", s.projectPrivateDestinations, rec::Omit::Empty);
    v("alertingWatchdog", s.alertingWatchdog);
    v("workloadSeries", s.workloadSeries);
    v("workloadLogRate", s.workloadLogRate);
  }
  bool operator==(const ObservabilityStores&) const = default;
};

struct ObservabilitySettingsSpec {
  std::string mode;  // standard or small; empty is standard
  ObservabilityStoreSpec metrics;
  ObservabilityLogsSpec logs;
  ObservabilityAlertingSpec alerting;
  ObservabilityWorkloadsSpec workloads;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mode", s.mode, rec::Omit::Empty);
    v("metrics", s.metrics, rec::Omit::Empty);
    v("logs", s.logs, rec::Omit::Empty);
    v("alerting", s.alerting, rec::Omit::Empty);
    v("workloads", s.workloads, rec::Omit::Empty);
  }
  void Validate() const;
  ObservabilityStores Effective() const;
};

// "12h", "30d", "2w" -> hours.
int64_t ParseRetention(std::string_view text);
// "512MiB", "4GiB" -> bytes.
int64_t ParseByteSize(std::string_view text);
// "256KiB/s" -> bytes a second.
int64_t ParseRate(std::string_view text);

// Where the audit log's hash chain is broken.
struct AuditBreak {
  int64_t seq = 0;
  std::string check;  // "hash": the event's own hash; else the link to the previous event
  int64_t previousSeq = 0;
  std::string previousHash;
  std::string prevHash;
  std::string hash;
  std::string computedHash;
  std::string reason;  // recorded with an acknowledgement

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("seq", s.seq);
    v("check", s.check);
    v("previousSeq", s.previousSeq);
    v("previousHash", s.previousHash);
    v("prevHash", s.prevHash);
    v("hash", s.hash);
    v("computedHash", s.computedHash);
    v("reason", s.reason, rec::Omit::Empty);
  }
  // Equal in every field but reason.
  bool Same(const AuditBreak& other) const;
  std::string Message() const;
};

// Records the observability commands read.

struct ObservabilityStore {
  std::string store;
  std::string state;
  std::string node;
  std::string container;
  std::string uid;
  std::optional<go::Time> since;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("store", s.store);
    v("state", s.state);
    v("node", s.node, rec::Omit::Empty);
    v("container", s.container, rec::Omit::Empty);
    v("uid", s.uid, rec::Omit::Empty);
    v("since", s.since, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

struct ObservabilityInfo {
  ObservabilityStores settings;
  std::vector<ObservabilityStore> stores;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("settings", s.settings);
    v("stores", s.stores);
  }
};

struct WorkloadLimits {
  int64_t maxActiveSeries = 0;
  int64_t maxLogRate = 0;  // bytes a second

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("maxActiveSeries", s.maxActiveSeries);
    v("maxLogRate", s.maxLogRate);
  }
};

// Pushes of a project's workloads that the location refused.
struct WorkloadRefusal {
  std::string signal;
  std::string reason;
  int64_t count = 0;  // over the last 24 hours
  go::Time last;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("signal", s.signal);
    v("reason", s.reason);
    v("count", s.count);
    v("last", s.last);
    v("message", s.message, rec::Omit::Empty);
  }
};

// The names of the endpoints workloads push metrics and logs to.
struct WorkloadEndpointNames {
  std::string metrics;
  std::string logging;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("metrics", s.metrics);
    v("logging", s.logging);
  }
};

struct ObservabilityWorkloads {
  WorkloadLimits limits;
  int64_t activeSeries = 0;
  int64_t logRate = 0;  // bytes a second
  rec::List<WorkloadRefusal> refusals;
  WorkloadEndpointNames endpoints;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("limits", s.limits);
    v("activeSeries", s.activeSeries);
    v("logRate", s.logRate);
    v("refusals", s.refusals);
    v("endpoints", s.endpoints);
  }
};

// Who did what the audit log records.
struct AuditActor {
  std::string type;
  std::string id;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.type);
    v("id", s.id);
  }
};

// A recorded acknowledgement: the break, and the audit event that records it.
struct AuditAcknowledgement {
  AuditBreak brk;
  int64_t seq = 0;
  std::string id;
  go::Time time;
  AuditActor actor;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("break", s.brk);
    v("seq", s.seq);
    v("id", s.id);
    v("time", s.time);
    v("actor", s.actor);
  }
};

// Where the verification of the chain failed, and a break's acknowledgement.
struct AuditFailure {
  int64_t seq = 0;
  std::optional<AuditBreak> brk;
  std::optional<AuditAcknowledgement> acknowledgement;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("seq", s.seq);
    v("break", s.brk, rec::Omit::Empty);
    v("acknowledgement", s.acknowledgement, rec::Omit::Empty);
  }
};

// The location's verification of its audit log, which verify and
// acknowledge-break both read.
struct AuditVerification {
  int64_t events = 0;
  std::vector<AuditAcknowledgement> acknowledged;
  std::optional<AuditFailure> failure;
  bool acknowledgeable = false;
  // Not sent: empty when the chain verifies, else the failure's text.
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("events", s.events);
    v("acknowledged", s.acknowledged);
    v("failure", s.failure, rec::Omit::Empty);
    v("acknowledgeable", s.acknowledgeable);
  }
};

}  // namespace vost::api
