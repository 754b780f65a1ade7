#include "cli/internal/infra/node.h"

#include <memory>

#include "cli/internal/infra/storagedevices.h"
#include "cli/internal/infra/waiting.h"
#include "cli/internal/infra/zones.h"

namespace vost::cli {

using command::Command;

CommandPtr nodeCmd(globals& g) {
  const Services& s = services();
  auto cmd = std::make_unique<Command>("node", "Manage the nodes of a location (location admins)");
  auto add = [&](Builder b) {
    if (b) cmd->addCommand(b(g));
  };
  // The subcommands in the hub's order; those of other groups come through
  // their Services slots.
  add(s.nodeNetworkCmd);
  add(s.nodeAddressCmd);
  add(nodeWaitingCmd);
  add(nodeAdoptCmd);
  add(nodeRoleCmd);
  cmd->addCommand(setZoneCmd(g, "Node"));
  return cmd;
}

}  // namespace vost::cli
