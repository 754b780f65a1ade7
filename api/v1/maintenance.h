// Location-wide records that say when and how a location changes itself and
// where it stands: maintenance policies and their windows, time servers,
// topology (zone and rack), the location's site, and operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

struct MaintenanceWindow {
  std::vector<std::string> days;  // "sun" ... "sat"; empty means every day
  std::string start;              // "HH:MM"
  std::string duration;           // duration text, up to 24h
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("days", s.days, rec::Omit::Empty);
    v("start", s.start);
    v("duration", s.duration);
  }
};

struct RollingPolicy {
  int64_t maxNodesAtOnce = 0;
  bool requireCapacityForMigrations = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("maxNodesAtOnce", s.maxNodesAtOnce, rec::Omit::Empty);
    v("requireCapacityForMigrations", s.requireCapacityForMigrations, rec::Omit::Empty);
  }
};

struct UpgradeTuning {
  std::string stepTimeout;
  std::string agentHealthTimeout;
  std::string nodeOSHealthTimeout;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("stepTimeout", s.stepTimeout, rec::Omit::Empty);
    v("agentHealthTimeout", s.agentHealthTimeout, rec::Omit::Empty);
    v("nodeOSHealthTimeout", s.nodeOSHealthTimeout, rec::Omit::Empty);
  }
};

struct GitHubStatusReport {
  std::string repository;  // "owner/name"
  std::string context;
  std::string tokenSecret;
  std::string apiURL;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("repository", s.repository);
    v("context", s.context);
    v("tokenSecret", s.tokenSecret);
    v("apiURL", s.apiURL, rec::Omit::Empty);
  }
};

struct SoakReport {
  std::optional<GitHubStatusReport> github;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("github", s.github, rec::Omit::Empty);
  }
};

struct SoakWorkloadPolicy {
  std::string grace;
  int64_t restartLimit = 0;
  bool disabled = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("grace", s.grace, rec::Omit::Empty);
    v("restartLimit", s.restartLimit, rec::Omit::Empty);
    v("disabled", s.disabled, rec::Omit::Empty);
  }
};

struct SoakPolicy {
  std::string duration;
  std::optional<SoakReport> report;
  std::optional<SoakWorkloadPolicy> workloads;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("duration", s.duration, rec::Omit::Empty);
    v("report", s.report, rec::Omit::Empty);
    v("workloads", s.workloads, rec::Omit::Empty);
  }
  // The soak's length: 24 hours when empty.
  go::Duration SoakDuration() const;
  // False only when workloads are present and disabled.
  bool JudgesWorkloads() const;
  go::Duration WorkloadGrace() const;
  int64_t RestartLimit() const;
};

struct MaintenancePolicySpec {
  bool enabled = false;
  std::string channel;
  std::string releases;
  std::string timeZone;
  rec::List<MaintenanceWindow> windows;
  RollingPolicy rolling;
  std::string notice;
  std::string urgentSecurity;
  UpgradeTuning upgrade;
  std::optional<SoakPolicy> soak;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("enabled", s.enabled);
    v("channel", s.channel);
    v("releases", s.releases, rec::Omit::Empty);
    v("timeZone", s.timeZone, rec::Omit::Empty);
    v("windows", s.windows);
    v("rolling", s.rolling);
    v("notice", s.notice, rec::Omit::Empty);
    v("urgentSecurity", s.urgentSecurity, rec::Omit::Empty);
    v("upgrade", s.upgrade);
    v("soak", s.soak, rec::Omit::Empty);
  }
  void Validate() const;

  // "notify-only" when empty.
  std::string UrgentSecurityOrDefault() const;
  // The default release repository when empty.
  std::string ReleasesRepository() const;
  // The reference of the channel's release manifest.
  std::string ChannelRef() const;
  // The zone of timeZone (UTC when empty); throws for a name the zone database doesn't know.
  go::LocationPtr Location() const;
  // The start of the window occurrence open at now, if any.
  std::optional<go::Time> Window(const go::Time& now) const;
  // The next window start strictly after now, if any within eight calendar days.
  std::optional<go::Time> NextWindow(const go::Time& now) const;
};

struct TimeSettings {
  std::vector<std::string> servers;
  bool isolated = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("servers", s.servers, rec::Omit::Empty);
    v("isolated", s.isolated, rec::Omit::Empty);
  }
  void Validate() const;
};

struct TimeMemberInfo {
  std::string node;
  bool serving = false;
  std::string source;
  std::string sourceKind;
  double offsetSeconds = 0;
  bool synchronized = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("serving", s.serving);
    v("source", s.source, rec::Omit::Empty);
    v("sourceKind", s.sourceKind, rec::Omit::Empty);
    v("offsetSeconds", s.offsetSeconds);
    v("synchronized", s.synchronized);
  }
};

// The reply that shows the time settings: the settings' own keys at its top
// level, then the default pools and the members.
struct TimeSettingsInfo {
  std::vector<std::string> servers;
  bool isolated = false;
  std::vector<std::string> defaultPools;
  std::vector<TimeMemberInfo> members;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("servers", s.servers, rec::Omit::Empty);
    v("isolated", s.isolated, rec::Omit::Empty);
    v("defaultPools", s.defaultPools);
    v("members", s.members, rec::Omit::Empty);
  }
  TimeSettings Settings() const { return TimeSettings{servers, isolated}; }
  void Validate() const { Settings().Validate(); }
};

struct TimeServer {
  std::string host;
  int64_t port = 0;
};
// A time server as host (canonical text for an address) and port (0: none).
TimeServer SplitTimeServer(std::string_view server);

struct Topology {
  std::string zone;
  std::string rack;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("zone", s.zone, rec::Omit::Empty);
    v("rack", s.rack, rec::Omit::Empty);
  }
  void Validate() const;
};
// Absent topologies are valid and have no zone or rack.
inline void ValidateTopology(const std::optional<Topology>& t) {
  if (t) t->Validate();
}
inline std::string ZoneOf(const std::optional<Topology>& t) {
  return t ? t->zone : std::string();
}
inline std::string RackOf(const std::optional<Topology>& t) {
  return t ? t->rack : std::string();
}

struct LocationSite {
  std::string name;
  std::string city;      // a UN/LOCODE such as "US AUS"
  std::string facility;  // a PeeringDB facility ID
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("city", s.city, rec::Omit::Empty);
    v("facility", s.facility, rec::Omit::Empty);
  }
  bool Empty() const { return name.empty() && city.empty() && facility.empty(); }
  void Normalize();
  void Validate() const;
};

struct OperationTarget {
  std::string kind;
  std::string name;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("name", s.name, rec::Omit::Empty);
  }
};

struct OperationSpec {
  std::string type;
  OperationTarget target;
  std::string description;
  std::string requestedBy;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.type);
    v("target", s.target);
    v("description", s.description, rec::Omit::Empty);
    v("requestedBy", s.requestedBy, rec::Omit::Empty);
  }
  // Operations are written by the location only: this always fails.
  void Validate() const;
};

struct OperationStep {
  std::string kind;
  std::string state;
  std::string node;
  std::string message;
  std::optional<go::Time> startedAt;
  std::optional<go::Time> finishedAt;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("state", s.state);
    v("node", s.node, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("startedAt", s.startedAt, rec::Omit::Empty);
    v("finishedAt", s.finishedAt, rec::Omit::Empty);
  }
};

struct OperationStatus {
  std::string state;
  std::string message;
  std::string progress;
  std::string error;
  std::vector<OperationStep> steps;
  bool cancellable = false;
  std::optional<go::Time> startedAt;
  std::optional<go::Time> finishedAt;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
    v("progress", s.progress, rec::Omit::Empty);
    v("error", s.error, rec::Omit::Empty);
    v("steps", s.steps, rec::Omit::Empty);
    v("cancellable", s.cancellable, rec::Omit::Empty);
    v("startedAt", s.startedAt, rec::Omit::Empty);
    v("finishedAt", s.finishedAt, rec::Omit::Empty);
  }
};

// True when the state is set and is not "running".
inline bool OperationFinished(std::string_view state) {
  return !state.empty() && state != "running";
}

struct ReleaseVerification {
  std::string release;
  std::string ref;
  std::string state;
  go::Time checkedAt;
  std::string message;
  std::string signer;
  std::string identity;
  std::string commit;
  std::optional<go::Time> signedAt;
  std::vector<std::string> anchors;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("release", s.release);
    v("ref", s.ref);
    v("state", s.state);
    v("checkedAt", s.checkedAt);
    v("message", s.message, rec::Omit::Empty);
    v("signer", s.signer, rec::Omit::Empty);
    v("identity", s.identity, rec::Omit::Empty);
    v("commit", s.commit, rec::Omit::Empty);
    v("signedAt", s.signedAt, rec::Omit::Empty);
    v("anchors", s.anchors, rec::Omit::Empty);
  }
};

// True when the state is set and is not "Unavailable".
inline bool VerificationDefinitive(std::string_view state) {
  return !state.empty() && state != "Unavailable";
}

}  // namespace vost::api
