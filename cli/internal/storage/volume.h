// Volumes and their snapshots: the `volume` command group, the API paths of
// a project's volumes and snapshots, and how volumes and snapshots print.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/gocompat/time.h"

namespace vost::cli {

// "/v1/projects/ACCOUNT/PROJECT/volumes", then "/NAME" when name is not
// empty; every part one escaped path segment ("." and ".." refused).
std::string volumesPath(std::string_view account, std::string_view project, std::string_view name);
// "/v1/projects/ACCOUNT/PROJECT/snapshots", escaped the same way.
std::string snapshotsPath(std::string_view account, std::string_view project);

// The `volume` group: create, list, get, resize, delete, restore, relocate,
// snapshot and snapshots.
CommandPtr volumeCmd(globals& g);
// Its restore and relocate subcommands (volumerestore.cpp).
CommandPtr volumeRestoreCmd(globals& g);
CommandPtr volumeRelocateCmd(globals& g);

// Table hooks of the object printer for the kinds "Volume" and "Snapshot"
// (compared exactly); false, with nothing written, for any other kind.
bool printVolumes(Table& table, std::string_view kind, const std::vector<api::Object>& items);
bool printSnapshots(Table& table, std::string_view kind, const std::vector<api::Object>& items);
// The detail view of one volume, one "Label:  value" line each. Throws the
// write error.
void printVolume(std::ostream& out, const api::Object& volume);

// A time as "2026-11-09 02:00Z", in UTC whatever the local zone.
std::string utcMinute(const go::Time& t);
// The name of a snapshot taken now when none is given: the volume's name and
// the time in UTC, as data-20261109-020000.
std::string defaultSnapshotName(std::string_view volume);

}  // namespace vost::cli
