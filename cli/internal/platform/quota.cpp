// Quotas at a location: location admins set an account's limits; account
// owners and admins ask for new ones with a request that an admin approves
// (wholly or in part) or declines, or that the requester withdraws. Which
// dimensions exist and which take fractions is the object model's; the
// location decides what a request's state becomes.
#include "cli/internal/platform/quota.h"

#include <memory>

#include "api/v1/kinds.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/platform/limits.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/urlescape.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

using command::Command;

// Builds the `quota` command group, one builder for each command except approve and decline, which
// share one. A builder returns a Command whose run closure resolves the context, parses its
// arguments, talks to the location and prints the result. Limits and dates are parsed before the
// first request, so a bad one ends the command with nothing sent. Flag values sit in shared_ptr
// state that the closures hold, because the builder has returned by the time run is called;
// globals is captured by reference and has to outlive the command tree.
const api::KindInfo& kindRow(std::string_view kind) {
  static const api::KindInfo quota = api::LookupKind("Quota").info;
  static const api::KindInfo request = api::LookupKind("QuotaRequest").info;
  return kind == "Quota" ? quota : request;
}

// The body of a decision: message always, granted only for a partial approval.
struct decisionBody {
  std::string decision;
  std::string message;
  api::Limits granted;

  template <class S, class V>
  static void fields(S& s, V& v) {
    // The order of these calls is the order of the keys in the body, as in
    // {"decision":"approve","message":"64 for now","granted":{"vm.vcpus":64}}.
    v("decision", s.decision);
    v("message", s.message);
    v("granted", s.granted, rec::Omit::Empty);
  }
};

// Needs at least one argument, since begin() + 1 is out of range for an empty vector. The callers
// ensure it: `set` takes two or more, and approve checks the size first.
std::vector<std::string> tail(const std::vector<std::string>& args) {
  return {args.begin() + 1, args.end()};
}

CommandPtr quotaListCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("list", "Show the account's quotas and usage at the location");
  cmd->aliases = {"ls"};
  cmd->example = "  vost quota list\n  vost quota list --location home-lab -a team-b";
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrYAML, kOutputYAMLJSONOrTable);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    api::QuotaUsage usage;
    r.client->DoContext(bg(), "GET", sdk::paths::account(r.account, "/quotas"), {}, &usage);
    // An empty format selects the table. The format is looked at only once the reply is in, so an
    // unknown one still costs a request.
    if (std::string format = output->format(); format.empty())
      printQuotaUsage(c.outOrStdout(), usage);
    else
      writeFormatted(c.outOrStdout(), usage, format);
  };
  return cmd;
}

// A read, change and write of the whole object: it GETs the stored quota, alters only the
// dimensions named on the command line and PUTs the result.
CommandPtr quotaSetCmd(globals& g) {
  auto cmd = std::make_unique<Command>("set ACCOUNT DIMENSION=VALUE...",
                                       "Set an account's limits (location admins); VALUE - removes a limit");
  cmd->example = "  vost quota set team-b vm.vcpus=64 vm.memoryGiB=256 gpus[g1]=-";
  cmd->args = command::minimumNArgs(2);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    // The account comes from the argument, not from the resolved context, because an admin sets
    // other accounts' limits.
    const std::string& account = args[0];
    // The true lets "-" through as a removal. The request and approve commands pass false, which
    // makes "-" an error.
    ParsedLimits p = parseLimits(tail(args), true);
    std::string path = "/v1/location/quotas/" + pathSegment(account);

    api::Object stored;
    bool found = true;
    try {
      r.client->DoContext(bg(), "GET", path, {}, &stored);
    } catch (const std::exception& e) {
      const sdk::APIError* api = go::as<sdk::APIError>(e);
      // Only a 404 means that there is no quota yet. Any other failure has to end the command
      // here: going on would PUT a spec built from nothing over limits that could not be read.
      if (!api || api->Status != 404) throw;
      found = false;
    }
    api::QuotaSpec spec{account, {}};
    api::Object write;
    if (found) {
      spec = decodeLoose<api::QuotaSpec>(stored.spec);
      // A stored spec may lack the account, and the one written must name it.
      if (spec.account.empty()) spec.account = account;
      write.metadata.labels = stored.metadata.labels;
    }
    // Values are set first and removals applied after, so `vm.vcpus=8 vm.vcpus=-` ends without the
    // limit in either order. Erasing a dimension that isn't set does nothing.
    for (const auto& [dimension, value] : p.limits) spec.limits[dimension] = value;
    for (const std::string& dimension : p.removals) spec.limits.erase(dimension);

    write.apiVersion = std::string(kindRow("Quota").APIVersion);
    write.kind = "Quota";
    write.metadata.name = account;
    // Spec keys this build doesn't know stay as the location keeps them.
    write.spec = rec::withUnknownKeys(spec, stored.spec);
    // The reply is not read: the line printed below shows the limits computed here, or "(location
    // defaults)" when none are left.
    r.client->Keyed().DoContext(bg(), "PUT", path, write);
    c.outOrStdout() << linef("quota/%s set: %s\n", account, formatLimits(spec.limits, "(location defaults)"));
  };
  return cmd;
}

CommandPtr quotaRequestCmd(globals& g) {
  struct Flags {
    std::string justification, neededBy, until, name;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("request DIMENSION=VALUE...",
                                       "Ask the location's admins for new limits (account owners and admins)");
  cmd->longHelp =
      "File a quota request for the account: the new limits you need, one DIMENSION=VALUE each.\n"
      "\n"
      "The justification is shown to the location's administrators, who approve the request (all of it\n"
      "or part), or decline it. With --until the limits are temporary: they revert at that time.";
  cmd->example = "  vost quota request vm.vcpus=96 --justification \"Q4 load test\" --until 2026-12-01";
  cmd->args = command::minimumNArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->justification, "justification", "", "", "why you need it (shown to the location's admins)");
  fl.stringVar(&f->neededBy, "needed-by", "", "", "date you need it by (YYYY-MM-DD)");
  fl.stringVar(&f->until, "until", "", "", "temporary: revert at this date or time (YYYY-MM-DD or RFC 3339)");
  fl.stringVar(&f->name, "name", "", "", "request name (default: generated)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    ParsedLimits p = parseLimits(args, false);
    // neededBy goes out as typed, without a check. The empty last field means that the new limits
    // are permanent unless --until fills it in.
    api::QuotaRequestSpec spec{p.limits, f->justification, f->neededBy, std::nullopt};
    if (!f->until.empty()) {
      try {
        // A date alone means midnight in the local zone: 2026-12-01 in Berlin is sent as
        // 2026-12-01T00:00:00+01:00.
        spec.temporary = api::TemporaryGrant{parseTime(f->until)};
      } catch (const go::Error& e) {
        // The parse error doesn't say which flag it belongs to, so the prefix adds that; %w keeps
        // the cause wrapped.
        throw go::errorf("--until: %w", e);
      }
    }
    const api::KindInfo& kind = kindRow("QuotaRequest");
    api::Object request;
    request.apiVersion = std::string(kind.APIVersion);
    request.kind = "QuotaRequest";
    // Empty without --name, which leaves the naming to the location. The line printed at the end
    // therefore takes the name from the reply.
    request.metadata.name = f->name;
    request.metadata.account = r.account;
    request.spec = rec::toRaw(spec);
    api::Object filed;
    r.client->Keyed().DoContext(bg(), "POST", resourcePath(kind, r.account, "", ""), request, &filed);
    c.outOrStdout() << linef(
        "quotarequest/%s filed for %s; the location's admins decide it (vost quota requests shows its state)\n",
        filed.metadata.name, formatLimits(p.limits, "-"));
  };
  return cmd;
}

CommandPtr quotaRequestsCmd(globals& g) {
  struct Flags {
    bool all = false;
    std::string state;
    OutputFlag output;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("requests", "List quota requests (--all: every account's, for location admins)");
  cmd->example = "  vost quota requests\n  vost quota requests --all --state pending";
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.boolVar(&f->all, "all", "", false, "all accounts (location admins)");
  fl.stringVar(&f->state, "state", "", "",
               "only requests in this state (pending, approved, partially-approved, declined, withdrawn, expired)");
  f->output.define(*cmd, OutputFlag::JSONOrYAML, kOutputYAMLJSONOrTable);
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    const api::KindInfo& kind = kindRow("QuotaRequest");
    std::string path;
    if (f->all) {
      // The location filters by state; the key goes along even when empty.
      go::Values q;
      q.Set("state", f->state);
      path = "/v1/location/quotarequests?" + q.Encode();
    } else {
      // The state is not sent on this path, so for a single account the check in the callback
      // below does all the filtering.
      path = resourcePath(kind, r.account, "", "");
    }
    ListPrinter printer(c.outOrStdout(), f->output.value(), kind);
    // Called for the objects of every page. The comparison is exact, so `--state Pending` doesn't
    // match an object whose state is pending.
    r.client->ListEach(bg(), path, [&](api::Object& o) {
      // An older location may not filter: the state is checked here too.
      if (!f->state.empty() && decodeLoose<api::QuotaRequestStatus>(o.status).state != f->state) return;
      printer.add(std::move(o));
    });
    printer.finish();
  };
  return cmd;
}

// approve and decline.
CommandPtr quotaDecideCmd(globals& g, const std::string& decision) {
  auto message = std::make_shared<std::string>();
  CommandPtr cmd;
  // Only approve accepts limits after the name; decline takes exactly one argument and refuses the
  // rest. The decision string is also the verb sent in the body.
  if (decision == "approve") {
    cmd =
        std::make_unique<Command>("approve [ACCOUNT/]NAME [DIMENSION=VALUE...]",
                                  "Approve a quota request, or part of it by listing what to grant (location admins)");
    cmd->example =
        "  vost quota approve team-b/qr-1a2b3c4d\n"
        "  vost quota approve team-b/qr-1a2b3c4d vm.vcpus=64 --message \"64 for now\"";
    cmd->args = command::minimumNArgs(1);
  } else {
    cmd = std::make_unique<Command>(decision + " [ACCOUNT/]NAME", "Decline a quota request (location admins)");
    cmd->args = command::exactArgs(1);
  }
  cmd->flags().stringVar(message.get(), "message", "", "", "message to the requester");
  // decision is captured by value because the parameter refers to a temporary string that is gone
  // once quotaCmd has moved on.
  cmd->run = [message, decision, &g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    decisionBody body{decision, *message, {}};
    // With no limits listed, granted stays empty and drops out of the body, which approves the
    // request as filed.
    if (decision == "approve" && args.size() > 1) body.granted = parseLimits(tail(args), false).limits;
    // "team-b/qr-1" names its own account; a plain "qr-1" belongs to the resolved one.
    auto [account, name] = requestRef(args[0], r.account);
    std::string path = sdk::paths::quotaRequest(account, name);
    api::Object reply;
    // The second path is for older locations: it is tried when the first, with its ":decide"
    // suffix, isn't served there.
    r.client->Keyed().Action(bg(), "POST", path + ":decide", path + "/decision", body, &reply);
    auto st = decodeLoose<api::QuotaRequestStatus>(reply.status);
    // Prints the state the location settled on, not the verb sent: an approve may come back as
    // partially-approved.
    std::string line = go::sprintf("quotarequest/%s %s", name, st.state);
    if (st.decision && !st.decision->granted.empty()) line += ": " + formatLimits(st.decision->granted, "");
    c.outOrStdout() << escapeLine(line) << "\n";
  };
  return cmd;
}

// Sends no body and reads no reply, so the line is printed whenever the call doesn't throw. As
// with approve, ACCOUNT/NAME works as well as a plain name.
CommandPtr quotaWithdrawCmd(globals& g) {
  auto cmd = std::make_unique<Command>("withdraw NAME", "Withdraw a pending quota request");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    auto [account, name] = requestRef(args[0], r.account);
    std::string path = sdk::paths::quotaRequest(account, name);
    r.client->Keyed().Action(bg(), "POST", path + ":withdraw", path + "/withdraw");
    c.outOrStdout() << linef("quotarequest/%s withdrawn\n", name);
  };
  return cmd;
}

}  // namespace

CommandPtr quotaCmd(globals& g) {
  auto cmd = std::make_unique<Command>("quota", "Show quotas and usage, request increases, decide requests (admins)");
  cmd->addCommand(quotaListCmd(g));
  cmd->addCommand(quotaSetCmd(g));
  cmd->addCommand(quotaRequestCmd(g));
  cmd->addCommand(quotaRequestsCmd(g));
  cmd->addCommand(quotaDecideCmd(g, "approve"));
  cmd->addCommand(quotaDecideCmd(g, "decline"));
  cmd->addCommand(quotaWithdrawCmd(g));
  return cmd;
}

}  // namespace vost::cli
