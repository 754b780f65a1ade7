// The location's network settings: the underlay MTU, default networks and
// routers of projects, load balancers' drain time, public addresses and ACME
// limits. One record per location, read and written whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/acme.h"
#include "internal/gocompat/duration.h"
#include "internal/record/record.h"

namespace vost::api {

struct NetworkSettings {
  int64_t underlayMTU = 0;  // 0: what the nodes probe
  bool overlayNetworks = false;
  std::optional<bool> defaultNetworks;          // unset: on
  std::vector<std::string> defaultNetworksOff;  // accounts whose projects get none
  std::string defaultExternalNetwork;
  std::string defaultRouters;            // MigrationPhase: "" or "held"
  int64_t loadBalancerDrainSeconds = 0;  // 0: 300
  std::vector<std::string> publicAddresses;
  ACMEPrecheck acmePrecheck;
  std::optional<LoadBalancerACMELimits> loadBalancerACME;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("underlayMTU", s.underlayMTU, rec::Omit::Empty);
    v("overlayNetworks", s.overlayNetworks, rec::Omit::Empty);
    v("defaultNetworks", s.defaultNetworks, rec::Omit::Empty);
    v("defaultNetworksOff", s.defaultNetworksOff, rec::Omit::Empty);
    v("defaultExternalNetwork", s.defaultExternalNetwork, rec::Omit::Empty);
    v("defaultRouters", s.defaultRouters, rec::Omit::Empty);
    v("loadBalancerDrainSeconds", s.loadBalancerDrainSeconds, rec::Omit::Empty);
    v("publicAddresses", s.publicAddresses, rec::Omit::Empty);
    v("acmePrecheck", s.acmePrecheck, rec::Omit::Empty);
    v("loadBalancerACME", s.loadBalancerACME, rec::Omit::Empty);
  }

  void Validate() const;
  // How long a replica taken out by a rollout keeps its connections.
  go::Duration LoadBalancerDrain() const;
  // Whether the projects of the account get a default network.
  bool DefaultNetworksFor(std::string_view account) const;
};

// What the nodes found about the underlay, as the location's status and its
// network settings report it.
struct LocationUnderlay {
  int64_t underlayMTU = 0;  // in force
  std::string source;       // "probed", "network", "setting"; anything else: the default
  bool ipv6 = false;
  int64_t maxOverlayMTU = 0;
  int64_t probed = 0;  // the path MTU the nodes probed; 0 when none did
  int64_t probedNodes = 0;
  std::vector<std::string> shortList;  // "short" (a C++ keyword)

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("underlayMTU", s.underlayMTU);
    v("source", s.source);
    v("ipv6", s.ipv6, rec::Omit::Empty);
    v("maxOverlayMTU", s.maxOverlayMTU);
    v("probed", s.probed, rec::Omit::Empty);
    v("probedNodes", s.probedNodes);
    v("short", s.shortList, rec::Omit::Empty);
  }
};

}  // namespace vost::api
