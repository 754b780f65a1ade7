/*
 * Turns a location's observability settings from text into numbers, either to check them or to
 * compute the values in force. The three parsers share one reader for a number with a unit and
 * throw on text they can't read. Validate lets those errors through with the field's name in front
 * and adds range checks, while Effective doesn't throw on unreadable text and puts 0 or a default
 * in its place. The two don't call each other, so a new setting needs its rule in one and its
 * default in the other. AuditBreak's comparison and message are separate from all this.
 */
#include "api/v1/observability.h"

#include "api/v1/alert.h"
#include "internal/gocompat/format.h"

namespace vost::api {
namespace {

constexpr int64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;

// A number of 1 to maxDigits digits without a leading zero, then one of the
// units; the number times the unit's factor.
std::optional<int64_t> numberWithUnit(std::string_view text, size_t maxDigits,
                                      std::initializer_list<std::pair<std::string_view, int64_t>> units) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') digits++;
  // Zero can't be written here: "0h" fails for its leading zero, just as "01d" does. The digit
  // limit also bounds the product, so callers must choose it to suit their largest factor.
  if (digits == 0 || digits > maxDigits || text[0] == '0') return std::nullopt;
  int64_t n = 0;
  for (size_t i = 0; i < digits; i++) n = n * 10 + (text[i] - '0');
  for (const auto& [unit, factor] : units)
    if (text.substr(digits) == unit) return n * factor;
  // The unit has to match all the text after the digits, so "1TiB", "12" and "12h " end here.
  return std::nullopt;
}

template <class F>
int64_t orZero(F parse) {
  // Lets Effective compute a value from settings that were never validated: unreadable text counts
  // as 0.
  try {
    return parse();
  } catch (const go::Error&) {
    return 0;
  }
}

// The checks both stores share; name is "metrics" or "logs".
void validateStore(std::string_view name, const std::string& retention, const std::string& maxDisk) {
  if (!retention.empty()) {
    int64_t hours;
    try {
      hours = ParseRetention(retention);
    } catch (const go::Error& e) {
      throw go::errorf("%s.retention: %w", name, e);
    }
    // Thrown outside the try, so that the range error isn't caught and given the field's name a
    // second time.
    if (hours < 24) throw go::errorf("%s.retention %s: at least a day (24h)", name, retention);
  }
  if (!maxDisk.empty()) {
    int64_t bytes;
    try {
      bytes = ParseByteSize(maxDisk);
    } catch (const go::Error& e) {
      throw go::errorf("%s.maxDisk: %w", name, e);
    }
    // Both ends are allowed: 256MiB and 1024GiB pass, 255MiB and 1025GiB don't.
    if (bytes < 256 * kMiB || bytes > 1024 * kGiB)
      throw go::errorf("%s.maxDisk %s: between 256MiB and 1024GiB", name, maxDisk);
  }
}

}  // namespace

int64_t ParseRetention(std::string_view text) {
  // Five digits at most: 99999w is 99999 * 168 = 16799832 hours.
  if (auto h = numberWithUnit(text, 5, {{"h", 1}, {"d", 24}, {"w", 168}})) return *h;
  throw go::errorf("%q: want a number of hours, days or weeks (12h, 30d, 2w)", text);
}

int64_t ParseByteSize(std::string_view text) {
  // Seven digits of GiB come to about 1.07e16 bytes, well within int64_t.
  if (auto b = numberWithUnit(text, 7, {{"KiB", kKiB}, {"MiB", kMiB}, {"GiB", kGiB}})) return *b;
  throw go::errorf("%q: want a size in KiB, MiB or GiB (512MiB, 4GiB)", text);
}

int64_t ParseRate(std::string_view text) {
  // The size parser sees the text without "/s", so its error for "512B/s" quotes "512B".
  if (text.size() >= 2 && text.substr(text.size() - 2) == "/s") return ParseByteSize(text.substr(0, text.size() - 2));
  throw go::errorf("%q: want a size a second (256KiB/s, 1MiB/s)", text);
}

void ObservabilitySettingsSpec::Validate() const {
  if (!mode.empty() && mode != kObservabilityStandard && mode != kObservabilitySmall)
    throw go::errorf("mode %q: want standard or small", mode);
  validateStore("metrics", metrics.retention, metrics.maxDisk);
  validateStore("logs", logs.retention, logs.maxDisk);
  if (!alerting.watchdog.empty()) {
    go::Duration d;
    try {
      d = ParseAlertDuration(alerting.watchdog);
    } catch (const go::Error& e) {
      throw go::errorf("alerting.watchdog: %w", e);
    }
    // "0" can be parsed as a duration and is refused only by this range.
    if (d < go::kMinute || d > go::kHour)
      throw go::errorf("alerting.watchdog %s: between 1m and 1h", alerting.watchdog);
  }
  if (!logs.accountRatePerNode.empty()) {
    int64_t rate;
    try {
      rate = ParseRate(logs.accountRatePerNode);
    } catch (const go::Error& e) {
      throw go::errorf("logs.accountRatePerNode: %w", e);
    }
    if (rate < kKiB) throw go::errorf("logs.accountRatePerNode %s: at least 1KiB/s", logs.accountRatePerNode);
  }
  if (workloads.maxActiveSeries && (*workloads.maxActiveSeries < 0 || *workloads.maxActiveSeries > 10000000))
    throw go::errorf("workloads.maxActiveSeries %d: between 0 and %d", *workloads.maxActiveSeries, 10000000);
  // A plain "0" has no unit and ParseRate would refuse it, so it is let through first. That is
  // also why the errors below add "or 0".
  if (!workloads.maxLogRate.empty() && workloads.maxLogRate != "0") {
    int64_t rate;
    try {
      rate = ParseRate(workloads.maxLogRate);
    } catch (const go::Error& e) {
      throw go::errorf("workloads.maxLogRate: %w (or 0)", e);
    }
    if (rate < kKiB || rate > 1024 * kMiB)
      throw go::errorf("workloads.maxLogRate %s: between 1KiB/s and 1024MiB/s, or 0", workloads.maxLogRate);
  }
}

ObservabilityStores ObservabilitySettingsSpec::Effective() const {
  ObservabilityStores out;
  out.mode = mode.empty() ? std::string(kObservabilityStandard) : mode;
  // Any mode but small, even an unknown one, takes the standard defaults.
  bool small = mode == kObservabilitySmall;

  out.metrics.enabled = metrics.enabled.value_or(true);
  out.metrics.retentionHours =
      metrics.retention.empty() ? (small ? 7 : 30) * 24 : orZero([&] { return ParseRetention(metrics.retention); });
  out.metrics.maxDiskBytes =
      metrics.maxDisk.empty() ? 4 * kGiB : orZero([&] { return ParseByteSize(metrics.maxDisk); });

  out.logs.enabled = logs.enabled.value_or(!small);
  out.logs.retentionHours = logs.retention.empty() ? 7 * 24 : orZero([&] { return ParseRetention(logs.retention); });
  out.logs.maxDiskBytes = logs.maxDisk.empty() ? 8 * kGiB : orZero([&] { return ParseByteSize(logs.maxDisk); });

  out.accountRatePerNode =
      logs.accountRatePerNode.empty() ? kMiB : orZero([&] { return ParseRate(logs.accountRatePerNode); });
  out.projectPrivateDestinations = alerting.projectPrivateDestinations;
  // Alerting is off whenever the metrics store is, even if the spec enables it.
  out.alerting = out.metrics.enabled && alerting.enabled.value_or(true);

  // The default is set first and replaced only by a positive duration, so unreadable text leaves
  // five minutes in place.
  out.alertingWatchdog = 5 * go::kMinute;
  try {
    if (auto d = ParseAlertDuration(alerting.watchdog); d > go::Duration(0)) out.alertingWatchdog = d;
  } catch (const go::Error&) {
  }

  // An explicit 0 is kept; only an absent value becomes 10000.
  out.workloadSeries = workloads.maxActiveSeries.value_or(10000);
  out.workloadLogRate = 256 * kKiB;
  if (workloads.maxLogRate == "0") {
    out.workloadLogRate = 0;
  } else {
    try {
      // Empty or unreadable text throws before the assignment, which leaves the 256KiB/s set
      // above.
      out.workloadLogRate = ParseRate(workloads.maxLogRate);
    } catch (const go::Error&) {
    }
  }
  return out;
}

bool AuditBreak::Same(const AuditBreak& o) const {
  // A field added to AuditBreak must be added here too, or breaks that differ in it will count as
  // the same.
  return seq == o.seq && check == o.check && previousSeq == o.previousSeq && previousHash == o.previousHash &&
         prevHash == o.prevHash && hash == o.hash && computedHash == o.computedHash;
}

std::string AuditBreak::Message() const {
  return go::sprintf("audit chain broken at seq %d: %s", seq, check == "hash" ? "hash mismatch" : "prev hash mismatch");
}

}  // namespace vost::api
