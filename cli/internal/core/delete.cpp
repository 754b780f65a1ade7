// delete TYPE NAME...: the names in order, stopping at the first failure.
#include "cli/internal/core/kindnames.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/verbs.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {
namespace {

// The command's check asks for at least two arguments, so args[0] is there and the list after it
// holds at least one name.
void runDelete(command::Command& cmd, globals& g, bool locationWide, const std::vector<std::string>& args) {
  api::KindInfo kind = lookupKind(cmd, args[0]);
  deleteObjects(cmd, g, kind, std::vector<std::string>(args.begin() + 1, args.end()), locationWide);
}

}  // namespace

// Resolves the location and project once for the whole list. If b fails out of a, b and c, a is
// already deleted and reported, and c is not tried.
void deleteObjects(command::Command& cmd, globals& g, const api::KindInfo& kind, const std::vector<std::string>& names,
                   bool locationWide) {
  Resolved r = g.resolve();
  // A flag that doesn't fit the kind stops the command before anything is deleted.
  (void)objectPath(kind, locationWide, r.account, r.project, "");
  sdk::Client keyed = r.client->Keyed();
  std::ostream& out = cmd.outOrStdout();
  for (const std::string& name : names) {
    std::string path = objectPath(kind, locationWide, r.account, r.project, name);
    try {
      keyed.DoContext(httpx::Context::background(), "DELETE", path);
    } catch (const std::exception& e) {
      // Only a project delete gets the hint. When the hint call returns, the bare throw passes on
      // the same exception with its full type, which printError needs to recognise an API error;
      // "throw e" would cut it down to std::exception.
      if (!locationWide) locationWideHint(*r.client, kind, r.account, r.project, name, e);
      throw;
    }
    out << go::sprintf("%s/%s%s deleted\n", go::toLower(kind.Kind), name, locationWide ? " (location)" : "");
    // Each line goes out before the next request starts, so the output shows how far the list got.
    out.flush();
  }
}

CommandPtr deleteCmd(globals& g) {
  // The flag set keeps a raw pointer to this bool. The run function's copy of the shared_ptr keeps
  // it alive for as long as the command holds that function.
  auto locationWide = std::make_shared<bool>(false);
  auto cmd = std::make_unique<command::Command>("delete TYPE NAME...", "Delete resources");
  cmd->longHelp =
      "Delete resources in the project. The location's external networks and subnets (admins) are\n"
      "deleted only with --location-wide, never in place of a project object the project doesn't have.";
  cmd->example = "  vost delete vm web\n  vost delete network lan --location-wide";
  cmd->args = command::minimumNArgs(2);
  cmd->flags().boolVar(locationWide.get(), "location-wide", "", false,
                       "delete the location's external networks or subnets, alert rules or notification channels "
                       "(admins), not the project's");
  // With no argument yet the word is a type; from the second word on, names of the type in args[0]
  // are offered. g is held by reference and must outlive the command.
  cmd->validArgsFunction = [&g](command::Command&, const std::vector<std::string>& args, const std::string&) {
    command::Completions c;
    c.directive = command::kDirectiveNoFileComp;
    c.entries = args.empty() ? kindCompletions() : completeNames(g, args[0]);
    return c;
  };
  typeArgs(*cmd);
  cmd->run = [&g, locationWide](command::Command& c, const std::vector<std::string>& args) {
    runDelete(c, g, *locationWide, args);
  };
  return cmd;
}

}  // namespace vost::cli
