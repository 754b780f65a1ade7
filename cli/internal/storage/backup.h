// Backup policies and backups: the `backup-policy` and `backup` command
// groups, the API paths of a project's policies and backups, and how they
// print.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "api/v1/volume.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/gocompat/time.h"

namespace vost::cli {

// "/v1/projects/ACCOUNT/PROJECT/backuppolicies", then "/NAME" when name is
// not empty; every part one escaped path segment ("." and ".." refused).
std::string backupPoliciesPath(std::string_view account, std::string_view project, std::string_view name);
// "/v1/projects/ACCOUNT/PROJECT/backups", then "/NAME", escaped the same way.
std::string backupsPath(std::string_view account, std::string_view project, std::string_view name);

// The counts above 0, as "7 daily, 4 weekly"; empty when there is none.
// afterDeleteDays is not shown.
std::string retentionText(const api::BackupRetention& retention);
// The time as a UTC minute time ("2026-11-09 02:00Z"), or none when there is
// no time.
std::string timeOr(const std::optional<go::Time>& t, std::string_view none);
// A byte count with one decimal in G, M or K (powers of 1024), or as a plain
// integer below 1024 (negative counts included): 1023, 1.5K, 5.0M, 3.0G.
std::string humanBytes(int64_t n);

// Table hooks of the object printer for the kinds "BackupPolicy" and
// "Backup" (compared exactly); false, with nothing written, for any other
// kind.
bool printBackupPolicies(Table& table, std::string_view kind, const std::vector<api::Object>& items);
bool printBackups(Table& table, std::string_view kind, const std::vector<api::Object>& items);
// The detail view of one policy, one "Label:  value" line each. Throws the
// write error.
void printBackupPolicy(std::ostream& out, const api::Object& policy);

// The `backup-policy` group: create, list, get, delete, run, verify, assign.
CommandPtr volumeBackupPolicyCmd(globals& g);
// The `backup` group: list and delete.
CommandPtr volumeBackupListCmd(globals& g);

}  // namespace vost::cli
