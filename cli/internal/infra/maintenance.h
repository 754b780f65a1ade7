// The location's maintenance policy as it runs: `location maintenance`, the
// report of the channel the location follows, its windows, the upgrades the
// policy started, a pause after a failed one and the soak of each release;
// `resume` after such a pause, and `acknowledge` of a workload's failure
// that isn't the release's.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/v1/maintenance.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"

namespace vost::cli {

// What the channel points to.
struct ChannelRelease {
  std::string ref;
  std::string version;
  std::string digest;
  std::string error;  // the channel couldn't be read
  go::Time checkedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ref", s.ref);
    v("version", s.version, rec::Omit::Empty);
    v("digest", s.digest, rec::Omit::Empty);
    v("error", s.error, rec::Omit::Empty);
    v("checkedAt", s.checkedAt);
  }
};

// The last upgrade the policy started.
struct PolicyUpgrade {
  std::string id;
  std::string version;
  std::string digest;
  go::Time startedAt;
  go::Time window;
  std::string state;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("version", s.version);
    v("digest", s.digest);
    v("startedAt", s.startedAt);
    v("window", s.window);
    v("state", s.state, rec::Omit::Empty);
  }
};

struct MaintenancePause {
  std::string upgrade;  // the failed upgrade's ID
  std::string version;
  std::string reason;
  go::Time since;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("upgrade", s.upgrade);
    v("version", s.version);
    v("reason", s.reason);
    v("since", s.since);
  }
};

struct SoakProblem {
  go::Time at;
  std::string reason;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("at", s.at);
    v("reason", s.reason);
  }
};

// A location condition that was False during a soak.
struct SoakCondition {
  std::string type;
  std::string reason;
  int64_t times = 0;
  std::optional<go::Time> since;  // False now, since then
  go::Time lastFalse;
  std::string longest;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.type);
    v("reason", s.reason);
    v("times", s.times);
    v("since", s.since, rec::Omit::Empty);
    v("lastFalse", s.lastFalse);
    v("longest", s.longest);
  }
};

struct SoakAcknowledgement {
  go::Time at;
  std::string by;
  std::string reason;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("at", s.at);
    v("by", s.by);
    v("reason", s.reason);
  }
};

// A workload of the soak's baseline that failed.
struct SoakWorkload {
  std::string kind;
  std::string uid;
  std::string accountID;
  std::string item;
  std::string problem;
  std::string reason;
  go::Time since;
  std::optional<go::Time> counted;
  std::optional<go::Time> recovered;
  std::optional<SoakAcknowledgement> acknowledged;
  std::string account;
  std::string project;
  std::string name;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("uid", s.uid);
    v("accountID", s.accountID, rec::Omit::Empty);
    v("item", s.item, rec::Omit::Empty);
    v("problem", s.problem);
    v("reason", s.reason);
    v("since", s.since);
    v("counted", s.counted, rec::Omit::Empty);
    v("recovered", s.recovered, rec::Omit::Empty);
    v("acknowledged", s.acknowledged, rec::Omit::Empty);
    v("account", s.account, rec::Omit::Empty);
    v("project", s.project, rec::Omit::Empty);
    v("name", s.name, rec::Omit::Empty);
  }
};

// One release's soak: whether the location and the workloads that ran
// healthy when its upgrade started stayed healthy.
struct Soak {
  std::string version;
  std::string digest;
  std::string commit;
  go::Time since;
  std::string duration;  // the soak's length as duration text, such as 24h
  go::Time observedUntil;
  std::vector<SoakProblem> problems;
  std::string verdict;  // "soaking" while it runs
  std::optional<go::Time> judgedAt;
  std::optional<go::Time> reported;
  std::string reportError;
  std::optional<go::Time> reportTried;
  std::string baseline;
  int64_t baselineWorkloads = 0;
  std::vector<SoakWorkload> workloads;
  int64_t acknowledged = 0;
  std::vector<SoakCondition> conditions;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("version", s.version);
    v("digest", s.digest);
    v("commit", s.commit, rec::Omit::Empty);
    v("since", s.since);
    v("duration", s.duration);
    v("observedUntil", s.observedUntil);
    v("problems", s.problems, rec::Omit::Empty);
    v("verdict", s.verdict);
    v("judgedAt", s.judgedAt, rec::Omit::Empty);
    v("reported", s.reported, rec::Omit::Empty);
    v("reportError", s.reportError, rec::Omit::Empty);
    v("reportTried", s.reportTried, rec::Omit::Empty);
    v("baseline", s.baseline, rec::Omit::Empty);
    v("baselineWorkloads", s.baselineWorkloads, rec::Omit::Empty);
    v("workloads", s.workloads, rec::Omit::Empty);
    v("acknowledged", s.acknowledged, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
  }
};

struct MaintenanceStatus {
  std::string state;
  std::string message;
  std::optional<ChannelRelease> channel;
  std::optional<go::Time> nextWindow;
  std::optional<PolicyUpgrade> upgrade;
  std::optional<MaintenancePause> paused;
  std::optional<Soak> soak;  // the current soak
  std::vector<Soak> soaks;   // earlier soaks
  std::optional<go::Time> checkedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
    v("channel", s.channel, rec::Omit::Empty);
    v("nextWindow", s.nextWindow, rec::Omit::Empty);
    v("upgrade", s.upgrade, rec::Omit::Empty);
    v("paused", s.paused, rec::Omit::Empty);
    v("soak", s.soak, rec::Omit::Empty);
    v("soaks", s.soaks, rec::Omit::Empty);
    v("checkedAt", s.checkedAt, rec::Omit::Empty);
  }
};

// The reply of GET /v1/location/maintenance: the policy (null: none), what
// the location does with it, and the release it runs.
struct maintenanceInfo {
  std::optional<api::MaintenancePolicySpec> policy;
  MaintenanceStatus status;
  std::string release;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("policy", s.policy);
    v("status", s.status);
    v("release", s.release);
  }
};

// `location maintenance` with resume and acknowledge.
CommandPtr locationMaintenanceCmd(globals& g);

// The report, every time in the policy's zone. Throws "write: output failed"
// when out refuses it.
void printMaintenance(std::ostream& out, const maintenanceInfo& info);

}  // namespace vost::cli
