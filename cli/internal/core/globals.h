// The per-run record bound to the root's persistent flags, and the two
// process-wide route flags.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "cli/internal/core/config.h"
#include "internal/pseudonym/pseudonym.h"

namespace vost::sdk {
class Client;
struct AccountRenamed;
}  // namespace vost::sdk

namespace vost::cli {

// What resolve used in this run; handed to the error printer.
struct usedContext {
  std::string name;            // the context's name
  std::optional<Context> ctx;  // absent under --as-workload
  std::string location;        // the location reference used with a platform context
  std::optional<pseudonym::NameMap> names;
};

// What resolve settles for a command.
struct Resolved {
  std::shared_ptr<sdk::Client> client;
  // The context used, in memory (renewed tokens and promoted pins land here);
  // under --as-workload a location context holding only account and project.
  std::shared_ptr<Context> ctx;
  std::string account;
  std::string project;
};

struct globals {
  std::string context;                      // --context
  std::string account;                      // --account / -a
  std::string project;                      // --project / -p
  std::string location;                     // --location / -l
  bool asWorkload = false;                  // --as-workload
  std::shared_ptr<const usedContext> used;  // none until resolve picks a context

  // The context, a client for its server and route with the hooks into the
  // configuration file, and the account and project. locationArg is the
  // command's own location argument ("" for none; "-" the platform itself).
  Resolved resolve(const std::string& locationArg = "");
  // The platform itself for a platform context, the context's location otherwise.
  Resolved platformOrLocation();
  // --as-workload: the workload socket, no context.
  Resolved resolveWorkload();
  // The account-name map of a location reached through a platform context
  // (cached for an hour), or a location context's stored map.
  std::optional<pseudonym::NameMap> namesFor(Context& ctx, const std::string& name, const std::string& ref);
  // Client hooks: an account rename (once per rename per process), a server warning (once per run).
  void followRename(const sdk::AccountRenamed& renamed);
  void printWarning(const std::string& text);

  // Warnings already printed in this run; several tasks may print.
  bool markWarned(const std::string& text) {
    std::lock_guard lock(warnedMu_);
    return warned_.insert(text).second;
  }

 private:
  std::mutex warnedMu_;
  std::set<std::string> warned_;
};

// --via-platform and --direct: process-wide, read where the route to a
// location is chosen. Tests reset them with resetRouteFlags().
struct RouteFlags {
  bool viaPlatform = false;
  bool direct = false;
};
RouteFlags& routeFlags();
void resetRouteFlags();

}  // namespace vost::cli
