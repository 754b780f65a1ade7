// The release view: which release a location runs and what each node
// actually runs (`location version`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/compute.h"
#include "cli/internal/core/services.h"
#include "cli/internal/locadmin/upgrade.h"
#include "internal/release/release.h"

namespace vost::cli {

// One node as the release view reports it.
struct nodeVersion {
  std::string name;
  std::string agentVersion;
  bool ready = false;
  std::optional<api::ControlPlaneImages> controlPlane;  // none: no control-plane member
  std::optional<api::AgentReleaseStatus> agentRelease;  // none: the agent predates agent releases
  std::optional<api::NodeOSStatus> nodeOS;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("agentVersion", s.agentVersion);
    v("ready", s.ready);
    v("controlPlane", s.controlPlane);
    v("agentRelease", s.agentRelease);
    v("nodeOS", s.nodeOS);
  }
};

// One locald endpoint and its version.
struct localdVersion {
  std::string url;
  std::string version;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("url", s.url);
    v("version", s.version);
  }
};

// The reply of GET /v1/location/version. Every key is written, null for what
// the location left out.
struct versionInfo {
  // None when the control plane was started from separate images.
  std::optional<vost::release::Pinned> release;
  std::string locald;
  std::optional<std::vector<nodeVersion>> nodes;
  std::optional<std::vector<localdVersion>> localds;
  std::optional<cli::upgrade> upgrade;  // the last upgrade

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("release", s.release);
    v("locald", s.locald);
    v("nodes", s.nodes);
    v("localds", s.localds);
    v("upgrade", s.upgrade);
  }
};

// The digest part of an image reference (after "@sha256:"), else the whole reference.
std::string_view digestOf(std::string_view ref);
// The cell of one control-plane image: the release's version when the image
// is one of the release's control-plane components, else its short digest.
std::string imageCell(const std::optional<release::Pinned>& rel, const std::string& ref);
// The AGENT RELEASES cell.
std::string agentReleases(const std::optional<api::AgentReleaseStatus>& status);
// The NODE OS cell.
std::string nodeOS(const std::optional<api::NodeOSStatus>& status);
// The text form of the release view.
void printVersionInfo(std::ostream& out, const versionInfo& info);

// `location version`.
CommandPtr locationVersionCmd(globals& g);

}  // namespace vost::cli
