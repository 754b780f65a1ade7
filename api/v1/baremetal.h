// Bare-metal instances (a whole machine rented as an instance), the clean
// report of one NVMe controller, and adopting a machine that waits to become
// a node.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/v1/compute.h"
#include "api/v1/machinestatus.h"
#include "internal/record/record.h"

namespace vost::api {

inline constexpr size_t kMaxUserDataBytes = 65536;

struct BareMetalSpec {
  std::string profile;
  std::string image;
  std::vector<std::string> sshAuthorizedKeys;
  std::string userData;
  std::vector<InstanceNIC> nics;
  std::string identity;
  std::optional<InstancePlacement> placement;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("profile", s.profile);
    v("image", s.image);
    v("sshAuthorizedKeys", s.sshAuthorizedKeys, rec::Omit::Empty);
    v("userData", s.userData, rec::Omit::Empty);
    v("nics", s.nics);
    v("identity", s.identity, rec::Omit::Empty);
    v("placement", s.placement, rec::Omit::Empty);
  }
  void Validate() const;
};

struct BareMetalNICStatus {
  std::string name;
  std::string network;
  std::string port;
  std::string mac;
  std::string vlan;
  std::vector<std::string> addresses;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("network", s.network);
    v("port", s.port);
    v("mac", s.mac, rec::Omit::Empty);
    v("vlan", s.vlan, rec::Omit::Empty);
    v("addresses", s.addresses, rec::Omit::Empty);
  }
};

struct BareMetalIdentityStatus {
  std::string method;
  std::optional<go::Time> bootstrappedAt;
  std::optional<go::Time> renewedAt;
  std::string message;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("method", s.method);
    v("bootstrappedAt", s.bootstrappedAt, rec::Omit::Empty);
    v("renewedAt", s.renewedAt, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

struct BareMetalStatus {
  std::string phase;
  std::string message;
  std::string progress;
  std::optional<go::Time> provisionedAt;
  std::string imageDigest;
  std::vector<BareMetalNICStatus> nics;
  std::vector<MachineCondition> conditions;
  std::optional<InstancePlacementStatus> placement;
  std::vector<std::string> notes;
  std::optional<BareMetalIdentityStatus> identity;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.phase, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("progress", s.progress, rec::Omit::Empty);
    v("provisionedAt", s.provisionedAt, rec::Omit::Empty);
    v("imageDigest", s.imageDigest, rec::Omit::Empty);
    v("nics", s.nics, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
    v("placement", s.placement, rec::Omit::Empty);
    v("notes", s.notes, rec::Omit::Empty);
    v("identity", s.identity, rec::Omit::Empty);
  }
};

// What a clean left unexplained on a controller that manages namespaces:
// empty when there is nothing to report.
std::string CapacityProblem(const NVMeClean& clean);
// The namespace layout a clean leaves: every namespace attached.
NVMeLayout Layout(const NVMeClean& clean);

struct WaitingMachineNode {
  std::string name;
  std::map<std::string, std::string> labels;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name, rec::Omit::Empty);
    v("labels", s.labels, rec::Omit::Empty);
  }
};

// The body of the request that adopts a waiting machine as a node.
struct WaitingMachineAdopt {
  std::string code;
  std::string address;
  WaitingMachineNode node;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("code", s.code);
    v("address", s.address, rec::Omit::Empty);
    v("node", s.node);
  }
  void Validate() const;
};

}  // namespace vost::api
