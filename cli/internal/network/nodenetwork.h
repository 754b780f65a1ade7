// node network and node address: what locald plans for one node's own
// network, how each node's rollout stands, and the requests that keep a
// node's install network, add it as a second underlay or make a node's
// address static; the records these requests exchange with the location.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/v1/compute.h"
#include "api/v1/nodenetwork.h"
#include "api/v1/object.h"
#include "cli/internal/core/services.h"
#include "internal/record/record.h"

namespace vost::cli {

struct NodeNetworkRollout {
  int64_t target = 0;
  std::string state;  // "blocked" matters to the status table
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("target", s.target);
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
  }
};

// What locald would do on one node: the reply of the diff request and one
// node's part of an apply dry run.
struct NodeNetworkPlan {
  std::string node;
  int64_t running = 0;
  int64_t target = 0;
  std::optional<NodeNetworkRollout> rollout;
  std::optional<api::ResolvedNodeNetwork> config;
  std::map<std::string, std::string> files;  // file name -> rendered text
  std::string diff;
  std::string gated;
  bool changed = false;
  std::string error;
  std::string note;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("running", s.running);
    v("target", s.target);
    v("rollout", s.rollout, rec::Omit::Empty);
    v("config", s.config, rec::Omit::Empty);
    v("files", s.files, rec::Omit::Empty);
    v("diff", s.diff, rec::Omit::Empty);
    v("gated", s.gated, rec::Omit::Empty);
    v("changed", s.changed);
    v("error", s.error, rec::Omit::Empty);
    v("note", s.note, rec::Omit::Empty);
  }
};

// The network a node was installed with, as it reported it; only kept is read.
struct InstalledNetwork {
  rec::RawJSON reportedAt;
  rec::RawJSON links;
  rec::RawJSON hostNetworks;
  rec::RawJSON otherInterfaces;
  std::string kept;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("reportedAt", s.reportedAt, rec::Omit::Empty);
    v("links", s.links, rec::Omit::Empty);
    v("hostNetworks", s.hostNetworks, rec::Omit::Empty);
    v("otherInterfaces", s.otherInterfaces, rec::Omit::Empty);
    v("kept", s.kept, rec::Omit::Empty);
  }
};

struct NodeNetworkFailure {
  int64_t generation = 0;
  std::string reason;
  rec::RawJSON at;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("generation", s.generation, rec::Omit::Empty);
    v("reason", s.reason, rec::Omit::Empty);
    v("at", s.at, rec::Omit::Empty);
  }
};

// The network member of a node's status. The status table reads state,
// running, installed.kept, failure.reason, conditions and rollout; the other
// members are carried as the node sent them.
struct NodeNetworkStatus {
  int64_t generation = 0;
  std::string state;  // "failed" and "fallback" let a failure's reason show
  int64_t running = 0;
  rec::RawJSON day0;
  std::optional<InstalledNetwork> installed;
  rec::RawJSON installLeases;
  rec::RawJSON recovery;
  rec::RawJSON appliedAt;
  rec::RawJSON links;
  rec::RawJSON addresses;
  std::optional<NodeNetworkFailure> failure;
  std::vector<api::MachineCondition> conditions;
  std::optional<NodeNetworkRollout> rollout;
  rec::RawJSON ovsBridges;
  rec::RawJSON withoutOVS;
  rec::RawJSON mappings;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("generation", s.generation);
    v("state", s.state);
    v("running", s.running);
    v("day0", s.day0, rec::Omit::Empty);
    v("installed", s.installed, rec::Omit::Empty);
    v("installLeases", s.installLeases, rec::Omit::Empty);
    v("recovery", s.recovery, rec::Omit::Empty);
    v("appliedAt", s.appliedAt, rec::Omit::Empty);
    v("links", s.links, rec::Omit::Empty);
    v("addresses", s.addresses, rec::Omit::Empty);
    v("failure", s.failure, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
    v("rollout", s.rollout, rec::Omit::Empty);
    v("ovsBridges", s.ovsBridges, rec::Omit::Empty);
    v("withoutOVS", s.withoutOVS, rec::Omit::Empty);
    v("mappings", s.mappings, rec::Omit::Empty);
  }
};

struct NodeNetworkKeepResult {
  std::string node;
  std::string kept;
  std::vector<std::string> pinned;
  std::string reason;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("kept", s.kept, rec::Omit::Empty);
    v("pinned", s.pinned, rec::Omit::Empty);
    v("reason", s.reason, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

struct UnderlayRequest {
  bool dryRun = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("dryRun", s.dryRun, rec::Omit::Empty);
  }
};

// The Network (role underlay) and Subnet that a node's install network becomes.
struct UnderlayProposal {
  std::string node;
  std::vector<api::Object> objects;
  bool written = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("objects", s.objects);
    v("written", s.written);
  }
};

struct NodeStaticRequest {
  std::string address;
  bool keep = false;
  bool reservationConfirmed = false;
  bool dryRun = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address, rec::Omit::Empty);
    v("keep", s.keep, rec::Omit::Empty);
    v("reservationConfirmed", s.reservationConfirmed, rec::Omit::Empty);
    v("dryRun", s.dryRun, rec::Omit::Empty);
  }
};

// An address passed over because something answers ARP for it.
struct ARPAnswer {
  std::string address;
  std::vector<std::string> macs;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address);
    v("macs", s.macs);
  }
};

struct NodeStaticResult {
  std::string node;
  std::string network;
  std::string address;
  std::string from;  // "lease", "ranges" or "address"
  std::string lease;
  std::string kept;
  std::vector<ARPAnswer> skipped;
  std::string checked;
  bool confirmed = false;
  bool written = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("network", s.network);
    v("address", s.address);
    v("from", s.from);
    v("lease", s.lease, rec::Omit::Empty);
    v("kept", s.kept, rec::Omit::Empty);
    v("skipped", s.skipped, rec::Omit::Empty);
    v("checked", s.checked, rec::Omit::Empty);
    v("confirmed", s.confirmed, rec::Omit::Empty);
    v("written", s.written);
  }
};

// One static host address of a node.
struct NodeAddress {
  std::string node;
  std::string network;
  std::string subnet;
  std::string address;
  std::string source;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("network", s.network);
    v("subnet", s.subnet);
    v("address", s.address);
    v("source", s.source);
  }
};

// The plan as text: its header line, the merged configs, an error or the
// diff; the rendered files only show in JSON.
void printNodeNetworkPlan(std::ostream& out, const NodeNetworkPlan& plan);
// The same for a plan as the location sent it (an apply dry run): what
// decodes is printed.
void printNodeNetworkPlanJSON(std::ostream& out, const rec::RawJSON& plan);

// One row of the node network status table for a node and its status,
// cells (escaped) separated by '\t' and ended by '\n'.
std::string nodeNetworkStatusRow(const std::string& name, const api::NodeStatus& status);
// The closing message of `node network static`.
std::string nodeStaticMessage(const NodeStaticResult& res);

}  // namespace vost::cli
