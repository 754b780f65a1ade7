/*
 * Shows and changes the members of a location's control plane through its HTTP interface.
 * controlPlaneCmd builds the command and its subcommands; when one runs, it resolves a client,
 * sends its request and decodes the reply into a ControlPlane, which is printed as a table or,
 * when showing with -o json, as JSON. A membership change goes on at the location after the reply,
 * so those commands then poll in waitControlPlane until no member is joining or leaving, unless
 * told not to wait. Switching a mode prints its reply without a wait.
 */
#include "cli/internal/infra/controlplane.h"

#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/wait.h"
#include "cli/internal/infra/machineops.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/unicode.h"
#include "internal/gocompat/utf8.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

constexpr const char* kControlPlanePath = "/v1/location/control-plane";
constexpr go::Duration kControlPlanePoll = 2 * go::kSecond;

// The body of a membership change: the nodes to add and to remove, and the
// mode of the added ones.
struct ControlPlaneChange {
  std::vector<std::string> add;
  std::vector<std::string> remove;
  std::string mode;

  template <class S, class V>
  static void fields(S& s, V& v) {
    // Empty fields are left out, so removing node a sends just {"remove":["a"]}, without a mode.
    v("add", s.add, rec::Omit::Empty);
    v("remove", s.remove, rec::Omit::Empty);
    v("mode", s.mode, rec::Omit::Empty);
  }
};

struct ControlPlaneModeChange {
  std::string mode;

  template <class S, class V>
  static void fields(S& s, V& v) {
    // Unlike in ControlPlaneChange, an empty mode is still sent here, as the mode is all this
    // request says.
    v("mode", s.mode);
  }
};

// What the table reads of a member's status.
struct MemberStatusView {
  // A status without this field leaves it false, so the table then says "unhealthy" rather than
  // "-".
  bool etcdHealthy = false;
  std::string postgresRole;
  std::string postgresState;
  // Missing and empty differ: without ovn the cell stays "-", while an empty object has neither
  // server and reads "down/down".
  std::optional<ControlPlaneOVNStatus> ovn;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("etcdHealthy", s.etcdHealthy);
    v("postgresRole", s.postgresRole, rec::Omit::Empty);
    v("postgresState", s.postgresState, rec::Omit::Empty);
    v("ovn", s.ovn, rec::Omit::Empty);
  }
};

// The first word of s, white space as Go's unicode.IsSpace has it.
std::string firstWord(std::string_view s) {
  // Trimming first keeps leading blanks from ending the word at once. Blank input gives an empty
  // string, which ovnRole turns into "unknown".
  s = go::trimSpace(s);
  size_t i = 0;
  while (i < s.size()) {
    // Goes by rune, not by byte, because some white space, such as the no-break space, takes more
    // than one byte in UTF-8.
    go::DecodedRune r = go::decodeRune(s.substr(i));
    if (go::isSpace(r.rune)) break;
    i += r.width;
  }
  return std::string(s.substr(0, i));
}

// Decides both which members get progress lines and when the wait ends. A state other than these
// two, even one unknown here, counts as settled.
bool underWay(const ControlPlaneMember& m) {
  return m.state == "joining" || m.state == "leaving";
}

std::string clock() {
  return go::now().Local().Format(go::kTimeOnly);
}

constexpr const char* kControlPlaneHelp =
    "The control plane (etcd, Patroni with Postgres, and locald) runs on 1 or 3 of the location's nodes.\n"
    "Without a subcommand, this shows them.\n"
    "\n"
    "A one-node location grows to three by adding two nodes at once; the control plane adds them one at a\n"
    "time:\n"
    "\n"
    "  vost location control-plane add node-b node-c\n"
    "\n"
    "A failed member is replaced by removing it and adding another node in one change:\n"
    "\n"
    "  vost location control-plane replace node-c node-d";

enum class ChangeKind { Add, Remove, Replace };

// add, remove and replace: one membership change, then the wait.
CommandPtr changeCmd(globals& g, ChangeKind kind) {
  // One struct serves the three kinds. remove defines no --mode flag, so mode stays empty there
  // and isn't used.
  struct Flags : WaitFlags {
    std::string mode;
    bool noWait = false;
  };
  // The flags write through pointers into this struct after changeCmd has returned; the run
  // closure's copy of the shared pointer keeps it alive until then.
  auto f = std::make_shared<Flags>();
  CommandPtr cmd;
  switch (kind) {
    case ChangeKind::Add:
      cmd =
          std::make_unique<Command>("add NODE...", "Add nodes to the control plane (it must end up with 1 or 3 nodes)");
      cmd->args = command::minimumNArgs(1);
      cmd->flags().stringVar(
          &f->mode, "mode", "", "shared",
          "shared (tenant workloads too, minus a reservation for the control plane) or dedicated (system workloads "
          "only)");
      break;
    case ChangeKind::Remove:
      cmd = std::make_unique<Command>("remove NODE...",
                                      "Remove nodes from the control plane (it must end up with 1 or 3 nodes)");
      cmd->args = command::minimumNArgs(1);
      break;
    case ChangeKind::Replace:
      cmd = std::make_unique<Command>(
          "replace OLD NEW",
          "Replace a control-plane node (a failed one) with another: OLD is removed, then NEW added");
      // run reads args[0] and args[1] without a check of its own, so this has to demand both.
      cmd->args = command::exactArgs(2);
      cmd->flags().stringVar(&f->mode, "mode", "", "shared", "the new node's mode: shared or dedicated");
      break;
  }
  cmd->flags().boolVar(&f->noWait, "no-wait", "", false,
                       "return once the change is recorded; 'vost location control-plane' shows its progress");
  // It always waits unless --no-wait says otherwise: no --wait flag.
  f->define(*cmd, {.timeout = 30 * go::kMinute, .timeoutHelp = "how long to wait for the change"});
  // g is held by reference and must outlive the command.
  cmd->run = [f, kind, &g](Command& c, const std::vector<std::string>& args) {
    // The location enforces how many members a change may leave; the mode
    // goes as typed, so that a newer location's modes work too.
    ControlPlaneChange change;
    switch (kind) {
      case ChangeKind::Add:
        change.add = args;
        change.mode = f->mode;
        break;
      case ChangeKind::Remove:
        change.remove = args;
        break;
      case ChangeKind::Replace:
        // Both halves travel in one request, so the location judges the count after the whole
        // change: replacing one of three nodes leaves three.
        change.remove = {args[0]};
        change.add = {args[1]};
        change.mode = f->mode;
        break;
    }
    Resolved r = g.resolve();
    ControlPlane reply;
    // The second path is the older one, tried when the first answers 404 or 405. Keyed() gives the
    // requests an Idempotency-Key, and the second try has a key of its own.
    r.client->Keyed().Action(bg(), "POST", "/v1/location/controlplane:change", "/v1/location/control-plane/changes",
                             change, &reply);
    // The reply shows the change as just recorded, so members may still be joining or leaving in
    // this table.
    if (f->noWait) {
      printControlPlane(c.outOrStdout(), reply);
      return;
    }
    // The reply isn't printed on this way: the wait polls at once and shows the newer state.
    waitControlPlane(c.outOrStdout(), *r.client, f->timeout);
  };
  return cmd;
}

CommandPtr setModeCmd(globals& g) {
  auto cmd = std::make_unique<Command>("set-mode NODE shared|dedicated",
                                       "Make a control-plane node shared (tenant workloads too, minus a reservation) "
                                       "or dedicated (system workloads only)");
  cmd->args = command::exactArgs(2);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    // The name is escaped into a single path segment, so "a/b" becomes "a%2Fb" and can't reach
    // another path.
    std::string path = "/v1/location/control-plane/members/" + pathSegment(args[0]);
    Resolved r = g.resolve();
    ControlPlane reply;
    // The mode goes as typed, as with the membership changes; a wrong one is for the location to
    // refuse.
    r.client->Keyed().DoContext(bg(), "PUT", path, ControlPlaneModeChange{args[1]}, &reply);
    printControlPlane(c.outOrStdout(), reply);
  };
  return cmd;
}

}  // namespace

std::string ovnRole(const std::optional<OVNServerStatus>& server) {
  // The error is looked at before connected: a server that reports itself connected as leader but
  // also has an error is "down".
  if (!server || !server->error.empty()) return "down";
  // The role is passed on as it is, so a connected server without one gives an empty string, not
  // "unknown".
  if (server->connected) return server->role;
  // A status of "catching up (3 behind)" is cut to "catching" to keep the cell short.
  std::string word = firstWord(server->status);
  return word.empty() ? "unknown" : word;
}

void printControlPlane(std::ostream& out, const ControlPlane& cp) {
  Table w(out);
  // These ten headings must match the ten cells of the row below in number and order.
  w.text("NODE\tADDRESS\tMODE\tRESERVED\tSTATE\tREADY\tPOSTGRES\tETCD\tOVN NB/SB\tMESSAGE\n");
  for (const ControlPlaneMember& m : cp.members) {
    std::string reserved = "-";
    // A reservation of 2 vCPUs and 4096 MiB reads "2 vCPU / 4 GiB".
    if (m.reserved) reserved = go::sprintf("%d vCPU / %s", m.reserved->vcpus, mib(m.reserved->memoryMiB));
    // A member that isn't ready reports what it last saw, which says nothing now.
    std::string postgres = "-", etcd = "-", ovn = "-";
    // The status is raw JSON and may be missing or no object; the check keeps it from the decoder,
    // and the three cells stay "-".
    if (m.ready && isJSONObject(m.status)) {
      auto st = decodeLoose<MemberStatusView>(m.status);
      // The state is shown only beside a role; a status with a state but no role leaves the cell
      // at "-".
      if (!st.postgresRole.empty()) postgres = st.postgresRole + "/" + st.postgresState;
      etcd = st.etcdHealthy ? "healthy" : "unhealthy";
      if (st.ovn) ovn = ovnRole(st.ovn->northbound) + "/" + ovnRole(st.ovn->southbound);
    }
    w.rowf("%s\t%s\t%s\t%s\t%s\t%v\t%s\t%s\t%s\t%s\n", m.node, orDash(m.address), m.mode, reserved, m.state, m.ready,
           postgres, etcd, ovn, orDash(m.message));
  }
  w.flush();
}

void waitControlPlane(std::ostream& out, sdk::Client& client, go::Duration timeout) {
  Wait w(timeout);
  // Each error and each member's progress shows once until it changes.
  LastLine failures;
  LastLines progress;
  for (;;) {
    // A new value for each poll, so that no member of an earlier reply lingers after a failed one.
    ControlPlane cp;
    // attempt hands back the poll's error instead of throwing it, which lets the loop print it and
    // go on to the time check.
    std::exception_ptr failed =
        w.attempt([&](const httpx::Context& ctx) { client.DoContext(ctx, "GET", kControlPlanePath, {}, &cp); });
    if (failed) {
      // The control plane may be between leaders for a while: the wait goes on.
      failures.print(out, "(" + failureText(failed) + ")", clock() + "  ");
    } else {
      bool busy = false;
      for (const ControlPlaneMember& m : cp.members) {
        if (!underWay(m)) continue;
        busy = true;
        // The time is passed apart from the text that is compared. Were it part of that text, each
        // poll would look like news and print a line.
        progress.print(out, m.node, m.message.empty() ? m.state : m.state + ": " + m.message,
                       clock() + "  " + escapeLine(m.node) + " ");
      }
      // Tested before the deadline, so an end found by the last poll still counts as success. A
      // reply without members also ends the wait.
      if (!busy) {
        out << "\n";
        printControlPlane(out, cp);
        return;
      }
    }
    // No time left after this poll: --timeout 0s polls once.
    if (w.reached())
      throw go::errorf("timed out; the change continues: `vost location control-plane` shows its progress");
    // The pause isn't shortened to the time left: with a time-out of 3s the polls fall at 0, 2 and
    // 4 seconds, and the check above throws after the one at 4.
    w.pause(kControlPlanePoll);
  }
}

CommandPtr controlPlaneCmd(globals& g) {
  struct Flags {
    OutputFlag output;
    bool all = false;
  };
  // Shared with the run closure for the same reason as in changeCmd: the flags are filled in after
  // this function has returned.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "control-plane", "Show and change the nodes that run the location's control plane (location admins)");
  cmd->longHelp = kControlPlaneHelp;
  cmd->args = command::noArgs();
  // Only json changes the output; another value, such as yaml, still gives the table.
  f->output.define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->flags().boolVar(&f->all, "all", "", false, "include removed members");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    ControlPlane cp;
    r.client->DoContext(
        bg(), "GET", f->all ? std::string(kControlPlanePath) + "?all=true" : std::string(kControlPlanePath), {}, &cp);
    // The JSON carries each member's status as the location sent it, even for a member that isn't
    // ready, whose cells the table leaves at "-".
    if (f->output.json())
      writeJSON(c.outOrStdout(), cp);
    else
      printControlPlane(c.outOrStdout(), cp);
  };
  cmd->addCommand(changeCmd(g, ChangeKind::Add));
  cmd->addCommand(changeCmd(g, ChangeKind::Remove));
  cmd->addCommand(changeCmd(g, ChangeKind::Replace));
  cmd->addCommand(setModeCmd(g));
  return cmd;
}

}  // namespace vost::cli
