#include "cli/internal/infra/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vost::cli {
namespace {

CommandPtr fakeGroup(globals&) {
  return std::make_unique<command::Command>("network", "Nodes' host networks");
}
CommandPtr fakeAddress(globals&) {
  return std::make_unique<command::Command>("address [NODE [NETWORK ADDRESS]]", "Nodes' static host addresses");
}

std::vector<std::string> words(const command::Command& cmd) {
  std::vector<std::string> out;
  for (const auto& c : cmd.children()) out.push_back(c->name());
  return out;
}

// The hub mounts the networking group's subcommands fourth and fifth; a build
// without that group has the other nine, in the same order.
TEST(NodeHub, SubcommandsInOrder) {
  globals g;
  Services none;
  EXPECT_EQ(words(*nodeCmd(g, none)),
            (std::vector<std::string>{"join-token", "grub-password", "data-recovery", "waiting", "adopt", "drain",
                                      "undrain", "role", "set-zone"}));
  Services net;
  net.nodeNetworkCmd = fakeGroup;
  net.nodeAddressCmd = fakeAddress;
  EXPECT_EQ(words(*nodeCmd(g, net)),
            (std::vector<std::string>{"join-token", "grub-password", "data-recovery", "network", "address", "waiting",
                                      "adopt", "drain", "undrain", "role", "set-zone"}));
}

}  // namespace
}  // namespace vost::cli
