// `location restore`: rewinding the whole location to an earlier point from
// its database backups: the plan, the typed word, the start and the wait
// until the location reports the restore back.
//
//   waitRestore(cmd.outOrStdout(), client, "r-1", 2 * go::kHour);
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/backuprepo.h"
#include "api/v1/object.h"
#include "api/v1/restore.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

// The answer to a dry run, and (with kind and metadata) to the start.
struct RestorePlan {
  std::optional<api::LocationRestore> restore;
  std::optional<api::BackupInfo> backup;
  bool foreign = false;
  std::vector<std::string> warnings;
  bool dryRun = false;
  std::string kind;
  api::ObjectMeta metadata;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("restore", s.restore);
    v("backup", s.backup, rec::Omit::Empty);
    v("foreign", s.foreign, rec::Omit::Empty);
    v("warnings", s.warnings, rec::Omit::Empty);
    v("dryRun", s.dryRun, rec::Omit::Empty);
    v("kind", s.kind, rec::Omit::Empty);
    v("metadata", s.metadata);
  }
};

// RFC 3339 (fractional seconds allowed, an offset or Z required), else in
// the local time zone "YYYY-MM-DD HH:MM[:SS]", also with a "T" for the
// blank. Throws the --to message naming text.
go::Time parseRestoreTime(std::string_view text);

// Where a restore goes: its target in local time (RFC 3339), "backup LABEL",
// or "the end of the archived WAL".
std::string restoreTarget(const api::LocationRestore& r);

void printRestorePlan(std::ostream& out, const RestorePlan& plan);

// Polls the location status every 5 seconds until its last restore is the
// one with this ID (an empty ID matches none) or the timeout passed; polls
// that fail are the API being down, said once. Throws when the restore
// failed or the location didn't report it in time.
void waitRestore(std::ostream& out, sdk::Client& client, const std::string& id, go::Duration timeout);

CommandPtr locationRestoreCmd(globals& g);

}  // namespace vost::cli
