/*
 * Checks the maintenance, time, site and topology records by the exact text of their errors and by
 * the instants their window searches return. Policy specs go in as JSON through decodeError, which
 * puts the kind's name before the message, while records built in C++ call Validate themselves and
 * give the bare message. Window and NextWindow are first tried at fixed instants, around midnight
 * and the change to summer time, and then compared with a plain search written in the test. The
 * expected texts are compared whole, so rewording an error means changing its row here.
 */
#include "api/v1/maintenance.h"

#include <gtest/gtest.h>

#include "api/v1/testspec.h"
#include "internal/gocompat/format.h"
#include "vost_constants.h"

namespace vost::api {
namespace {

using testspec::decodeError;

// Turns a throwing Validate into text that a table can compare: an empty string means the value
// was accepted, anything else is the error's message.
template <class T>
std::string validate(const T& v) {
  try {
    v.Validate();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// One valid window as a JSON member without outer braces, ready to be spliced into an object. A
// policy needs at least one window, so a row meant to pass would fail without it.
const std::string kWindow = R"("windows":[{"start":"02:00","duration":"3h"}])";

// Each row pairs a spec with the one error it should give, or with an empty string when it is
// valid.
TEST(MaintenancePolicySpec, Validate) {
  struct Case {
    std::string spec, want;
  };
  // Surrounds one extra member with an otherwise valid policy, so that only this member can be at
  // fault. For "notice":"0s" the result holds channel, windows and notice, in that order.
  auto with = [](const std::string& extra) { return R"({"channel":"stable",)" + kWindow + "," + extra + "}"; };
  // The rows sit on the edges of the ranges: a window of 24h passes while 24h1s and 0s fail, yet a
  // notice of 0s is fine. Text is matched strictly, so "7:30" fails for its missing zero and "Tue"
  // for its capital. A repository that already has a tag or digest is refused, since ChannelRef
  // adds the channel as the tag.
  const Case cases[] = {
      {R"({"channel":"stable",)" + kWindow + "}", ""},
      // A disabled policy is checked like an enabled one.
      {R"({"enabled":false})", "MaintenancePolicy spec: channel \"\": give a release channel, e.g. stable"},
      {R"({"channel":"stable"})", "MaintenancePolicy spec: windows: give at least one window"},
      {with(R"("releases":"acme/release")"), ""},
      {with(R"("releases":"acme/release/")"), ""},
      {with(R"("releases":"acme/release:edge")"),
       "MaintenancePolicy spec: releases \"acme/release:edge\": give a repository, e.g. " +
           std::string(build::kDefaultReleaseRepository)},
      {with(R"("releases":"acme/release@sha256:0a")"),
       "MaintenancePolicy spec: releases \"acme/release@sha256:0a\": give a repository, e.g. " +
           std::string(build::kDefaultReleaseRepository)},
      {with(R"("releases":"release")"), "MaintenancePolicy spec: releases \"release\": give a repository, e.g. " +
                                            std::string(build::kDefaultReleaseRepository)},
      {with(R"("timeZone":"Mars/Olympus")"),
       "MaintenancePolicy spec: timeZone \"Mars/Olympus\": give an IANA time zone, e.g. America/Chicago"},
      {with(R"("timeZone":"../../etc/passwd")"),
       "MaintenancePolicy spec: timeZone \"../../etc/passwd\": give an IANA time zone, e.g. America/Chicago"},
      {with(R"("timeZone":"Europe/Berlin")"), ""},
      {R"({"channel":"stable","windows":[{"start":"02:00","duration":"24h"}]})", ""},
      {R"({"channel":"stable","windows":[{"start":"02:00","duration":"24h1s"}]})",
       "MaintenancePolicy spec: windows[0]: duration \"24h1s\": give a duration up to 24h, e.g. 3h"},
      {R"({"channel":"stable","windows":[{"start":"02:00","duration":"0s"}]})",
       "MaintenancePolicy spec: windows[0]: duration \"0s\": give a duration up to 24h, e.g. 3h"},
      {R"({"channel":"stable","windows":[{"start":"24:00","duration":"1h"}]})",
       "MaintenancePolicy spec: windows[0]: start \"24:00\": give HH:MM"},
      {R"({"channel":"stable","windows":[{"start":"7:30","duration":"1h"}]})",
       "MaintenancePolicy spec: windows[0]: start \"7:30\": give HH:MM"},
      {R"({"channel":"stable","windows":[{"days":["mon","Tue"],"start":"07:30","duration":"1h"}]})",
       "MaintenancePolicy spec: windows[0]: day \"Tue\": one of sun, mon, tue, wed, thu, fri, sat"},
      {with(R"("rolling":{"maxNodesAtOnce":1})"), ""},
      {with(R"("rolling":{"maxNodesAtOnce":2})"),
       "MaintenancePolicy spec: rolling.maxNodesAtOnce: upgrades take one node at a time, so only 1 is supported"},
      {with(R"("rolling":{"maxNodesAtOnce":-1})"),
       "MaintenancePolicy spec: rolling.maxNodesAtOnce: upgrades take one node at a time, so only 1 is supported"},
      {with(R"("notice":"0s")"), ""},
      {with(R"("notice":"-1h")"), "MaintenancePolicy spec: notice \"-1h\": give a duration, e.g. 72h"},
      {with(R"("urgentSecurity":"now")"), "MaintenancePolicy spec: urgentSecurity \"now\": notify-only or apply-asap"},
      {with(R"("upgrade":{"agentHealthTimeout":"500ms"})"),
       "MaintenancePolicy spec: upgrade.agentHealthTimeout \"500ms\": give a duration of at least 1s"},
      {with(R"("soak":{"duration":"0s"})"), "MaintenancePolicy spec: soak.duration \"0s\": give a duration, e.g. 24h"},
      {with(R"("soak":{"workloads":{"grace":"25h"}})"),
       "MaintenancePolicy spec: soak.workloads.grace \"25h\": give a duration from 1s to 24h, e.g. 10m"},
      {with(R"("soak":{"workloads":{"restartLimit":-1}})"),
       "MaintenancePolicy spec: soak.workloads.restartLimit: give a number of restarts, 0 for the default (3)"},
      {with(R"("soak":{"report":{"github":{"repository":"acme","context":"soak/lab","tokenSecret":"gh"}}})"),
       "MaintenancePolicy spec: soak.report.github.repository \"acme\": give owner/name"},
      {with(R"("soak":{"report":{"github":{"repository":"acme/lab","context":"","tokenSecret":"gh"}}})"),
       "MaintenancePolicy spec: soak.report.github.context: give the status context, e.g. soak/lab"},
      {with(R"("soak":{"report":{"github":{"repository":"acme/lab","context":"c","tokenSecret":"GH"}}})"),
       "MaintenancePolicy spec: soak.report.github.tokenSecret \"GH\": give the name of a location secret"},
      {with(
           R"("soak":{"report":{"github":{"repository":"acme/lab","context":"c","tokenSecret":"gh","apiURL":"HTTPS://x"}}})"),
       "MaintenancePolicy spec: soak.report.github.apiURL \"HTTPS://x\": give an http(s) URL"},
  };
  // Printing the spec identifies the failing row, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(decodeError("MaintenancePolicy", c.spec), c.want) << c.spec;
}

TEST(MaintenancePolicySpec, WindowErrorStaysReachable) {
  MaintenancePolicySpec p;
  p.channel = "stable";
  // The first window is valid, so the index 1 in the error shows that the position is reported and
  // not just the first entry.
  p.windows = {{{}, "02:00", "3h"}, {{}, "25:00", "1h"}};
  try {
    p.Validate();
    FAIL();
  } catch (const go::Error& e) {
    // Validate is called directly here, so the text lacks the "MaintenancePolicy spec: " prefix
    // that decoding adds.
    EXPECT_STREQ(e.what(), "windows[1]: start \"25:00\": give HH:MM");
    // The window's own error is kept as the cause, without the "windows[1]: " prefix. The size is
    // asserted first because the next line indexes the list.
    ASSERT_EQ(e.causes().size(), 1u);
    EXPECT_EQ(e.causes()[0]->message(), "start \"25:00\": give HH:MM");
  }
}

// The accessors supply defaults for unset fields, and they are called here on records that have
// not been through Validate.
TEST(MaintenancePolicySpec, Accessors) {
  MaintenancePolicySpec p;
  p.channel = "stable";
  EXPECT_EQ(p.UrgentSecurityOrDefault(), "notify-only");
  EXPECT_EQ(p.ChannelRef(), std::string(build::kDefaultReleaseRepository) + ":stable");
  p.releases = "acme/rel";
  EXPECT_EQ(p.ChannelRef(), "acme/rel:stable");
  EXPECT_EQ(p.Location()->String(), "UTC");

  SoakPolicy s;
  EXPECT_EQ(s.SoakDuration(), 24 * go::kHour);
  EXPECT_TRUE(s.JudgesWorkloads());
  EXPECT_EQ(s.WorkloadGrace(), 10 * go::kMinute);
  EXPECT_EQ(s.RestartLimit(), 3);
  // Unusable values fall back to the defaults instead of throwing: "bogus" reads as 10 minutes and
  // -2 as 3 restarts. Disabling the workloads changes only JudgesWorkloads.
  s.workloads = SoakWorkloadPolicy{"bogus", -2, true};
  EXPECT_FALSE(s.JudgesWorkloads());
  EXPECT_EQ(s.WorkloadGrace(), 10 * go::kMinute);
  EXPECT_EQ(s.RestartLimit(), 3);
  s.workloads = SoakWorkloadPolicy{"90s", 5, false};
  EXPECT_EQ(s.WorkloadGrace(), 90 * go::kSecond);
  EXPECT_EQ(s.RestartLimit(), 5);
}

// The offset written in the text fixes the instant, which tells apart times on either side of a
// clock change.
go::Time at(const char* rfc3339) {
  return go::parse(go::kRFC3339, rfc3339);
}

TEST(MaintenancePolicySpec, WindowsInBerlin) {
  MaintenancePolicySpec p;
  p.timeZone = "Europe/Berlin";
  // This window crosses midnight: it opens on Saturday at 23:00 and ends on Sunday at 02:00, so a
  // search on Sunday must also look at the day before.
  p.windows = {{{"sat"}, "23:00", "3h"}};
  // 2026-11-08 is a Sunday; Berlin is at +01:00 then.
  auto w = p.Window(at("2026-11-08T01:30:00+01:00"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Format(go::kRFC3339), "2026-11-07T23:00:00+01:00");
  // The end is exclusive: 23:00 plus 3 hours is exactly 02:00, and the window is already closed
  // then.
  EXPECT_FALSE(p.Window(at("2026-11-08T02:00:00+01:00")));
  auto next = p.NextWindow(at("2026-11-08T01:30:00+01:00"));
  ASSERT_TRUE(next);
  // The occurrence open at 01:30 began on the 7th, before now, so the next start is a week later.
  EXPECT_EQ(next->Format(go::kRFC3339), "2026-11-14T23:00:00+01:00");

  // Across the change to summer time (2026-03-29 02:00 → 03:00), the wall clock holds.
  auto spring = p.NextWindow(at("2026-03-22T12:00:00+01:00"));
  ASSERT_TRUE(spring);
  EXPECT_EQ(spring->Format(go::kRFC3339), "2026-03-28T23:00:00+01:00");
  // One minute before the clocks change, 2 hours 59 minutes after the start.
  auto open = p.Window(at("2026-03-29T01:59:00+01:00"));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Format(go::kRFC3339), "2026-03-28T23:00:00+01:00");
  // 3 hours after 23:00 CET is 03:00 CEST: 03:30 CEST is outside.
  EXPECT_FALSE(p.Window(at("2026-03-29T03:30:00+02:00")));
  auto after = p.NextWindow(at("2026-03-29T12:00:00+02:00"));
  ASSERT_TRUE(after);
  // The start is worked out from the wall clock of its own day. Adding 168 hours to the previous
  // start would give midnight on 5 April instead.
  EXPECT_EQ(after->Format(go::kRFC3339), "2026-04-04T23:00:00+02:00");
}

TEST(MaintenancePolicySpec, WindowEdges) {
  MaintenancePolicySpec p;
  // The later start is listed first, so the order of the list can't be what decides.
  p.windows = {{{}, "12:00", "1h"}, {{}, "11:00", "3h"}};
  // Both are open at 12:30; the earlier start wins.
  auto w = p.Window(at("2026-06-10T12:30:00Z"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Format(go::kRFC3339), "2026-06-10T11:00:00Z");

  p.windows = {{{}, "12:00", "1h"}};
  // Now is exactly a start, which counts as open for Window but not as next for NextWindow.
  auto now = at("2026-06-10T12:00:00Z");
  EXPECT_EQ(p.Window(now)->Format(go::kRFC3339), "2026-06-10T12:00:00Z");
  EXPECT_EQ(p.NextWindow(now)->Format(go::kRFC3339), "2026-06-11T12:00:00Z");

  // A zone that does not load has no window at all.
  p.timeZone = "Nowhere/Town";
  EXPECT_FALSE(p.Window(now));
  EXPECT_FALSE(p.NextWindow(now));
}

// Window and NextWindow against a minute-by-minute walk over two weeks.
TEST(MaintenancePolicySpec, WindowMatchesMinuteSearch) {
  MaintenancePolicySpec p;
  p.timeZone = "Europe/Berlin";
  // Tuesday's window lasts until 02:30 on Wednesday and so covers the one at 01:15, which tests
  // the choice between overlapping occurrences. Saturday's runs across the clock change of 29
  // March.
  p.windows = {{{"tue", "sat"}, "22:30", "4h"}, {{"wed"}, "01:15", "45m"}};
  auto loc = p.Location();
  go::Time start = at("2026-03-23T00:00:00Z");
  // Minutes at which some occurrence is open, found by stepping through wall clocks.
  auto openAt = [&](const go::Time& t) {
    std::optional<go::Time> best;
    // A 4-hour window that is open now began today or yesterday, so the second day back is only
    // slack.
    for (int back = 0; back <= 2; back++) {
      // Noon keeps the day clear of clock changes at night. Subtracting may give a day below 1,
      // which has to roll into the month before: 1 April less 2 is 30 March.
      go::Time d = go::Time::date(t.In(loc).Year(), t.In(loc).Month(), t.In(loc).Day() - back, 12, 0, 0, 0, loc);
      for (const auto& w : p.windows) {
        static const char* names[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
        bool listed = false;
        // The names are indexed by weekday with Sunday as 0. A window without days would match
        // nothing here, so the windows above must name theirs.
        for (const auto& day : w.days) listed = listed || day == names[static_cast<int>(d.Weekday())];
        if (!listed) continue;
        int h = std::stoi(w.start.substr(0, 2)), m = std::stoi(w.start.substr(3));
        go::Time s = go::Time::date(d.Year(), d.Month(), d.Day(), h, m, 0, 0, loc);
        // Open from the start up to but not including the end, keeping the earliest start. On
        // Wednesday at 01:30, today yields 01:15 first, then yesterday's 22:30 replaces it.
        if (!s.After(t) && t.Before(s.Add(go::parseDuration(w.duration))) && (!best || s.Before(*best))) best = s;
      }
    }
    return best;
  };
  // 7 shares no factor with 60, so the samples drift through the minutes of the hour. Two weeks
  // give 2880 of them.
  for (int minute = 0; minute < 14 * 24 * 60; minute += 7) {
    go::Time t = start.Add(minute * go::kMinute);
    auto got = p.Window(t), want = openAt(t);
    ASSERT_EQ(got.has_value(), want.has_value()) << t.Format(go::kRFC3339);
    if (got) {
      // Equal compares instants, so a differing zone or text form doesn't matter.
      EXPECT_TRUE(got->Equal(*want)) << t.Format(go::kRFC3339);
    }
    // The next window is the first later minute at which a window opens.
    auto next = p.NextWindow(t);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->After(t));
    // A start belongs to its own occurrence, so the instant returned must itself count as open.
    EXPECT_TRUE(openAt(*next).has_value());
  }
}

TEST(TimeSettings, Validate) {
  struct Case {
    std::vector<std::string> servers;
    bool isolated;
    std::string want;
  };
  // An IPv6 address needs brackets to carry a port; bare, all its colons belong to the address.
  // Ports outside 1-65535 fail, as do loopback, unspecified and multicast addresses. Nine names
  // exceed the limit of 8.
  const Case cases[] = {
      {{"time1:123", "[2001:db8::1]:123", "2001:db8::1", "pool.ntp.example"}, false, ""},
      {{"ntp:0"}, false, "servers: \"ntp:0\": the port must be 1-65535"},
      {{"ntp:x"}, false, "servers: \"ntp:x\": the port must be 1-65535"},
      {{"bad_host"}, false, "servers: \"bad_host\": not a host name or an address"},
      {{"127.0.0.1"}, false, "servers: \"127.0.0.1\" isn't an address a member can synchronize to"},
      {{"0.0.0.0"}, false, "servers: \"0.0.0.0\" isn't an address a member can synchronize to"},
      {{"::"}, false, "servers: \"::\" isn't an address a member can synchronize to"},
      {{"224.0.1.1"}, false, "servers: \"224.0.1.1\" isn't an address a member can synchronize to"},
      {{"[::1]:123"}, false, "servers: \"[::1]:123\" isn't an address a member can synchronize to"},
      {{"a.example", "a.example"}, false, "servers: \"a.example\" is named twice"},
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i"}, false, "servers: at most 8"},
      {{"a"},
       true,
       "isolated: an isolated location has no servers outside it (remove the servers, or set isolated to false)"},
      {{}, true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(validate(TimeSettings{c.servers, c.isolated}), c.want) << c.want;

  auto ts = SplitTimeServer("time1:123");
  EXPECT_EQ(ts.host, "time1");
  EXPECT_EQ(ts.port, 123);
  // The address comes back in lower case, its canonical form, and port 0 says that none was given.
  ts = SplitTimeServer("2001:DB8::1");
  EXPECT_EQ(ts.host, "2001:db8::1");
  EXPECT_EQ(ts.port, 0);
  try {
    TimeSettings{{"ntp:0"}, false}.Validate();
  } catch (const go::Error& e) {
    ASSERT_EQ(e.causes().size(), 1u);
    EXPECT_EQ(e.causes()[0]->message(), "the port must be 1-65535");
  }
}

TEST(LocationSite, NormalizeAndValidate) {
  LocationSite s{" lab-1 ", "usaus", " 7 "};
  // Normalize trims the spaces, and turns "usaus" into upper case with a space after the country
  // code. Validate doesn't repair such text, so it has to come second.
  s.Normalize();
  EXPECT_EQ(s.name, "lab-1");
  EXPECT_EQ(s.city, "US AUS");
  EXPECT_EQ(s.facility, "7");
  EXPECT_EQ(validate(s), "");
  struct Case {
    LocationSite site;
    std::string want;
  };
  // A wholly empty site is valid, but a city needs a name beside it. The facility is a number from
  // 1 to 4294967295, the largest 32-bit value, without leading zeros.
  const Case cases[] = {
      {{"", "", ""}, ""},
      {{"", "US AUS", ""}, "site.name is required"},
      {{"Lab", "", ""}, "site.name \"Lab\" must be a DNS label (lowercase letters, digits and dashes, at most 63)"},
      {{"lab", "US-AUS", ""},
       "site.city \"US-AUS\" must be a UN/LOCODE: a country code and a place code, such as \"US AUS\""},
      {{"lab", "", "007"}, "site.facility \"007\" must be a PeeringDB facility ID (a number)"},
      {{"lab", "", "0"}, "site.facility \"0\" must be a PeeringDB facility ID (a number)"},
      {{"lab", "", "4294967296"}, "site.facility \"4294967296\" must be a PeeringDB facility ID (a number)"},
      {{"lab", "", "4294967295"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(validate(c.site), c.want) << c.want;
}

TEST(Topology, AndOperations) {
  EXPECT_EQ(validate(Topology{"zone-a", "r1"}), "");
  EXPECT_EQ(validate(Topology{"Zone", ""}),
            "topology.zone \"Zone\" must be a DNS label (lowercase letters, digits and dashes, at most 63)");
  EXPECT_EQ(validate(Topology{"", "r_1"}),
            "topology.rack \"r_1\" must be a DNS label (lowercase letters, digits and dashes, at most 63)");
  // An absent topology reads as an empty zone.
  EXPECT_EQ(ZoneOf(std::nullopt), "");
  EXPECT_EQ(decodeError("Operation", ""), "Operation spec: operations are written by the location only");
  EXPECT_FALSE(OperationFinished("running"));
  // An empty state means no result yet, so it doesn't count as finished.
  EXPECT_FALSE(OperationFinished(""));
  EXPECT_TRUE(OperationFinished("failed"));
  EXPECT_FALSE(VerificationDefinitive("Unavailable"));
  // A failed verification is still a definite answer; only an unset state or "Unavailable" leaves
  // the question open.
  EXPECT_TRUE(VerificationDefinitive("Invalid"));
}

}  // namespace
}  // namespace vost::api
