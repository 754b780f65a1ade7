// The audit log of a location: listed page by page, its hash chain verified by
// the location, and a known break acknowledged by the location owner. The
// command hashes nothing: a break it sends back is the one the location
// reported, field for field, because the location compares the two.
#include "cli/internal/platform/audit.h"

#include <algorithm>
#include <memory>

#include "cli/internal/core/printer.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/platform/platformaccount.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "sdk/apierror.h"

namespace vost::cli {
namespace {

using command::Command;

// Marks the error by which the location reports a broken chain; verifyAudit turns it into a
// result, while other errors stay errors.
constexpr const char* kBroken = "audit_chain_broken";

// At most n bytes of s.
std::string_view cut(std::string_view s, size_t n) {
  return s.substr(0, std::min(n, s.size()));
}

// s without any "/" at either end; those inside stay.
std::string trimSlashes(const std::string& s) {
  size_t from = s.find_first_not_of('/');
  // Covers the empty string and one made of slashes alone. Past this point a character other than
  // "/" exists, so find_last_not_of below finds one too.
  if (from == std::string::npos) return "";
  return s.substr(from, s.find_last_not_of('/') - from + 1);
}

// Names the resource as account/project/name. Trimming removes the slashes that empty parts leave
// at the ends: no account gives "web/vm1" instead of "/web/vm1".
std::string resourceText(const std::optional<auditResource>& r) {
  if (!r) return "-";
  // An event may carry a uid but no name; it is then shown as account/kind:uid, with the uid cut
  // to 16 bytes to keep the column narrow.
  if (r->name.empty() && !r->uid.empty())
    return trimSlashes(r->account + "/" + r->kind + ":" + std::string(cut(r->uid, 16)));
  return trimSlashes(r->account + "/" + r->project + "/" + r->name);
}

// The reply to an acknowledgement: number and id of the audit event that records it, not of the
// broken event. The fields template ties the JSON names to the members for decoding.
struct ackReply {
  int64_t seq = 0;
  std::string id;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("seq", s.seq);
    v("id", s.id);
  }
};

CommandPtr verifyCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "verify", "Check the audit log's hash chain (account members see its status, admins also the reasons)");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    api::AuditVerification v = verifyAudit(*r.client);
    std::ostream& out = c.outOrStdout();
    auto n = static_cast<int64_t>(v.acknowledged.size());
    // An empty message is how verifyAudit says that the chain verifies. That still covers
    // acknowledged breaks, so they are counted and listed instead of calling the chain intact.
    if (v.message.empty()) {
      if (n > 0) {
        out << linef("audit chain verifies with %d acknowledged %s: %d events\n", n, plural(n, "break", "breaks"),
                     v.events);
        printAcks(out, v.acknowledged);
      } else {
        out << linef("audit chain intact: %d events\n", v.events);
      }
      checkWritten(out);
      return;
    }
    if (n > 0) {
      out << linef("acknowledged %s:\n", plural(n, "break", "breaks"));
      printAcks(out, v.acknowledged);
    }
    // Failure, break and acknowledgement are optional one by one, since how much the location
    // tells may vary. What is there gets printed; the message thrown at the end is there in any
    // case.
    if (v.failure) {
      if (v.failure->brk) printBreak(out, *v.failure->brk);
      if (const auto& a = v.failure->acknowledgement)
        out << linef("acknowledgement involved: seq %d (%s), by %s:%s at %s\n", a->seq, a->id, a->actor.type,
                     a->actor.id, localRFC3339(a->time));
      // Without the break's seq there is nothing the hint could name.
      if (v.acknowledgeable && v.failure->brk)
        out << linef(
            "If you know why the chain breaks there, the location owner can acknowledge it:\n"
            "  vost audit acknowledge-break --at %d --reason \"...\"\n",
            v.failure->brk->seq);
    }
    checkWritten(out);
    // The details are out by now; throwing makes the command fail on a broken chain, so that
    // scripts can rely on its exit status.
    throw go::Error(v.message);
  };
  return cmd;
}

CommandPtr acknowledgeCmd(globals& g) {
  struct Flags {
    int64_t at = 0;
    std::string reason;
    bool yes = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("acknowledge-break",
                                       "Acknowledge a known break in the audit hash chain (the location owner)");
  cmd->longHelp =
      "Acknowledge a known break in the audit hash chain (the location owner).\n"
      "\n"
      "The command verifies the chain and shows the first break that nothing acknowledges. If that break is at\n"
      "--at, it appends an audit event that records it: its seq, the hashes on both sides of it, what the broken\n"
      "event hashes to now, the reason and the caller. Verification then reports that break as acknowledged\n"
      "instead of failing there, and still fails on any other break, or if the broken event changes later.\n"
      "A break can be acknowledged once. Only the location owner (an administrator with role owner in the owner\n"
      "account) may acknowledge one.";
  cmd->example = "  vost audit acknowledge-break --at 1042 --reason \"restored the database from a backup\"";
  cmd->args = command::noArgs();
  cmd->flags().int64Var(&f->at, "at", "", 0, "seq of the event that breaks the chain");
  cmd->flags().stringVar(&f->reason, "reason", "", "", "why the chain breaks there (recorded in the audit log)");
  cmd->flags().boolVar(&f->yes, "yes", "", false, "don't ask for confirmation");
  // Both flags are required: the number guards against acknowledging a break other than the one
  // looked at, and the reason goes into the audit log.
  cmd->markFlagRequired("at");
  cmd->markFlagRequired("reason");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // Verifies afresh instead of trusting --at, because the hashes to be sent back have to come
    // from the location.
    api::AuditVerification v = verifyAudit(*r.client);
    // A chain that verifies has nothing to acknowledge. The loop just picks the better message,
    // telling a break that was acknowledged earlier from a number where there was none.
    if (v.message.empty()) {
      for (const api::AuditAcknowledgement& a : v.acknowledged)
        if (a.brk.seq == f->at)
          throw go::errorf("the break at seq %d is acknowledged already (at seq %d)", f->at, a.seq);
      throw go::errorf("the audit chain has no break at seq %d: it verifies (%d events)", f->at, v.events);
    }
    // Has to precede the next checks, which read through v.failure. An error that came without
    // usable details ends here.
    if (!v.failure) throw go::errorf("locald doesn't support acknowledgements (upgrade it first): %s", v.message);
    if (!v.acknowledgeable)
      throw go::errorf("%s: that can't be acknowledged (`vost audit verify` shows it)", v.message);
    if (!v.failure->brk) throw go::Error("the location reported no break to acknowledge");
    // A copy, so that the reason can be filled in while the reported fields go back untouched.
    auditBreak brk = *v.failure->brk;
    // Verification reports the first open break, so breaks are acknowledged in order: with open
    // ones at 900 and 1042, --at 1042 is refused until 900 is done.
    if (brk.seq != f->at)
      throw go::errorf(
          "the first break nothing acknowledges is at seq %d, not %d: acknowledge that one first (`vost audit "
          "verify` shows it)",
          brk.seq, f->at);
    std::ostream& out = c.outOrStdout();
    printBreak(out, brk);
    out << linef("reason: %s\n", f->reason);
    // Pushes the break and the reason out before the question, so that the owner sees what is
    // being confirmed.
    out.flush();
    // --yes skips the question alone; the checks above have been made either way.
    if (!f->yes)
      confirmWord(out, "acknowledge",
                  go::sprintf("\nThe acknowledgement is permanent and audited. Type %q to record it: ", "acknowledge"));
    // Replaces whatever reason the report carried by the one given on the command line.
    brk.reason = f->reason;
    ackReply reply;
    r.client->Keyed().Action(bg(), "POST", "/v1/audit:acknowledgeBreak", "/v1/audit/acknowledge-break", brk, &reply);
    // Two numbers appear here: the broken event's from --at, and that of the new audit event from
    // the reply.
    out << linef(
        "acknowledged the break at seq %d: audit event %d (%s). `vost audit verify` checks the rest of the chain.\n",
        f->at, reply.seq, reply.id);
    checkWritten(out);
  };
  return cmd;
}

}  // namespace

// Picks the singular for exactly 1; 0 takes the plural, as in "0 events".
std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

// Reads page after page until an empty one comes back. If pages end at seq 100 and 150, three
// requests are made: without after, with after=100 and with after=150. The query is taken by
// value, so setting "after" doesn't touch the caller's.
std::vector<auditEvent> listAudit(sdk::Client& client, go::Values query) {
  std::vector<auditEvent> events;
  int64_t after = 0;
  for (;;) {
    if (after > 0) query.Set("after", go::itoa(after));
    api::ItemList<auditEvent> page;
    client.DoContext(bg(), "GET", "/v1/audit?" + query.Encode(), {}, &page);
    if (page.items.empty()) return events;
    // Taken before the items are moved out of the page; it serves both the check below and the
    // next request.
    int64_t last = page.items.back().seq;
    events.insert(events.end(), std::make_move_iterator(page.items.begin()), std::make_move_iterator(page.items.end()));
    // A location that hands back the same page would be read forever.
    if (last <= after) throw go::errorf("audit log page after %d ends at %d", after, last);
    after = last;
  }
}

api::AuditVerification verifyAudit(sdk::Client& client) {
  api::AuditVerification v;
  try {
    client.Action(bg(), "GET", "/v1/audit:verify", "/v1/audit/verify", {}, &v);
    // Both commands read an empty message as a chain that verifies, so a successful answer mustn't
    // leave text in it.
    v.message.clear();
  } catch (const sdk::APIError& e) {
    // The marker may arrive as reason or as code. Other failures, such as a refused or unreachable
    // request, are passed on: they say nothing about the chain.
    if (e.Reason() != kBroken && e.Code != kBroken) throw;
    // Starts from a clean result, in case the failed call had filled in part of it.
    v = api::AuditVerification{};
    // A broken chain must never read as an intact one, even with no message.
    v.message = e.Message.empty() ? e.Error() : e.Message;
    // The details of the error carry the rest of the report, such as the failure and the
    // acknowledgements. Without them v.failure stays empty, and acknowledge-break refuses.
    if (!e.Details.empty()) {
      try {
        (void)rec::decodePartial(e.Details.bytes(), v);
      } catch (const rec::SyntaxError&) {
        // Details that aren't JSON leave the report as read so far.
      }
    }
  }
  return v;
}

void printAuditEvents(std::ostream& out, const std::vector<auditEvent>& events) {
  Table table(out);
  table.text("SEQ\tTIME\tACTION\tRESOURCE\tACTOR\tRESULT\n");
  for (const auditEvent& e : events)
    table.rowf("%d\t%s\t%s\t%s\t%s:%s\t%s\n", e.seq, e.time.Local().Format("15:04:05"), e.action,
               resourceText(e.resource), e.actor.type, std::string(cut(e.actor.id, 16)), e.outcome.result);
  table.flush();
}

void printAcks(std::ostream& out, const std::vector<api::AuditAcknowledgement>& acks) {
  for (const api::AuditAcknowledgement& a : acks) {
    // The actor's type decides between the long and the short line. Without it the reason is left
    // out as well, which suits callers who may see the status but not who acknowledged and why.
    if (!a.actor.type.empty())
      out << linef("  seq %d (%s check): acknowledged at seq %d by %s:%s at %s: %s\n", a.brk.seq, a.brk.check, a.seq,
                   a.actor.type, a.actor.id, localRFC3339(a.time), a.brk.reason);
    else
      out << linef("  seq %d (%s check): acknowledged at seq %d at %s\n", a.brk.seq, a.brk.check, a.seq,
                   localRFC3339(a.time));
  }
}

// Lines up the two pairs to compare: the previous event's hash with the stored prevHash, and the
// stored hash with the computed one. Both verify and acknowledge-break use it, so the owner
// confirms the same text that verify showed.
void printBreak(std::ostream& out, const auditBreak& b) {
  out << linef("break at seq %d (%s check):\n", b.seq, b.check)
      << linef("  previous event:       seq %d, hash %s\n", b.previousSeq, b.previousHash)
      << linef("  its stored prevHash:  %s\n", b.prevHash) << linef("  its stored hash:      %s\n", b.hash)
      << linef("  its content hashes to %s\n", b.computedHash);
}

CommandPtr auditCmd(globals& g) {
  // Shared with the run lambda for the same reason as a flag struct: the parser writes through the
  // pointer after this function has returned.
  auto all = std::make_shared<bool>(false);
  auto cmd = std::make_unique<Command>("audit", "Show the audit log");
  cmd->example =
      "  vost audit\n"
      "  vost audit --all\n"
      "  vost audit verify";
  cmd->args = command::noArgs();
  cmd->flags().boolVar(all.get(), "all", "", false, "all accounts (location admins)");
  cmd->run = [all, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    go::Values q;
    // With --all the account filter is left out of the query altogether; whether the caller may
    // see other accounts is for the location to decide.
    if (!*all) q.Set("account", r.account);
    // The whole log is collected before the table starts, so a page that fails leaves no partial
    // table behind.
    printAuditEvents(c.outOrStdout(), listAudit(*r.client, q));
  };
  cmd->addCommand(verifyCmd(g));
  cmd->addCommand(acknowledgeCmd(g));
  return cmd;
}

}  // namespace vost::cli
