// location address-ranges: what the location saw on the underlay's subnets,
// and the ranges it may hand out there.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::cli {

struct ChecklistSeenLease {
  std::string address;
  std::string source;  // "installer": taken by a node's installer
  std::string node;
  std::string server;  // the DHCP server
  go::Time lastSeen;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address);
    v("source", s.source);
    v("node", s.node);
    v("server", s.server, rec::Omit::Empty);
    v("lastSeen", s.lastSeen);
  }
};

// An ARP sweep of the subnet from one node.
struct ChecklistSeenARP {
  go::Time at;  // zero when no sweep ran
  std::string node;
  rec::List<std::string> addresses;  // other hosts that answered
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("at", s.at, rec::Omit::Empty);
    v("node", s.node, rec::Omit::Empty);
    v("addresses", s.addresses);
    v("message", s.message, rec::Omit::Empty);
  }
};

struct ChecklistSeenSubnet {
  std::string subnet;
  std::string network;
  std::string cidr;
  std::string gateway;
  std::vector<std::string> allocationRanges;  // first-last
  std::string allocation;                     // "none" when the subnet hands out nothing
  std::vector<std::string> nodes;
  std::vector<std::string> reserved;
  std::vector<ChecklistSeenLease> leases;
  std::optional<ChecklistSeenARP> arp;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("subnet", s.subnet);
    v("network", s.network);
    v("cidr", s.cidr);
    v("gateway", s.gateway, rec::Omit::Empty);
    v("allocationRanges", s.allocationRanges, rec::Omit::Empty);
    v("allocation", s.allocation, rec::Omit::Empty);
    v("nodes", s.nodes, rec::Omit::Empty);
    v("reserved", s.reserved, rec::Omit::Empty);
    v("leases", s.leases, rec::Omit::Empty);
    v("arp", s.arp, rec::Omit::Empty);
  }
};

struct ChecklistSeenAddresses {
  rec::List<ChecklistSeenSubnet> subnets;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("subnets", s.subnets);
  }
};

// The body of a subnet's PUT.
struct AddressRangesRequest {
  std::vector<std::string> ranges;
  std::vector<std::string> confirm;  // addresses seen in use that the admin accepts

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ranges", s.ranges);
    v("confirm", s.confirm, rec::Omit::Empty);
  }
};

struct SeenAddress {
  std::string address;
  std::string source;
  std::string message;  // names the address and where it was seen

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address);
    v("source", s.source);
    v("message", s.message);
  }
};

struct AddressRangesResult {
  std::string subnet;
  std::vector<std::string> ranges;
  std::vector<SeenAddress> seen;
  bool written = false;  // whether the ranges were saved

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("subnet", s.subnet, rec::Omit::Empty);
    v("ranges", s.ranges, rec::Omit::Empty);
    v("seen", s.seen, rec::Omit::Empty);
    v("written", s.written);
  }
};

// The subnets as text: per subnet a heading and its aligned lines, then the
// note on the router's DHCP pool; nothing at all for no subnets.
void showSeen(std::ostream& out, const std::vector<ChecklistSeenSubnet>& subnets);

}  // namespace vost::cli
