/*
 * Works out when a maintenance policy's windows open and checks policy, time server, topology and
 * site settings, throwing errors that name the offending key. Window and NextWindow resolve the
 * time zone through Location, then lay every window on nearby calendar days with dayOf and
 * occurrence. They answer an unreadable zone with no window, whereas Validate lets that error
 * through. Small accessors supply the defaults for values left empty, so stored settings stay as
 * written. LocationSite::Normalize has to run before its Validate if a city code in lower case or
 * without its space is to pass.
 */
#include "api/v1/maintenance.h"

#include <charconv>
#include <set>

#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/hostport.h"
#include "internal/gocompat/ip.h"
#include "internal/gocompat/regexp.h"
#include "internal/gocompat/strings.h"
#include "vost_constants.h"

namespace vost::api {
namespace {

// The order matters: occurrence indexes this table with the weekday number, so Sunday must stay at
// 0.
constexpr const char* kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr size_t kMaxTimeServers = 8;

// "HH:MM" read as two decimal numbers, as the window's occurrence needs them.
std::optional<std::pair<int, int>> readClock(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto num = [](std::string_view t) -> std::optional<int> {
    // std::from_chars accepts no leading plus sign, so it is removed first; a lone "+" then leaves
    // nothing and is refused.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    int v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The parser must have reached the end of the text, otherwise "30x" would read as 30. Hour and
    // minute ranges are not checked here but by the pattern in validateWindow.
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return v;
  };
  auto h = num(s.substr(0, colon));
  auto m = num(s.substr(colon + 1));
  if (!h || !m) return std::nullopt;
  return std::make_pair(*h, *m);
}

// The calendar day of t shifted by offset days, in t's zone (noon, so that a
// daylight-saving change never moves it to another day).
go::Time dayOf(const go::Time& t, int offset) {
  // At the edge of a month the day can come out as 0 or 32, and date() has to carry it into the
  // neighbouring month.
  return go::Time::date(t.Year(), t.Month(), t.Day() + offset, 12, 0, 0, 0, t.Location());
}

// The window's occurrence on the calendar day of `day`, if it has one.
std::optional<go::Time> occurrence(const MaintenanceWindow& w, const go::Time& day) {
  // An empty list of days means that the window occurs daily.
  if (!w.days.empty()) {
    std::string_view name = kDayNames[static_cast<int>(day.Weekday())];
    bool listed = false;
    for (const auto& d : w.days) listed = listed || d == name;
    if (!listed) return std::nullopt;
  }
  auto clock = readClock(w.start);
  if (!clock) return std::nullopt;
  // The start is a wall-clock time in the zone of the given day, so a window keeps its local hour
  // when the offset from UTC changes.
  return go::Time::date(day.Year(), day.Month(), day.Day(), clock->first, clock->second, 0, 0, day.Location());
}

void validateWindow(const MaintenanceWindow& w) {
  for (const auto& d : w.days) {
    bool known = false;
    for (const char* n : kDayNames) known = known || d == n;
    if (!known) throw go::errorf("day %q: one of %s", d, "sun, mon, tue, wed, thu, fri, sat");
  }
  static const go::Regexp startRe("([01][0-9]|2[0-3]):[0-5][0-9]");
  if (!startRe.match(w.start)) throw go::errorf("start %q: give HH:MM", w.start);
  // The upper limit of 24h matters to Window, which looks back only one calendar day for an
  // occurrence that is still running.
  auto d = readDuration(w.duration);
  if (!d || *d <= go::Duration(0) || *d > 24 * go::kHour)
    throw go::errorf("duration %q: give a duration up to 24h, e.g. 3h", w.duration);
}

void validateReleases(std::string_view releases) {
  if (releases.empty()) return;
  // ChannelRef appends ":" and the channel, so the value has to be a repository without tag or
  // digest.
  bool bad = releases.find('/') == std::string_view::npos || releases.find('@') != std::string_view::npos ||
             releases.find(' ') != std::string_view::npos;
  if (!bad) {
    std::string_view r = releases;
    while (!r.empty() && r.back() == '/') r.remove_suffix(1);
    // Only a colon after the last slash marks a tag. In "registry.example:5000/os" the last part
    // is "os", so the port is accepted; in "registry.example/os:1" it is "os:1", which is refused.
    auto slash = r.rfind('/');
    std::string_view last = slash == std::string_view::npos ? r : r.substr(slash + 1);
    bad = last.find(':') != std::string_view::npos;
  }
  if (bad) throw go::errorf("releases %q: give a repository, e.g. %s", releases, build::kDefaultReleaseRepository);
}

}  // namespace

// Throws on an unreadable or non-positive value instead of using the default; Validate calls it
// for exactly that.
go::Duration SoakPolicy::SoakDuration() const {
  if (duration.empty()) return 24 * go::kHour;
  auto d = readDuration(duration);
  if (!d || *d <= go::Duration(0)) throw go::errorf("soak.duration %q: give a duration, e.g. 24h", duration);
  return *d;
}

bool SoakPolicy::JudgesWorkloads() const {
  // Workloads are judged unless the section is present and disabled, so leaving it out means yes.
  return !(workloads && workloads->disabled);
}

// Unlike SoakDuration this does not throw: a missing, unreadable or non-positive grace gives ten
// minutes.
go::Duration SoakPolicy::WorkloadGrace() const {
  if (workloads && !workloads->grace.empty()) {
    auto d = readDuration(workloads->grace);
    if (d && *d > go::Duration(0)) return *d;
  }
  return 10 * go::kMinute;
}

int64_t SoakPolicy::RestartLimit() const {
  // Zero stands for "not set", so it yields the default of 3 and cannot ask for no restarts at
  // all.
  if (workloads && workloads->restartLimit > 0) return workloads->restartLimit;
  return 3;
}

std::string MaintenancePolicySpec::UrgentSecurityOrDefault() const {
  return urgentSecurity.empty() ? "notify-only" : urgentSecurity;
}

std::string MaintenancePolicySpec::ReleasesRepository() const {
  return releases.empty() ? std::string(build::kDefaultReleaseRepository) : releases;
}

std::string MaintenancePolicySpec::ChannelRef() const {
  // For example, the repository "registry.example/os" and the channel "stable" give
  // "registry.example/os:stable".
  return ReleasesRepository() + ":" + channel;
}

go::LocationPtr MaintenancePolicySpec::Location() const {
  if (timeZone.empty()) return go::utc();
  // Only names the zone database lists are read; "Local" is no IANA zone.
  if (timeZone != "Local") {
    // A failed lookup is swallowed so that it ends in the same error as "Local", one that quotes
    // the setting and gives an example.
    try {
      return go::loadLocation(timeZone);
    } catch (const go::Error&) {
    }
  }
  throw go::errorf("timeZone %q: give an IANA time zone, e.g. America/Chicago", timeZone);
}

// Returns the start of the occurrence that contains now, or nothing when no window is open. An
// occurrence includes its start but not its end.
std::optional<go::Time> MaintenancePolicySpec::Window(const go::Time& now) const {
  go::LocationPtr loc;
  try {
    loc = Location();
  } catch (const go::Error&) {
    return std::nullopt;
  }
  go::Time t = now.In(loc);
  std::optional<go::Time> kept;
  for (const auto& w : windows) {
    // An unreadable duration becomes zero, and an occurrence of zero length can never contain now.
    go::Duration d = readDuration(w.duration).value_or(go::Duration(0));
    // Yesterday is tried as well because a window may run past midnight. With start 23:00 and
    // duration 3h, at 01:30 today's occurrence lies ahead, but yesterday's lasts until 02:00 and
    // matches.
    for (int offset : {-1, 0}) {
      auto s = occurrence(w, dayOf(t, offset));
      if (!s || s->After(now) || !now.Before(s->Add(d))) continue;
      // When several windows overlap, the earliest start is kept.
      if (!kept || s->Before(*kept)) kept = s;
    }
  }
  return kept;
}

std::optional<go::Time> MaintenancePolicySpec::NextWindow(const go::Time& now) const {
  go::LocationPtr loc;
  try {
    loc = Location();
  } catch (const go::Error&) {
    return std::nullopt;
  }
  go::Time t = now.In(loc);
  std::optional<go::Time> kept;
  for (const auto& w : windows) {
    // Day 7 is needed for a window listed on a single weekday: if today is that day and the start
    // has passed, the next one is exactly a week ahead.
    for (int offset = 0; offset <= 7; offset++) {
      auto s = occurrence(w, dayOf(t, offset));
      // Only starts strictly after now count, so a window that opens at this very moment belongs
      // to Window instead.
      if (!s || !s->After(now)) continue;
      if (!kept || s->Before(*kept)) kept = s;
    }
  }
  return kept;
}

// Stops at the first problem, so the order of the checks decides which error is reported.
void MaintenancePolicySpec::Validate() const {
  if (!ValidTag(channel)) throw go::errorf("channel %q: give a release channel, e.g. stable", channel);
  validateReleases(releases);
  // Called only for the error it throws; the zone itself is not used here.
  Location();
  if (windows.empty()) throw go::errorf("windows: give at least one window");
  for (size_t i = 0; i < windows.size(); i++) {
    try {
      validateWindow(windows[i]);
    } catch (const go::Error& e) {
      // Puts the index, counted from 0, in front of the window's own error so that the entry can
      // be found.
      throw go::errorf("windows[%d]: %w", i, e);
    }
  }
  // Zero means that the key was left out, and is accepted like 1.
  if (rolling.maxNodesAtOnce != 0 && rolling.maxNodesAtOnce != 1)
    throw go::errorf("rolling.maxNodesAtOnce: upgrades take one node at a time, so only 1 is supported");
  if (!notice.empty()) {
    auto d = readDuration(notice);
    // A notice of zero is allowed here, unlike the durations of windows and soaks.
    if (!d || *d < go::Duration(0)) throw go::errorf("notice %q: give a duration, e.g. 72h", notice);
  }
  if (!urgentSecurity.empty() && urgentSecurity != "notify-only" && urgentSecurity != "apply-asap")
    throw go::errorf("urgentSecurity %q: notify-only or apply-asap", urgentSecurity);
  // Checked in the order the keys are written.
  const std::pair<const char*, const std::string*> timeouts[] = {
      {"stepTimeout", &upgrade.stepTimeout},
      {"agentHealthTimeout", &upgrade.agentHealthTimeout},
      {"nodeOSHealthTimeout", &upgrade.nodeOSHealthTimeout},
  };
  for (const auto& [key, value] : timeouts) {
    if (value->empty()) continue;
    auto d = readDuration(*value);
    if (!d || *d < go::kSecond) throw go::errorf("upgrade.%s %q: give a duration of at least 1s", key, *value);
  }
  if (!soak) return;
  soak->SoakDuration();
  if (const auto& w = soak->workloads) {
    if (!w->grace.empty()) {
      auto d = readDuration(w->grace);
      // Stricter than WorkloadGrace, which would use any positive value, even one below a second.
      if (!d || *d < go::kSecond || *d > 24 * go::kHour)
        throw go::errorf("soak.workloads.grace %q: give a duration from 1s to 24h, e.g. 10m", w->grace);
    }
    if (w->restartLimit < 0)
      throw go::errorf("soak.workloads.restartLimit: give a number of restarts, 0 for the default (3)");
  }
  if (soak->report && soak->report->github) {
    const GitHubStatusReport& g = *soak->report->github;
    static const go::Regexp repoRe("[A-Za-z0-9-]+/[A-Za-z0-9_.-]+");
    if (!repoRe.match(g.repository))
      throw go::errorf("soak.report.github.repository %q: give owner/name", g.repository);
    // The limit of 100 counts bytes, not characters.
    if (g.context.empty() || g.context.size() > 100)
      throw go::errorf("soak.report.github.context: give the status context, e.g. soak/lab");
    if (!ValidName(g.tokenSecret))
      throw go::errorf("soak.report.github.tokenSecret %q: give the name of a location secret", g.tokenSecret);
    if (!g.apiURL.empty() && !g.apiURL.starts_with("https://") && !g.apiURL.starts_with("http://"))
      throw go::errorf("soak.report.github.apiURL %q: give an http(s) URL", g.apiURL);
  }
}

TimeServer SplitTimeServer(std::string_view server) {
  // A bare address is tried first because the colons of an IPv6 address would otherwise be
  // mistaken for a port separator. Port 0 in the result means that none was given.
  if (auto a = go::tryParseAddr(server)) return {a->String(), 0};
  std::string host(server);
  int64_t port = 0;
  try {
    go::HostPort hp = go::splitHostPort(server);
    host = hp.host;
    int v = 0;
    auto [p, ec] = std::from_chars(hp.port.data(), hp.port.data() + hp.port.size(), v);
    if (hp.port.empty() || ec != std::errc() || p != hp.port.data() + hp.port.size() || v < 1 || v > 65535)
      throw go::errorf("the port must be 1-65535");
    port = v;
  } catch (const go::AddrError&) {
    // No port could be split off, so the whole text is checked as a host below.
    host = std::string(server);
  }
  // Catches an address that came with a port, such as "[fd00::11]:123", which gives host fd00::11
  // and port 123.
  if (auto a = go::tryParseAddr(host)) return {a->String(), port};
  static const go::Regexp hostRe(
      "([a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\\.)*[a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?");
  // The pattern allows labels of up to 63 characters, two ends plus 61 between, and the whole name
  // is held to 253.
  if (host.size() > 253 || !hostRe.match(host)) throw go::errorf("not a host name or an address");
  return {host, port};
}

void TimeSettings::Validate() const {
  if (isolated && !servers.empty())
    throw go::errorf(
        "isolated: an isolated location has no servers outside it (remove the servers, or set isolated to false)");
  if (!isolated && servers.size() > kMaxTimeServers) throw go::errorf("servers: at most %d", kMaxTimeServers);
  // The views point into servers, which outlives the set. Duplicates are found by exact text, so
  // the same host with and without a port counts as two entries.
  std::set<std::string_view> seen;
  for (const auto& s : servers) {
    TimeServer ts;
    try {
      ts = SplitTimeServer(s);
    } catch (const go::Error& e) {
      throw go::errorf("servers: %q: %w", s, e);
    }
    if (!seen.insert(s).second) throw go::errorf("servers: %q is named twice", s);
    // This check reaches literal addresses only; a host name is not resolved here.
    if (auto a = go::tryParseAddr(ts.host)) {
      if (a->IsLoopback() || *a == go::Addr::ipv4Unspecified() || *a == go::Addr::ipv6Unspecified() || a->IsMulticast())
        throw go::errorf("servers: %q isn't an address a member can synchronize to", s);
    }
  }
}

void Topology::Validate() const {
  if (!zone.empty() && !ValidDNSLabel(zone))
    throw go::errorf("topology.zone %q must be a DNS label (lowercase letters, digits and dashes, at most 63)", zone);
  if (!rack.empty() && !ValidDNSLabel(rack))
    throw go::errorf("topology.rack %q must be a DNS label (lowercase letters, digits and dashes, at most 63)", rack);
}

void LocationSite::Normalize() {
  name = std::string(go::trimSpace(name));
  facility = std::string(go::trimSpace(facility));
  city = go::toUpper(go::trimSpace(city));
  // Restores the missing space after the country code: "usaus" is first raised to "USAUS" and then
  // becomes "US AUS".
  if (city.size() == 5 && city.find(' ') == std::string::npos) city.insert(2, " ");
}

void LocationSite::Validate() const {
  if (name.empty()) {
    // A site left out entirely is valid, but a city or facility needs a name to go with it.
    if (city.empty() && facility.empty()) return;
    throw go::errorf("site.name is required");
  }
  if (!ValidDNSLabel(name))
    throw go::errorf("site.name %q must be a DNS label (lowercase letters, digits and dashes, at most 63)", name);
  static const go::Regexp cityRe("[A-Z]{2} [A-Z2-9]{3}");
  if (!city.empty() && !cityRe.match(city))
    throw go::errorf("site.city %q must be a UN/LOCODE: a country code and a place code, such as \"US AUS\"", city);
  if (!facility.empty()) {
    // At most ten digits without a leading zero keep the sum below far from overflowing 64 bits.
    // The length alone is not enough: 4294967296 has ten digits and is refused by the comparison
    // after the loop.
    bool ok = facility[0] >= '1' && facility[0] <= '9' && facility.size() <= 10;
    uint64_t v = 0;
    for (char c : facility) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || v > 4294967295ull)
      throw go::errorf("site.facility %q must be a PeeringDB facility ID (a number)", facility);
  }
}

// Throws whatever the contents, so a spec of this kind can never pass validation.
void OperationSpec::Validate() const {
  throw go::errorf("operations are written by the location only");
}

}  // namespace vost::api
