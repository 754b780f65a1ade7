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
  api::AuditActor actor;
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

// `audit` with verify and acknowledge-break.
CommandPtr auditCmd(globals& g);

// Every event the query selects, in order. Throws the first request error, or
// "audit log page after %d ends at %d" for a page that doesn't move on.
std::vector<auditEvent> listAudit(sdk::Client& client, go::Values query);
// The location's verification. A broken chain is a result (message set).
api::AuditVerification verifyAudit(sdk::Client& client);

void printAuditEvents(std::ostream& out, const std::vector<auditEvent>& events);
void printAcks(std::ostream& out, const std::vector<api::AuditAcknowledgement>& acks);
void printBreak(std::ostream& out, const auditBreak& b);
std::string plural(int64_t n, std::string_view one, std::string_view many);

}  // namespace vost::cli
