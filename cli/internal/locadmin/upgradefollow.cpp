/*
 * Prints an upgrade, a plan or a list of upgrades, and follows a running upgrade until it ends.
 * followUpgrade fetches the upgrade again and again within a follow time, reduces each step to a
 * key and a state text, and writes a line only when that text has changed. The print functions
 * work on data that was already fetched: they put steps in the order they were taken and align
 * them in a Table, which has to be flushed before anything else is written to the same stream.
 */
#include <algorithm>

#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/wait.h"
#include "cli/internal/locadmin/upgrade.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

namespace {

// The pause between two fetches. followUpgrade checks its follow time before pausing, not after,
// so a follow can run over by up to one period: with 3 seconds the last fetch is made at 4.
constexpr go::Duration kPollPeriod = 2 * go::kSecond;

std::string minutes(const go::Time& t) {
  return t.Local().Format("2006-01-02 15:04");
}

std::string seconds(const go::Time& t) {
  return t.Local().Format(go::kDateTime);
}

// Rounds to whole seconds, so a step of 1.4 seconds reads "1s".
std::string took(const go::Time& from, const go::Time& to) {
  return to.Sub(from).Round(go::kSecond).String();
}

// A step's time for ordering: when it started, else when it ended.
const std::optional<go::Time>& stepTime(const upgradeStep& s) {
  // The result refers into s, so s must outlive it. With neither time set it is the empty
  // finishedAt.
  return s.startedAt ? s.startedAt : s.finishedAt;
}

// Each prefix goes in front of what is there, so the one added last is read first: "taken again by
// verify (2); switchover x; m".
std::string stepMessage(const upgradeStep& s) {
  std::string m = s.message;
  if (!s.switchover.empty()) m = "switchover " + s.switchover + "; " + m;
  if (s.again > 0) m = go::sprintf("taken again by verify (%d); ", s.again) + m;
  return m;
}

}  // namespace

// Tells a step apart from the others across fetches in followUpgrade, so kind and node together
// should be unique within an upgrade. Gives "member n1", or just "verify" for a step without a
// node.
std::string stepKey(const upgradeStep& step) {
  return step.node.empty() ? step.kind : step.kind + " " + step.node;
}

// The message is part of the text, so going from "pending" to "pending: after n2" counts as a
// change in followUpgrade though the state is the same.
std::string stateText(const upgradeStep& step) {
  return step.message.empty() ? step.state : step.state + ": " + step.message;
}

std::string versionOf(const std::optional<release::Pinned>& p) {
  return p ? p->Manifest.Version : "none";
}

std::string releaseAndRef(const std::optional<release::Pinned>& p) {
  return p ? go::sprintf("%s (%s)", p->Manifest.Version, p->PinnedRef()) : "none";
}

// Sorts a copy. The sort has to be stable: steps with equal times, and those with no time, keep
// the order they came in.
std::vector<upgradeStep> stepsTaken(const std::vector<upgradeStep>& steps) {
  std::vector<upgradeStep> sorted = steps;
  std::stable_sort(sorted.begin(), sorted.end(), [](const upgradeStep& a, const upgradeStep& b) {
    const auto& ta = stepTime(a);
    const auto& tb = stepTime(b);
    // A timed step goes before an untimed one, and two untimed steps count as equal. Returning
    // true for such a pair would break the strict ordering that the sort relies on.
    if (!ta || !tb) return ta.has_value() && !tb.has_value();
    return ta->Before(*tb);
  });
  return sorted;
}

void printSteps(std::ostream& out, const std::vector<upgradeStep>& steps) {
  Table w(out);
  w.text("STEP\tNODE\tSTATE\tTOOK\tMESSAGE\n");
  for (const upgradeStep& s : stepsTaken(steps)) {
    std::string t = s.startedAt && s.finishedAt ? took(*s.startedAt, *s.finishedAt) : "-";
    w.rowf("%s\t%s\t%s\t%s\t%s\n", s.kind, orDash(s.node), s.state, t, stepMessage(s));
  }
  w.flush();
}

void printUpgrade(std::ostream& out, const upgrade& u) {
  out << textf("Upgrade: %s\nFrom:    %s\nTo:      %s\nState:   %s\n", u.id, versionOf(u.from), releaseAndRef(u.to),
               u.state);
  if (!u.message.empty()) out << textf("Message: %s\n", u.message);
  out << textf("Started: %s by %s\n", seconds(u.createdAt), orDash(u.actor.id));
  if (u.finishedAt) out << textf("Ended:   %s (%s)\n", seconds(*u.finishedAt), took(u.createdAt, *u.finishedAt));
  out << "\n";
  printSteps(out, u.steps.value_or(std::vector<upgradeStep>{}));
}

void printPlan(std::ostream& out, const upgradePlan& plan) {
  out << textf("From:  %s\nTo:    %s\n", versionOf(plan.from), releaseAndRef(plan.to));
  if (const auto& v = plan.verification) {
    out << textf("Signature: %s: %s\n", v->state, v->message);
    if (v->state == "Unsigned" || v->state == "Invalid")
      out << "  (not refused yet: locations start refusing releases that don't verify in a later release)\n";
  }
  out << "\n";
  if (plan.changes && !plan.changes->empty()) {
    Table w(out);
    w.text("COMPONENT\tFROM\tTO\n");
    for (const release::Change& c : *plan.changes) w.rowf("%s\t%s\t%s\n", c.Component, orDash(c.From), orDash(c.To));
    w.flush();
    out << "\n";
  }
  if (plan.steps && !plan.steps->empty() && !plan.upgrade) {
    out << "Steps:\n";
    int n = 0;
    for (const upgradeStep& s : *plan.steps) out << textf("  %d. %s\n", ++n, stepKey(s));
    out << "\n";
  }
  if (!plan.message.empty()) out << escapeText(plan.message) << "\n";
  checkWritten(out);
}

void printUpgrades(std::ostream& out, const std::vector<upgrade>& items) {
  Table w(out);
  w.text("ID\tSTARTED\tFROM\tTO\tSTATE\tBY\tMESSAGE\n");
  for (const upgrade& u : items) {
    // A missing release is "-" in this table, where versionOf would give "none".
    std::string from = u.from ? u.from->Manifest.Version : "-";
    w.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", u.id, minutes(u.createdAt), from, versionOf(u.to), u.state,
           orDash(u.actor.id), u.message);
  }
  w.flush();
}

// Makes one fetch and lets its failure reach the caller, unlike followUpgrade, which keeps polling
// after one.
upgrade fetchUpgrade(sdk::Client& client, const std::string& id) {
  upgrade u;
  client.DoContext(bg(), "GET", sdk::paths::upgrade(id), {}, &u);
  return u;
}

// Returns the first upgrade fetched whose state isn't "running", so a failed upgrade is returned
// too, not thrown. Throws once the follow time is used up.
upgrade followUpgrade(std::ostream& out, sdk::Client& client, const std::string& id, go::Duration followTime,
                      bool print) {
  // Built before the first fetch, so an id such as ".." is refused without any request.
  const std::string path = sdk::paths::upgrade(id);
  Wait wait(followTime);
  // A step's line is shown when its state text changed (a step that is only
  // pending is followed quietly); a failed fetch when its error changed.
  LastLines steps(LastLines::First::NotEmpty);
  LastLine lastError;
  for (;;) {
    // A new object for each pass, so nothing from an earlier reply is left in it.
    upgrade u;
    std::exception_ptr failed =
        wait.attempt([&](const httpx::Context& ctx) { client.DoContext(ctx, "GET", path, {}, &u); });
    if (!failed) {
      for (const upgradeStep& s : u.steps.value_or(std::vector<upgradeStep>{})) {
        std::string key = stepKey(s), text = stateText(s);
        bool quiet = s.state == "pending" && s.message.empty();
        // changed comes first in the condition so that it sees every step, even one that is quiet
        // or not printed.
        if (steps.changed(key, text) && print && !quiet) {
          out << linef("%s  %s %s\n", go::now().Local().Format(go::kTimeOnly), key, text);
          checkWritten(out);
        }
      }
      // Checked after the steps are printed, so the changes in the last reply are still shown.
      if (u.state != "running") return u;
    } else if (print) {
      std::string text = failureText(failed);
      // A good fetch doesn't reset lastError: the same error before and after one is shown once,
      // while errors A, B, A give three lines.
      if (lastError.changed(text)) {
        out << linef("%s  (%s)\n", go::now().Local().Format(go::kTimeOnly), text);
        checkWritten(out);
      }
    }
    // A follow time of 0 still makes the one fetch above.
    if (wait.reached())
      throw go::errorf("timed out; the upgrade continues: `vost location upgrades %s` shows its progress", id);
    wait.pause(kPollPeriod);
  }
}

}  // namespace vost::cli
