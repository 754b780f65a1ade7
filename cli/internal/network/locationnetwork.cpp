// location network: shows the location's network settings beside what the
// location observed, resumes the move of default networks behind routers,
// and changes the settings the admin names (and only those: a flag acts when
// given, even at its default).
#include "cli/internal/network/locationnetwork.h"

#include <algorithm>
#include <memory>

#include "cli/internal/core/printer.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/network/commands.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/strings.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// A run is a chain of up to three requests whose latest answer is kept in one reply. checkFlags
// rejects bad words first, then the settings are read with GET, a retry of the move is POSTed if
// asked for, and a PUT follows only when changesSettings says so. newSettings builds the PUT body
// from the latest answer, so the order retry before PUT matters. printReport runs last and shows
// whatever the last request answered; a failure on the way throws, so no report is printed then.
constexpr const char* kSettingsPath = "/v1/location/network-settings";

// The 58 and 78 bytes are only explained here. The report prints the overlay limit as the location
// answers it, for example 1442 for an underlay of 1500 (1500 - 58).
constexpr const char* kNetworkHelp =
    "Show or change the location's network settings, with what the location observed about its network.\n"
    "\n"
    "The underlay MTU caps overlay networks' MTUs (less 58 bytes for Geneve, 78 over IPv6); it is the smallest\n"
    "path MTU the nodes probe. --underlay-mtu lowers it, or sets it before any node probed; 0 uses the probes,\n"
    "else the underlay network's MTU, else 1500.\n"
    "\n"
    "With a default external network, each project's default network gets a router default with a NAT\n"
    "connection to that network (if the project has router access to it) instead of node-local egress.\n"
    "Existing default networks move behind their routers one node at a time; --default-routers holds that\n"
    "move (hold), lets it go on (auto) or resumes it after it stopped (retry). Empty keeps node-local egress.\n"
    "\n"
    "The drain is how long a proxy load balancer's replica keeps its open connections after a rollout took it\n"
    "out of the frontend; what is still open then is dropped.\n"
    "\n"
    "The public addresses are the router's WAN addresses that forward to the load balancers, given repeated\n"
    "or comma-separated. Load balancers' ACME checks probe them to tell a name not pointed at the location\n"
    "from a router without hairpin NAT; the dns pre-check compares DNS with them instead, and auto probes and\n"
    "compares only while hairpin NAT is missing.";

// A zero or an empty string here does not tell a flag left out from one given at its default.
// newSettings therefore asks the flag set whether most flags were given; only acmePrecheck and
// defaultRouters are read by value, with empty meaning no change.
struct NetworkFlags {
  int64_t underlayMTU = 0;
  std::string defaultNetworks;
  std::string defaultNetworksOff;
  std::string defaultExternalNetwork;
  std::string defaultRouters;
  go::Duration drain;
  std::vector<std::string> publicAddresses;
  std::string acmePrecheck;
  int64_t ordersPerHour = 0;
  int64_t ordersPerDay = 0;
  int64_t names = 0;
  int64_t pauseAfter = 0;
};

// The flags that change the settings; given any of them, the command PUTs.
// --default-routers changes them only as hold or auto.
constexpr const char* kSettingFlags[] = {
    "underlay-mtu",        "default-networks", "default-networks-off",    "default-external-network", "lb-drain",
    "public-address",      "acme-precheck",    "lb-acme-orders-per-hour", "lb-acme-orders-per-day",   "lb-acme-names",
    "lb-acme-pause-after",
};

// The two values checked before any request. --default-networks and
// --lb-drain are read while the new settings are built (newSettings), after
// the GET and after a retry of the move that the same run asked for.
void checkFlags(const NetworkFlags& f) {
  // The comparison is exact, so "DNS" is refused. Empty passes, since that is also the value when
  // the flag is absent.
  if (f.acmePrecheck != "" && f.acmePrecheck != "auto" && f.acmePrecheck != "dns")
    throw go::errorf("--acme-precheck is auto or dns");
  if (f.defaultRouters != "" && f.defaultRouters != "hold" && f.defaultRouters != "auto" && f.defaultRouters != "retry")
    throw go::errorf("--default-routers is hold, auto or retry");
}

// Decides whether a PUT follows. "--default-routers retry" alone gives false, so the run ends
// after the POST; with "--underlay-mtu 0" beside it the answer is true, because being given counts
// and not the value.
bool changesSettings(const Command& c, const NetworkFlags& f) {
  for (const char* name : kSettingFlags)
    if (c.flags().changed(name)) return true;
  // retry is an action with its own POST and leaves the settings as they are, so it must not cause
  // a PUT by itself.
  return c.flags().changed("default-routers") && (f.defaultRouters == "hold" || f.defaultRouters == "auto");
}

// The parts of a list flag, each trimmed of white space, the empty ones dropped.
std::vector<std::string> trimmedParts(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  for (const std::string& p : parts) {
    // The view points into p, and emplace_back makes a string of its own from it, so the result
    // does not depend on the input list.
    std::string_view t = go::trimSpace(p);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Gives one part more than there are commas, empty ones included: " a, ,b " becomes " a", " " and
// "b ", which trimmedParts then reduces to "a" and "b". An empty value gives one empty part, so
// after trimming the list is empty, and that is how a list is cleared.
std::vector<std::string> splitCommas(const std::string& value) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    // After a trailing comma start equals the size of value, which substr accepts and answers with
    // an empty part.
    parts.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// The settings as read with the given flags applied; a bad --default-networks
// or --lb-drain fails here, before anything is PUT.
api::NetworkSettings newSettings(const Command& c, const NetworkFlags& f, api::NetworkSettings s) {
  // The settings came in by value, so the caller's copy stays as read. Fields whose flags were not
  // given keep what the location answered, which matters because the PUT carries the whole
  // settings and not just the changes.
  auto given = [&c](const char* name) { return c.flags().changed(name); };
  if (given("underlay-mtu")) s.underlayMTU = f.underlayMTU;
  if (given("default-networks")) {
    // Left unset on purpose: either parseBool fills it or the catch below throws, so it is not
    // read before it has a value.
    bool on;
    try {
      on = go::parseBool(f.defaultNetworks);
    } catch (const go::NumError&) {
      throw go::errorf("--default-networks is true or false");
    }
    // Absent counts as on, so on is sent as absent.
    if (on)
      s.defaultNetworks.reset();
    else
      s.defaultNetworks = false;
  }
  if (given("default-networks-off")) s.defaultNetworksOff = trimmedParts(splitCommas(f.defaultNetworksOff));
  if (given("default-external-network")) s.defaultExternalNetwork = f.defaultExternalNetwork;
  if (given("lb-drain")) {
    // The setting holds whole seconds, so a remainder is refused rather than cut off: 1.5s leaves
    // 500ms and fails, -5s fails on its sign, and 1h30m passes as 5400. Zero is accepted and
    // brings back the default drain.
    if (f.drain < go::Duration() || f.drain % go::kSecond != go::Duration())
      throw go::errorf("--lb-drain is whole seconds, 0 or more (e.g. 5m)");
    s.loadBalancerDrainSeconds = f.drain / go::kSecond;
  }
  // The flag set has already split this list at commas and joined repeated flags, so only trimming
  // is left; a single empty value clears the list.
  if (given("public-address")) s.publicAddresses = trimmedParts(f.publicAddresses);
  // Sets one cap through a pointer to its field. The record is made on the first given cap if the
  // location sent none, and caps not named keep their values: setting the hourly cap leaves a
  // stored names of 30 alone.
  auto cap = [&](const char* name, int64_t value, int64_t api::LoadBalancerACMELimits::*field) {
    if (!given(name)) return;
    if (!s.loadBalancerACME) s.loadBalancerACME.emplace();
    (*s.loadBalancerACME).*field = value;
  };
  cap("lb-acme-orders-per-hour", f.ordersPerHour, &api::LoadBalancerACMELimits::ordersPerHour);
  cap("lb-acme-orders-per-day", f.ordersPerDay, &api::LoadBalancerACMELimits::ordersPerDay);
  cap("lb-acme-names", f.names, &api::LoadBalancerACMELimits::names);
  cap("lb-acme-pause-after", f.pauseAfter, &api::LoadBalancerACMELimits::pauseAfterFailures);
  // A record with four zeros says nothing beyond the defaults, so it is dropped. With only names
  // stored as 30, "--lb-acme-names 0" ends here and the record is missing from the PUT. A negative
  // cap is not zero and keeps the record.
  if (const auto& l = s.loadBalancerACME;
      l && l->ordersPerHour == 0 && l->ordersPerDay == 0 && l->names == 0 && l->pauseAfterFailures == 0)
    s.loadBalancerACME.reset();
  // The default mode is stored as an empty string, so auto clears the field while dns is written
  // out. checkFlags has already ruled out other words.
  if (f.acmePrecheck == "dns") s.acmePrecheck = "dns";
  if (f.acmePrecheck == "auto") s.acmePrecheck.clear();
  // The flag's words differ from the stored ones: hold is kept as "held" and auto as empty. retry
  // matches neither line, so the stored value survives a retry combined with other flags.
  if (f.defaultRouters == "hold") s.defaultRouters = "held";
  if (f.defaultRouters == "auto") s.defaultRouters.clear();
  return s;
}

// "yes", "no" or "not checked".
std::string checkResult(const std::string& result) {
  // The location's other values, such as an empty string or "pending", fall through to the last
  // line, so an unfinished check is not shown as a failure.
  if (result == "reachable") return "yes";
  if (result == "failed") return "no";
  return "not checked";
}

// Gives "False NoLoopback: the router drops it", or just "True Probed" when there is no message.
std::string conditionText(const api::Condition& cond) {
  std::string text = cond.status + " " + cond.reason;
  if (!cond.message.empty()) text += ": " + cond.message;
  return text;
}

// Parts the location left out of its answer give no row, while settings with a default always have
// one that spells the default out.
void printReport(std::ostream& out, const NetworkSettingsReply& r) {
  const api::NetworkSettings& s = r.settings;
  Table tw(out);
  // What the location observed wins over the setting. Without it, a nonzero setting such as 1400
  // reads as "set", and zero gets the general fallback text.
  std::string source = r.underlay           ? underlaySource(*r.underlay)
                       : s.underlayMTU != 0 ? "set"
                                            : "from the underlay network, or the default";
  tw.rowf("Underlay MTU:\t%d (%s); overlay networks up to %d\n", r.effectiveUnderlayMTU, source, r.maxOverlayMTU);
  if (s.defaultNetworks.value_or(true)) {
    if (!s.defaultNetworksOff.empty())
      tw.rowf("Default networks:\ton, except for accounts %s\n", join(s.defaultNetworksOff, ", "));
    else
      tw.text("Default networks:\ton\n");
  } else {
    tw.text("Default networks:\toff (new instances list their nics)\n");
  }
  if (r.externalNetworks) {
    std::string where = r.externalNetworks->inProjects
                            ? "in the admin's and the system account's projects"
                            : "location-wide (moving into the admin's and the system account's projects)";
    if (!r.externalNetworks->message.empty()) where += ": " + r.externalNetworks->message;
    tw.rowf("External networks:\t%s\n", where);
  }
  if (!s.defaultExternalNetwork.empty())
    tw.rowf("Default external network:\t%s (default networks behind routers default)\n", s.defaultExternalNetwork);
  else
    tw.text("Default external network:\tnone (default networks have node-local egress)\n");
  // The method turns a stored zero into the default, so the row reads 5m0s for 0 and 1m30s for 90.
  tw.rowf("Load balancer drain:\t%s (a replica's connections before a rollout replaces it)\n",
          s.LoadBalancerDrain().String());
  std::string addresses = s.publicAddresses.empty() ? "none declared" : join(s.publicAddresses, ", ");
  // The observed address is mentioned only while it is not among the declared ones. The comparison
  // is by text, so another spelling of the same IPv6 address would count as missing.
  if (!r.suggestedPublicAddress.empty() && std::find(s.publicAddresses.begin(), s.publicAddresses.end(),
                                                     r.suggestedPublicAddress) == s.publicAddresses.end())
    addresses += " (the platform sees this location connect from " + r.suggestedPublicAddress + ")";
  tw.rowf("Public addresses:\t%s\n", addresses);
  if (!r.nativePublicAddresses.empty())
    tw.rowf("Native public addresses:\t%s (load balancers' frontends on external networks)\n",
            join(r.nativePublicAddresses, ", "));
  for (const PublicAddressCheck& check : r.publicAddressChecks)
    tw.rowf("  %s\t%s; from inside: %s; from the internet: %s%s\n", check.address, check.source,
            checkResult(check.inside), checkResult(check.outside), checkedAgo(check.checkedAt));
  tw.rowf("ACME pre-check:\t%s\n", s.acmePrecheck == "dns"
                                       ? "dns (compare DNS with the public addresses)"
                                       : "auto (probe through the name; compare DNS with the public "
                                         "addresses while hairpin NAT is missing)");
  // The caps shown are those in effect, not those stored: with 7 orders an hour and nothing else
  // set, the row reads 7, 100, 25 and 5.
  api::LoadBalancerACMELimits caps = api::Effective(s.loadBalancerACME);
  tw.rowf("ACME caps per load balancer:\t%d orders an hour, %d a day, %d names, paused after %d failures in a row\n",
          caps.ordersPerHour, caps.ordersPerDay, caps.names, caps.pauseAfterFailures);
  if (r.hairpinNAT) tw.rowf("Hairpin NAT:\t%s\n", conditionText(*r.hairpinNAT));
  if (r.reachableFromInternet) tw.rowf("Reachable from the internet:\t%s\n", conditionText(*r.reachableFromInternet));
  // The status can be present with nothing worth telling. It gets rows only with a default
  // external network, a phase or a network already moved; a lone message such as "idle" is left
  // out.
  if (const auto& m = r.defaultRoutersStatus;
      m && (!s.defaultExternalNetwork.empty() || !m->phase.empty() || m->moved > 0)) {
    tw.rowf("Default routers:\t%s\n", defaultRoutersSummary(*m, s.defaultRouters));
    for (const NodeMigration& n : m->nodes)
      tw.rowf("  %s\t%s%s\n", n.node, n.state, n.message.empty() ? "" : ": " + n.message);
    for (const std::string& skipped : m->skipped) tw.rowf("  skipped\t%s\n", skipped);
  }
  // Must stay after the last row, since the table is written out here.
  tw.flush();
}

}  // namespace

// Picks one of three texts: stopped, under way with the number of networks, or at rest with the
// number moved. "stopped" is tested first because it is also a nonempty phase, and it returns at
// once since its text already holds the message that the end would append again.
std::string defaultRoutersSummary(const DefaultRouterMigration& m, const std::string& defaultRouters) {
  std::string text;
  if (m.phase == "stopped")
    return "STOPPED in " + m.stoppedIn + ": " + m.message + " (fix it, then --default-routers retry)";
  if (!m.phase.empty()) {
    text = go::sprintf("%s, %d networks", m.phase, static_cast<int64_t>(m.networks.size()));
  } else {
    // Without a phase the count comes from moved, and only here is a hold mentioned. With 4 moved,
    // "held" and a message this gives "4 default networks behind their routers; the move is held:
    // held by the admin".
    text = go::sprintf("%d default networks behind their routers", m.moved);
    if (defaultRouters == "held") text += "; the move is held";
  }
  if (!m.message.empty()) text += ": " + m.message;
  return text;
}

// The text starts with its own space, so a caller can append it to a row without testing for a
// time first.
std::string checkedAgo(const std::optional<go::Time>& at) {
  if (!at) return "";
  return " (checked " + since(at) + " ago)";
}

CommandPtr locationNetworkCmd(globals& g) {
  // Shared ownership keeps the values alive after this function returns: the flag set writes
  // through the pointers handed out below, and the run function reads them later.
  auto f = std::make_shared<NetworkFlags>();
  auto cmd = std::make_unique<Command>("network", "Show or change the location's network settings (location admins)");
  cmd->longHelp = kNetworkHelp;
  cmd->example =
      "  vost location network\n"
      "  vost location network --default-external-network uplink --public-address 203.0.113.7\n"
      "  vost location network --default-routers retry";
  cmd->args = command::noArgs();
  command::FlagSet& fs = cmd->flags();
  fs.intVar(&f->underlayMTU, "underlay-mtu", "", 0,
            "lowers the underlay MTU overlay MTUs are capped by (0: the nodes' probes, else the underlay network's, "
            "else 1500)");
  fs.stringVar(&f->defaultNetworks, "default-networks", "", "",
               "projects get a network default with their first instance without nics: true or false");
  // Taken as one plain string, unlike --public-address, and split in newSettings. A repeated flag
  // is therefore not gathered into a list.
  fs.stringVar(&f->defaultNetworksOff, "default-networks-off", "", "",
               "accounts (comma-separated) whose projects get no default network; empty for none");
  fs.stringVar(&f->defaultExternalNetwork, "default-external-network", "", "",
               "the external network default networks reach out through, behind routers default; empty for "
               "node-local egress");
  fs.stringVar(&f->defaultRouters, "default-routers", "", "",
               "the move of existing default networks behind their routers: hold, auto or retry");
  fs.durationVar(&f->drain, "lb-drain", "", go::Duration(),
                 "how long a proxy load balancer's replica drains before a rollout replaces it (0: 5m)");
  fs.stringSliceVar(&f->publicAddresses, "public-address", "", {},
                    "the location's public addresses its load balancers are reached at; empty for none");
  fs.stringVar(&f->acmePrecheck, "acme-precheck", "", "",
               "how load balancers' ACME names are checked before ordering: auto or dns");
  fs.intVar(&f->ordersPerHour, "lb-acme-orders-per-hour", "", 0,
            "a load balancer's ACME orders an hour at most (0: the default, 20)");
  fs.intVar(&f->ordersPerDay, "lb-acme-orders-per-day", "", 0,
            "a load balancer's ACME orders a day at most (0: the default, 100)");
  fs.intVar(&f->names, "lb-acme-names", "", 0, "a load balancer's ACME names at most (0: the default, 25)");
  fs.intVar(&f->pauseAfter, "lb-acme-pause-after", "", 0,
            "failed orders in a row before a name pauses (0: the default, 5)");
  // Holds g by reference, so the globals must outlive the command, and holds a share of the flag
  // values.
  cmd->run = [&g, f](Command& c, const std::vector<std::string>&) {
    // Comes before the client is resolved, so a bad word fails without any request.
    checkFlags(*f);
    Resolved r = g.resolve();
    NetworkSettingsReply reply;
    r.client->DoContext(bg(), "GET", kSettingsPath, {}, &reply);
    if (f->defaultRouters == "retry") {
      NetworkSettingsReply retried;
      // The second path is the older one, used when the location answers the first with 404. Any
      // other failure throws and so also prevents the PUT below.
      r.client->Keyed().Action(bg(), "POST", "/v1/location/networksettings:retryDefaultRouters",
                               "/v1/location/network-settings/default-routers/retry", {}, &retried);
      // The new settings must start from the retry's answer, or the PUT would write back values
      // read before it.
      reply = std::move(retried);
    }
    if (changesSettings(c, *f)) {
      NetworkSettingsReply put;
      // newSettings is evaluated before the call is made, so a value it refuses throws while
      // nothing has been PUT.
      r.client->Keyed().DoContext(bg(), "PUT", kSettingsPath, newSettings(c, *f, reply.settings), &put);
      reply = std::move(put);
    }
    printReport(c.outOrStdout(), reply);
  };
  return cmd;
}

}  // namespace vost::cli
