// What `installer write` refuses before it pulls anything, run as the built
// binary: argument and flag errors print the command's usage after the error
// line; its own refusals are plain errors, the line alone.
#include <gtest/gtest.h>

#include "testing/refusals.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

using testing::kUsage;

TEST(InstallerRefusals, UsageErrorsAndPlainOnes) {
  testing::TempDir dir;
  testing::VostRunner vost{dir};
  const std::string image = dir.file("stick.img");
  testing::expectRefusals(
      vost, {},
      {
          {{"installer", "write"}, "vost installer write needs RELEASE DEVICE", kUsage},
          {{"installer", "write", "registry.example/r:1", image, "--bogus"}, "unknown flag: --bogus", kUsage},
          {{"installer", "bogus"}, "unknown command \"bogus\" for \"vost installer\". Commands: vost installer --help"},
          {{"installer", "write", "registry.example/r:1", image, "--mirror", "bad"}, "--mirror \"bad\": FROM=TO"},
          {{"installer", "write", "registry.example/r:1", "/dev/null"},
           "/dev/null is not a disk: give a whole disk such as /dev/sdb, or an image file"},
          {{"installer", "write", "registry.example/r:1", dir.path().string()},
           dir.path().string() + " is neither a device nor a file"},
          {{"installer", "write", "a b", image},
           "repository path component \"a b\" is not lowercase letters and digits"},
      });
}

}  // namespace
}  // namespace vost::cli
