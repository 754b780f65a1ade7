// What the app, kit, image, registry and console commands refuse, run as the
// built binary: the misuses that print the command's usage after the error
// line (one only after the app was read), and the plain errors that print the
// line alone.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/refusals.h"

namespace vost::cli {
namespace {

using testing::kUsage;

class AppsRefusals : public testing::FakeLocationTest {};

TEST_F(AppsRefusals, UsageErrorsAndPlainOnes) {
  dir.write("kit.yaml",
            "apiVersion: apps.vostrel.io/v1\nkind: Kit\nmetadata:\n  name: blog\n  version: \"1.0\"\nspec:\n"
            "  roles:\n    db:\n      resources:\n        - kind: Volume\n          metadata:\n"
            "            name: \"{{app}}-db\"\n          spec:\n            sizeGiB: 10\n");
  dir.write("disk.qcow2", "QFI\xfb", 0600);
  // An app whose location knows no newer version.
  server.on("GET", "/v1/projects/acme/default/apps/blog")
      .json(200,
            R"({"kind":"App","metadata":{"name":"blog"},"spec":{"source":"reg.example/kits/blog","version":"1.0"},)"
            R"("status":{"phase":"Installed"}})");
  const std::string kit = dir.file("kit.yaml"), disk = dir.file("disk.qcow2");
  testing::expectRefusals(
      vost, {&server},
      {
          // Misuses of the command line, and an app spec the object model refuses.
          {{"app", "install", "blog"}, "vost app install needs SOURCE[:VERSION|@DIGEST]", kUsage},
          {{"app", "install", "blog", "-x"}, "unknown shorthand flag: 'x' in -x", kUsage},
          {{"app", "install", "blog", "reg.example/kits/blog", "--set", "x"}, "--set \"x\": give NAME=VALUE", kUsage},
          {{"app", "install", "blog", "reg.example/kits/blog", "--tune", "web"},
           "--tune \"web\": give ROLE.FIELD=VALUE, e.g. web.replicas=3",
           kUsage},
          {{"app", "install", "blog", "reg.example/kits/blog", "--input", "web"},
           "--input \"web\": give ROLE.INPUT=VALUE",
           kUsage},
          {{"app", "install", "blog", "notarepo:::"},
           "source \"notarepo::\" isn't a repository (host/path, no tag or digest)",
           kUsage},
          {{"kit", "push", kit, "reg.example/kits/blog@sha256:" + std::string(64, 'a')},
           "REF is a repository or a tag, not a digest",
           kUsage},
          {{"image", "upload", "d", "--file", disk}, "required flag(s) \"format\" not set", kUsage},
          {{"image", "create", "noble"}, "required flag(s) \"registry\" not set", kUsage},
          {{"registry", "rebuild"}, "vost registry rebuild needs REF", kUsage},
          {{"console"}, "vost console needs NAME", kUsage},

          // Found once the app is read: nothing is previewed.
          {{"app", "upgrade", "blog"},
           "no newer version is known for the app: give --version, or a change (--set, --tune, --role)",
           kUsage,
           {"GET /v1/projects/acme/default/apps/blog"}},

          // Plain errors.
          {{"app", "bogus"}, "unknown command \"bogus\" for \"vost app\". Commands: vost app --help"},
          {{"image", "upload", "d", "--file", disk, "--format", "qcow3"},
           "--format: one of qcow2, raw, vhdx, vmdk, vpc (a .vhd file), as the file is: it is never guessed"},
          {{"image", "upload", "d", "--file", disk, "--format", "qcow2", "--chunk-mib", "0"},
           "--chunk-mib: between 1 and 256"},
          {{"image", "upload", "D", "--file", disk, "--format", "qcow2"},
           "\"D\": an image's name is a lowercase name (a-z, 0-9, -)"},
          {{"image", "create", "noble", "--registry", "a b"},
           "--registry: image \"a b\" is not an image reference: \"a b\" is not a path component (lowercase letters "
           "and digits, separated by '.', '_' or '-')"},
      });
}

}  // namespace
}  // namespace vost::cli
