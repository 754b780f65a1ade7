/*
 * Table-driven checks of two parts of `installer write` that work on text alone: rewriting a
 * release reference through --mirror values, and telling another system's device paths from file
 * names. Both tests only pass strings and compare results, so the registries and drives in the
 * tables needn't exist. Error texts are compared too, since they are what the user sees.
 */
#include "cli/internal/installer/installer.h"

#include <gtest/gtest.h>

#include "cli/internal/installer/target.h"

namespace vost::cli {
namespace {

TEST(Installer, MirrorReference) {
  struct Case {
    std::vector<std::string> mirrors;
    std::string ref, want;
  };
  const Case cases[] = {
      {{}, "reg.example/rel/r:1", "reg.example/rel/r:1"},
      {{"reg-x:5000=127.0.0.1:5001"}, "reg-x:5000/releases/r:1", "127.0.0.1:5001/releases/r:1"},
      // The first value that applies wins; later ones aren't looked at.
      {{"a.example=b.example", "c.example=d.example", "c.example=e.example", "bad"},
       "c.example/rel/r@sha256:" + std::string(64, '1'),
       "d.example/rel/r@sha256:" + std::string(64, '1')},
      // No registry written: the public registry's repository path, not TO glued to the text.
      {{"docker.io=127.0.0.1:5001"}, "vostrel/release:1", "127.0.0.1:5001/vostrel/release:1"},
      {{"index.docker.io=127.0.0.1:5001"}, "docker.io/vostrel/release:1", "127.0.0.1:5001/vostrel/release:1"},
      {{"docker.io=mirror.example"}, "index.docker.io/library/nginx:1", "mirror.example/library/nginx:1"},
      // A registry whose name merely begins like FROM isn't it.
      {{"reg.example=mirror.example"}, "reg.example.org/rel/r:1", "reg.example.org/rel/r:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(mirrorReference(c.mirrors, c.ref), c.want);
  }
  // No equals sign, an empty FROM and an empty TO: the error quotes the value as given.
  for (const std::string bad : {"reg.example", "=x", "reg.example="}) {
    try {
      mirrorReference({bad}, "reg.example/rel/r:1");
      // Without this line a malformed value that was accepted would let the test pass.
      ADD_FAILURE() << bad;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "--mirror \"" + bad + "\": FROM=TO");
    }
  }
}

TEST(Installer, WindowsDevicePath) {
  // A drive letter is a device only alone or with one slash; a name after it makes it a file.
  const std::pair<std::string, bool> cases[] = {
      {"E:", true},
      {"e:/", true},
      {"E:\\", true},
      {"\\\\.\\PhysicalDrive1", true},
      {"\\\\?\\Volume{1}", true},
      {"//./PhysicalDrive0", true},
      {"E:\\stick.img", false},
      {"E:stick.img", false},
      {"1:", false},
      {"\\\\.\\", true},
      {"//.", false},
      {"out.img", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(windowsDevicePath(path), want) << path;
  // The expected text stops before the address, so a new address doesn't break the test.
  EXPECT_NE(std::string(errOtherOSDevice("E:", "darwin").what())
                .find("E: is a device: vost writes USB sticks on Linux only. On macOS, write a prebuilt image from "),
            std::string::npos);
}

}  // namespace
}  // namespace vost::cli
