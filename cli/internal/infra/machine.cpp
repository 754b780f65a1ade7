#include "cli/internal/infra/machine.h"

#include <memory>

#include "cli/internal/infra/zones.h"

namespace vost::cli {

using command::Command;

CommandPtr machineCmd(globals& g) {
  auto cmd = std::make_unique<Command>("machine", "Manage bare metal machines (location admins)");
  cmd->addCommand(setZoneCmd(g, "Machine"));
  return cmd;
}

}  // namespace vost::cli
