// The nodes that run the location's control plane (etcd, Patroni with
// Postgres, and locald): `location control-plane`, which shows them, adds,
// removes and replaces members and switches a member's mode, and the wait
// that follows a membership change until no member is joining or leaving.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/v1/compute.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/time.h"
#include "internal/record/json.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

// One OVN database server of a member, as the member sees it.
struct OVNServerStatus {
  std::string address;
  std::string status;
  std::string role;
  bool connected = false;
  std::vector<std::string> servers;
  std::string error;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address, rec::Omit::Empty);
    v("status", s.status, rec::Omit::Empty);
    v("role", s.role, rec::Omit::Empty);
    v("connected", s.connected);
    v("servers", s.servers, rec::Omit::Empty);
    v("error", s.error, rec::Omit::Empty);
  }
};

struct ControlPlaneOVNStatus {
  std::optional<OVNServerStatus> northbound;
  std::optional<OVNServerStatus> southbound;
  std::string northd;
  bool membersPort = false;
  int64_t northdPort = 0;
  bool rbac = false;
  std::string role;
  std::string relay;
  std::string memberCertificate;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("northbound", s.northbound, rec::Omit::Empty);
    v("southbound", s.southbound, rec::Omit::Empty);
    v("northd", s.northd, rec::Omit::Empty);
    v("membersPort", s.membersPort, rec::Omit::Empty);
    v("northdPort", s.northdPort, rec::Omit::Empty);
    v("rbac", s.rbac, rec::Omit::Empty);
    v("role", s.role, rec::Omit::Empty);
    v("relay", s.relay, rec::Omit::Empty);
    v("memberCertificate", s.memberCertificate, rec::Omit::Empty);
  }
};

// One member of the control plane. Its status is kept as the location sent
// it (it carries more than this table reads), and read where it is shown.
struct ControlPlaneMember {
  std::string node;
  std::string address;
  std::string mode;  // "shared" or "dedicated"
  std::optional<api::Resources> reserved;
  std::string state;  // "joining" and "leaving" while a change is under way
  std::string message;
  go::Time updatedAt;
  bool ready = false;
  rec::RawJSON status;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("node", s.node);
    v("address", s.address, rec::Omit::Empty);
    v("mode", s.mode);
    v("reserved", s.reserved, rec::Omit::Empty);
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
    v("updatedAt", s.updatedAt);
    v("ready", s.ready);
    v("status", s.status, rec::Omit::Empty);
  }
};

// The reply of every control-plane request.
struct ControlPlane {
  rec::List<ControlPlaneMember> members;
  bool lan = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("members", s.members);
    v("lan", s.lan);
  }
};

// `location control-plane` with add, remove, replace and set-mode.
CommandPtr controlPlaneCmd(globals& g);

// The members' table. Throws "write: output failed" when out refuses it.
void printControlPlane(std::ostream& out, const ControlPlane& cp);

// The short text of one OVN database server's role: "down" for none or one
// that reports an error, its role while connected, else the first word of
// its status ("unknown" for none).
std::string ovnRole(const std::optional<OVNServerStatus>& server);

// Follows a membership change: a poll at once, then every 2 seconds, with a
// line "HH:MM:SS  node state: message" on out whenever a member's progress
// changes. A failed poll is passed over; its error is printed when its text
// differs from the last one printed. Once no member is joining or leaving:
// an empty line and the table. Throws when the time-out passes first and at
// Ctrl-C; the change goes on at the location either way.
void waitControlPlane(std::ostream& out, sdk::Client& client, go::Duration timeout);

}  // namespace vost::cli
