// What the storage commands refuse before they send anything, run as the
// built binary: the misuses that print the command's usage after the error
// line, and the plain errors that print the line alone.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/refusals.h"

namespace vost::cli {
namespace {

using testing::kPlain;
using testing::kUsage;

// Adds nothing to FakeLocationTest, from which the test takes vost, the runner of the binary, and
// server, the fake location that must stay unasked.
class StorageRefusals : public testing::FakeLocationTest {};

// A row holds the words after vost, the expected error and, for a misuse, kUsage; a row that stops
// after the error is a plain one. Which sort a row is follows from how the command throws. volume
// create wraps a failed Validate in usageError, so --node Bad_Name has the usage after it, while
// parseGiB is called outside that wrap, so --size 0G prints its line alone. Changing the kind of
// error in a command therefore breaks its row here, even if the words stay the same.
TEST_F(StorageRefusals, UsageErrorsAndPlainOnes) {
  // The server goes in beside the runner so that the rows can be held to sending nothing. Some
  // rows share a message but reach it differently: lifecycle without flags has nothing to do,
  // while --clear with --expire 3 asks for two things that exclude each other. --transition 30
  // with --expire 30 marks the edge of its rule, since equal days are refused too. Of the sizes,
  // 0G has the right form and fails the range, while 1X has an unknown unit and the quota 5 has
  // none, so both fail the pattern.
  testing::expectRefusals(
      vost, {&server},
      {
          // The command line: argument counts, required flags, bad specs and day counts, STORE/NAME words.
          {{"volume", "create"}, "vost volume create needs NAME", kUsage},
          {{"volume", "create", "v"}, "required flag(s) \"size\" not set", kUsage},
          {{"vm", "restore", "db"}, "required flag(s) \"backup\" not set", kUsage},
          {{"endpoint", "create", "e"}, "required flag(s) \"network\" not set", kUsage},
          {{"volume", "create", "v", "--size", "10G", "--node", "Bad_Name"},
           "node \"Bad_Name\" is not a valid name",
           kUsage},
          {{"volume", "create", "v", "--size", "10G", "--on-node-loss", "x"},
           "onNodeLoss: \"x\" is not wait or restore",
           kUsage},
          {{"volume", "restore", "v"}, "give one of --backup, --snapshot and --old-copy", kUsage},
          {{"volume", "restore", "v", "--snapshot", "s", "--into", "w"},
           "a volume rolls back to a snapshot of its own, in place: leave out --into",
           kUsage},
          {{"volume", "restore", "v", "--old-copy", "x"},
           "an old copy is restored into a new volume: give --into",
           kUsage},
          {{"object-store", "create", "s", "--hostname", "h"},
           "--hostname needs --certificate-secret STORE/SECRET (the PEM chain and key) or --serving-certificate NAME",
           kUsage},
          {{"object-store", "create", "s", "--hostname", "h", "--served-by", "x"},
           "--served-by is loadBalancer",
           kUsage},
          {{"object-store", "create", "s", "--default-storage-class", "gold"},
           "ObjectStore spec: defaultStorageClass must be standard or capacity, not \"gold\"",
           kUsage},
          {{"bucket", "create", "media"}, "give the bucket as STORE/NAME", kUsage},
          {{"bucket", "lifecycle", "b"}, "give --transition, --expire or --abort-uploads, or --clear", kUsage},
          {{"bucket", "lifecycle", "b", "--clear", "--expire", "3"},
           "give --transition, --expire or --abort-uploads, or --clear",
           kUsage},
          {{"bucket", "lifecycle", "b", "--expire", "30x"}, "\"30x\": give days, as 30 or 30d", kUsage},
          {{"bucket", "lifecycle", "b", "--transition", "30", "--expire", "30"},
           "lifecycle[0]: expireAfterDays must come after transitionAfterDays",
           kUsage},
          {{"object-credential", "create", "sc", "--bucket", "b:read"}, "give the credential as STORE/NAME", kUsage},
          {{"object-credential", "create", "s/c", "--bucket", "backups"},
           "--bucket backups: give BUCKET:read|write|readwrite[:PREFIX]",
           kUsage},
          {{"endpoint", "create", "e", "--network", "n", "--service", "x"},
           "PrivateEndpoint spec: service \"x\": the services are [workload-identity metrics logging object-storage]",
           kUsage},

          // Plain errors: sizes, the backup policy's own checks, every secret refusal, unknown subcommands.
          {{"volume", "bogus"}, "unknown command \"bogus\" for \"vost volume\". Commands: vost volume --help"},
          {{"volume", "create", "v", "--size", "0G"}, "\"0G\": between 1G and 64T"},
          {{"volume", "resize", "v", "--size", "1X"}, "\"1X\": a size is a whole number of GiB or TiB, as 200G or 1T"},
          {{"object-store", "create", "s", "--quota", "5"},
           "\"5\": a size is a whole number of GiB or TiB, as 200G or 1T"},
          {{"backup-policy", "assign"}, "give a policy's name, or --none"},
          {{"backup-policy", "assign", "daily"}, "give --volume or --vm"},
          {{"backup-policy", "create", "p", "--schedule", "bad", "--repository", "r"},
           "schedule: a schedule has five fields: minute hour day-of-month month day-of-week"},
          {{"secret", "set", "s/n", "--from-literal", "a=b"},
           "a store's secret has one value: from stdin, --from-file PATH or --from-env VAR (never an argument)"},
          {{"secret", "delete", "loc", "--version", "3"}, "--version is for a store's secrets (STORE/NAME)"},
          {{"secret", "delete", "s/n", "--version", "-1"},
           "--version -1: give a version above 0, or none to delete the whole secret"},
          {{"secret", "get", "loc"}, "give STORE/NAME (location secrets: vost secret list)"},
          {{"secret", "reads", "--workload", "network/lan"}, "--workload is container/NAME or vm/NAME"},
      });
}

}  // namespace
}  // namespace vost::cli
