// The `location` hub as this build puts it together: its subcommands in the
// hub's order from every group, the definitions it holds itself, the slots
// its commands read, and the group's behaviour in the built binary.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/internal/core/root.h"
#include "cli/internal/core/services.h"
#include "cli/internal/locadmin/location.h"
#include "testing/fake_location.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

using command::Command;

// The hub as the program puts it together: with every group's entries.
const bool withGroups = (setGroupServices(addGroupServices), true);

// The subcommands in the order the hub adds them.
const std::vector<std::string> kOrder = {
    "version",
    "upgrade",
    "upgrades",
    "key",
    "control-plane",
    "watch-history",
    "status",
    "backup",
    "restore",
    "console-code",
    "network",
    "images",
    "vm-settings",
    "time",
    "site",
    "zones",
    "checklist",
    "address-ranges",
    "maintenance",
    "certificate",
    "observability",
    "usage",
    "capacity",
    "access",
    "revoke",
    "claim",
    "deregister",
    "delete",
    "rotate-credential",
    "offline-access",
    "local-credentials",
    "direct-streams",
    "ca",
    "invite",
    "invites",
    "info",
    "leases",
    "join",
    "leave",
    "create",
    "grant",
    "list",
};

// Reads a golden file byte for byte. A file that can't be opened gives an empty string and no
// error, so a missing golden shows up as a mismatch with the printed help.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds the hub alone, without the root. withGroups is initialized ahead of the tests registered
// below it in this file, so the groups' entries are set up before this runs.
TEST(LocationHub, EverySubcommandInTheHubsOrder) {
  // Guards the list itself: 23 names up to capacity, 6 from the lifecycle builder and 13 after
  // them make 42. Adding a subcommand means changing both the list and this number.
  ASSERT_EQ(kOrder.size(), 42u);
  globals g;
  CommandPtr hub = locationCmd(g);
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->use, "location");
  EXPECT_EQ(hub->shortHelp,
            "Locations: info and versions, upgrades, backups, maintenance; on the platform, registration and grants");
  EXPECT_TRUE(hub->aliases.empty());
  EXPECT_FALSE(hub->hidden);
  // The group has nothing to run, which is why calling it bare ends in its help, as the binary
  // test below checks.
  EXPECT_FALSE(hub->runnable());
  EXPECT_FALSE(hub->flags().hasAvailableFlags());
  EXPECT_FALSE(hub->persistentFlags().hasAvailableFlags());
  std::vector<std::string> names;
  for (const auto& c : hub->children()) {
    // The name is the first word of use, so "watch-history [MINUTES]" is compared as
    // "watch-history".
    names.push_back(c->name());
    EXPECT_FALSE(c->hidden) << c->name();
    EXPECT_TRUE(c->deprecated.empty()) << c->name();
  }
  // Comparing the whole lists catches a missing, an extra and a moved subcommand in one check.
  EXPECT_EQ(names, kOrder);
}

TEST(LocationHub, TheDefinitionsItHolds) {
  struct Def {
    std::string use, shortHelp;
    int maxArgs;  // -1: exactly minArgs
    // The maximum stands before the minimum in each row: the 1, 0 of watch-history means none or
    // one argument, the 2, 2 of grant exactly two.
    int minArgs;
    std::string example;  // "" when none is asked for
  } defs[] = {
      {"watch-history [MINUTES]",
       "Show or set how long the location keeps changes for watches to resume from (location admins)", 1, 0, ""},
      {"observability", "Show the metrics and logs stores' settings and state (location admins)", 0, 0, ""},
      {"invites", "List the location's invites and where each stands (location admins)", 0, 0, ""},
      {"info", "Show the current location", 0, 0, ""},
      {"leases", "Show which locald runs each singleton (location admins)", 0, 0, ""},
      {"join",
       "Join this location (current location context) to the platform: with a claim code to confirm in the "
       "platform's console, or a claim token",
       0, 0, ""},
      {"leave", "Leave the platform partition this location (current location context) joined", 0, 0, ""},
      {"create NAME", "Register a location on the platform and print its claim token", 1, 1,
       "  vost location create home-lab"},
      {"grant LOCATION ACCOUNT", "Let another account use a location you administer (platform)", 2, 2,
       "  vost location grant acme/home-lab team-b"},
      {"list", "List locations you can use (platform)", 0, 0, ""},
  };
  // The whole tree, polished, so argument checks are those a user meets.
  Root root = newRoot();
  // The pointers found from here on lead into root's tree, so root has to live until the end of
  // the test.
  Command* hub = root.cmd->findNext("location");
  ASSERT_TRUE(hub);
  for (const Def& d : defs) {
    // With no space in use, find returns npos and substr takes the whole string: "leases" stays as
    // it is, while "grant LOCATION ACCOUNT" becomes "grant".
    std::string name = d.use.substr(0, d.use.find(' '));
    SCOPED_TRACE(name);
    Command* c = hub->findNext(name);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->use, d.use);
    EXPECT_EQ(c->shortHelp, d.shortHelp);
    // An empty example in the table means the example is not compared here, not that the command
    // has none; join's is checked further down.
    if (!d.example.empty()) EXPECT_EQ(c->example, d.example);
    ASSERT_TRUE(c->args);
    // The largest maximum in the table is 2, so counting up to 3 tries at least one argument too
    // many on every row.
    for (int n = 0; n <= 3; n++) {
      // The word itself doesn't matter, since the check is on the count: a lone "x" must pass for
      // watch-history too, whose number is parsed later, in its run.
      std::vector<std::string> args(static_cast<size_t>(n), "x");
      // For watch-history 0 and 1 fit while 2 and 3 must throw; for grant only 2 fits.
      bool fits = n >= d.minArgs && n <= d.maxArgs;
      if (fits)
        EXPECT_NO_THROW(c->validateArgs(args)) << n;
      else
        EXPECT_ANY_THROW(c->validateArgs(args)) << n;
    }
  }

  Command* obs = hub->findNext("observability");
  // Compared as a whole, so a moved line break in the help text fails here as well.
  EXPECT_EQ(obs->longHelp,
            "Show the metrics and logs stores' settings and state (location admins).\n\nThe settings are the "
            "location's ObservabilitySettings object: read it with `vost get`, change it with\n`vost apply`. One "
            "metrics store and one logs store run in the system account's sandbox on a\ncontrol-plane node; when "
            "their node is gone for 5 minutes they start again elsewhere, empty.");

  Command* join = hub->findNext("join");
  // Taken from the build's constant and not written out, so the test still holds when the default
  // platform changes.
  const std::string platform = build::kDefaultPlatformEndpoint;
  EXPECT_EQ(join->example, "  vost location join --platform " + platform + "\n  vost location join --platform " +
                               platform + " --claim-token 4f9a2c\u2026");
  // The long help is checked by its key phrases, so its wording may change as long as these stay.
  for (std::string_view phrase :
       {"claim code", "/claim page", "Ctrl-C", "cancels the code", "--claim-token", "`vost location create`"})
    EXPECT_NE(join->longHelp.find(phrase), std::string::npos) << phrase;
  // The default is the flag's text form, so the boolean flag's is the string "false".
  struct Flag {
    std::string name, type, def, usage;
  } flags[] = {
      {"platform", "string", platform, "platform URL"},
      {"claim-token", "string", "",
       "claim token from the platform's Locations page or 'vost location create'; without it, a claim code to "
       "confirm in the platform's console"},
      {"platform-insecure", "bool", "false", "accept a self-signed platform certificate"},
  };
  for (const Flag& f : flags) {
    // The qualified name is needed because the local struct Flag hides the command library's type.
    const command::Flag* got = join->flags().lookup(f.name);
    ASSERT_TRUE(got) << f.name;
    EXPECT_EQ(got->value->type(), f.type) << f.name;
    EXPECT_EQ(got->defValue, f.def) << f.name;
    EXPECT_EQ(got->usage, f.usage) << f.name;
  }
}

// What the location commands read of other groups is there in the program.
TEST(LocationHub, TheSlotsItReadsAreFilled) {
  // locationCmd skips an empty slot silently, so a group that stops filling its slot would just
  // lose its subcommand. This table names the slot that is empty.
  const Services& s = services();
  struct Slot {
    const char* name;
    bool filled;
  } slots[] = {
      {"controlPlaneCmd", s.controlPlaneCmd != nullptr},
      {"locationNetworkCmd", s.locationNetworkCmd != nullptr},
      {"locationImagesCmd", s.locationImagesCmd != nullptr},
      {"locationVMSettingsCmd", s.locationVMSettingsCmd != nullptr},
      {"locationTimeCmd", s.locationTimeCmd != nullptr},
      {"locationSiteCmd", s.locationSiteCmd != nullptr},
      {"locationZonesCmd", s.locationZonesCmd != nullptr},
      {"locationAddressRangesCmd", s.locationAddressRangesCmd != nullptr},
      {"locationMaintenanceCmd", s.locationMaintenanceCmd != nullptr},
      {"servingCertCmd", s.servingCertCmd != nullptr},
      {"locationObservabilityRun", s.locationObservabilityRun != nullptr},
      {"locationUsageCmd", s.locationUsageCmd != nullptr},
      {"locationCapacityCmd", s.locationCapacityCmd != nullptr},
      {"showZones", s.showZones != nullptr},
      {"locationCmd", s.locationCmd != nullptr},
  };
  // EXPECT lets the loop go on after a failure, so one run names every empty slot.
  for (const Slot& slot : slots) EXPECT_TRUE(slot.filled) << slot.name;
}

// Gives the tests vost, which runs the binary and returns exit code, output and error text, and
// server, whose request count shows whether a command went to the location.
class LocationHubE2E : public testing::FakeLocationTest {};

TEST_F(LocationHubE2E, BarePrintsItsHelpAndAWordMoreIsRefused) {
  auto r = vost.run({"location"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The path is joined from adjacent string literals at compile time, so VOST_SOURCE_DIR has to be
  // a quoted literal.
  EXPECT_EQ(r.out, readFile(VOST_SOURCE_DIR "/testdata/location_help.golden"));
  // The same help through --help and through the whole tree.
  EXPECT_EQ(vost.run({"location", "--help"}).out, r.out);
  EXPECT_EQ(vost.run({"help", "location"}).out, r.out);

  // The group's own check: the line names where the commands are listed.
  r = vost.run({"location", "nosuch"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: unknown command \"nosuch\" for \"vost location\". Commands: vost location --help\n");
  // Printing help and refusing an unknown word need nothing from the location, so no request may
  // have reached it.
  EXPECT_EQ(server.requestCount(), 0u);
}

// A flag's help is shown as written: a quoted command in it is no value name,
// a boolean flag shows no value and --claim-token a string.
TEST_F(LocationHubE2E, FlagHelpKeepsItsWordsAndTheTypesValueName) {
  struct Case {
    std::vector<std::string> args;
    std::string golden;
  } cases[] = {
      {{"location", "control-plane", "add"}, "location_control-plane_add_help.golden"},
      {{"location", "control-plane", "remove"}, "location_control-plane_remove_help.golden"},
      {{"location", "control-plane", "replace"}, "location_control-plane_replace_help.golden"},
      {{"location", "upgrade"}, "location_upgrade_help.golden"},
      {{"location", "join"}, "location_join_help.golden"},
  };
  // The build's own platform and release repository stand as $PLATFORM and $RELEASES.
  auto withoutConstants = [](std::string s) {
    // Each search resumes behind the inserted name, so replaced text isn't scanned again: a
    // platform found at 10 becomes the 9 characters of $PLATFORM and the search goes on at 19.
    // Both constants must be non-empty, since an empty one matches at every position and the loop
    // would not end.
    for (auto [constant, name] : {std::pair<std::string, std::string>{build::kDefaultPlatformEndpoint, "$PLATFORM"},
                                  {build::kDefaultReleaseRepository, "$RELEASES"}})
      for (size_t at = s.find(constant); at != std::string::npos; at = s.find(constant, at + name.size()))
        s.replace(at, constant.size(), name);
    return s;
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.golden);
    // Changes the case's own argument list, which is why the loop takes the cases by non-const
    // reference.
    c.args.push_back("--help");
    auto r = vost.run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The output alone is rewritten; the golden files hold $PLATFORM and $RELEASES as they stand,
    // so they don't depend on the build's constants.
    EXPECT_EQ(withoutConstants(r.out), readFile(VOST_SOURCE_DIR "/testdata/" + c.golden));
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace vost::cli
