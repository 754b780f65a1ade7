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
void printNodeNetworkPlan(std::ostream& out, const api::NodeNetworkPlan& plan);
// The same for a plan as the location sent it (an apply dry run): what
// decodes is printed.
void printNodeNetworkPlanJSON(std::ostream& out, const rec::RawJSON& plan);

// One row of the node network status table for a node and its status,
// cells (escaped) separated by '\t' and ended by '\n'.
std::string nodeNetworkStatusRow(const std::string& name, const api::NodeStatus& status);
// The closing message of `node network static`.
std::string nodeStaticMessage(const NodeStaticResult& res);

}  // namespace vost::cli
