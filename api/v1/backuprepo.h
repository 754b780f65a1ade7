// Where a location backs up its database and volumes (backup repositories),
// how often it does (the database backup policy), and the setup checklist.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// The folder below which a node-disk repository's directories live.
inline constexpr std::string_view kNodeDiskDirRoot = "/var/lib/vostrel/backup/dirs";

// A disk or a directory on one node. BackupRepositorySpec::Validate requires the node and exactly
// one of diskSerial and path.
struct NodeDiskRepository {
  std::string node;
  std::string diskSerial;
  // Accepted only together with diskSerial, since a directory is never wiped as a disk.
  bool wipe = false;
  // Must be kNodeDiskDirRoot, a slash and one valid name; deeper paths are refused.
  std::string path;
  // The fields functions in this header list a struct's members once for a visitor. S can be
  // deduced as const or not, so the same list can serve reading and writing. The quoted strings
  // are the keys the visitor gets, and a member added to a struct but not listed here is not
  // passed to it.
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("diskSerial", s.diskSerial, rec::Omit::Empty);
    v("wipe", s.wipe, rec::Omit::Empty);
    v("path", s.path, rec::Omit::Empty);
  }
};

// An S3 bucket, either the location's own storage (local) or a remote one. The two cases have
// opposite rules: a remote repository must name endpoint, bucket, region and credentialsSecret,
// and a local one must leave them empty.
struct S3Repository {
  bool local = false;
  // A host or host:port without a scheme; a slash, space or line break is refused.
  std::string endpoint;
  std::string bucket;
  std::string region;
  // Must be empty in a spec that is to pass Validate, whether the repository is local or not.
  std::string connectTo;
  // "host", "path" or empty.
  std::string uriStyle;
  // May be set for local and remote repositories. Readers that need the effective path should call
  // RepositoryPath, which handles the empty case.
  std::string path;
  std::string credentialsSecret;
  // PEM text whose block type must be CERTIFICATE, or empty.
  std::string caCert;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("local", s.local, rec::Omit::Empty);
    // This key, bucket, region and credentialsSecret have no Omit::Empty, although they are empty
    // for a local repository.
    v("endpoint", s.endpoint);
    v("bucket", s.bucket);
    v("region", s.region);
    v("connectTo", s.connectTo, rec::Omit::Empty);
    v("uriStyle", s.uriStyle, rec::Omit::Empty);
    v("path", s.path, rec::Omit::Empty);
    v("credentialsSecret", s.credentialsSecret);
    v("caCert", s.caCert, rec::Omit::Empty);
  }
  // path, or "/vostrel" when empty.
  std::string RepositoryPath() const { return path.empty() ? "/vostrel" : path; }
};

struct VolumeRepositorySettings {
  // 0 or more. Zero is omitted by the visitor list, so it can't be told from a limit that was not
  // given.
  int64_t maxGiB = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("maxGiB", s.maxGiB, rec::Omit::Empty);
  }
};

// The type decides which optional block must be set: "s3" needs s3 without nodeDisk, "node-disk"
// the reverse. Code that reads a validated spec can choose by type and then dereference the
// matching block.
struct BackupRepositorySpec {
  std::string type;  // "s3" or "node-disk"
  std::optional<NodeDiskRepository> nodeDisk;
  std::optional<S3Repository> s3;
  // The name of a secret, not the passphrase itself. It may be empty only when the repository
  // doesn't hold the database.
  std::string passphraseSecret;
  // Each value may appear once. Ask HoldsDatabase and HoldsVolumes instead of searching the list,
  // because an empty list has a meaning of its own.
  std::vector<std::string> holds;  // "database", "volumes"
  std::optional<VolumeRepositorySettings> volumes;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.type);
    v("nodeDisk", s.nodeDisk, rec::Omit::Empty);
    v("s3", s.s3, rec::Omit::Empty);
    v("passphraseSecret", s.passphraseSecret);
    v("holds", s.holds, rec::Omit::Empty);
    v("volumes", s.volumes, rec::Omit::Empty);
  }
  void Validate() const;
  bool HoldsDatabase() const;
  bool HoldsVolumes() const;
};

// The directory name of a node-disk path, or empty when the path is not of the required form.
std::string NodeDiskDirName(std::string_view path);

struct BackupInfo {
  std::string label;
  std::string type;
  std::string prior;
  go::Time start;
  go::Time stop;
  int64_t databaseBytes = 0;
  int64_t repoBytes = 0;
  // SizeBytes adds up this value and not repoBytes.
  int64_t repoDeltaBytes = 0;
  std::string walStart;
  std::string walStop;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("label", s.label);
    v("type", s.type);
    v("prior", s.prior, rec::Omit::Empty);
    v("start", s.start);
    v("stop", s.stop);
    v("databaseBytes", s.databaseBytes);
    v("repoBytes", s.repoBytes);
    v("repoDeltaBytes", s.repoDeltaBytes);
    v("walStart", s.walStart, rec::Omit::Empty);
    v("walStop", s.walStop, rec::Omit::Empty);
  }
};

// What is known about one repository, with its list of backups. Code that fills the list must keep
// its order, as Latest depends on it.
struct BackupRepositoryStatus {
  int64_t index = 0;
  rec::RawJSON volumes;  // the volume backups' usage, kept as received
  bool ready = false;
  std::string message;
  std::string systemID;
  bool foreign = false;
  std::vector<BackupInfo> backups;  // oldest first
  std::string walMin;
  std::string walMax;
  std::optional<go::Time> infoAt;
  rec::RawJSON restoreTest;  // the last restore test, kept as received
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("index", s.index, rec::Omit::Empty);
    v("volumes", s.volumes, rec::Omit::Empty);
    v("ready", s.ready);
    v("message", s.message, rec::Omit::Empty);
    v("systemID", s.systemID, rec::Omit::Empty);
    v("foreign", s.foreign, rec::Omit::Empty);
    v("backups", s.backups, rec::Omit::Empty);
    v("walMin", s.walMin, rec::Omit::Empty);
    v("walMax", s.walMax, rec::Omit::Empty);
    v("infoAt", s.infoAt, rec::Omit::Empty);
    v("restoreTest", s.restoreTest, rec::Omit::Empty);
  }
  // The newest backup of that type (any type when empty).
  std::optional<BackupInfo> Latest(std::string_view type) const;
  // The sum of the backups' repoDeltaBytes.
  int64_t SizeBytes() const;
};

// When database backups run and how many full ones are kept. Intervals are kept as text, where
// empty means "use the default", so the steps are WithDefaults, then Validate, then Intervals.
// Skipping the first makes an untouched policy fail, since its retentionFull is 0.
struct DatabaseBackupPolicy {
  std::string startTime;  // "HH:MM" in UTC, may be empty
  std::string fullInterval;
  std::string diffInterval;
  // 0 stands for not set and becomes 2 in WithDefaults; after that 1 to 99 is valid.
  int64_t retentionFull = 0;
  // Empty and "0s" differ: empty becomes 720h, while "0s" stays zero and is valid.
  std::string restoreTestInterval;
  bool paused = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("startTime", s.startTime);
    v("fullInterval", s.fullInterval);
    v("diffInterval", s.diffInterval);
    v("retentionFull", s.retentionFull);
    v("restoreTestInterval", s.restoreTestInterval);
    v("paused", s.paused, rec::Omit::Empty);
  }
  DatabaseBackupPolicy WithDefaults() const;
  // The intervals must be set: validate a policy after WithDefaults.
  void Validate() const;
  // Intervals fills this by position, so the order of the members must match the order of the
  // values there.
  struct IntervalSet {
    go::Duration full, differential, restoreTest;
  };
  // Each 0 when it does not read.
  IntervalSet Intervals() const;
};

// One backup job and its progress. The start and finish times are optional, unlike createdAt, so
// check them before use.
struct BackupJob {
  std::string id;
  std::string kind;
  std::string repository;
  std::string node;
  std::string state;
  go::Time createdAt;
  std::string type;
  std::string reason;
  std::string message;
  std::optional<go::Time> startedAt;
  std::optional<go::Time> finishedAt;
  std::string backup;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("kind", s.kind);
    v("repository", s.repository);
    v("node", s.node);
    v("state", s.state);
    v("createdAt", s.createdAt);
    v("type", s.type, rec::Omit::Empty);
    v("reason", s.reason, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("startedAt", s.startedAt, rec::Omit::Empty);
    v("finishedAt", s.finishedAt, rec::Omit::Empty);
    v("backup", s.backup, rec::Omit::Empty);
  }
  // Any other state, an empty one included, counts as unfinished. A new final state has to be
  // added here, or code waiting on Done would go on waiting.
  bool Done() const { return state == "succeeded" || state == "failed"; }
};

// The eleven setup checklist items, in order.
inline constexpr std::string_view kChecklistItems[] = {
    "machines", "node-addresses", "address-ranges", "control-plane", "platform", "offline-access",
    "upgrades", "backups",        "alert-channel",  "recovery",      "power"};
// The item IDs joined by ", ".
std::string ChecklistItemList();

// Why a checklist item was skipped. Validate asks for a reason that isn't blank and fits on one
// line; by and at are not checked.
struct ChecklistSkip {
  std::string reason;
  std::string by;
  std::optional<go::Time> at;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("reason", s.reason);
    v("by", s.by, rec::Omit::Empty);
    v("at", s.at, rec::Omit::Empty);
  }
};

struct ChecklistConfirmation {
  std::string locationKeyID;
  int64_t consoleCodeGeneration = 0;
  std::string by;
  std::optional<go::Time> at;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("locationKeyID", s.locationKeyID);
    v("consoleCodeGeneration", s.consoleCodeGeneration);
    v("by", s.by, rec::Omit::Empty);
    v("at", s.at, rec::Omit::Empty);
  }
};

// The stored decisions about the checklist. Keys of skipped are IDs from kChecklistItems, whereas
// confirmed accepts the single key "recovery-material", which is not one of those IDs.
struct ChecklistSettings {
  std::map<std::string, ChecklistSkip> skipped;
  std::map<std::string, ChecklistConfirmation> confirmed;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("skipped", s.skipped, rec::Omit::Empty);
    v("confirmed", s.confirmed, rec::Omit::Empty);
  }
  void Validate() const;
};

// Counts of checklist items by outcome. Line builds its text from done, open and skipped; the
// other two counts don't appear in it.
struct ChecklistSummary {
  int64_t done = 0;
  int64_t open = 0;
  int64_t skipped = 0;
  int64_t notApplicable = 0;
  int64_t openDirect = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("done", s.done);
    v("open", s.open);
    v("skipped", s.skipped);
    v("notApplicable", s.notApplicable);
    v("openDirect", s.openDirect);
  }
  std::string Line() const;
  // Items that don't apply are left out, so the total can be lower than the number of items in the
  // checklist.
  int64_t Counted() const { return done + open + skipped; }
};

struct ChecklistItem {
  std::string id;
  std::string title;
  bool optional = false;
  std::string state;
  bool ready = false;
  std::vector<std::string> after;
  bool direct = false;
  std::string reason;
  std::string message;
  std::string warning;
  std::string console;
  std::string cli;
  // Present only when there are details of a skip to show; it has the same form as the entries in
  // ChecklistSettings.
  std::optional<ChecklistSkip> skip;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("title", s.title);
    v("optional", s.optional, rec::Omit::Empty);
    v("state", s.state);
    v("ready", s.ready, rec::Omit::Empty);
    v("after", s.after, rec::Omit::Empty);
    v("direct", s.direct, rec::Omit::Empty);
    v("reason", s.reason, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("warning", s.warning, rec::Omit::Empty);
    v("console", s.console, rec::Omit::Empty);
    v("cli", s.cli, rec::Omit::Empty);
    v("skip", s.skip, rec::Omit::Empty);
  }
};

// The checklist as a whole. The summary is stored beside the items and nothing here derives it
// from them, so code that changes items must update it as well.
struct Checklist {
  std::optional<go::Time> checkedAt;
  rec::List<ChecklistItem> items;
  ChecklistSummary summary;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("checkedAt", s.checkedAt, rec::Omit::Empty);
    // Has no Omit::Empty, so the visitor isn't told to leave out an empty list.
    v("items", s.items);
    v("summary", s.summary);
  }
};

}  // namespace vost::api
