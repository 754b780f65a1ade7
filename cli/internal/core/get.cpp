// get TYPE [NAME]: one object or a list, once, or kept up to date from the
// location's watch stream (or by listing again where it serves none).
#include "cli/internal/core/kindnames.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/verbs.h"
#include "cli/internal/core/wait.h"
#include "cli/internal/core/watch.h"
#include "internal/gocompat/format.h"

namespace vost::cli {
namespace {

// How long get --watch waits between two listings on a location that serves
// no watch streams.
constexpr go::Duration kGetPollPeriod = 2 * go::kSecond;
// Ctrl-C during those listings.
constexpr const char* kStoppedWatching = "stopped watching";

struct getOptions {
  OutputFlag output;
  bool watch = false;
  bool locationWide = false;
};

// Whether get's list filter adds anything: a project's networks and subnets
// are shown with the location's external ones.
bool filterChanges(const api::KindInfo& kind, bool locationWide) {
  return !locationWide && (kind.Kind == "Network" || kind.Kind == "Subnet");
}

void runGet(command::Command& cmd, globals& g, const getOptions& o, const std::vector<std::string>& args) {
  api::KindInfo kind = lookupKind(cmd, args[0]);
  std::string format = o.output.format();  // a value it refuses fails before any request
  getObjects(cmd, g, kind, args.size() > 1 ? args[1] : "",
             {.format = format, .watch = o.watch, .locationWide = o.locationWide});
}

}  // namespace

void getObjects(command::Command& cmd, globals& g, const api::KindInfo& kind, const std::string& name,
                const GetOptions& o) {
  const std::string& format = o.format;
  Resolved r = g.resolve();
  bool single = !name.empty();
  std::string path = objectPath(kind, o.locationWide, r.account, r.project, name);
  sdk::Client& client = *r.client;
  ListFilter filter;
  if (!o.locationWide)
    filter = [&client, kind](std::vector<api::Object> items) { return atLocationToo(client, kind, std::move(items)); };
  std::ostream& out = cmd.outOrStdout();

  if (o.watch) {
    std::string watchPath = objectPath(kind, o.locationWide, r.account, r.project, "");
    if (single) watchPath = sdk::WithQuery(watchPath, "fieldSelector", "metadata.name=" + name);
    try {
      watchObjects(out, client, watchPath, format, single, single ? ListFilter{} : filter, kind);
    } catch (const std::exception& e) {
      if (!go::is(e, sdk::ErrNoWatches)) throw;
    }
  }
  if (!single && !o.watch && !filterChanges(kind, o.locationWide)) {
    // Page by page: a long list is never held whole, and a page that fails
    // leaves the output empty.
    printList(out, client, path, format, kind, o.table);
    return;
  }
  // One object, or the list filtered; each request under ctx.
  auto fetch = [&](const httpx::Context& ctx) {
    std::vector<api::Object> items;
    if (single) {
      api::Object obj;
      try {
        client.DoContext(ctx, "GET", path, {}, &obj);
      } catch (const std::exception& e) {
        if (!o.locationWide) locationWideHint(client, kind, r.account, r.project, name, e, ctx);
        throw;
      }
      items.push_back(std::move(obj));
    } else {
      items = client.ListContext(ctx, path).first;
      if (!o.locationWide) items = atLocationToo(client, kind, std::move(items), ctx);
    }
    return items;
  };
  auto show = [&](const std::vector<api::Object>& items) {
    if (o.table && format.empty())
      printObjectTable(out, *o.table, items);
    else
      printObjects(out, items, format, single, kind);
    out.flush();
    checkWritten(out);
  };
  if (!o.watch) {
    show(fetch(httpx::Context::background()));
    return;
  }
  // No watch stream: the list again every period, each listing under the
  // poll limit, for as long as the user lets it run.
  Wait w(go::kMaxDuration, kStoppedWatching);
  w.until(
      kGetPollPeriod,
      [&](const httpx::Context& ctx) {
        std::vector<api::Object> items = fetch(ctx);
        clearScreen(out);
        show(items);
        return false;
      },
      [] { return go::Error(kStoppedWatching); });
}

CommandPtr getCmd(globals& g) {
  auto o = std::make_shared<getOptions>();
  auto cmd = std::make_unique<command::Command>(
      "get TYPE [NAME]",
      "List or show resources of a type: containers, vms, networks, nodes, ... (vost get alone lists the types)");
  cmd->longHelp =
      "List or show resources. For admins, lists of networks and subnets include the location's external\n"
      "ones, marked (location); show one of those with --location-wide.\n\n" +
      kindsHelp();
  cmd->example =
      "  vost get vms\n  vost get container web -o yaml\n  vost get nodes\n  vost get nics\n"
      "  vost get network lan --location-wide";
  cmd->args = command::rangeArgs(1, 2);
  command::FlagSet& f = cmd->flags();
  o->output.define(*cmd, OutputFlag::JSONOrYAML, kOutputYAMLJSONOrTable);
  f.boolVar(&o->watch, "watch", "w", false, "keep showing changes as they happen");
  f.boolVar(&o->locationWide, "location-wide", "", false,
            "the location's external networks or subnets, alert rules or notification channels (admins), not the "
            "project's");
  cmd->validArgsFunction = [&g](command::Command&, const std::vector<std::string>& args, const std::string&) {
    command::Completions c;
    c.directive = command::kDirectiveNoFileComp;
    if (args.empty()) c.entries = kindCompletions();
    if (args.size() == 1) c.entries = completeNames(g, args[0]);
    return c;
  };
  typeArgs(*cmd);
  cmd->run = [&g, o](command::Command& c, const std::vector<std::string>& args) { runGet(c, g, *o, args); };
  return cmd;
}

}  // namespace vost::cli
