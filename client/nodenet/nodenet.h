// A node's day-0 network file (network.yaml): the network configuration a
// node is installed with, before it belongs to a location. It holds exactly
// one NodeNetworkConfig, which alone may give the node's own addresses, and
// any number of Network and Subnet objects. There is no address management
// before the location exists, so parsing completes the file: every host
// network gets a Network, and every statically addressed one a Subnet that
// holds its address.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/network.h"
#include "api/v1/nodenetwork.h"
#include "internal/gocompat/ip.h"

namespace vost::nodenet {

// The file's NodeNetworkConfig.
struct Config {
  std::string Name;
  api::NodeNetworkConfigSpec Spec;
  std::map<std::string, std::string> Labels;  // a day-0 file carries none
};

struct Subnet {
  std::string Name;
  api::SubnetSpec Spec;
};

// A checked and completed day-0 file.
struct Day0 {
  nodenet::Config Config;
  // The file's Networks, then those completion adds, by name.
  std::map<std::string, api::NetworkSpec> Networks;
  // The file's Subnets in file order (names may repeat), then those completion adds.
  std::vector<Subnet> Subnets;
};

// The apiVersion every object of the file carries: "infra.<domain>/v1".
std::string day0APIVersion();

// Reads, checks and completes a network.yaml. Throws the first problem;
// nothing is returned with an error.
Day0 ParseDay0(std::string_view text);

// The checks and additions that need the whole file.
void complete(Day0& d);

// The host network's first address of the family (ADDRESS/LENGTH, in the
// order given); entries that don't parse are passed over.
std::optional<go::Prefix> dayAddress(const api::HostNetwork& h, bool v6);
// The entries that are IP addresses of the family, in order.
std::vector<std::string> familyOf(const std::vector<std::string>& texts, bool v6);
// The first subnet of the network whose cidr holds the address.
const Subnet* subnetFor(const std::vector<Subnet>& subnets, std::string_view network, const go::Addr& addr);
// "ipv4" or "ipv6".
std::string_view famName(bool v6);

}  // namespace vost::nodenet
