// location network: the location's network settings with what it observed
// about its network, as the location answers GET, PUT and the retry of the
// move of default networks behind routers; and the texts of its report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/v1/netsettings.h"
#include "api/v1/object.h"
#include "cli/internal/core/underlay.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::cli {

// One node's part in the move of default networks behind their routers.
struct NodeMigration {
  std::string node;
  std::string state;
  std::string message;
  std::optional<go::Time> started;
  std::optional<go::Time> finished;
  int64_t took = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
    v("started", s.started, rec::Omit::Empty);
    v("finished", s.finished, rec::Omit::Empty);
    v("took", s.took, rec::Omit::Empty);
  }
};

// The move of existing default networks behind their routers.
struct DefaultRouterMigration {
  std::string phase;  // "stopped" when it stopped on a problem
  std::string message;
  std::optional<go::Time> since;
  std::vector<std::string> networks;
  std::string external;
  std::vector<NodeMigration> nodes;
  int64_t moved = 0;
  std::vector<std::string> skipped;
  int64_t retry = 0;
  int64_t retrySeen = 0;
  std::string stoppedIn;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.phase, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("since", s.since, rec::Omit::Empty);
    v("networks", s.networks, rec::Omit::Empty);
    v("external", s.external, rec::Omit::Empty);
    v("nodes", s.nodes, rec::Omit::Empty);
    v("moved", s.moved, rec::Omit::Empty);
    v("skipped", s.skipped, rec::Omit::Empty);
    v("retry", s.retry, rec::Omit::Empty);
    v("retrySeen", s.retrySeen, rec::Omit::Empty);
    v("stoppedIn", s.stoppedIn, rec::Omit::Empty);
  }
};

// The latest reachability checks of one public address.
struct PublicAddressCheck {
  std::string address;
  std::string source;
  std::string inside;   // "reachable", "failed", or anything else when not checked
  std::string outside;  // the same, from the internet
  std::optional<go::Time> checkedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address);
    v("source", s.source);
    v("inside", s.inside);
    v("outside", s.outside);
    v("checkedAt", s.checkedAt, rec::Omit::Empty);
  }
};

struct ExternalNetworksPlacement {
  bool inProjects = false;  // in the admin's and the system account's projects
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("inProjects", s.inProjects);
    v("message", s.message, rec::Omit::Empty);
  }
};

// The answer of GET and PUT on the network settings and of the retry action:
// the settings' keys at the top level, then what the location observed.
struct NetworkSettingsReply {
  api::NetworkSettings settings;
  int64_t effectiveUnderlayMTU = 0;
  int64_t maxOverlayMTU = 0;
  std::optional<api::LocationUnderlay> underlay;
  std::optional<DefaultRouterMigration> defaultRoutersStatus;
  std::string suggestedPublicAddress;
  std::vector<std::string> nativePublicAddresses;
  std::optional<api::Condition> hairpinNAT;
  std::optional<api::Condition> reachableFromInternet;
  std::vector<PublicAddressCheck> publicAddressChecks;
  std::optional<ExternalNetworksPlacement> externalNetworks;

  template <class S, class V>
  static void fields(S& s, V& v) {
    api::NetworkSettings::fields(s.settings, v);
    v("effectiveUnderlayMTU", s.effectiveUnderlayMTU);
    v("maxOverlayMTU", s.maxOverlayMTU);
    v("underlay", s.underlay);
    v("defaultRoutersStatus", s.defaultRoutersStatus);
    v("suggestedPublicAddress", s.suggestedPublicAddress);
    v("nativePublicAddresses", s.nativePublicAddresses);
    v("hairpinNAT", s.hairpinNAT);
    v("reachableFromInternet", s.reachableFromInternet);
    v("publicAddressChecks", s.publicAddressChecks);
    v("externalNetworks", s.externalNetworks);
  }
};

// The state of the move behind routers; defaultRouters is the settings' own
// ("held" while the admin holds the move).
std::string defaultRoutersSummary(const DefaultRouterMigration& status, const std::string& defaultRouters);
// " (checked 3h ago)", or nothing without a time.
std::string checkedAgo(const std::optional<go::Time>& at);

}  // namespace vost::cli
