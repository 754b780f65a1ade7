/*
 * Builds a command whose wording and argument rule are set here, while its action is a function
 * fetched from services() at the time the command is built.
 */
#include "cli/internal/locadmin/observability.h"

#include <memory>

namespace vost::cli {

CommandPtr locationObservabilityCmd(globals& g) {
  GlobalsRun run = services().locationObservabilityRun;
  if (!run) return nullptr;
  auto cmd = std::make_unique<command::Command>(
      "observability", "Show the metrics and logs stores' settings and state (location admins)");
  cmd->longHelp =
      "Show the metrics and logs stores' settings and state (location admins).\n"
      "\n"
      "The settings are the location's ObservabilitySettings object: read it with `vost get`, change it with\n"
      "`vost apply`. One metrics store and one logs store run in the system account's sandbox on a\n"
      "control-plane node; when their node is gone for 5 minutes they start again elsewhere, empty.";
  cmd->args = command::noArgs();
  // The closure keeps its own copy of run but only a reference to g, so g must outlive the
  // command.
  cmd->run = [&g, run](command::Command& c, const std::vector<std::string>& args) { run(g, c, args); };
  return cmd;
}

}  // namespace vost::cli
