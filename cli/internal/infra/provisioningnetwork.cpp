// `provisioningnetwork convert`: a ProvisioningNetwork's network boot service
// moved onto an external network's netboot settings.
#include "cli/internal/infra/provisioningnetwork.h"

#include <memory>

#include "api/v1/object.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

// The body of the convert action: "" lets the location pick the network named like the provisioning network.
struct ConvertRequest {
  std::string network;

  // Visits the body's single key. An empty network is still written out, so leaving out --network
  // sends {"network":""} rather than an empty object.
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("network", s.network);
  }
};

constexpr const char* kConvertHelp =
    "Move a ProvisioningNetwork's network boot service onto an external network's netboot settings, in one\n"
    "step: the external network (by default the one named like the ProvisioningNetwork) gets the same node,\n"
    "pool, DHCP mode and discovery, and the service's address; the machines that boot on it follow, with\n"
    "their addresses; and the ProvisioningNetwork goes.\n"
    "\n"
    "The serving node must map the network's physical network, and the pool must lie in one of the network's\n"
    "subnets, outside the subnet's allocation ranges. The boot service restarts on the new settings within\n"
    "seconds.";

}  // namespace

CommandPtr provisioningNetworkCmd(globals& g) {
  auto cmd = std::make_unique<Command>("provisioningnetwork",
                                       "Provisioning networks (location admins): move them onto external networks");
  cmd->aliases = {"pn"};

  // Shared because the flag set writes through the raw pointer while parsing and the run lambda
  // reads it later, both after this function has returned. The lambda's copy of the pointer keeps
  // the string alive.
  auto network = std::make_shared<std::string>();
  auto convert = std::make_unique<Command>(
      "convert NAME [--network NETWORK]",
      "Move a ProvisioningNetwork's network boot service onto an external network's netboot settings");
  convert->longHelp = kConvertHelp;
  convert->example =
      "  vost provisioningnetwork convert boot\n"
      "  vost pn convert boot --network lab";
  // Exactly one argument is what makes args[0] below valid.
  convert->args = command::exactArgs(1);
  convert->flags().stringVar(network.get(), "network", "", "", "the external network (default: NAME)");
  convert->run = [network, &g](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    Resolved r = g.resolve();
    // pathSegment refuses a name that can't stand as one path segment, such as "..", so the
    // command fails here before anything is sent.
    std::string path = "/v1/location/provisioningnetworks/" + pathSegment(name);
    api::Object external;
    // The colon path is tried first and the slash path second, for a location that answers the
    // first with 404 or 405. Keyed gives each of the two requests an Idempotency-Key.
    r.client->Keyed().Action(bg(), "POST", path + ":convert", path + "/convert", ConvertRequest{*network}, &external);
    // The network, account and project come from the location's answer, because without --network
    // the command itself doesn't know which network was picked.
    c.outOrStdout() << linef("provisioning network %s is now network %s's netboot (project %s/%s)\n", name,
                             external.metadata.name, external.metadata.account, external.metadata.project);
  };
  cmd->addCommand(std::move(convert));
  return cmd;
}

}  // namespace vost::cli
