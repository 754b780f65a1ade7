// The `machine` subcommands that start an operation on one machine and, with
// --wait, follow it to its end: install (a new location onto the machine),
// power, deploy, enroll, the refresh of an inventory, repaired,
// accept-identity, test (a burn-in), clean and cancel.
#pragma once

#include <ostream>
#include <string>

#include "api/v1/kinds.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/duration.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

// Each for the machine kind's row of the kinds table.
CommandPtr machineInstallCmd(globals& g, const api::KindInfo& kind);
CommandPtr machinePowerCmd(globals& g, const api::KindInfo& kind);
CommandPtr machineDeployCmd(globals& g, const api::KindInfo& kind);
CommandPtr machineEnrollCmd(globals& g, const api::KindInfo& kind);
CommandPtr machineRepairedCmd(globals& g, const api::KindInfo& kind);
CommandPtr machineAcceptIdentityCmd(globals& g, const api::KindInfo& kind);
CommandPtr machineTestCmd(globals& g, const api::KindInfo& kind);
CommandPtr machineCleanCmd(globals& g, const api::KindInfo& kind);
CommandPtr machineCancelCmd(globals& g, const api::KindInfo& kind);

// `machine inventory NAME --refresh`: starts the inventory, prints its line
// and, with wait, follows it to its end (throwing when it ends badly).
void refreshInventory(std::ostream& out, sdk::Client& client, const api::KindInfo& kind, const std::string& name,
                      bool wait, go::Duration timeout);

// SSH public keys of an authorized-keys text: its lines trimmed, blank lines
// and "#" comments left out.
std::vector<std::string> authorizedKeys(std::string_view text);

}  // namespace vost::cli
