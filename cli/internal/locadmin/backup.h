// `location backup`: the location database's backups (repositories, their
// backups, the WAL archive, the policy and the recent jobs), backups and
// restore tests taken now and followed, the backup policy, and adding a
// backup repository.
//
//   waitJobs(cmd.outOrStdout(), client, answer.jobs, 6 * go::kHour);
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/backuprepo.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

// One repository of the backup overview.
struct BackupRepositoryView {
  std::string name;
  api::BackupRepositorySpec spec;
  api::BackupRepositoryStatus status;
  std::string runner;
  std::optional<bool> serving;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("spec", s.spec);
    v("status", s.status);
    v("runner", s.runner, rec::Omit::Empty);
    v("serving", s.serving);
  }
};

// Where WAL archiving stands.
struct WALArchive {
  int64_t archivedCount = 0;
  std::string lastArchivedWAL;
  std::optional<go::Time> lastArchivedTime;
  int64_t failedCount = 0;
  std::string lastFailedWAL;
  std::optional<go::Time> lastFailedTime;
  std::string mode;
  bool pgBackRest = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("archivedCount", s.archivedCount);
    v("lastArchivedWAL", s.lastArchivedWAL, rec::Omit::Empty);
    v("lastArchivedTime", s.lastArchivedTime);
    v("failedCount", s.failedCount);
    v("lastFailedWAL", s.lastFailedWAL, rec::Omit::Empty);
    v("lastFailedTime", s.lastFailedTime);
    v("mode", s.mode, rec::Omit::Empty);
    v("pgBackRest", s.pgBackRest);
  }
};

// The backup overview.
struct Backups {
  api::DatabaseBackupPolicy policy;
  std::optional<std::vector<BackupRepositoryView>> repositories;
  std::optional<std::vector<api::BackupJob>> jobs;
  std::optional<WALArchive> archive;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("policy", s.policy);
    v("repositories", s.repositories);
    v("jobs", s.jobs);
    v("archive", s.archive);
  }
};

// A byte count in binary units: "512B", "1.5KiB", "1024.0KiB", "1.0MiB".
std::string bytesIEC(int64_t count);

// Runs of white space as one blank, none at the ends; past n bytes cut to at
// most n bytes (never inside a character) and "…" added.
std::string oneLine(std::string_view text, size_t n);

// The first 8 characters of a job ID (all of a shorter one).
std::string shortID(const std::string& id);

// The overview as text: repositories, backups, the WAL archive, the policy
// and the first 10 jobs.
void printBackups(std::ostream& out, const Backups& b);

// Follows the jobs one after the other until each has ended, printing each
// change of state; one deadline (timeout from now) for all. Throws "job %s
// failed: %s" at the first job that failed (the ones after it aren't
// followed), "job %s is still %s after %s" past the deadline, and the error of
// a poll that failed.
void waitJobs(std::ostream& out, sdk::Client& client, const std::vector<api::BackupJob>& jobs, go::Duration timeout);

CommandPtr backupCmd(globals& g);
CommandPtr backupRepositoryCmd(globals& g);

}  // namespace vost::cli
