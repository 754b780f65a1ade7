// What the location administration commands refuse, run as the built binary:
// the misuses that print the command's usage after the error line, and the
// plain errors that print the line alone, with the requests sent first.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/refusals.h"

namespace vost::cli {
namespace {

using testing::kUsage;

// Runs one table of command lines that must fail and checks the error each prints, whether the
// usage follows and, where a row lists them, the requests sent before the refusal. The fake
// location's answers are chosen to bring about the refusals that depend on its state: no upgrade
// to cancel, a key but no recovery code. Other rows fail on their arguments, on a file already
// there or on the kind of context.
class LocadminRefusals : public testing::FakeLocationTest {};

TEST_F(LocadminRefusals, UsageErrorsAndPlainOnes) {
  // Stands in the way of the key rotation near the end of the table, which must refuse rather than
  // overwrite it.
  dir.write("copy", "an earlier recovery copy\n", 0600);
  // The empty list makes upgrade --cancel refuse, after one read that asks for a single entry.
  server.on("GET", "/v1/location/upgrades").json(200, R"({"items":[]})");
  server.on("GET", "/v1/location/key").json(200, R"({"keyID":"lk-2","createdAt":"2026-11-01T10:00:00Z"})");
  // Generation 0 stands for no code made yet. The key is there, so confirm goes on to this second
  // read and refuses on it.
  server.on("GET", "/v1/location/console-code").json(200, R"({"generation":0,"nodes":3,"current":0})");
  // A row is the arguments and the error text, then how it is printed and the requests expected. A
  // blank reason is refused like none at all, and --s3-local clashes with --node although each is
  // accepted as a choice of its own.
  testing::expectRefusals(
      vost, {&server},
      {
          // The checklist's misuses, and the parser's.
          {{"location", "checklist", "skip", "bogus"},
           "\"bogus\" is not a step: machines, node-addresses, address-ranges, control-plane, platform, "
           "offline-access, upgrades, backups, alert-channel, recovery, power",
           kUsage},
          {{"location", "checklist", "skip", "power", "--reason", " "},
           "give a reason with --reason: the other administrators see it",
           kUsage},
          {{"location", "checklist", "confirm", "power"}, "only recovery-material can be confirmed", kUsage},
          {{"location", "direct-streams", "--bogus"}, "unknown flag: --bogus", kUsage},

          // Plain errors, before any request or after the reads that decide them.
          {{"location", "bogus"}, "unknown command \"bogus\" for \"vost location\". Commands: vost location --help"},
          {{"location", "checklist", "confirm", "recovery-material"},
           "the location has no console recovery code yet: make one with vost location console-code rotate, save "
           "it, then confirm",
           testing::kPlain,
           {"GET /v1/location/key", "GET /v1/location/console-code"}},
          {{"location", "upgrade", "--cancel"},
           "no upgrade is running",
           testing::kPlain,
           {"GET /v1/location/upgrades?limit=1"}},
          {{"location", "invite"}, "give the invitee's email address, or --link to make a link to pass on"},
          {{"location", "invite", "notanemail"}, "\"notanemail\" isn't an email address"},
          {{"location", "invite", "--link", "--name", "Bad"}, "--name: \"Bad\" isn't a valid name"},
          {{"location", "backup", "repository", "add", "r"},
           "give --node (with --disk-serial or --path), --s3-endpoint or --s3-local"},
          {{"location", "backup", "repository", "add", "r", "--s3-local", "--node", "n"},
           "--s3-local is the location's own object storage: no --node or --s3-endpoint"},
          {{"location", "restore", "--to", "yesterday"},
           "--to \"yesterday\": give RFC 3339 (2026-10-11T12:05:00Z) or YYYY-MM-DD HH:MM[:SS] (local time)"},
          {{"location", "key", "rotate", "--recovery-key-file", dir.file("copy")},
           dir.file("copy") + " exists; choose a new file for the recovery copy"},
          {{"location", "create", "x"}, "location create runs against a platform context"},
          {{"location", "offline-access", "enable", "acme"},
           "offline access is created on a platform context: `vost login` first"},
      });
}

}  // namespace
}  // namespace vost::cli
