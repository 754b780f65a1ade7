// The per-run record bound to the root's persistent flags, and the two
// process-wide route flags.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vost::cli {

// What resolve used in this run (the context, its name, the location
// reference and account-name map); handed to the error printer.
struct usedContext;

struct globals {
  std::string context;   // --context
  std::string account;   // --account / -a
  std::string project;   // --project / -p
  std::string location;  // --location / -l
  bool asWorkload = false;  // --as-workload
  std::shared_ptr<const usedContext> used;  // none until resolve picks a context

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
