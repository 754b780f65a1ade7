// Alerting: the location evaluates the rules and sends the notifications;
// these commands read rules, channels and history, hold a rule's
// notifications for a while, test a channel and show whether alerting runs.
// Rules and channels themselves are written with apply.
#include "cli/internal/platform/alert.h"

#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/platform/platformaccount.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/url.h"
#include "internal/gocompat/urlescape.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;

// Returns the first entry whose type matches, or null when there is none. The pointer goes into
// conds, so it must not outlive the vector; both callers pass the conditions of a status they hold
// by reference for the whole call.
const api::Condition* findCondition(const std::vector<api::Condition>& conds, std::string_view type) {
  for (const api::Condition& c : conds)
    if (c.type == type) return &c;
  return nullptr;
}

// The flag parser writes through target later, when the command line is read, so target has to
// live as long as the command. The callers pass a member of the shared struct that their run
// lambda also holds.
void addLocationWide(Command& cmd, bool* target) {
  cmd.flags().boolVar(target, "location-wide", "", false, "the location's own (admins), not the project's");
}

// Builds the STATE cell in order of precedence: the location's state, replaced by "disabled",
// replaced in turn by "invalid: ...", with a silence appended to whichever one won. A disabled
// rule whose query doesn't parse therefore reads "invalid: parse error at 3", not "disabled".
std::string ruleState(const api::AlertRuleSpec& spec, const api::AlertRuleStatus& status) {
  std::string state = spec.disabled ? "disabled" : status.state;
  if (!spec.disabled && state == "firing") state = go::sprintf("firing (%d)", status.firing);
  // Nothing but an explicit "False" makes a rule invalid. A missing Valid condition, as on a rule
  // without a status, leaves the state as it is.
  if (const api::Condition* valid = findCondition(status.conditions, "Valid"); valid && valid->status == "False")
    state = "invalid: " + valid->message;
  // A silence that has run out adds nothing: until 11:00 with the clock at 12:00 leaves plain
  // "ok". The dereference relies on Silenced being true only when silencedUntil is set. The layout
  // is Go's reference time, so 14:30 UTC shows as "10:30 Jun 15" in New York.
  if (spec.Silenced(go::now())) state += ", silenced until " + spec.silencedUntil->Local().Format("15:04 Jan 2");
  return state;
}

// Only scheme and host: a webhook's path and query may carry its token.
std::string channelTo(const api::NotificationChannelSpec& spec) {
  // Both the type and its block must be there; a type without its block falls through to the empty
  // text at the end.
  if (spec.smtp && spec.type == api::kChannelSMTP) return join(spec.smtp->to, ",");
  if (spec.type == api::kChannelWebhook && spec.webhook) {
    auto u = go::tryParseURL(spec.webhook->url);
    if (!u) return "";
    return u->scheme + "://" + u->host;
  }
  return "";
}

// Reason and message are added for "False" alone, as in "False: AuthFailed: 535"; other statuses
// are printed bare. A channel without the condition counts as not having sent yet, whatever its
// spec looks like.
std::string delivering(const api::NotificationChannelStatus& status) {
  const api::Condition* c = findCondition(status.conditions, "Delivering");
  if (!c) return "(nothing sent yet)";
  if (c->status == "False") return "False: " + c->reason + ": " + c->message;
  return c->status;
}

// The flags shared by the subcommands that address either a project or the location. Rules and
// history define and read output; channels, silence and test use locationWide alone and must not
// consult output without defining it first.
struct Target {
  bool locationWide = false;
  OutputFlag output;
};

// The pattern of the subcommands with flags: f is shared between this function, which hands the
// parser pointers into it, and the run lambda, whose copy keeps it alive after this function
// returns. The globals are captured by reference and have to outlive the command.
CommandPtr rulesCmd(globals& g) {
  auto f = std::make_shared<Target>();
  auto cmd = std::make_unique<Command>("rules", "List alert rules and their state");
  cmd->args = command::noArgs();
  addLocationWide(*cmd, &f->locationWide);
  f->output.define(*cmd, OutputFlag::JSON, kOutputJSON);
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // The scope is chosen by the base path: /v1/projects/acme/default/alertrules for a project,
    // /v1/location/alertrules with --location-wide.
    auto [rules, rv] =
        r.client->ListContext(bg(), sdk::paths::alerting(r.account, r.project, f->locationWide) + "/alertrules");
    // The value is refused once the rules are read.
    if (f->output.json()) return printJSON(c, rules);
    // JSON has returned by now, so this judges the remaining values. It has to come before the
    // table: "-o yaml" then fails with nothing on standard output.
    f->output.check();
    printAlertRules(c.outOrStdout(), rules);
  };
  return cmd;
}

// Offers the table alone, without -o. JSON output here would carry the webhook URLs in full, which
// the table cuts down through channelTo.
CommandPtr channelsCmd(globals& g) {
  auto f = std::make_shared<Target>();
  auto cmd = std::make_unique<Command>("channels", "List notification channels and whether they deliver");
  cmd->args = command::noArgs();
  addLocationWide(*cmd, &f->locationWide);
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    auto [channels, rv] = r.client->ListContext(
        bg(), sdk::paths::alerting(r.account, r.project, f->locationWide) + "/notificationchannels");
    printChannels(c.outOrStdout(), channels);
  };
  return cmd;
}

CommandPtr historyCmd(globals& g) {
  // Extends Target so that addLocationWide and the output flag work on it just as they do for
  // rules.
  struct Flags : Target {
    std::string rule;
    std::string state;
    int64_t limit = 0;
    bool notifications = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("history", "List alerts, newest first, with their notifications");
  cmd->example =
      "  vost alert history\n"
      "  vost alert history --rule disk-full --notifications\n"
      "  vost alert history --location-wide --state firing";
  cmd->args = command::noArgs();
  addLocationWide(*cmd, &f->locationWide);
  f->output.define(*cmd, OutputFlag::JSON, kOutputJSON);
  cmd->flags().stringVar(&f->rule, "rule", "", "", "only this rule's alerts");
  cmd->flags().stringVar(&f->state, "state", "", "", "firing or resolved");
  cmd->flags().intVar(&f->limit, "limit", "", 0, "at most this many (default 100)");
  cmd->flags().boolVar(&f->notifications, "notifications", "", false, "list each alert's notifications");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // Encode sorts the keys and escapes the values, so --state firing --rule "disk full" --limit 5
    // becomes limit=5&rule=disk+full&state=firing. Without filters the path ends in a bare "?".
    go::Values q;
    // Zero and negative limits are left out, which leaves the number to the location's default.
    // Rule and state are passed on as typed, without a check here.
    if (f->limit > 0) q.Set("limit", go::itoa(f->limit));
    if (!f->rule.empty()) q.Set("rule", f->rule);
    if (!f->state.empty()) q.Set("state", f->state);
    api::AlertList list;
    r.client->DoContext(
        bg(), "GET", sdk::paths::alerting(r.account, r.project, f->locationWide) + "/alerts?" + q.Encode(), {}, &list);
    // JSON gets the whole list object, not just its items, and returns before the note about
    // further alerts.
    if (f->output.json()) return printJSON(c, list);
    f->output.check();
    printAlerts(c.outOrStdout(), list.items, f->notifications);
    // The note goes to the error stream so that the table on standard output stays free of it. The
    // continue token is tested for presence alone; further pages aren't fetched.
    if (!list.continue_.empty()) c.errOrStderr() << "(more: raise --limit)\n";
  };
  return cmd;
}

CommandPtr silenceCmd(globals& g) {
  struct Flags : Target {
    std::string duration;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "silence RULE --for DURATION",
      "Hold a rule's notifications for a while (its alerts are still recorded); --for 0 lifts it");
  cmd->example =
      "  vost alert silence disk-full --for 2h\n"
      "  vost alert silence node-down --location-wide --for 30m\n"
      "  vost alert silence disk-full --for 0";
  // Guarantees that args[0] exists when run is called.
  cmd->args = command::exactArgs(1);
  addLocationWide(*cmd, &f->locationWide);
  cmd->flags().stringVar(&f->duration, "for", "", "", "how long (30m, 2h, 1d; at most 7d), 0 to lift the silence");
  cmd->markFlagRequired("for");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    // The location reads and bounds the duration: it goes as typed.
    api::AlertRuleSilence body{f->duration};
    api::Object rule;
    // Keyed sends an Idempotency-Key header with the request. The rule name is escaped before
    // ":silence" is appended, so "node down" becomes node%20down:silence and a slash in a name
    // can't alter the path.
    r.client->Keyed().DoContext(bg(), "POST",
                                sdk::paths::alerting(r.account, r.project, f->locationWide) + "/alertrules/" +
                                    pathSegment(args[0]) + ":silence",
                                body, &rule);
    // The answer printed below comes from the rule the location returns, not from the typed
    // duration, so it shows the end the location really set.
    auto spec = decodeLoose<api::AlertRuleSpec>(rule.spec);
    std::ostream& out = c.outOrStdout();
    // A reply without silencedUntil means that no silence is left, which is what --for 0 leads to.
    if (spec.silencedUntil)
      out << linef("Rule %s is silenced until %s.\n", args[0], spec.silencedUntil->Local().Format(go::kRFC1123));
    else
      out << linef("Rule %s notifies again.\n", args[0]);
  };
  return cmd;
}

CommandPtr testCmd(globals& g) {
  auto f = std::make_shared<Target>();
  auto cmd = std::make_unique<Command>("test CHANNEL", "Send a test notification on a channel now");
  cmd->args = command::exactArgs(1);
  addLocationWide(*cmd, &f->locationWide);
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    api::NotificationTestResult result;
    // The action takes no parameters but still gets an empty JSON object as its body. As with
    // silence, the name is escaped and the request is keyed.
    r.client->Keyed().DoContext(bg(), "POST",
                                sdk::paths::alerting(r.account, r.project, f->locationWide) + "/notificationchannels/" +
                                    pathSegment(args[0]) + ":test",
                                sdk::Body::json("{}"), &result);
    // A failed delivery arrives as a successful response with ok false, so DoContext doesn't throw
    // for it. Throwing here turns it into a failing command with nothing on standard output.
    if (!result.ok) throw go::errorf("the test notification on %s failed: %s", args[0], result.error);
    c.outOrStdout() << linef("Sent a test notification on %s (%d ms).\n", args[0], result.milliseconds);
  };
  return cmd;
}

// Has no --location-wide because the path is fixed: alerting runs once per location, and the
// chosen project plays no part in the request. Resolving is still needed for the client.
CommandPtr statusCmd(globals& g) {
  auto cmd = std::make_unique<Command>("status", "Whether the location's alerting runs (location admins)");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    api::AlertingInfo info;
    r.client->DoContext(bg(), "GET", "/v1/location/alerting", {}, &info);
    printAlertingInfo(c.outOrStdout(), info);
  };
  return cmd;
}

}  // namespace

std::string agoText(const std::optional<go::Time>& t) {
  if (!t) return "";
  // Rounding comes before the comparisons so that the unit fits the rounded value: 59.6 seconds
  // becomes 60 and reads "1m ago", while 45.4 seconds reads "45s ago".
  go::Duration d = go::since(*t).Round(go::kSecond);
  // A time in the future gives a negative duration, which is below a minute however large it is.
  // It therefore ends here and is written by String: 125 seconds ahead is "-2m5s ago".
  if (d < go::kMinute) return d.String() + " ago";
  // Integer division drops the remainder here and for hours: 90 minutes is past the hour limit and
  // reads "1h ago".
  if (d < go::kHour) return go::sprintf("%dm ago", d.Nanoseconds() / go::kMinute.Nanoseconds());
  if (d < go::kHour * 48) return go::sprintf("%dh ago", d.Nanoseconds() / go::kHour.Nanoseconds());
  // From 48 hours on the date says more than a count of hours; it is the date in the local zone.
  return t->Local().Format("2006-01-02");
}

// The map iterates in key order, which is what sorts the output.
std::string labelsText(const std::map<std::string, std::string>& labels) {
  std::string text;
  for (const auto& [key, value] : labels) {
    if (key == "account" || key == "uid") continue;
    // Tests the text, not the position, so a skipped label leaves no stray blank: account, node
    // and uid give just "node=n1".
    if (!text.empty()) text += ' ';
    text += key + "=" + value;
  }
  return text;
}

void printAlertRules(std::ostream& out, const std::vector<api::Object>& rules) {
  Table table(out);
  table.text("NAME\tSTATE\tSINCE\tSEVERITY\tFOR\tCHANNELS\tSUMMARY\n");
  for (const api::Object& o : rules) {
    auto spec = decodeLoose<api::AlertRuleSpec>(o.spec);
    // A rule that has no status yet decodes to an empty one, which leaves STATE and SINCE blank.
    auto status = decodeLoose<api::AlertRuleStatus>(o.status);
    // Empty fields are shown as what they mean: no "for" is "0s" and no channel list is "(all)".
    table.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", o.metadata.name, ruleState(spec, status), agoText(status.since),
               spec.SeverityOrDefault(), spec.for_.empty() ? "0s" : spec.for_,
               spec.channels.empty() ? "(all)" : join(spec.channels, ","), spec.summary);
  }
  table.flush();
}

void printChannels(std::ostream& out, const std::vector<api::Object>& channels) {
  Table table(out);
  table.text("NAME\tTYPE\tTO\tDELIVERING\tLAST SENT\n");
  for (const api::Object& o : channels) {
    auto spec = decodeLoose<api::NotificationChannelSpec>(o.spec);
    auto status = decodeLoose<api::NotificationChannelStatus>(o.status);
    table.rowf("%s\t%s\t%s\t%s\t%s\n", o.metadata.name, spec.type, channelTo(spec), delivering(status),
               agoText(status.lastSent));
  }
  table.flush();
}

// Writes one row per alert and, on request, one more row under it for each notification.
void printAlerts(std::ostream& out, const std::vector<api::Alert>& alerts, bool notifications) {
  Table table(out);
  table.text("STARTED\tRULE\tSTATE\tSEVERITY\tLABELS\tSENT\n");
  for (const api::Alert& a : alerts) {
    int64_t sent = 0, failed = 0;
    for (const api::AlertNotification& n : a.notifications) {
      // The comparisons add 0 or 1. A result other than "sent" or "failed" counts in neither, so
      // the two sums can be less than the number of notifications.
      sent += n.result == "sent";
      failed += n.result == "failed";
    }
    std::string sentText = go::itoa(sent);
    if (failed > 0) sentText += go::sprintf(" (%d failing)", failed);
    std::string state = a.state;
    // Gives hour and minute alone, as in "resolved 21:10"; the day the alert was resolved isn't
    // shown.
    if (a.resolvedAt) state += " " + a.resolvedAt->Local().Format("15:04");
    table.rowf("%s\t%s\t%s\t%s\t%s\t%s\n", a.startsAt.Local().Format("2006-01-02 15:04"), a.rule, state, a.severity,
               labelsText(a.labels), sentText);
    if (!notifications) continue;
    for (const api::AlertNotification& n : a.notifications) {
      // The whole line goes into the first cell, followed by five tabs, so the row has as many
      // cells as the header. The first column grows to fit the longest such line.
      std::string line = go::sprintf("  %s %s %s on %s", n.at.Local().Format("15:04:05"), n.kind, n.result, n.channel);
      if (!n.error.empty()) line += ": " + n.error;
      table.rowf("%s\t\t\t\t\t\n", line);
    }
  }
  table.flush();
}

// The first line is put together in pieces because the holder may be missing. Message and watchdog
// likewise appear only when they are set, so a stopped location can print just its state and the
// counts.
void printAlertingInfo(std::ostream& out, const api::AlertingInfo& info) {
  out << linef("Alerting: %s", info.state);
  if (!info.holder.empty()) out << linef(" (on %s)", info.holder);
  out << "\n";
  if (!info.message.empty()) out << "  " << escapeText(info.message) << "\n";
  if (info.lastWatchdog) out << linef("Watchdog: %s\n", agoText(info.lastWatchdog));
  out << linef("Rules: %d enabled; channels: %d (%d the location's); firing: %d\n", info.rules, info.channels,
               info.locationChannels, info.firing);
  // Looks at the location's own channels, not the total: three channels that all belong to
  // projects still bring up this hint.
  if (info.locationChannels == 0)
    out << "The location has no notification channel: its built-in rules send nowhere. Add one with vost apply "
           "--location-wide.\n";
}

// Assembles the group and hands over ownership of the subcommands. The same globals are captured
// by reference in their run functions, so g must stay alive until the command has run.
CommandPtr alertCmd(globals& g) {
  auto cmd = std::make_unique<Command>("alert", "Alert rules, notification channels and alert history");
  cmd->longHelp =
      "Alert rules, notification channels and alert history.\n"
      "\n"
      "A location evaluates alert rules (kind AlertRule) against its metrics and logs stores and sends the\n"
      "alerts to notification channels (kind NotificationChannel): e-mail through your own SMTP server, a\n"
      "webhook, or the platform. Rules and channels are written with vost apply; these commands read them,\n"
      "list the alert history, silence a rule, test a channel and show whether the location's alerting runs.\n"
      "\n"
      "A project's rules read the project's own series and log lines. The location's own rules\n"
      "(--location-wide, location admins) read the infrastructure's, and a location starts with built-in ones.\n"
      "\n"
      "A channel's password or signing key is a secret in a secret store that grants it to the notifier\n"
      "(spec.notifier.secrets).";
  cmd->example =
      "  vost alert rules\n"
      "  vost alert history --state firing\n"
      "  vost alert silence disk-full --for 2h\n"
      "  vost alert test ops-mail\n"
      "  vost alert rules --location-wide";
  cmd->addCommand(rulesCmd(g));
  cmd->addCommand(channelsCmd(g));
  cmd->addCommand(historyCmd(g));
  cmd->addCommand(silenceCmd(g));
  cmd->addCommand(testCmd(g));
  cmd->addCommand(statusCmd(g));
  return cmd;
}

}  // namespace vost::cli
