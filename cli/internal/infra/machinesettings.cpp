/*
 * Builds the command that shows and changes two settings documents of a location, the hardware
 * health thresholds and the tenant bare metal setting. A run reads the thresholds as raw JSON
 * members, edits those whose flags were given, and sends the whole document back only if there was
 * such a flag. It then writes or reads the tenant setting, and last prints both in one table. Each
 * document has its own request, so a failure between them leaves the first change in place and
 * prints no table.
 */
#include "cli/internal/infra/machinesettings.h"

#include <map>
#include <memory>

#include "api/v1/machinestatus.h"
#include "api/v1/object.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/record/json.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

constexpr const char* kHardwareHealthPath = "/v1/location/settings/hardware-health";
constexpr const char* kBareMetalPath = "/v1/location/settings/bare-metal";

// A settings document as the location sent it: written back with the keys
// that this build doesn't know, so that a newer location's settings survive.
using Document = std::map<std::string, rec::RawJSON>;

// Sets key to the JSON value, or removes it for an empty value (which the
// location reads as its default). A key spelt in another case is the same
// key to the location, so it goes too.
void put(Document& doc, const std::string& key, bool empty, std::string json) {
  // Runs before the insert, so that one spelling remains: setting stormPerMinute to 20 in a
  // document that holds "StormPerMinute":12 leaves the single member "stormPerMinute":20. For an
  // empty value the removal is the whole job.
  std::erase_if(doc, [&](const auto& member) { return go::equalFold(member.first, key); });
  // The text becomes part of the request as it stands, so callers must pass encoded JSON: a
  // number's digits or a string from jsonString.
  if (!empty) doc[key] = rec::RawJSON(std::move(json));
}

// Adds the quotes and escapes, so that a flag's text stays one JSON string even if it contains a
// quote. The text itself isn't checked here; a value such as "5x" is sent as given.
std::string jsonString(std::string_view s) {
  std::string q;
  rec::appendQuoted(q, s);
  return q;
}

constexpr const char* kSettingsHelp =
    "Show or change the location's hardware health thresholds and who may rent bare metal machines without a\n"
    "fabric. Without flags the settings are shown.\n"
    "\n"
    "Any uncorrectable memory error is a fault. More correctable errors than --storm-per-minute in a minute on\n"
    "one DIMM is a storm, also a fault; more than --degraded-per-day in 24 hours makes the DIMM degraded. A\n"
    "BMC clock off by more than --clock-drift makes the machine's BMCClock condition False. --poll-interval\n"
    "is how often each machine's BMC is read. --enrollment-burn-in is the burn-in an enrolling machine runs\n"
    "after its inventory, before it is available.\n"
    "\n"
    "--tenants-without-fabric says who may rent a machine with role baremetal whose ports aren't on a fabric\n"
    "(its boot NIC then stays on the provisioning network, on networks dedicated to rentals): off (the\n"
    "location's own account only), local-accounts (also accounts created at the location) or on (every\n"
    "account).\n"
    "\n"
    "A flag given sets its value, also 0 or \"\", which give the setting back to the location's default.";

}  // namespace

// The command keeps a reference to g and resolves it only when it runs, so g must outlive the
// returned command.
CommandPtr machineSettingsCmd(globals& g) {
  struct Flags {
    int64_t stormPerMinute = 0, degradedPerDay = 0;
    std::string clockDrift, pollInterval, enrollmentBurnIn, tenantsWithoutFabric;
  };
  // The flag set writes through pointers into this struct after this function has returned. The
  // run function holds a share of it, which keeps the fields alive for as long as they can be
  // written or read.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "settings", "Show or change the location's hardware health thresholds and tenant bare metal settings");
  cmd->longHelp = kSettingsHelp;
  cmd->example =
      "  vost machine settings\n"
      "  vost machine settings --storm-per-minute 20 --enrollment-burn-in quick\n"
      "  vost machine settings --storm-per-minute 0\n"
      "  vost machine settings --tenants-without-fabric local-accounts";
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.intVar(&f->stormPerMinute, "storm-per-minute", "", 0,
            "correctable errors a minute on one DIMM above which it is a storm (0: default 10)");
  fl.intVar(&f->degradedPerDay, "degraded-per-day", "", 0,
            "correctable errors a day on one DIMM above which it is degraded (0: default 100)");
  fl.stringVar(&f->clockDrift, "clock-drift", "", "", "BMC clock drift limit, e.g. 1m");
  fl.stringVar(&f->pollInterval, "poll-interval", "", "", "how often each machine's BMC is read, e.g. 5m");
  fl.stringVar(&f->enrollmentBurnIn, "enrollment-burn-in", "", "",
               "burn-in profile of enrolling machines: none, quick or full");
  fl.stringVar(&f->tenantsWithoutFabric, "tenants-without-fabric", "", "",
               "who may rent machines without a fabric, on provisioning networks dedicated to rentals: off, "
               "local-accounts or on");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    const command::FlagSet& fl = c.flags();
    auto ctx = bg();
    Resolved r = g.resolve();
    Document doc;
    // Read even when no threshold flag is given, because the table shows the thresholds in any
    // case.
    r.client->DoContext(ctx, "GET", kHardwareHealthPath, {}, &doc);
    // Flags count when given, not by their value: 0 and "" reset a setting.
    bool changed = false;
    // Applies one flag to the document. A given flag counts as a change even if its value equals
    // the present one, so it still leads to a PUT; a flag that wasn't given leaves its member as
    // received.
    auto set = [&](const char* flag, const char* key, bool empty, std::string json) {
      if (!fl.changed(flag)) return;
      put(doc, key, empty, std::move(json));
      changed = true;
    };
    set("storm-per-minute", "stormPerMinute", f->stormPerMinute == 0, std::to_string(f->stormPerMinute));
    set("degraded-per-day", "degradedPerDay", f->degradedPerDay == 0, std::to_string(f->degradedPerDay));
    set("clock-drift", "clockDrift", f->clockDrift.empty(), jsonString(f->clockDrift));
    set("poll-interval", "pollInterval", f->pollInterval.empty(), jsonString(f->pollInterval));
    set("enrollment-burn-in", "enrollmentBurnIn", f->enrollmentBurnIn.empty(), jsonString(f->enrollmentBurnIn));
    // Without a PUT this is what the table shows. A number missing from the document prints as 0
    // and a missing text as blank, not as the default that the location applies.
    auto health = rec::decodeLenient<api::HardwareHealthSettings>(rec::encodeCompact(doc));
    // Sends doc and not health, because the typed settings would drop the keys that this build
    // doesn't know. The reply replaces health, so the table shows what the location answered and
    // not what was asked for.
    if (changed) r.client->DoContext(ctx, "PUT", kHardwareHealthPath, doc, &health);

    // Sent after the thresholds: a refused tenant setting leaves their change made.
    api::BareMetalSettings bareMetal;
    // This document is sent without being read first: the body holds just the flag's value, and an
    // empty value gives the body {}.
    if (fl.changed("tenants-without-fabric")) {
      bareMetal.tenantsWithoutFabric = f->tenantsWithoutFabric;
      r.client->DoContext(ctx, "PUT", kBareMetalPath, bareMetal, &bareMetal);
    } else {
      r.client->DoContext(ctx, "GET", kBareMetalPath, {}, &bareMetal);
    }

    // Printing starts only after every request has succeeded, since a refused one throws before
    // this and leaves standard output empty.
    std::ostream& out = c.outOrStdout();
    Table w(out);
    w.rowf("stormPerMinute:\t%d\tcorrectable errors a minute on one DIMM above which it is a fault\n",
           health.stormPerMinute);
    w.rowf("degradedPerDay:\t%d\tcorrectable errors in 24 hours on one DIMM above which it is degraded\n",
           health.degradedPerDay);
    w.rowf("clockDrift:\t%s\tBMC clock drift above which BMCClock is False\n", health.clockDrift);
    w.rowf("pollInterval:\t%s\thow often each machine's BMC is read\n", health.pollInterval);
    w.rowf("enrollmentBurnIn:\t%s\tburn-in an enrolling machine runs before it is available\n",
           health.enrollmentBurnIn);
    w.rowf(
        "tenantsWithoutFabric:\t%s\twho may rent a machine whose ports aren't on a fabric (on networks dedicated "
        "to rentals)\n",
        bareMetal.tenantsWithoutFabric);
    w.flush();
  };
  return cmd;
}

}  // namespace vost::cli
