// `location site`: which building the location is in and roughly where, shown
// and changed.
#include "cli/internal/infra/site.h"

#include <memory>

#include "api/v1/maintenance.h"
#include "cli/internal/core/errors.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

constexpr const char* kSiteHelp =
    "The site tells whether two locations share a building (its power and its ISP), and roughly where a\n"
    "location is. --name is your own name for the site (a DNS label), compared only among your account's\n"
    "locations; --city is a UN/LOCODE (\"US AUS\"); --facility a PeeringDB facility ID, for data centres and\n"
    "colocation. People outside the location's account see only the city. Changes are for location\n"
    "administrators.";

// Prints the site both for a plain show and after a change. An empty site gets a hint on how to
// set one instead of a blank answer.
void showSite(std::ostream& out, const api::LocationSite& site) {
  if (site.Empty()) {
    out << "No site set (vost location site --name NAME --city LOCODE)\n";
    return;
  }
  Table w(out);
  const std::pair<const char*, const std::string*> lines[] = {
      {"Name", &site.name}, {"City", &site.city}, {"Facility", &site.facility}};
  // Empty fields get no line, and the table pads to the widest label printed: "Name:  lab" without
  // a facility, "Name:      lab" once "Facility:" is there.
  for (const auto& [label, value] : lines)
    if (!value->empty()) w.rowf("%s:\t%s\n", label, *value);
  w.flush();
}

}  // namespace

CommandPtr locationSiteCmd(globals& g) {
  struct Flags {
    std::string name, city, facility;
    bool clear = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("site [--name NAME] [--city LOCODE] [--facility ID] [--clear]",
                                       "Show or change the location's site: which building it is in and roughly where");
  cmd->longHelp = kSiteHelp;
  cmd->example =
      "  vost location site\n"
      "  vost location site --name austin-home --city \"US AUS\"\n"
      "  vost location site --clear";
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->name, "name", "", "", "your own name for the site (a DNS label)");
  fl.stringVar(&f->city, "city", "", "", "a UN/LOCODE: a country and a place (\"US AUS\")");
  fl.stringVar(&f->facility, "facility", "", "", "a PeeringDB facility ID (data centres and colocation)");
  fl.boolVar(&f->clear, "clear", "", false, "take the site away");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    // A flag counts when it was given, even as an empty value: that empties the field.
    const command::FlagSet& fl = c.flags();
    bool name = fl.changed("name"), city = fl.changed("city"), facility = fl.changed("facility");
    bool clear = f->clear;
    // Refused before the location is resolved, so no request is made. Even --clear --city "" is
    // refused, because the flag was given.
    if (clear && (name || city || facility))
      throw usageError(go::Error("--clear takes the whole site away: leave out --name, --city and --facility"));
    Resolved r = g.resolve();
    // The site as the location sent it too: a change writes it back with the keys this build doesn't know.
    rec::RawJSON read;
    api::LocationSite site;
    try {
      r.client->DoContext(bg(), "GET", "/v1/location/site", {}, &read);
      // An empty answer leaves the site with its default fields, which counts as no site set.
      if (!read.empty()) rec::decodeInto(read.bytes(), site);
    } catch (const go::Error& e) {
      // Replaces the error of a location without this path by one saying that it has no site.
      // Other errors pass on through the throw below.
      notOnOlder(e, "has no site");
      throw;
    }
    if (!clear && !name && !city && !facility) {
      showSite(c.outOrStdout(), site);
      return;
    }
    // A change starts from the site just read, so fields whose flags weren't given keep their
    // values. Clearing starts from an empty one.
    api::LocationSite next = clear ? api::LocationSite{} : site;
    if (name) next.name = f->name;
    if (city) next.city = f->city;
    if (facility) next.facility = f->facility;
    // Normalizing has to come before validating and sending: " usaus " becomes "US AUS" here.
    next.Normalize();
    // The merged site is checked, not the flags alone. Emptying the name of a site that has a city
    // fails here, before the PUT, and is reported as a usage error.
    try {
      next.Validate();
    } catch (const go::Error& e) {
      throw usageError(e);
    }
    // --clear takes the whole site away, what this build doesn't know with it.
    rec::RawJSON body = clear ? rec::toRaw(next) : rec::withUnknownKeys(next, read);
    api::LocationSite stored;
    r.client->Keyed().DoContext(bg(), "PUT", "/v1/location/site", body, &stored);
    // Shows the site from the PUT's answer, so the user sees what the location stored and not what
    // was sent.
    showSite(c.outOrStdout(), stored);
  };
  return cmd;
}

}  // namespace vost::cli
