/*
 * Builds the session command tree and the table and time cells it prints. Each subcommand resolves
 * a client through globals and checks the flags that depend on the kind of context, since a
 * platform user may not act on others. The list goes to printSessions or out as JSON, and a revoke
 * prints a one-line result. The two handlers share no state except the globals, which must outlive
 * the commands because the handlers hold them by reference.
 */
#include "cli/internal/core/session.h"

#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/since.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

// A browser sign-in is named by its client and falls back to the user agent; any other session
// shows the agent alone, or "-" when there is none.
std::string clientCell(const api::Session& s) {
  std::string agent = s.userAgent.value_or("");
  if (s.signIn.value_or("") == "browser") return "browser sign-in: " + firstOf({s.client.value_or(""), agent});
  return agent.empty() ? "-" : agent;
}

std::string agoOr(const std::optional<go::Time>& t) {
  return t ? since(t) + " ago" : "-";
}

CommandPtr listCmd(globals& g) {
  struct Flags {
    std::string user;
    OutputFlag output;
    bool all = false;
  };
  // The flags write into this struct and the handler reads it after listCmd has returned, so the
  // handler's copy of the pointer keeps it alive.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("list", "List sessions and tokens, newest first");
  cmd->args = command::noArgs();
  cmd->flags().stringVar(&f->user, "user", "", "", "another user's (location admins)");
  cmd->flags().boolVar(&f->all, "all", "", false, "every user's (location admins)");
  f->output.define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.platformOrLocation();
    // The kind of context is known only once it is resolved, so this check can't come earlier.
    // With no context the flags go to the server as given.
    if (r.ctx && r.ctx->isPlatform() && (!f->user.empty() || f->all))
      throw go::Error("--user and --all are for location admins: a platform user lists their own sessions");
    api::SessionList list;
    list.items = r.client->Sessions(httpx::Context::background(), f->user, f->all);
    if (f->output.json()) {
      writeJSON(c.outOrStdout(), list);
      return;
    }
    printSessions(c.outOrStdout(), list.items);
  };
  return cmd;
}

CommandPtr revokeCmd(globals& g) {
  struct Flags {
    std::string user;
    bool all = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "revoke [ID]",
      "End a session or token by its ID; --user: all of a user's (location admins); --all: all of yours");
  cmd->args = command::maximumNArgs(1);
  cmd->flags().stringVar(&f->user, "user", "", "", "revoke every session and token of this user (location admins)");
  cmd->flags().boolVar(&f->all, "all", "", false, "revoke every session and token of yours, this one included");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    std::string id = args.empty() ? "" : args[0];
    // Counts how many targets were named. An ID with --all gives 2 and a bare revoke gives 0; both
    // are refused, so a forgotten argument can't end more than was meant.
    int given = (id.empty() ? 0 : 1) + (f->user.empty() ? 0 : 1) + (f->all ? 1 : 0);
    if (given != 1) throw go::Error("give one of a session ID, --user or --all");
    Resolved r = g.platformOrLocation();
    bool platform = r.ctx && r.ctx->isPlatform();
    if (!f->user.empty() && platform) throw go::Error("--user is for location contexts");
    std::ostream& out = c.outOrStdout();
    httpx::Context bg;
    if (f->all) {
      api::SessionsRevoked revoked;
      try {
        r.client->DoContext(bg, "DELETE", "/v1/sessions", {}, &revoked);
      } catch (const std::exception& e) {
        // Only a location that lacks the route gets the friendlier message; every other error, and
        // every platform error, goes on unchanged.
        if (!platform && missingRoute(e))
          throw go::Error(
              "this location's release can't revoke all of your sessions at once yet: revoke them by ID (vost "
              "session list)");
        throw;
      }
      out << go::sprintf("%d sessions revoked, this one included\n", revoked.revoked);
      return;
    }
    if (!f->user.empty()) {
      int64_t revoked = r.client->RevokeUserSessions(bg, f->user);
      out << go::sprintf("%d sessions and tokens of %s revoked\n", revoked, f->user);
      return;
    }
    r.client->RevokeSession(bg, id);
    out << go::sprintf("%s revoked\n", id);
  };
  return cmd;
}

}  // namespace

// Whole division drops the remainder, so 119 seconds print as "1m". Days start at 48 hours, so
// 47h59m is still "47h".
std::string until(const go::Time& t) {
  go::Duration d = go::until(t);
  if (d < go::kMinute) return go::sprintf("%ds", d / go::kSecond);
  if (d < go::kHour) return go::sprintf("%dm", d / go::kMinute);
  if (d < 48 * go::kHour) return go::sprintf("%dh", d / go::kHour);
  return go::sprintf("%dd", d / (24 * go::kHour));
}

std::string expires(const api::Session& s) {
  std::optional<go::Time> at = s.expiresAt;
  // With an absolute expiry in 30 days and an idle one in 2, the idle one is taken and the cell
  // reads "in 2d".
  if (s.idleExpiresAt && (!at || s.idleExpiresAt->Before(*at))) at = s.idleExpiresAt;
  if (!at) return "never";
  return "in " + until(*at);
}

void printSessions(std::ostream& out, const std::vector<api::Session>& sessions) {
  Table t(out);
  t.header("ID\tTYPE\tUSER\tCREATED\tLAST USED\tEXPIRES\tFROM\tCLIENT");
  for (const api::Session& s : sessions) {
    // An absent address and an empty one both show "-"; the dereference is reached only when the
    // value is there and not empty.
    t.row(s.current.value_or(false) ? s.id + " (this one)" : s.id, s.type, s.user, since(s.createdAt) + " ago",
          agoOr(s.lastUsedAt), expires(s), s.address.value_or("").empty() ? "-" : *s.address, clientCell(s));
  }
  t.flush();
}

CommandPtr sessionCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("session", "List and revoke your sessions and tokens at a location (admins: anyone's)");
  cmd->addCommand(listCmd(g));
  cmd->addCommand(revokeCmd(g));
  return cmd;
}

}  // namespace vost::cli
