// Switch fabrics: the managed switches of one physical network run through
// their vendor's controller, the pool of VLAN IDs the location hands out on
// them, the fabric's status, and the wanted state of one switch port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// The normal form of a MAC address: lower-case octets joined by ":" when the
// text (trimmed) reads as one; otherwise the trimmed text in lower case.
std::string NormalizeMAC(std::string_view text);

// The path segment of a NIC's switch port: the MAC address's octets in lower
// case joined by "-". Only a MAC address that reads as one is made into a
// path segment; any other text is refused.
std::string MACPath(std::string_view mac);

struct VLANRange {
  int64_t first = 0;
  int64_t last = 0;
  bool operator==(const VLANRange&) const = default;
};

// Reads "first-last" (or one VLAN), VLANs 2 to 4094, at most 1000 of them.
VLANRange ParseVLANRange(std::string_view text);

inline constexpr std::string_view kDefaultVLANPool = "1000-1099";

struct UniFiFabric {
  std::string controller;  // https:// URL
  std::string site;
  std::string credentialsSecret;
  std::string fingerprint;  // "sha256:..."
  bool insecureSkipVerify = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("controller", s.controller);
    v("site", s.site, rec::Omit::Empty);
    v("credentialsSecret", s.credentialsSecret);
    v("fingerprint", s.fingerprint, rec::Omit::Empty);
    v("insecureSkipVerify", s.insecureSkipVerify, rec::Omit::Empty);
  }
  bool operator==(const UniFiFabric&) const = default;

  std::string SiteName() const { return site.empty() ? "default" : site; }
};

struct FabricSwitch {
  std::string mac;
  std::string name;
  std::vector<int64_t> trunkPorts;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mac", s.mac);
    v("name", s.name, rec::Omit::Empty);
    v("trunkPorts", s.trunkPorts, rec::Omit::Empty);
  }
  bool operator==(const FabricSwitch&) const = default;
};

struct FabricSpec {
  std::string driver;  // "unifi"
  std::string physicalNetwork;
  std::string vlanPool;
  std::optional<UniFiFabric> unifi;
  std::vector<FabricSwitch> switches;
  int64_t checkIntervalSeconds = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("driver", s.driver);
    v("physicalNetwork", s.physicalNetwork);
    v("vlanPool", s.vlanPool, rec::Omit::Empty);
    v("unifi", s.unifi, rec::Omit::Empty);
    v("switches", s.switches);
    v("checkIntervalSeconds", s.checkIntervalSeconds, rec::Omit::Empty);
  }
  bool operator==(const FabricSpec&) const = default;

  void Validate() const;
  // The VLAN pool, "1000-1099" when none is given.
  VLANRange Pool() const;
  // checkIntervalSeconds, or 3 minutes when not above 0.
  go::Duration CheckInterval() const;
  // The first switch whose MAC has the normal form of mac, or nullptr.
  const FabricSwitch* Switch(std::string_view mac) const;
};

// The wanted state of the switch port that one machine NIC is on.
struct FabricPortIntent {
  int64_t nativeVLAN = 0;
  std::vector<int64_t> taggedVLANs;
  int64_t egressKbps = 0;
  bool disabled = false;
  std::vector<std::string> lag;
  std::vector<std::string> allowedMACs;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("nativeVLAN", s.nativeVLAN, rec::Omit::Empty);
    v("taggedVLANs", s.taggedVLANs, rec::Omit::Empty);
    v("egressKbps", s.egressKbps, rec::Omit::Empty);
    v("disabled", s.disabled, rec::Omit::Empty);
    v("lag", s.lag, rec::Omit::Empty);
    v("allowedMACs", s.allowedMACs, rec::Omit::Empty);
  }
  bool operator==(const FabricPortIntent&) const = default;

  void Validate() const;
  // VLANs sorted, MACs in normal form and sorted.
  FabricPortIntent Normalized() const;
  // Equal in normal form: order and notation don't matter.
  bool Equal(const FabricPortIntent& other) const;
  // "native 2, tagged 1000,1001, egress 1000000 kb/s", or "disabled".
  std::string String() const;
};

// The body that sets a port's intent: the intent's keys at the top level and
// bounce (drop the link once so that the machine sees the change).
struct FabricPortRequest : FabricPortIntent {
  bool bounce = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    FabricPortIntent::fields(s, v);
    v("bounce", s.bounce, rec::Omit::Empty);
  }
  bool operator==(const FabricPortRequest&) const = default;
};

// One managed port as the ports request and the port write answer it.
struct FabricPort {
  std::string machine;
  std::string nic;
  std::string switch_;
  int64_t port = 0;
  std::optional<FabricPortIntent> intent;
  bool bounce = false;
  std::string state;
  std::string message;
  std::optional<go::Time> appliedAt;
  std::string macTable;
  std::string problem;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("machine", s.machine);
    v("nic", s.nic);
    v("switch", s.switch_, rec::Omit::Empty);
    v("port", s.port, rec::Omit::Empty);
    v("intent", s.intent, rec::Omit::Empty);
    v("bounce", s.bounce, rec::Omit::Empty);
    v("state", s.state, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("appliedAt", s.appliedAt, rec::Omit::Empty);
    v("macTable", s.macTable, rec::Omit::Empty);
    v("problem", s.problem, rec::Omit::Empty);
  }
};

// The body of the setup action.
struct FabricSetupRequest {
  bool approve = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("approve", s.approve);
  }
  bool operator==(const FabricSetupRequest&) const = default;
};

struct FabricController {
  std::string version;
  std::string selfCheckedVersion;
  std::optional<go::Time> selfCheckedAt;
  std::string selfCheck;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("version", s.version, rec::Omit::Empty);
    v("selfCheckedVersion", s.selfCheckedVersion, rec::Omit::Empty);
    v("selfCheckedAt", s.selfCheckedAt, rec::Omit::Empty);
    v("selfCheck", s.selfCheck, rec::Omit::Empty);
  }
};

struct FabricSetup {
  std::vector<std::string> problems;
  std::string create;
  std::string approvedPool;
  std::string approvedBy;
  std::optional<go::Time> approvedAt;
  std::optional<go::Time> completedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("problems", s.problems, rec::Omit::Empty);
    v("create", s.create, rec::Omit::Empty);
    v("approvedPool", s.approvedPool, rec::Omit::Empty);
    v("approvedBy", s.approvedBy, rec::Omit::Empty);
    v("approvedAt", s.approvedAt, rec::Omit::Empty);
    v("completedAt", s.completedAt, rec::Omit::Empty);
  }
};

// The reply of the setup action: the fabric's phase after it and its setup
// check (none before the first check).
struct FabricSetupReply {
  std::string message;
  std::string phase;
  std::optional<FabricSetup> setup;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("message", s.message);
    v("phase", s.phase);
    v("setup", s.setup);
  }
};

struct FabricSwitchStatus {
  std::string mac;
  std::string name;
  std::string model;
  bool jumbo = false;
  bool applied = false;
  bool lagPortSecurity = false;
  bool lacpFallback = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mac", s.mac);
    v("name", s.name, rec::Omit::Empty);
    v("model", s.model, rec::Omit::Empty);
    v("jumbo", s.jumbo);
    v("applied", s.applied);
    v("lagPortSecurity", s.lagPortSecurity);
    v("lacpFallback", s.lacpFallback);
  }
  bool operator==(const FabricSwitchStatus&) const = default;
};

struct FabricPortMapEntry {
  std::string machine;
  std::string nic;
  std::string switch_;
  int64_t port = 0;
  std::optional<go::Time> seenAt;
  std::string macTable;
  std::string problem;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("machine", s.machine);
    v("nic", s.nic);
    v("switch", s.switch_);
    v("port", s.port);
    v("seenAt", s.seenAt, rec::Omit::Empty);
    v("macTable", s.macTable, rec::Omit::Empty);
    v("problem", s.problem, rec::Omit::Empty);
  }
};

struct FabricPortProblem {
  std::string switch_;
  int64_t port = 0;
  std::string reason;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("switch", s.switch_);
    v("port", s.port);
    v("reason", s.reason);
  }
  bool operator==(const FabricPortProblem&) const = default;
};

struct FabricSpoofSuspect {
  std::string mac;
  std::string machine;
  std::string switch_;
  int64_t port = 0;
  std::string learnedSwitch;
  int64_t learnedPort = 0;
  int64_t vlan = 0;
  std::string suspect;
  std::optional<go::Time> firstSeen;
  std::optional<go::Time> lastSeen;
  int64_t reads = 0;
  std::optional<go::Time> auditedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mac", s.mac);
    v("machine", s.machine);
    v("switch", s.switch_);
    v("port", s.port);
    v("learnedSwitch", s.learnedSwitch);
    v("learnedPort", s.learnedPort);
    v("vlan", s.vlan, rec::Omit::Empty);
    v("suspect", s.suspect);
    v("firstSeen", s.firstSeen, rec::Omit::Empty);
    v("lastSeen", s.lastSeen, rec::Omit::Empty);
    v("reads", s.reads, rec::Omit::Empty);
    v("auditedAt", s.auditedAt, rec::Omit::Empty);
  }
};

struct FabricDrift {
  go::Time time;
  std::string machine;
  std::string nic;
  std::string switch_;
  int64_t port = 0;
  std::string found;
  bool corrected = false;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("time", s.time);
    v("machine", s.machine);
    v("nic", s.nic);
    v("switch", s.switch_);
    v("port", s.port);
    v("found", s.found);
    v("corrected", s.corrected);
    v("message", s.message, rec::Omit::Empty);
  }
};

struct FabricVLANStatus {
  int64_t vlan = 0;
  std::string network;
  std::optional<go::Time> since;
  std::optional<go::Time> freedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("vlan", s.vlan);
    v("network", s.network);
    v("since", s.since, rec::Omit::Empty);
    v("freedAt", s.freedAt, rec::Omit::Empty);
  }
};

// Records that hold times compare with rec::equal (times compare as instants).

// Status of a Fabric; every key is omitted when empty, so that a status read
// and written back keeps its shape.
struct FabricStatus {
  std::string phase;
  std::string message;
  std::vector<api::Condition> conditions;
  std::optional<FabricController> controller;
  std::optional<FabricSetup> setup;
  std::vector<FabricSwitchStatus> switches;
  std::vector<FabricPortMapEntry> portMap;
  std::vector<FabricPortProblem> unmanagedPorts;
  std::vector<FabricSpoofSuspect> spoofSuspects;
  std::vector<FabricDrift> drift;
  std::vector<FabricVLANStatus> vlans;
  int64_t mtu = 0;
  std::optional<go::Time> checkedAt;
  int64_t observedGeneration = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.phase, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
    v("controller", s.controller, rec::Omit::Empty);
    v("setup", s.setup, rec::Omit::Empty);
    v("switches", s.switches, rec::Omit::Empty);
    v("portMap", s.portMap, rec::Omit::Empty);
    v("unmanagedPorts", s.unmanagedPorts, rec::Omit::Empty);
    v("spoofSuspects", s.spoofSuspects, rec::Omit::Empty);
    v("drift", s.drift, rec::Omit::Empty);
    v("vlans", s.vlans, rec::Omit::Empty);
    v("mtu", s.mtu, rec::Omit::Empty);
    v("checkedAt", s.checkedAt, rec::Omit::Empty);
    v("observedGeneration", s.observedGeneration, rec::Omit::Empty);
  }

  // Sets the condition of c's type: its since moves to now only when its
  // status changes (or none was recorded); a new type is appended.
  void SetCondition(const go::Time& now, const api::Condition& c);
  // The first condition of that type, or nullptr.
  const api::Condition* Condition(std::string_view type) const;
};

}  // namespace vost::api
