// Endpoint checks: the platform's probe sites test the account's public
// endpoints from outside and mail a contact group when one fails and when it
// passes again. The client checks only what it must to build the request
// (one kind of check, a --tls port that is a number); the URL, address,
// interval, statuses and group are the platform's to judge.
#include "cli/internal/platform/checks.h"

#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/platform/platformaccount.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/hostport.h"
#include "internal/gocompat/strconv.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// Manages an account's endpoint checks through the platform's HTTP API. Each subcommand defined
// here resolves the platform account when it runs, not when it is built, then makes its call on a
// path below that account. The reading commands pass showItems an item type and a table printer,
// while set turns its flags into a request body and remove sends only the name. This constant is
// the command name those subcommands give to platformAccount.
constexpr const char* kChecks = "vost checks";

// The name is user input and goes through pathSegment. The rest is appended as it is, so it must
// be a ready path such as "/results", which for the check web gives
// .../endpointchecks/web/results.
std::string checkPath(const PlatformAccount& p, const std::string& name, std::string_view rest = "") {
  return p.path("/endpointchecks/" + pathSegment(name) + std::string(rest));
}

CommandPtr listCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd =
      std::make_unique<Command>("list", "List the account's endpoint checks with each probe site's latest result");
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    PlatformAccount p = platformAccount(g, kChecks);
    showItems<endpointCheckItem>(c.outOrStdout(), *p.client, p.path("/endpointchecks"), *output, printChecks);
  };
  return cmd;
}

CommandPtr setCmd(globals& g) {
  struct Flags {
    std::string http, contains, exactly, tls, tcp, notify;
    std::vector<int64_t> status;
    int64_t warnDays = 0, interval = 60;
    bool paused = false;
  };
  // The flag set keeps pointers into this struct and writes to them when the command line is
  // parsed, after this function has returned. The closure's copy of the shared pointer keeps the
  // struct alive until then.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("set NAME (--http URL | --tls HOST[:PORT] | --tcp HOST:PORT)",
                                       "Create or replace an endpoint check of a verified hostname");
  cmd->example =
      "  vost checks set web --http https://app.example.com/healthz --contains ok --notify oncall\n"
      "  vost checks set mail --tcp mail.example.com:25\n"
      "  vost checks set cert --tls app.example.com --warn-days 21";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->http, "http", "", "", "an http(s) URL to GET");
  fl.stringVar(&f->contains, "contains", "", "", "--http: text the answer must contain");
  fl.stringVar(&f->exactly, "exactly", "", "", "--http: what the answer must be");
  fl.intSliceVar(&f->status, "status", "", {}, "--http: the statuses that pass (default any 2xx)");
  fl.stringVar(&f->tls, "tls", "", "", "HOST[:PORT] (default port 443): a TLS handshake and the certificate's expiry");
  fl.stringVar(&f->tcp, "tcp", "", "", "HOST:PORT: a connection");
  // Without the flag, 0 goes into the body. The 14 days of the help text aren't filled in here.
  fl.intVar(&f->warnDays, "warn-days", "", 0,
            "--http https or --tls: fail this many days before the certificate expires (default 14)");
  fl.intVar(&f->interval, "interval", "", 60, "seconds between runs (at least 30)");
  fl.stringVar(&f->notify, "notify", "", "owners", "the contact group told when it fails and passes again");
  fl.boolVar(&f->paused, "paused", "", false, "keep it, but don't run it");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    // Adds up how many of the three flags are non-empty. Exactly one must be, because the branches
    // below take the first they find and would drop a second one without a word. A flag given an
    // empty value counts as not given.
    int kinds = !f->http.empty() + !f->tls.empty() + !f->tcp.empty();
    if (kinds != 1) throw usageError(go::Error("one of --http, --tls and --tcp"));
    // The body is built from the flags alone, without reading the existing check. Setting a check
    // again therefore returns every option left out to its default: a paused check set without
    // --paused is enabled again.
    checkBody body;
    body.intervalSeconds = f->interval;
    body.notify = f->notify;
    body.enabled = !f->paused;
    if (!f->http.empty()) {
      // The initializer is positional and must follow the field order of httpCheck. The status
      // list starts out unset and is filled only when --status was given, which keeps "no choice
      // made" apart from a list of statuses.
      body.http = httpCheck{f->http, f->contains, f->exactly, std::nullopt, f->warnDays};
      if (!f->status.empty()) body.http->status = f->status;
    } else if (!f->tls.empty()) {
      // This may throw a usage error for a bad port. It replaces the whole struct, so the warning
      // days have to be set after it.
      body.tls = parseTLSTarget(f->tls);
      body.tls->warnDays = f->warnDays;
    } else {
      // The target is passed on as typed. Unlike --tls it needs no splitting here.
      body.tcp = tcpCheck{f->tcp};
    }
    // Flag errors come first: the context is looked at only now.
    PlatformAccount p = platformAccount(g, kChecks);
    // PUT on the check's own path is what makes this both create and replace. The message comes
    // after the call, so an error thrown by it leaves the success line unprinted.
    p.client->DoContext(bg(), "PUT", checkPath(p, args[0]), body);
    c.outOrStdout() << linef("Endpoint check %s set: the probe sites run it within a minute (vost checks list).\n",
                             args[0]);
  };
  return cmd;
}

CommandPtr resultsCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("results NAME", "A check's results, newest first (30 days are kept)");
  cmd->args = command::exactArgs(1);
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, kChecks);
    // The rows are printed in the order in which they arrive. Nothing is sorted here.
    showItems<checkResultItem>(c.outOrStdout(), *p.client, checkPath(p, args[0], "/results"), *output,
                               printCheckResults);
  };
  return cmd;
}

CommandPtr removeCmd(globals& g) {
  auto cmd = std::make_unique<Command>("remove NAME", "Remove an endpoint check");
  cmd->args = command::exactArgs(1);
  // The check is removed without asking for confirmation.
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, kChecks);
    p.client->DoContext(bg(), "DELETE", checkPath(p, args[0]));
    c.outOrStdout() << linef("Endpoint check %s removed.\n", args[0]);
  };
  return cmd;
}

}  // namespace

CommandPtr checksCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "checks", "Endpoint checks of the account's verified hostnames, from the platform's probe sites (platform)");
  cmd->longHelp =
      "Endpoint checks of the account's verified hostnames, from the platform's probe sites.\n"
      "\n"
      "The probe sites test the account's public endpoints from outside: an HTTP(S) request, a TLS handshake\n"
      "with the certificate's expiry, or a TCP connection, at a fixed interval, and mail a contact group when a\n"
      "check fails and when it passes again. A check may only reach hostnames the account verified\n"
      "(vost checks hostnames).\n"
      "\n"
      "Results stay 30 days. The probe sites pick up a new or changed check within a minute; a check runs at\n"
      "most every 30 seconds. The default group told is owners. A certificate warning comes 14 days before it\n"
      "expires unless --warn-days says otherwise; a TLS check without a port uses 443; an HTTP check without\n"
      "--status passes on any 2xx status.";
  cmd->addCommand(listCmd(g));
  cmd->addCommand(setCmd(g));
  cmd->addCommand(resultsCmd(g));
  cmd->addCommand(removeCmd(g));
  cmd->addCommand(hostnamesCmd(g));
  return cmd;
}

// Splits HOST[:PORT]. "app.example.com:8443" gives that host and port 8443, while
// "app.example.com" can't be split and is kept whole, with the port left at the struct's initial
// value. A port that isn't a number, as in "app.example.com:https", is a usage error. Whether the
// number is a possible port isn't judged here.
tlsCheck parseTLSTarget(const std::string& value) {
  tlsCheck t;
  go::HostPort hp;
  try {
    hp = go::splitHostPort(value);
  } catch (const go::Error&) {
    // No port, or no way to tell one: the host as a whole, on the default port.
    t.host = value;
    return t;
  }
  // This has its own try block because the two failures mean different things: a value that can't
  // be split is still usable as a host, but a port that was given and can't be read must not fall
  // back to the default.
  try {
    t.port = go::atoi(hp.port);
  } catch (const go::Error&) {
    throw usageError(go::errorf("--tls %s: HOST[:PORT]", value));
  }
  t.host = hp.host;
  return t;
}

void printChecks(std::ostream& out, const std::vector<endpointCheckItem>& items) {
  Table table(out);
  table.text("NAME\tSTATE\tEVERY\tNOTIFY\tSITES\n");
  for (const endpointCheckItem& ch : items) {
    // The order of the tests decides the state. Paused hides an earlier failure, failing comes
    // before any look at the sites, and "ok" needs at least one site's result, so that a new check
    // isn't reported as passing before it has run.
    std::string state = !ch.enabled         ? "paused"
                        : ch.failing        ? "FAILING: " + ch.reason
                        : !ch.sites.empty() ? "ok"
                                            : "not run yet";
    std::string sites;
    for (const siteResult& s : ch.sites) {
      if (!sites.empty()) sites += "; ";
      // A passing site shows its latency and a failing one its reason, joined by semicolons: for
      // sites a and b, "a ok 42ms; b timeout".
      sites += s.ok ? go::sprintf("%s ok %dms", s.site, s.latencyMs) : s.site + " " + s.reason;
    }
    // A dash marks a check without site results, so the last cell is never blank.
    if (sites.empty()) sites = "-";
    table.rowf("%s\t%s\t%ds\t%s\t%s\n", ch.name, state, ch.intervalSeconds, ch.notify, sites);
  }
  table.flush();
}

void printCheckResults(std::ostream& out, const std::vector<checkResultItem>& items) {
  Table table(out);
  table.text("AT\tSITE\tRESULT\tLATENCY\n");
  // The layout string is Go's reference time, which stands for the format and is no actual date.
  // Times are shown in the user's local zone. The latency is printed for failed runs too, unlike
  // in the list of checks.
  for (const checkResultItem& r : items)
    table.rowf("%s\t%s\t%s\t%dms\n", r.at.Local().Format("2006-01-02 15:04:05"), r.site, r.ok ? "ok" : r.reason,
               r.latencyMs);
  table.flush();
}

}  // namespace vost::cli
