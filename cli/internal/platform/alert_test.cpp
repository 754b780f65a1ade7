// The alerting texts and tables that depend on the clock and the time zone,
// in process with a fixed clock.
#include "cli/internal/platform/alert.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/core/context_testing.h"
#include "internal/record/record.h"

namespace vost::cli {
namespace {

// Turns an RFC 3339 text into a time; the fixture uses it for its clock as well, so it has to be
// declared before it.
go::Time t(const char* text) {
  return go::parse(go::kRFC3339, text);
}

// Now is 2026-06-15 12:00 UTC, 08:00 in New York.
class AlertText : public ::testing::Test {
 protected:
  // Members are built before SetUp runs, so TZ already names New York when resetLocal drops the
  // zone read earlier. Without that reset, a zone from a previous test could be used for the local
  // times.
  testsupport::ScopedEnv tz{"TZ", "America/New_York"};
  // Stops the clock at a known time, so ages such as "2m ago" and the end of a silence come out
  // the same on each run.
  go::ScopedClock clock{t("2026-06-15T12:00:00Z")};
  void SetUp() override { go::resetLocal(); }
  void TearDown() override { go::resetLocal(); }
};

TEST_F(AlertText, AgoText) {
  struct Case {
    std::optional<go::Time> at;
    std::string want;
  };
  const go::Time now = go::now();
  // Chosen around the limits of agoText: 45.4 seconds rounds down and 59.6 up to a full minute,
  // 125 seconds ahead keeps its sign, 90 minutes loses its half hour, and 47 and 49 hours lie on
  // either side of the switch to a date. Going back 49 hours gives 07:00 on June 13 in New York.
  std::vector<Case> cases = {
      {std::nullopt, ""},
      {now, "0s ago"},
      {now.Add(go::Duration(-45400 * 1000000LL)), "45s ago"},
      {now.Add(go::Duration(-59600 * 1000000LL)), "1m ago"},
      {now.Add(go::kSecond * 125), "-2m5s ago"},
      {now.Add(-go::kMinute * 90), "1h ago"},
      {now.Add(-go::kHour * 47), "47h ago"},
      {now.Add(-go::kHour * 49), "2026-06-13"},
  };
  // Streams the wanted text as well, which tells which case of the loop failed.
  for (const Case& c : cases) EXPECT_EQ(agoText(c.at), c.want) << c.want;
}

TEST_F(AlertText, LabelsLeaveOutAccountAndUID) {
  EXPECT_EQ(labelsText({{"account", "acme"}, {"uid", "u1"}, {"node", "n1"}}), "node=n1");
  // The labels are given out of order to show that the output is sorted by key.
  EXPECT_EQ(labelsText({{"b", "2"}, {"a", "1"}}), "a=1 b=2");
  // With nothing but a hidden label the text is empty, without a leftover blank.
  EXPECT_EQ(labelsText({{"account", "acme"}}), "");
}

// Builds an object from raw JSON, so the printers decode it just as they would a reply. An empty
// status text leaves the status unset, like that of a rule the location hasn't reported on.
api::Object object(const std::string& name, const std::string& spec, const std::string& status) {
  api::Object o;
  o.metadata.name = name;
  o.spec = rec::RawJSON(spec);
  if (!status.empty()) o.status = rec::RawJSON(status);
  return o;
}

TEST_F(AlertText, RulesTable) {
  // One rule per path through the state text: "broken" is both disabled and invalid, and invalid
  // wins; "hot" combines a firing count with a running silence; "quiet" has a silence that ended
  // an hour before the fixed clock, so it isn't mentioned; "plain" has no status at all.
  std::vector<api::Object> rules = {
      object("broken", R"({"disabled":true,"severity":"critical","for":"5m","summary":"bad query"})",
             R"({"conditions":[{"type":"Valid","status":"False","message":"parse error at 3"}]})"),
      object("hot",
             R"({"channels":["ops","pager"],"silencedUntil":"2026-06-15T14:30:00Z","summary":"CPU hot",)"
             R"("severity":"critical","for":"10m"})",
             R"({"state":"firing","firing":2,"since":"2026-06-15T11:58:00Z"})"),
      object("quiet", R"({"silencedUntil":"2026-06-15T11:00:00Z","summary":"was silenced"})",
             R"({"state":"ok","since":"2026-06-13T09:00:00Z"})"),
      object("plain", R"({"summary":"no status"})", ""),
  };
  std::ostringstream out;
  printAlertRules(out, rules);
  // The silence until 14:30 UTC reads 10:30 in New York. "quiet" has been ok for 51 hours, past
  // the 48-hour limit, so SINCE turns into a date.
  EXPECT_EQ(out.str(),
            "NAME    STATE                                    SINCE       SEVERITY  FOR  CHANNELS   SUMMARY\n"
            "broken  invalid: parse error at 3                            critical  5m   (all)      bad query\n"
            "hot     firing (2), silenced until 10:30 Jun 15  2m ago      critical  10m  ops,pager  CPU hot\n"
            "quiet   ok                                       2026-06-13  warning   0s   (all)      was silenced\n"
            "plain                                                        warning   0s   (all)      no status\n");
}

TEST_F(AlertText, ChannelsShowOnlyTheWebhooksSchemeAndHost) {
  // "hook" has a port, which must stay, and secrets in path and query, which must go. "bad" has a
  // blank in its host, so its URL doesn't parse, and "plat" has no target to show; both leave TO
  // empty.
  std::vector<api::Object> channels = {
      object("hook", R"({"type":"webhook","webhook":{"url":"https://hooks.example:8443/T0k3n/x?sig=secret"}})",
             R"({"lastSent":"2026-06-15T11:59:30Z","conditions":[{"type":"Delivering","status":"True"}]})"),
      object("mail", R"({"type":"smtp","smtp":{"to":["a@x.example","b@x.example"]}})",
             R"({"conditions":[{"type":"Delivering","status":"False","reason":"AuthFailed","message":"535"}]})"),
      object("bad", R"({"type":"webhook","webhook":{"url":"http://a b/"}})", ""),
      object("plat", R"({"type":"platform"})", ""),
  };
  std::ostringstream out;
  printChannels(out, channels);
  // Rows with an empty last cell still end in the padding of the column before it, so the trailing
  // blanks belong to the expected text.
  EXPECT_EQ(out.str(),
            "NAME  TYPE      TO                          DELIVERING              LAST SENT\n"
            "hook  webhook   https://hooks.example:8443  True                    30s ago\n"
            "mail  smtp      a@x.example,b@x.example     False: AuthFailed: 535  \n"
            "bad   webhook                               (nothing sent yet)      \n"
            "plat  platform                              (nothing sent yet)      \n");
}

TEST_F(AlertText, HistoryWithNotifications) {
  // The first alert crosses midnight in UTC but not in New York: it starts at 18:05 and is
  // resolved at 21:10 on June 14. The second has neither labels nor notifications, which gives an
  // empty cell and a count of 0.
  auto list = rec::decodeLenient<api::AlertList>(
      R"({"items":[{"id":"a1","rule":"hot","severity":"critical","state":"resolved",)"
      R"("labels":{"account":"acme","uid":"u","node":"n1"},"startsAt":"2026-06-14T22:05:00Z",)"
      R"("resolvedAt":"2026-06-15T01:10:00Z","notifications":[)"
      R"({"channel":"ops","kind":"firing","at":"2026-06-14T22:05:09Z","result":"sent"},)"
      R"({"channel":"pager","kind":"firing","at":"2026-06-14T22:05:10Z","result":"failed","error":"timeout"}]},)"
      R"({"id":"a2","rule":"disk","severity":"warning","state":"firing","startsAt":"2026-06-15T11:00:00Z"}]})");
  std::ostringstream out;
  printAlerts(out, list.items, true);
  // The first column is as wide as the longest notification line, the failed one with its error,
  // plus two blanks. One sent and one failed notification read "1 (1 failing)".
  EXPECT_EQ(out.str(),
            "STARTED                                     RULE  STATE           SEVERITY  LABELS   SENT\n"
            "2026-06-14 18:05                            hot   resolved 21:10  critical  node=n1  1 (1 failing)\n"
            "  18:05:09 firing sent on ops                                                        \n"
            "  18:05:10 firing failed on pager: timeout                                           \n"
            "2026-06-15 07:00                            disk  firing          warning            0\n");
}

TEST_F(AlertText, Status) {
  // Fills in the optional parts as well. None of the three channels is the location's own, so the
  // hint has to appear although channels exist.
  api::AlertingInfo info{.state = "running",
                         .message = "evaluating every 30s",
                         .holder = "locald-2",
                         .lastWatchdog = t("2026-06-15T11:59:50Z"),
                         .rules = 12,
                         .channels = 3,
                         .locationChannels = 0,
                         .firing = 1};
  std::ostringstream out;
  printAlertingInfo(out, info);
  EXPECT_EQ(out.str(),
            "Alerting: running (on locald-2)\n"
            "  evaluating every 30s\n"
            "Watchdog: 10s ago\n"
            "Rules: 12 enabled; channels: 3 (0 the location's); firing: 1\n"
            "The location has no notification channel: its built-in rules send nowhere. Add one with vost apply "
            "--location-wide.\n");
  // Empties the stream so that the second comparison sees the second printout alone.
  out.str("");
  // Leaves message, holder and watchdog unset, so their text must vanish without leaving blank
  // lines. One location channel is enough to suppress the hint.
  api::AlertingInfo stopped;
  stopped.state = "stopped";
  stopped.rules = 1;
  stopped.channels = 2;
  stopped.locationChannels = 1;
  printAlertingInfo(out, stopped);
  EXPECT_EQ(out.str(), "Alerting: stopped\nRules: 1 enabled; channels: 2 (1 the location's); firing: 0\n");
}

}  // namespace
}  // namespace vost::cli
