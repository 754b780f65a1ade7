// What location admins see of bare-metal machines and provisioning networks:
// `machine list`, `machine get` (with the one-time setup code of a new
// location installed onto the machine), the showing side of `machine
// inventory`, the text reports of an inventory, a burn-in and a clean, and
// the tables of the kinds Machine and ProvisioningNetwork.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/kinds.h"
#include "api/v1/machinestatus.h"
#include "api/v1/object.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/tabwriter.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

// `machine list`, `machine get NAME` and `machine inventory NAME`, for the
// machine kind's row of the kinds table.
CommandPtr machineListCmd(globals& g, const api::KindInfo& kind);
CommandPtr machineGetCmd(globals& g, const api::KindInfo& kind);
CommandPtr machineInventoryCmd(globals& g, const api::KindInfo& kind);

// Fetches the machine at path and shows its inventory by output (table,
// json or yaml): as text, or as the machine with its inventory alone; a
// value the flag refuses throws "unknown output format %q" (after the fetch).
void showInventory(std::ostream& out, sdk::Client& client, const std::string& path, const OutputFlag& output,
                   const api::KindInfo& kind);

// Puts the setup code into the machine's status.install (dropping
// setupCodeAvailable), every other member of the status kept as received. A
// status without an install object is left as it is. Throws when the status
// is no JSON object.
void withSetupCode(api::Object& machine, std::string_view code);

// The machine without its spec, with a status that holds its inventory alone
// (null when it has none).
api::Object inventoryOnly(const api::Object& machine);

// The text reports. printInventory throws when out refuses the text; the
// burn-in and clean reports are written as far as out takes them.
void printInventory(std::ostream& out, const api::Object& machine);
void printBurnIn(std::ostream& out, const api::BurnInReport& report);
void printClean(std::ostream& out, const api::CleanReport& report);

// The CHECKS cell: "-", "failed: A,B", "ok, 2 unknown" or "ok".
std::string checksSummary(const api::MachineStatus& status);

// The table hook of the kinds Machine and ProvisioningNetwork.
bool printBareMetal(Table& table, std::string_view kind, const std::vector<api::Object>& items);

}  // namespace vost::cli
