// The alert commands, run as the built binary against a recording fake
// location: paths and queries, bodies of silences and tests, output formats
// and failures. The tables' clock-dependent texts are checked in process.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// The base path for account acme and project default, which the commands use here when
// --location-wide isn't given.
constexpr const char* kProject = "/v1/projects/acme/default";

// Adds nothing to the base fixture, which supplies the fake server, the binary runner and access
// to the last request; it just gives these tests a name of their own.
class AlertTest : public testing::FakeLocationTest {};

TEST_F(AlertTest, RulesAndChannelsOfTheProjectOrTheLocation) {
  // The spec leaves out severity, duration and channels, so the expected row shows the defaults:
  // warning, 0s and (all).
  server.on("GET", std::string(kProject) + "/alertrules")
      .json(200, R"({"items":[{"metadata":{"name":"hot"},"spec":{"summary":"CPU hot"},"status":{"state":"ok"}}]})");
  // Puts a token in the path and a signature in the query, so the table below proves that both are
  // dropped.
  server.on("GET", "/v1/location/notificationchannels")
      .json(200, R"({"items":[{"metadata":{"name":"hook"},"spec":{"type":"webhook",)"
                 R"("webhook":{"url":"https://hooks.example/T0k3n?sig=s3cret"}}}]})");
  auto r = vost.run({"alert", "rules"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  STATE  SINCE  SEVERITY  FOR  CHANNELS  SUMMARY\n"
            "hot   ok            warning   0s   (all)     CPU hot\n");
  EXPECT_EQ(last().path, std::string(kProject) + "/alertrules");

  r = vost.run({"alert", "rules", "-o", "yaml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: unknown output format \"yaml\"\n");
  // Two requests, one per run so far: the unknown format is refused after the rules were read, not
  // before. The count depends on the order of the runs above.
  EXPECT_EQ(server.requestCount(), 2u);

  r = vost.run({"alert", "rules", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Rules print as a bare JSON array, not as an object with items.
  EXPECT_TRUE(r.out.starts_with("[\n  {\n")) << r.out;

  r = vost.run({"alert", "channels", "--location-wide"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  TYPE     TO                     DELIVERING          LAST SENT\n"
            "hook  webhook  https://hooks.example  (nothing sent yet)  \n");
  EXPECT_EQ(r.out.find("T0k3n"), std::string::npos);
}

TEST_F(AlertTest, HistoryQueryAndTheMoreNote) {
  // Replies are served in order and the last one is repeated: the first run gets the continue
  // token, the second and third get the list without it.
  server.on("GET", std::string(kProject) + "/alerts")
      .json(200, R"({"items":[],"continue":"c1"})")
      .json(200, R"({"items":[]})");
  auto r = vost.run({"alert", "history", "--limit", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "STARTED  RULE  STATE  SEVERITY  LABELS  SENT\n");
  EXPECT_EQ(r.err, "(more: raise --limit)\n");
  // A limit of 0 isn't sent, and without other filters the query is empty behind its "?".
  EXPECT_EQ(last().target, std::string(kProject) + "/alerts?");

  r = vost.run({"alert", "history", "--limit", "5", "--rule", "disk full", "--state", "firing"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The keys come out sorted, which happens to match the order of the flags above, and the blank
  // in the rule name is sent as "+".
  EXPECT_EQ(last().target, std::string(kProject) + "/alerts?limit=5&rule=disk+full&state=firing");

  r = vost.run({"alert", "history", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Unlike rules, the history keeps its list object around the items.
  EXPECT_EQ(r.out, "{\n  \"items\": []\n}\n");
}

TEST_F(AlertTest, SilenceSendsTheDurationAsTyped) {
  // A blank in the rule name must reach the server escaped, with the colon of the action left
  // literal.
  const std::string path = "/v1/location/alertrules/node%20down:silence";
  // The first reply has no silencedUntil and stands for a lifted silence; the second carries the
  // end of a new one.
  server.on("POST", path)
      .json(200, R"({"metadata":{"name":"node down"},"spec":{"summary":"s"}})")
      .json(200, R"({"metadata":{"name":"node down"},"spec":{"silencedUntil":"2026-06-15T14:30:00Z"}})");
  auto r = vost.run({"alert", "silence", "node down", "--for", "0", "--location-wide"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Rule node down notifies again.\n");
  auto q = last();
  EXPECT_EQ(q.target, path);
  // The duration travels as a string even when it is 0, since the command doesn't interpret it.
  EXPECT_EQ(q.body, R"({"for":"0"})");
  EXPECT_EQ(q.header("Idempotency-Key"), "K");

  // Sets the zone for the binary that is run, so 14:30 UTC must be printed as 16:30 CEST.
  vost.env["TZ"] = "Europe/Paris";
  r = vost.run({"alert", "silence", "node down", "--for", "2h", "--location-wide"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Rule node down is silenced until Mon, 15 Jun 2026 16:30:00 CEST.\n");
  EXPECT_EQ(last().body, R"({"for":"2h"})");

  refused({"alert", "silence", "x"}, "required flag(s) \"for\" not set");
}

TEST_F(AlertTest, ChannelTests) {
  const std::string path = std::string(kProject) + "/notificationchannels/ops:test";
  // Both replies have status 200; the ok field alone decides whether the command succeeds.
  server.on("POST", path)
      .json(200, R"({"ok":true,"milliseconds":42})")
      .json(200, R"({"ok":false,"error":"connection refused","milliseconds":3})");
  auto r = vost.run({"alert", "test", "ops"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Sent a test notification on ops (42 ms).\n");
  EXPECT_EQ(last().body, "{}");
  EXPECT_EQ(last().header("Idempotency-Key"), "K");

  r = vost.run({"alert", "test", "ops"});
  EXPECT_EQ(r.exitCode, 1);
  // A failed test leaves standard output empty, so a script can't mistake it for a sent one.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: the test notification on ops failed: connection refused\n");
}

TEST_F(AlertTest, StatusIsAlwaysTheLocations) {
  server.on("GET", "/v1/location/alerting")
      .json(200, R"({"state":"running","rules":4,"channels":1,"locationChannels":0,"firing":0})");
  // The project given with -p must not show up in the path, which is checked at the end. The reply
  // has no holder, message or watchdog, so those parts are missing from the output, while zero
  // location channels bring up the hint.
  auto r = vost.run({"alert", "status", "-p", "other"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Alerting: running\n"
            "Rules: 4 enabled; channels: 1 (0 the location's); firing: 0\n"
            "The location has no notification channel: its built-in rules send nowhere. Add one with vost apply "
            "--location-wide.\n");
  EXPECT_EQ(last().target, "/v1/location/alerting");
}

}  // namespace
}  // namespace vost::cli
