/*
 * Pins down how observability settings are read, defaulted and refused, and how audit breaks
 * compare and print. Specs go in as JSON text through the decoder, so the expected errors carry
 * the kind's prefix as well as the message from Validate. The defaults are checked through
 * Effective, once as a whole JSON record and then value by value. One spec is filled in by hand to
 * reach the fallbacks for unreadable values. Error texts are compared in full, so a change of
 * wording in the parsers or in Validate has to be made here too.
 */
#include "api/v1/observability.h"

#include <gtest/gtest.h>

#include "api/v1/testspec.h"
#include "internal/record/record.h"

namespace vost::api {
namespace {

std::string decodeError(std::string_view spec) {
  return testspec::decodeError("ObservabilitySettings", spec);
}

// Decodes the text as an ObservabilitySettings spec and returns the settings in force.
ObservabilityStores effective(std::string_view spec) {
  return DecodeSpec("ObservabilitySettings", spec).get<ObservabilitySettingsSpec>().Effective();
}

TEST(Observability, EffectiveOfEmptySpec) {
  // The sizes are in bytes and the watchdog in nanoseconds: 720 hours is 30 days, 4294967296 is
  // 4GiB and 300000000000 is five minutes. projectPrivateDestinations is missing because it is
  // left out when false.
  const char* golden = R"({
  "mode": "standard",
  "metrics": {
    "enabled": true,
    "retentionHours": 720,
    "maxDiskBytes": 4294967296
  },
  "logs": {
    "enabled": true,
    "retentionHours": 168,
    "maxDiskBytes": 8589934592
  },
  "accountRatePerNode": 1048576,
  "alerting": true,
  "alertingWatchdog": 300000000000,
  "workloadSeries": 10000,
  "workloadLogRate": 262144
})";
  // No text at all and an empty object must give the same settings.
  EXPECT_EQ(rec::encodeJSON(effective("")), golden);
  EXPECT_EQ(rec::encodeJSON(effective("{}")), golden);
  // The spec itself stays empty when encoded: its defaults appear only in the result of Effective,
  // never in the stored fields.
  EXPECT_EQ(rec::encodeJSON(ObservabilitySettingsSpec{}), "{}");
}

TEST(Observability, Effective) {
  auto small = effective(R"({"mode":"small"})");
  EXPECT_EQ(small.mode, "small");
  // Small mode shortens the metrics retention from 720 to 168 hours but leaves the disk limit at
  // 4GiB.
  EXPECT_EQ(small.metrics, (ObservabilityConfig{true, 168, 4LL << 30}));
  // The logs store is off by default in small mode, yet its retention and size are still filled
  // in.
  EXPECT_EQ(small.logs, (ObservabilityConfig{false, 168, 8LL << 30}));

  // An explicit enabled wins over the mode's default.
  auto smallLogs = effective(R"({"mode":"small","logs":{"enabled":true}})");
  EXPECT_EQ(smallLogs.logs, (ObservabilityConfig{true, 168, 8LL << 30}));

  // Alerting asks for true here and still ends up off, because the metrics store is off.
  auto noMetrics = effective(R"({"metrics":{"enabled":false},"alerting":{"enabled":true}})");
  EXPECT_FALSE(noMetrics.alerting);
  EXPECT_FALSE(effective(R"({"alerting":{"enabled":false}})").alerting);

  // Sets nearly every value away from its default: 2w is 2 * 168 = 336 hours, and 256KiB/s is 256
  // * 1024 = 262144 bytes a second. The two zeros under workloads must come out as 0 and not be
  // taken for absent values.
  auto custom = effective(R"({"metrics":{"retention":"2w","maxDisk":"512MiB"},
    "logs":{"retention":"1d","maxDisk":"1GiB","accountRatePerNode":"256KiB/s"},
    "alerting":{"watchdog":"90s","projectPrivateDestinations":true},
    "workloads":{"maxActiveSeries":0,"maxLogRate":"0"}})");
  EXPECT_EQ(custom.metrics, (ObservabilityConfig{true, 336, 512LL << 20}));
  EXPECT_EQ(custom.logs, (ObservabilityConfig{true, 24, 1LL << 30}));
  EXPECT_EQ(custom.accountRatePerNode, 262144);
  EXPECT_EQ(custom.alertingWatchdog, 90 * go::kSecond);
  EXPECT_TRUE(custom.projectPrivateDestinations);
  EXPECT_EQ(custom.workloadSeries, 0);
  EXPECT_EQ(custom.workloadLogRate, 0);
  EXPECT_EQ(effective(R"({"workloads":{"maxLogRate":"2MiB/s"}})").workloadLogRate, 2 << 20);

  // Values a valid spec never has fall back as documented: unreadable
  // retentions and sizes count as 0, a bad watchdog and rate take the defaults.
  ObservabilitySettingsSpec bad;
  // The fields are set directly, so nothing decodes or validates them before Effective runs.
  bad.mode = "large";
  bad.metrics.retention = "forever";
  bad.alerting.watchdog = "soon";
  bad.workloads.maxLogRate = "lots";
  auto e = bad.Effective();
  // The unknown mode is passed on as it stands, and the logs store is on because only small turns
  // it off by default.
  EXPECT_EQ(e.mode, "large");
  EXPECT_EQ(e.metrics.retentionHours, 0);
  EXPECT_TRUE(e.logs.enabled);
  EXPECT_EQ(e.alertingWatchdog, 5 * go::kMinute);
  EXPECT_EQ(e.workloadLogRate, 262144);
}

TEST(Observability, Validate) {
  // Each case is a spec and the whole error it must give, empty for a valid one. The form of the
  // error shows which check refused it: after the field's name comes a colon and the quoted text
  // if the parser failed, as for "0h", but the plain value if the range check did, as for 23h.
  // Several cases sit on or just past a limit: 100000h has one digit too many, while 99999w passes
  // because retention has no upper bound of its own. 9999999KiB is about 9.5GiB and so within the
  // disk range.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"mode":"small","metrics":{"retention":"24h","maxDisk":"256MiB"},"logs":{"retention":"1d","maxDisk":"1024GiB"}})",
       ""},
      {R"({"mode":"tiny"})", "ObservabilitySettings spec: mode \"tiny\": want standard or small"},
      {R"({"metrics":{"retention":"23h"}})", "ObservabilitySettings spec: metrics.retention 23h: at least a day (24h)"},
      {R"({"logs":{"retention":"23h"}})", "ObservabilitySettings spec: logs.retention 23h: at least a day (24h)"},
      {R"({"metrics":{"retention":"0h"}})",
       "ObservabilitySettings spec: metrics.retention: \"0h\": want a number of hours, days or weeks (12h, 30d, 2w)"},
      {R"({"metrics":{"retention":"01d"}})",
       "ObservabilitySettings spec: metrics.retention: \"01d\": want a number of hours, days or weeks (12h, 30d, 2w)"},
      {R"({"metrics":{"retention":"100000h"}})",
       "ObservabilitySettings spec: metrics.retention: \"100000h\": want a number of hours, days or weeks (12h, 30d, "
       "2w)"},
      {R"({"metrics":{"retention":"99999w"}})", ""},
      {R"({"metrics":{"maxDisk":"255MiB"}})",
       "ObservabilitySettings spec: metrics.maxDisk 255MiB: between 256MiB and 1024GiB"},
      {R"({"logs":{"maxDisk":"1025GiB"}})",
       "ObservabilitySettings spec: logs.maxDisk 1025GiB: between 256MiB and 1024GiB"},
      {R"({"metrics":{"maxDisk":"1TiB"}})",
       "ObservabilitySettings spec: metrics.maxDisk: \"1TiB\": want a size in KiB, MiB or GiB (512MiB, 4GiB)"},
      {R"({"metrics":{"maxDisk":"9999999KiB"}})", ""},
      {R"({"alerting":{"watchdog":"1m"}})", ""},
      {R"({"alerting":{"watchdog":"0"}})", "ObservabilitySettings spec: alerting.watchdog 0: between 1m and 1h"},
      {R"({"alerting":{"watchdog":"2h"}})", "ObservabilitySettings spec: alerting.watchdog 2h: between 1m and 1h"},
      {R"({"alerting":{"watchdog":"500ms"}})",
       "ObservabilitySettings spec: alerting.watchdog: \"500ms\": want a duration in seconds, minutes, hours or days "
       "(30s, 5m, 4h, 1d)"},
      {R"({"logs":{"accountRatePerNode":"1KiB/s"}})", ""},
      {R"({"logs":{"accountRatePerNode":"1MiB"}})",
       "ObservabilitySettings spec: logs.accountRatePerNode: \"1MiB\": want a size a second (256KiB/s, 1MiB/s)"},
      {R"({"logs":{"accountRatePerNode":"0KiB/s"}})",
       "ObservabilitySettings spec: logs.accountRatePerNode: \"0KiB\": want a size in KiB, MiB or GiB (512MiB, 4GiB)"},
      {R"({"workloads":{"maxActiveSeries":0}})", ""},
      {R"({"workloads":{"maxActiveSeries":10000000}})", ""},
      {R"({"workloads":{"maxActiveSeries":-1}})",
       "ObservabilitySettings spec: workloads.maxActiveSeries -1: between 0 and 10000000"},
      {R"({"workloads":{"maxActiveSeries":10000001}})",
       "ObservabilitySettings spec: workloads.maxActiveSeries 10000001: between 0 and 10000000"},
      {R"({"workloads":{"maxLogRate":"0"}})", ""},
      {R"({"workloads":{"maxLogRate":"1KiB/s"}})", ""},
      {R"({"workloads":{"maxLogRate":"1024MiB/s"}})", ""},
      {R"({"workloads":{"maxLogRate":"1025MiB/s"}})",
       "ObservabilitySettings spec: workloads.maxLogRate 1025MiB/s: between 1KiB/s and 1024MiB/s, or 0"},
      {R"({"workloads":{"maxLogRate":"1023KiB"}})",
       "ObservabilitySettings spec: workloads.maxLogRate: \"1023KiB\": want a size a second (256KiB/s, 1MiB/s) (or 0)"},
      {R"({"workloads":{"maxLogRate":"512B/s"}})",
       "ObservabilitySettings spec: workloads.maxLogRate: \"512B\": want a size in KiB, MiB or GiB (512MiB, 4GiB) (or "
       "0)"},
  };
  // The spec is printed on a mismatch, since the cases have no names.
  for (const auto& [spec, want] : cases) EXPECT_EQ(decodeError(spec), want) << spec;
}

TEST(AuditBreak, SameAndMessage) {
  // The values are given by position, in the order AuditBreak declares its fields; reordering the
  // struct would change what the cases below test.
  AuditBreak a{42, "hash", 41, "h41", "p", "h42", "c42", ""};
  AuditBreak b = a;
  // The reason is the one field that may differ between breaks that count as the same.
  b.reason = "restored from backup";
  EXPECT_TRUE(a.Same(b));
  EXPECT_EQ(a.Message(), "audit chain broken at seq 42: hash mismatch");
  // Each entry changes a single field of a, named beside it, so a field dropped from Same makes
  // exactly one entry fail.
  const std::pair<AuditBreak, const char*> differ[] = {
      {{43, "hash", 41, "h41", "p", "h42", "c42", ""}, "seq"},
      {{42, "prev", 41, "h41", "p", "h42", "c42", ""}, "check"},
      {{42, "hash", 40, "h41", "p", "h42", "c42", ""}, "previousSeq"},
      {{42, "hash", 41, "h40", "p", "h42", "c42", ""}, "previousHash"},
      {{42, "hash", 41, "h41", "q", "h42", "c42", ""}, "prevHash"},
      {{42, "hash", 41, "h41", "p", "h43", "c42", ""}, "hash"},
      {{42, "hash", 41, "h41", "p", "h42", "c43", ""}, "computedHash"},
  };
  for (const auto& [other, field] : differ) EXPECT_FALSE(a.Same(other)) << field;
  AuditBreak link = a;
  // Any check other than "hash" gives the message about the previous hash.
  link.check = "prev";
  EXPECT_EQ(link.Message(), "audit chain broken at seq 42: prev hash mismatch");
  // The empty reason is left out of the JSON, while the other fields are written in a fixed order.
  EXPECT_EQ(
      rec::encodeCompact(a),
      R"({"seq":42,"check":"hash","previousSeq":41,"previousHash":"h41","prevHash":"p","hash":"h42","computedHash":"c42"})");
}

}  // namespace
}  // namespace vost::api
