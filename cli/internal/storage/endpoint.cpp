// The endpoint command group: a project's private endpoints, through which
// the workloads on a network reach the project's object stores.
#include <memory>

#include "api/v1/kinds.h"
#include "api/v1/securitygroup.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/storage/objectstorage.h"

namespace vost::cli {
namespace {

using command::Command;

// Builds the endpoint command tree. create copies its flags into a PrivateEndpointSpec and hands
// it to createObject; the other subcommands come from resourceGroup, which is given kEndpointTable
// and through it endpointRow. The flags are shared with the run closure, which reads them after
// parsing.
CommandPtr createCmd(globals& g) {
  struct Flags {
    std::string network, service;
    std::vector<std::string> stores;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("create NAME --network NETWORK --service object-storage",
                                       "Create an endpoint: one per network carries the project's stores");
  cmd->example = "  vost endpoint create s3 --network default";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->network, "network", "", "", "the project's network");
  // The default means the flag can be left out, so --network is the only one marked required.
  fl.stringVar(&f->service, "service", "", "object-storage", "the service: object-storage");
  fl.stringSliceVar(&f->stores, "store", "", {}, "the stores it carries (default: all of the project's)");
  cmd->markFlagRequired("network");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    api::PrivateEndpointSpec spec;
    spec.network = f->network;
    spec.service = f->service;
    // Fixed for each endpoint made here; there is no flag for it.
    spec.address = "shared";
    // An empty list is sent as it is and stands for all of the project's stores.
    spec.stores = f->stores;
    createObject(g, c, "privateendpoints", "PrivateEndpoint", api::GroupAPIVersion("infra"), args[0], rec::toRaw(spec));
  };
  return cmd;
}

// Fills the seven columns of kEndpointTable by position: network and service from the spec, the
// rest from the status.
std::vector<std::string> endpointRow(const api::Object& o) {
  auto spec = decodeLoose<api::PrivateEndpointSpec>(o.spec);
  auto st = decodeLoose<api::PrivateEndpointStatus>(o.status);
  // An endpoint not yet in DNS has names of its stores only.
  std::vector<std::string> names;
  // The endpoint's own name goes first, then those of its stores. Skipping an empty one keeps the
  // joined cell from starting with a comma.
  if (!st.dns.empty()) names.push_back(st.dns);
  names.insert(names.end(), st.names.begin(), st.names.end());
  return {o.metadata.name, spec.network, spec.service, st.source, st.state, orDash(join(st.addresses, ",")),
          join(names, ",")};
}

}  // namespace

// Header and row function belong together: a column added to one must be added to the other at the
// same place.
const ObjectTable kEndpointTable = {"NAME\tNETWORK\tSERVICE\tSOURCE\tSTATE\tADDRESSES\tNAMES", endpointRow};

CommandPtr endpointCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("endpoint", "Manage the project's private endpoints (object-storage on a network)");
  cmd->addCommand(createCmd(g));
  for (CommandPtr& sub : resourceGroup(g, "privateendpoints", "PrivateEndpoint", kEndpointTable))
    cmd->addCommand(std::move(sub));
  return cmd;
}

}  // namespace vost::cli
