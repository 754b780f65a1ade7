// The builders of this group's root commands and of its subcommands of the
// location and node hubs, and the address edit that the `nic address`
// commands share.
#pragma once

#include <string>
#include <vector>

#include "api/v1/network.h"
#include "cli/internal/core/services.h"
#include "internal/record/record.h"

namespace vost::cli {

// nic: move a NIC to another instance, add or remove its addresses.
CommandPtr nicCmd(globals& g);
// lb (alias loadbalancer): a proxy load balancer's log, metrics and certificates.
CommandPtr loadBalancerCmd(globals& g);
// fabric: a switch fabric's status, setup, port map and managed ports.
CommandPtr fabricCmd(globals& g);
// acme-account: the account's ACME accounts.
CommandPtr acmeAccountCmd(globals& g);

// Subcommands of the location hub.
// location network: the location's network settings, shown and changed.
CommandPtr locationNetworkCmd(globals& g);
// location address-ranges (and its set): the underlay addresses the location may hand out.
CommandPtr locationAddressRangesCmd(globals& g);
// location certificate (aliases certificates, cert): the location's serving certificates.
CommandPtr servingCertCmd(globals& g);

// Subcommands of the node hub.
// node network (diff, status, keep, add-underlay, static).
CommandPtr nodeNetworkCmd(globals& g);
CommandPtr nodeNetworkStaticCmd(globals& g);
// node address [NODE [NETWORK ADDRESS]].
CommandPtr nodeAddressCmd(globals& g);

// Sends the edit to the NIC (keyed, with the older path as fallback), reads
// the NIC back and prints "networkinterface/NAME: ADDRESSES". A failed read
// is the command's error, although the edit was made.
void editNIC(command::Command& cmd, globals& g, const std::string& name, const api::NICAddressEdit& edit);

}  // namespace vost::cli
