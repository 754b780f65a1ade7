// fabric: a switch fabric's status report, its setup check and approval, the
// port map and the managed port of a machine NIC.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/v1/fabric.h"

namespace vost::cli {

// The fabric's status as text, headed by the name given; each section only
// when it has content.
void printFabric(std::ostream& out, std::string_view name, const api::FabricStatus& status);
// The setup check and its approval; nothing without a setup.
void printSetup(std::ostream& out, const std::optional<api::FabricSetup>& setup);

}  // namespace vost::cli
