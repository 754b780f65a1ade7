// Upgrades of a location: the records the location answers with, their text
// forms, and following a running upgrade until it ends. The location carries
// an upgrade out by itself; the client asks for a plan, starts it, watches it
// and cancels it.
//
//   upgrade u = followUpgrade(cmd.outOrStdout(), *r.client, id, 2 * go::kHour, true);
//   printUpgrade(cmd.outOrStdout(), u);
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/v1/maintenance.h"
#include "api/v1/object.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"
#include "internal/release/release.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

// One step of an upgrade or of a plan. Its key is its kind, and its node when
// it acts on one.
struct upgradeStep {
  std::string kind;
  std::string node;
  std::string state;  // "pending" for a step not yet begun
  std::string message;
  std::string switchover;  // a database primary switchover that the step made
  std::optional<go::Time> startedAt;
  std::optional<go::Time> finishedAt;
  int64_t again = 0;  // how often the final verify step took this step again

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("node", s.node);
    v("state", s.state);
    v("message", s.message);
    v("switchover", s.switchover);
    v("startedAt", s.startedAt);
    v("finishedAt", s.finishedAt);
    v("again", s.again);
  }
};

// Who started an upgrade.
struct upgradeActor {
  std::string type;
  std::string id;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.type);
    v("id", s.id);
  }
};

// One upgrade of the location. Every key is written, null for what the
// location left out, so that -o json tells an absent list from an empty one.
struct upgrade {
  std::string id;
  std::optional<release::Pinned> from;
  // Always sent by the location; kept optional so that an upgrade without one
  // prints as "none" rather than as an empty release.
  std::optional<release::Pinned> to;
  std::string state;  // "running", "succeeded", or another end state
  std::string message;
  std::optional<std::vector<upgradeStep>> steps;
  upgradeActor actor;
  go::Time createdAt;
  std::optional<go::Time> finishedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("from", s.from);
    v("to", s.to);
    v("state", s.state);
    v("message", s.message);
    v("steps", s.steps);
    v("actor", s.actor);
    v("createdAt", s.createdAt);
    v("finishedAt", s.finishedAt);
  }
};

// The location's answer to an upgrade request: what would change, and on
// locations that answer with it, the upgrade started.
struct upgradePlan {
  std::optional<release::Pinned> from;
  std::optional<release::Pinned> to;
  std::optional<std::vector<release::Change>> changes;
  std::optional<std::vector<upgradeStep>> steps;
  bool upToDate = false;
  bool executed = false;
  std::optional<cli::upgrade> upgrade;
  std::string message;
  std::optional<api::ReleaseVerification> verification;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("from", s.from);
    v("to", s.to);
    v("changes", s.changes);
    v("steps", s.steps);
    v("upToDate", s.upToDate);
    v("executed", s.executed);
    v("upgrade", s.upgrade);
    v("message", s.message);
    v("verification", s.verification);
  }
};

// A list of upgrades as the location sends it.
struct upgradeList {
  std::optional<std::vector<upgrade>> items;
  api::ListMeta metadata;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("items", s.items);
    v("metadata", s.metadata, rec::Omit::Empty);
  }
};

// "kind" and its node: "agent n1", "verify".
std::string stepKey(const upgradeStep& step);
// "state" and its message: "running: waiting for etcd".
std::string stateText(const upgradeStep& step);
// A release's version; "none" without a release.
std::string versionOf(const std::optional<release::Pinned>& p);
// A release's version and pinned reference: "1.4 (registry/vostrel/release@sha256:...)"; "none" without one.
std::string releaseAndRef(const std::optional<release::Pinned>& p);

// The steps in the order they were taken: by start time (else end time),
// earliest first; steps with neither after them; ties and timeless steps in
// the location's order.
std::vector<upgradeStep> stepsTaken(const std::vector<upgradeStep>& steps);
// The steps table (header and one row per step, in stepsTaken's order).
void printSteps(std::ostream& out, const std::vector<upgradeStep>& steps);
// One upgrade in full: its releases, state, times, then the steps table.
void printUpgrade(std::ostream& out, const upgrade& u);
// A plan: releases, signature check, changes, steps and the location's message.
void printPlan(std::ostream& out, const upgradePlan& plan);
// The upgrades table.
void printUpgrades(std::ostream& out, const std::vector<upgrade>& items);

// One upgrade, fetched.
upgrade fetchUpgrade(sdk::Client& client, const std::string& id);

// Follows the upgrade by fetching it every 2 seconds until it is no longer
// "running" (its last state is returned) or followTime has passed (then
// "timed out; the upgrade continues: ..."). At least one fetch is made. With
// print, a line is written whenever a step's state text changes, and a failed
// fetch is written once until a different failure comes; failed fetches never
// end the wait. Each fetch has its own time limit, and Ctrl-C ends the
// following at once (the upgrade goes on at the location).
upgrade followUpgrade(std::ostream& out, sdk::Client& client, const std::string& id, go::Duration followTime,
                      bool print);

// `location upgrade` and `location upgrades`.
CommandPtr locationUpgradeCmd(globals& g);
CommandPtr locationUpgradesCmd(globals& g);

}  // namespace vost::cli
