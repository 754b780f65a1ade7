// How quotas show: the usage table of `quota list`, the tables of the quota
// kinds (for get, quota requests and location invites) and the forecast lines
// of an apply dry run.
#include <algorithm>

#include "cli/internal/core/printer.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/platform/limits.h"
#include "cli/internal/platform/platformaccount.h"
#include "cli/internal/platform/quota.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {
namespace {

std::string age(const api::Object& o) {
  return since(o.metadata.createdAt);
}

// The ACCOUNT column comes from the object's name, not from the account in its spec.
void quotaTable(Table& t, const std::vector<api::Object>& items) {
  t.header("ACCOUNT\tLIMITS\tAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::QuotaSpec>(o.spec);
    t.rowf("%s\t%s\t%s\n", o.metadata.name, formatLimits(spec.limits, "(location defaults)"), age(o));
  }
}

void inviteTable(Table& t, const std::vector<api::Object>& items) {
  t.header("NAME\tINVITEE\tSTATE\tSENDS\tEXPIRES\tACCOUNT\tQUOTA\tAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::InviteSpec>(o.spec);
    auto st = decodeLoose<api::InviteStatus>(o.status);
    std::string invitee;
    // An account takes precedence over an email. Otherwise the link mark is put before the email,
    // and trimming drops its trailing space when there is no email, which leaves just "(link)".
    if (!spec.invitee.account.empty())
      invitee = "account " + spec.invitee.account;
    else
      invitee = go::trimSpace((spec.EffectiveDelivery() == api::kDeliveryLink ? "(link) " : "") + spec.invitee.email);
    std::string state = st.state + (st.reason.empty() ? "" : " (" + st.reason + ")");
    // A count of 0 shows as "-", the same as a status without one.
    std::string sends = st.sends > 0 ? std::to_string(st.sends) : "-";
    std::string expires = "-";
    // The expiry is shown only while it still says something about the state: an accepted or
    // bounced invite keeps "-" even if its status carries a date.
    if (st.expiresAt && (st.state == api::kInviteSent || st.state == api::kInviteExpired))
      expires = dateLocal(*st.expiresAt);
    t.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", o.metadata.name, invitee, state, sends, expires,
           st.account.empty() ? "-" : st.account, formatLimits(spec.quota, "(invited defaults)"), age(o));
  }
}

void quotaRequestTable(Table& t, const std::vector<api::Object>& items) {
  t.header("NAME\tACCOUNT\tSTATE\tCHANGES\tGRANTED\tUNTIL\tAGE\tJUSTIFICATION\tMESSAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::QuotaRequestSpec>(o.spec);
    auto st = decodeLoose<api::QuotaRequestStatus>(o.status);
    // Both values stand for a request without a decision: a dash for the grant and an empty
    // message.
    std::string granted = "-", message;
    if (st.decision) {
      // A decision can grant nothing, as when a request is declined, so the dash is needed here as
      // well.
      granted = formatLimits(st.decision->granted, "-");
      message = st.decision->message;
    }
    std::string until = "-";
    // The date is the requested end in local time. The suffix comes from the status, once the
    // grant has ended, and appears only if the request was temporary.
    if (spec.temporary) until = dateLocal(spec.temporary->until) + (st.grantEndedAt ? " (ended)" : "");
    t.row(o.metadata.name, o.metadata.account, st.state, formatLimits(spec.changes, "-"), granted, until, age(o),
          spec.justification, message);
  }
}

void quotaDefaultsTable(Table& t, const std::vector<api::Object>& items) {
  t.header("CLASS\tLIMITS");
  // Each object gives two rows, one per class, and a class without limits reads "unlimited".
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::QuotaDefaultsSpec>(o.spec);
    t.rowf("invited\t%s\n", formatLimits(spec.invited, "unlimited"));
    t.rowf("public\t%s\n", formatLimits(spec.public_, "unlimited"));
  }
}

}  // namespace

// Tests the exact numbers in a fixed order and rounds only for display, so 79.6 of 100 gives "80%"
// without the mark and 80 of 100 gives "80% !".
std::string useCell(const api::QuotaItem& item) {
  if (!item.limit) return "-";
  double limit = *item.limit;
  // Comes before the division, so use above a limit of 0 is settled here.
  if (item.used > limit) return "OVER";
  double percent = 100 * item.used / limit;
  // With 0 used of 0 the percentage is NaN, and every comparison with it is false. The test for a
  // limit of 0 catches that case, which would otherwise be printed as a percentage.
  if (limit == 0 || percent >= 100) return "FULL";
  if (percent >= 80) return go::sprintf("%.0f%% !", percent);
  return go::sprintf("%.0f%%", percent);
}

void printQuotaUsage(std::ostream& out, const api::QuotaUsage& usage) {
  out << linef("Account %s at %s (%s)\n", usage.account, usage.location, usage.class_);
  Table table(out);
  table.text("DIMENSION\tUSED\tLIMIT\tUSE\tSOURCE\n");
  for (const api::QuotaItem& i : usage.items) {
    std::string source = i.source;
    // Trimming removes the leading space that is left when the source is empty.
    if (!i.enforced) source = go::trimSpace(source + " (not enforced yet)");
    table.rowf("%s\t%s\t%s\t%s\t%s\n", i.dimension, num(i.used), i.limit ? num(*i.limit) : "unlimited", useCell(i),
               source);
  }
  table.flush();
}

// Returns false for a kind it doesn't handle, before anything is written, so the caller's table is
// still unused.
bool printQuotaObjects(Table& table, std::string_view kind, const std::vector<api::Object>& items) {
  if (kind == "Quota")
    quotaTable(table, items);
  else if (kind == "Invite")
    inviteTable(table, items);
  else if (kind == "QuotaRequest")
    quotaRequestTable(table, items);
  else if (kind == "QuotaDefaults")
    quotaDefaultsTable(table, items);
  else
    return false;
  return true;
}

// Decodes loosely: JSON that isn't a list of forecasts gives no lines and no error.
void printForecast(std::ostream& out, const rec::RawJSON& forecasts) {
  printForecasts(out, decodeLoose<std::vector<api::QuotaForecast>>(forecasts));
}

// Takes the list by value because it sorts it; the caller's order is not changed.
void printForecasts(std::ostream& out, std::vector<api::QuotaForecast> forecasts) {
  // The sort must be stable: only accounts are compared, and the lines of one account keep the
  // order they came in.
  std::stable_sort(forecasts.begin(), forecasts.end(),
                   [](const api::QuotaForecast& a, const api::QuotaForecast& b) { return a.account < b.account; });
  for (const api::QuotaForecast& f : forecasts) {
    std::string line = go::sprintf("quota %s %s: %s -> %s", f.account, f.dimension, num(f.used), num(f.after));
    // The missing limit is tested first, as both other branches read it. What remains is counted
    // from the use before the change and never goes below 0: 10 -> 12 of 11 uses 2 of the 1
    // remaining, while 12 -> 14.5 of 11 uses 2.5 of 0. No change falls to the last branch and
    // frees 0.
    if (!f.limit)
      line += " (unlimited)";
    else if (f.after > f.used)
      line += go::sprintf(" of %s (uses %s of the %s remaining)", num(*f.limit), num(f.after - f.used),
                          num(std::max(*f.limit - f.used, 0.0)));
    else
      line += go::sprintf(" of %s (frees %s)", num(*f.limit), num(f.used - f.after));
    // The newline is added after escaping, so that it still ends the line.
    out << escapeLine(line) << "\n";
  }
}

}  // namespace vost::cli
