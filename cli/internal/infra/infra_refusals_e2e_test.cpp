// What the location infrastructure commands refuse, run as the built binary:
// the misuses that print the command's usage after the error line (some only
// after the read that decides them), and the plain errors that print the line
// alone.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/refusals.h"

namespace vost::cli {
namespace {

using testing::kPlain;
using testing::kUsage;

class InfraRefusals : public testing::FakeLocationTest {};

TEST_F(InfraRefusals, UsageErrorsAndPlainOnes) {
  server.on("GET", "/v1/location/site").json(200, R"({"name":"home","city":"US AUS"})");
  server.on("GET", "/v1/location/time-settings").json(200, R"({"defaultPools":[]})");
  // A machine that waits to be set up, asked without a location name and
  // without a terminal to ask on.
  server.on("GET", "/v1/setup").json(200, R"({"state":"waiting"})");
  vost.env["VOST_PASSWORD"] = "admin-pw";
  testing::expectRefusals(
      vost, {&server},
      {
          // Misuses of the command line, before any request.
          {{"machine", "deploy", "m1"}, "required flag(s) \"image\" not set", kUsage},
          {{"node", "waiting", "x"}, "vost node waiting takes no arguments (got \"x\")", kUsage},
          {{"location", "control-plane", "replace", "a"}, "vost location control-plane replace needs NEW", kUsage},
          {{"node", "join-token", "--code", "--uses", "1"},
           "--code is for one node and valid for an hour: leave out --uses and --ttl-hours",
           kUsage},
          {{"node", "role", "add", "n1", "compute"}, "\"compute\" isn't a role that can be changed: storage", kUsage},
          {{"storage", "device", "replace", "d1", "--with", "x"}, "--with NODE/DRIVE names the new drive", kUsage},
          {{"storage", "device", "replace", "n1-sdb", "--with", "n1/sdb"},
           "n1/sdb is n1-sdb's own drive: making its OSD again erases it (--wipe); a drive that was only away comes "
           "back as the same OSD by itself",
           kUsage},
          {{"storage", "ceph", "foo"}, "\"foo\" isn't a view: status, health, osd-tree, df or pg-stuck", kUsage},
          {{"storage", "destroy"},
           "destroying the cluster erases every OSD's drive: add --i-understand-data-is-lost",
           kUsage},
          {{"node", "adopt", "CODE", "--label", "site"}, "--label \"site\": KEY=VALUE", kUsage},
          {{"node", "set-zone", "x10-1"}, "give a zone, or --clear", kUsage},
          {{"machine", "set-zone", "m1", "a", "--clear"}, "give a zone, or --clear", kUsage},
          {{"node", "set-zone", "x10-1", "a", "--rack", "R"},
           "topology.rack \"R\" must be a DNS label (lowercase letters, digits and dashes, at most 63)",
           kUsage},
          {{"location", "site", "--clear", "--name", "x"},
           "--clear takes the whole site away: leave out --name, --city and --facility",
           kUsage},
          {{"location", "zones", "rename", "a", "B"},
           "\"B\" is not a zone name: a DNS label (lowercase letters, digits and dashes, at most 63)",
           kUsage},

          // Misuses found only against what the location holds: after the GET, nothing more.
          {{"location", "site", "--name", ""}, "site.name is required", kUsage, {"GET /v1/location/site"}},
          {{"location", "time", "--server", "a", "--default-servers"},
           "--server and --default-servers: give one or the other",
           kUsage,
           {"GET /v1/location/time-settings"}},
          {{"setup", "--server", server.url(), "--code", "KMPT-RWQX"},
           "the machine waits to be set up as a new location: name it with --location-name NAME",
           kUsage,
           {"GET /v1/setup"}},

          // Plain errors.
          {{"machine", "bogus"}, "unknown command \"bogus\" for \"vost machine\". Commands: vost machine --help"},
          {{"machine", "enroll", "m1", "--role", "Compute"}, "--role must be compute, baremetal or none"},
          {{"node", "data-recovery", "n1", "--recovery-key-file", "f"},
           "--node-id is required with --recovery-key-file"},
          {{"location", "maintenance", "acknowledge", "x"}, "give KIND/UID, e.g. container/<uid>"},
          {{"location", "maintenance", "acknowledge", "container/u"},
           "--reason: say why the failure isn't the release's"},
      });
}

}  // namespace
}  // namespace vost::cli
