// Zones, the failure domains a location's administrators declare (a rack, a
// power circuit, a room): the set-zone commands of nodes and machines,
// `location zones`, the zones section of the location's status and the zone
// and placement columns of the core's tables.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "cli/internal/core/services.h"
#include "internal/record/json.h"

namespace vost::cli {

// `node set-zone` (kind "Node") or `machine set-zone` (kind "Machine").
CommandPtr setZoneCmd(globals& g, std::string_view kind);
// `location zones` (with `rename`).
CommandPtr locationZonesCmd(globals& g);

// The zones section of the location's status, given the status's zones
// member as the location sent it: nothing for none, or when no zones are
// declared. Throws when out refuses the text.
void showZones(std::ostream& out, const rec::RawJSON& zones);

// Node name to zone for the nodes that have one; none when no node has a zone.
std::optional<std::map<std::string, std::string>> nodeZones(const std::vector<api::Object>& nodes);

// The ZONE and GROUP columns of the instance tables: shown when any instance
// has a placement; an instance's cells depend on that instance alone.
PlacementColumn placementColumn(const std::vector<api::Object>& instances);

}  // namespace vost::cli
