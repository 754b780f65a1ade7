/*
 * Checks and interprets the settings for backups and for the setup checklist. A repository spec is
 * validated in two stages: first the rules shared by both kinds of repository, then those of the
 * kind named in type, where exactly the matching settings block must be present. A database policy
 * is expected to pass through WithDefaults before Validate, and Intervals then turns its texts
 * into durations. The Validate methods are const and throw at the first broken rule, so a caller
 * gets one error at a time and an unchanged object.
 */
#include "api/v1/backuprepo.h"

#include <charconv>
#include <set>

#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/hostport.h"
#include "internal/gocompat/path.h"
#include "internal/gocompat/pem.h"
#include "internal/gocompat/regexp.h"
#include "internal/gocompat/strings.h"

namespace vost::api {
namespace {

// Secret names and S3 settings end up in the backup tool's configuration,
// where these characters would break a line or a key=value pair.
bool hasConfigBreaker(std::string_view s) {
  return s.find_first_of(" \n\"'=") != std::string_view::npos;
}

void validateNodeDisk(const BackupRepositorySpec& r) {
  // This check comes first because the next line dereferences the optional.
  if (r.s3 || !r.nodeDisk) throw go::errorf("a node-disk repository has nodeDisk and no s3");
  const NodeDiskRepository& d = *r.nodeDisk;
  if (!ValidName(d.node)) throw go::errorf("nodeDisk.node is required");
  // The two sides are equal both when neither is set and when both are, so one comparison refuses
  // the two cases.
  if (d.diskSerial.empty() == d.path.empty()) throw go::errorf("nodeDisk needs diskSerial or path, not both");
  static const go::Regexp serialRe("[A-Za-z0-9._-]{1,64}");
  if (!d.diskSerial.empty() && !serialRe.match(d.diskSerial))
    throw go::errorf("nodeDisk.diskSerial %q is not a disk serial number", d.diskSerial);
  if (d.wipe && d.diskSerial.empty()) throw go::errorf("nodeDisk.wipe needs diskSerial: only a whole disk is wiped");
  // NodeDiskDirName answers with an empty string for a path of the wrong form, which serves as the
  // test here.
  if (!d.path.empty() && NodeDiskDirName(d.path).empty())
    throw go::errorf("nodeDisk.path must be %s/<name>: a directory the agent creates for the repository",
                     kNodeDiskDirRoot);
}

void validateS3Path(const S3Repository& s) {
  if (s.path.empty()) return;
  // A path that cleanPath would change is refused rather than corrected. Reading the first
  // character relies on the return above for an empty path.
  if (s.path[0] != '/' || go::cleanPath(s.path) != s.path || hasConfigBreaker(s.path))
    throw go::errorf("s3.path must be a clean absolute path in the bucket");
}

void validateS3(const BackupRepositorySpec& r) {
  if (r.nodeDisk || !r.s3) throw go::errorf("an s3 repository has s3 and no nodeDisk");
  const S3Repository& s = *r.s3;
  // Tested before the local branch, so it applies to local and remote repositories alike.
  if (!s.connectTo.empty()) throw go::errorf("s3.connectTo is locald's (a local repository's)");
  if (s.local) {
    // With connectTo already ruled out, path is the one other setting a local repository may
    // carry.
    if (!s.endpoint.empty() || !s.bucket.empty() || !s.region.empty() || !s.credentialsSecret.empty() ||
        !s.caCert.empty() || !s.uriStyle.empty())
      throw go::errorf(
          "s3.local: the location's own object storage: endpoint, bucket, region, uriStyle, credentials and CA are "
          "locald's (leave them out)");
    validateS3Path(s);
    return;
  }
  // Starts as the whole endpoint, so that a bare host name, for which the split throws, still goes
  // through the host check below.
  std::string host = s.endpoint, port;
  bool hasPort = false;
  try {
    go::HostPort hp = go::splitHostPort(s.endpoint);
    host = hp.host;
    port = hp.port;
    hasPort = true;
  } catch (const go::AddrError&) {
  }
  if (host.empty() || s.endpoint.find_first_of("/ \n") != std::string::npos)
    throw go::errorf("s3.endpoint must be a host or host:port, without a scheme");
  if (hasPort && !port.empty()) {
    int v = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    // from_chars stops at the first character that isn't a digit, so the end pointer must be
    // compared too: "443x" reads as 443 but stops early and is refused. 70000 reads fully and
    // fails the range.
    if (ec != std::errc() || p != port.data() + port.size() || port[0] == '+' || v < 1 || v > 65535)
      throw go::errorf("s3.endpoint has an invalid port");
  }
  // Checked in the order the keys are written.
  const std::pair<const char*, const std::string*> required[] = {
      {"bucket", &s.bucket}, {"region", &s.region}, {"credentialsSecret", &s.credentialsSecret}};
  for (const auto& [key, value] : required)
    if (value->empty() || hasConfigBreaker(*value)) throw go::errorf("s3.%s is required", key);
  if (!s.uriStyle.empty() && s.uriStyle != "host" && s.uriStyle != "path")
    throw go::errorf("s3.uriStyle must be host or path");
  validateS3Path(s);
  if (!s.caCert.empty()) {
    auto block = go::pemDecode(s.caCert);
    if (!block || block->type != "CERTIFICATE") throw go::errorf("s3.caCert must be a PEM certificate");
  }
}

}  // namespace

bool BackupRepositorySpec::HoldsDatabase() const {
  // An empty list means database only: HoldsDatabase is then true and HoldsVolumes false. With
  // just "volumes" listed it is the other way round.
  if (holds.empty()) return true;
  for (const auto& h : holds)
    if (h == "database") return true;
  return false;
}

bool BackupRepositorySpec::HoldsVolumes() const {
  for (const auto& h : holds)
    if (h == "volumes") return true;
  return false;
}

void BackupRepositorySpec::Validate() const {
  std::set<std::string_view> seen;
  for (const auto& h : holds) {
    if (h != "database" && h != "volumes") throw go::errorf("holds: %q is not database or volumes", h);
    if (!seen.insert(h).second) throw go::errorf("holds: %s is listed twice", h);
  }
  // The settings block is refused for a repository that doesn't hold volumes, even when its limit
  // is 0.
  if (volumes && (volumes->maxGiB < 0 || !HoldsVolumes()))
    throw go::errorf("volumes.maxGiB: a repository that holds volumes can limit their share (0 or more GiB)");
  // A repository for volumes alone may leave the passphrase out; the empty name also passes the
  // character check at the end.
  if (passphraseSecret.empty() && HoldsDatabase())
    throw go::errorf("passphraseSecret is required: the name of a location secret with the key passphrase");
  if (type == "node-disk") {
    validateNodeDisk(*this);
  } else if (type == "s3") {
    validateS3(*this);
  } else {
    throw go::errorf("type must be %s or %s", "node-disk", "s3");
  }
  if (hasConfigBreaker(passphraseSecret)) throw go::errorf("passphraseSecret is not a secret name");
}

std::string NodeDiskDirName(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view dir = path.substr(0, slash + 1), name = path.substr(slash + 1);
  // The length comparison allows the root plus one slash and nothing more, so the directory must
  // lie directly below the root. For ".../dirs/main" dir is ".../dirs/" and name is "main"; for
  // ".../dirs/a/b" dir is two characters too long and the result is empty.
  if (dir.size() != kNodeDiskDirRoot.size() + 1 || !dir.starts_with(kNodeDiskDirRoot) || !ValidName(name)) return {};
  return std::string(name);
}

std::optional<BackupInfo> BackupRepositoryStatus::Latest(std::string_view type) const {
  // Walks from the back because the list is oldest first; no times are compared. The result is a
  // copy, or nullopt when no backup fits.
  for (auto it = backups.rbegin(); it != backups.rend(); ++it)
    if (type.empty() || it->type == type) return *it;
  return std::nullopt;
}

int64_t BackupRepositoryStatus::SizeBytes() const {
  int64_t n = 0;
  for (const auto& b : backups) n = addClamped(n, b.repoDeltaBytes);
  return n;
}

DatabaseBackupPolicy DatabaseBackupPolicy::WithDefaults() const {
  // Fills in a copy and leaves this policy as it was. A restoreTestInterval of "0s" isn't empty,
  // so it is kept.
  DatabaseBackupPolicy p = *this;
  if (p.fullInterval.empty()) p.fullInterval = "168h";
  if (p.diffInterval.empty()) p.diffInterval = "24h";
  if (p.retentionFull == 0) p.retentionFull = 2;
  if (p.restoreTestInterval.empty()) p.restoreTestInterval = "720h";
  return p;
}

void DatabaseBackupPolicy::Validate() const {
  static const go::Regexp startRe("([01]?[0-9]|2[0-3]):[0-5][0-9]");
  if (!startTime.empty() && !startRe.match(startTime)) throw go::errorf("startTime must be HH:MM (UTC)");
  auto full = readDuration(fullInterval);
  if (!full || *full < go::kMinute) throw go::errorf("fullInterval must be a duration of at least 1m");
  auto diff = readDuration(diffInterval);
  // Equal intervals are accepted: 24h for both passes, 25h against a fullInterval of 24h doesn't.
  if (!diff || *diff < go::kMinute || *diff > *full)
    throw go::errorf("diffInterval must be a duration from 1m to fullInterval");
  if (retentionFull < 1 || retentionFull > 99) throw go::errorf("retentionFull must be from 1 to 99");
  auto test = readDuration(restoreTestInterval);
  // Zero is let through apart from the minimum, so "0s" passes and "30m" is refused.
  if (!test || (*test != go::Duration(0) && *test < go::kHour))
    throw go::errorf("restoreTestInterval must be a duration of at least 1h, or 0s");
}

DatabaseBackupPolicy::IntervalSet DatabaseBackupPolicy::Intervals() const {
  // An unreadable text and a real "0s" both come out as 0 here; only Validate tells them apart.
  return {readDuration(fullInterval).value_or(go::Duration(0)), readDuration(diffInterval).value_or(go::Duration(0)),
          readDuration(restoreTestInterval).value_or(go::Duration(0))};
}

std::string ChecklistItemList() {
  std::string out;
  for (auto id : kChecklistItems) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

std::string ChecklistSummary::Line() const {
  // With 6 done, 2 open, 1 skipped and 2 not applicable this gives "6 of 9 done, 1 skipped, 2
  // open". Parts that are zero are left out.
  std::string s = go::sprintf("%d of %d done", done, Counted());
  if (skipped > 0) s += go::sprintf(", %d skipped", skipped);
  if (open > 0) s += go::sprintf(", %d open", open);
  return s;
}

void ChecklistSettings::Validate() const {
  // Entries are checked in key order, so the report is the same on every run.
  for (const auto& [id, skip] : skipped) {
    bool known = false;
    for (auto item : kChecklistItems) known = known || item == id;
    if (!known) throw go::errorf("skipped: %q is not a checklist item (%s)", id, ChecklistItemList());
    // The trimmed copy is used for the checks alone; the stored reason keeps its outer spaces.
    std::string reason(go::trimSpace(skip.reason));
    if (reason.empty()) throw go::errorf("skipped.%s: give a reason", id);
    if (reason.size() > 200 || reason.find_first_of("\n\r\t") != std::string::npos)
      throw go::errorf("skipped.%s: the reason must be one line of at most %d characters", id, 200);
  }
  for (const auto& [key, c] : confirmed) {
    if (key != "recovery-material")
      throw go::errorf("confirmed: %q can't be confirmed (only %s)", key, "recovery-material");
    // Both values are needed, and a generation of 0, the member's default, counts as not given.
    if (c.locationKeyID.empty() || c.consoleCodeGeneration <= 0)
      throw go::errorf("confirmed.%s: give the locationKeyID and consoleCodeGeneration that were saved", key);
  }
}

}  // namespace vost::api
