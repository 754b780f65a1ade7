// The `audit` command: the location's audit log, the verification of its hash
// chain, and the owner's acknowledgement of a known break in it. The location
// hashes and checks the chain; the command pages, prints and echoes what the
// location reported.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/observability.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"
#include "internal/gocompat/urlescape.h"
#include "internal/record/record.h"
#include "sdk/client.h"

namespace vost::cli {

struct auditActor {
  std::string type;
  std::string id;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.type);
    v("id", s.id);
  }
};

struct auditResource {
  std::string kind;
  std::string account;
  std::string project;
  std::string name;
  std::string uid;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("account", s.account);
    v("project", s.project);
    v("name", s.name);
    v("uid", s.uid);
  }
};

struct auditOutcome {
  std::string result;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("result", s.result);
  }
};

// One event of the log. The location writes the members of actor, resource
// and outcome under names of any letter case; decoding matches them anyway.
struct auditEvent {
  int64_t seq = 0;
  go::Time time;
  std::string action;
  auditActor actor;
  std::optional<auditResource> resource;
  auditOutcome outcome;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("seq", s.seq);
    v("time", s.time);
    v("action", s.action);
    v("actor", s.actor);
    v("resource", s.resource, rec::Omit::Empty);
    v("outcome", s.outcome);
  }
};

// A break in the chain as the location reports it, and the body of an
// acknowledgement: the location's own record of a break, whose reason here is
// the acknowledgement's (why the chain breaks there). Sent back field for field
// as it arrived, because the location compares it with its own record.
using auditBreak = api::AuditBreak;

// A recorded acknowledgement: the break, and the audit event that records it.
struct auditAck {
  auditBreak brk;
  int64_t seq = 0;
  std::string id;
  go::Time time;
  auditActor actor;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("break", s.brk);
    v("seq", s.seq);
    v("id", s.id);
    v("time", s.time);
    v("actor", s.actor);
  }
};

struct auditFailure {
  int64_t seq = 0;
  std::optional<auditBreak> brk;
  std::optional<auditAck> acknowledgement;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("seq", s.seq);
    v("break", s.brk, rec::Omit::Empty);
    v("acknowledgement", s.acknowledgement, rec::Omit::Empty);
  }
};

struct auditVerification {
  int64_t events = 0;
  std::vector<auditAck> acknowledged;
  std::optional<auditFailure> failure;
  bool acknowledgeable = false;
  // Not sent: empty when the chain verifies, else the failure's text.
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("events", s.events);
    v("acknowledged", s.acknowledged);
    v("failure", s.failure, rec::Omit::Empty);
    v("acknowledgeable", s.acknowledgeable);
  }
};

// `audit` with verify and acknowledge-break.
CommandPtr auditCmd(globals& g);

// Every event the query selects, in order. Throws the first request error, or
// "audit log page after %d ends at %d" for a page that doesn't move on.
std::vector<auditEvent> listAudit(sdk::Client& client, go::Values query);
// The location's verification. A broken chain is a result (message set).
auditVerification verifyAudit(sdk::Client& client);

void printAuditEvents(std::ostream& out, const std::vector<auditEvent>& events);
void printAcks(std::ostream& out, const std::vector<auditAck>& acks);
void printBreak(std::ostream& out, const auditBreak& b);
std::string plural(int64_t n, std::string_view one, std::string_view many);

}  // namespace vost::cli
