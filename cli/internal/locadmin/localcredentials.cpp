// `location local-credentials`: the platform users' local credentials as the
// location holds them, and the location's settings for them.
#include "cli/internal/locadmin/localcredentials.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

// Builds four subcommands that list, revoke and approve local credentials at a location and show
// or change its settings for them. Each resolves the context, makes a single client call and
// prints the outcome. No result is checked after a call: a failure has to arrive as an exception,
// which skips the success line. The settings record serves three purposes: the flags fill it, it
// is the request body, and it is decoded from the answer.
constexpr const char* kSettingsPath = "/v1/location/settings/local-credentials";

struct LocalCredential {
  std::string id;
  std::string platformUser;
  std::string kind;
  std::string name;
  go::Time createdAt;
  // Empty when the location reports no use yet; shown as "-" in the table and left out of the
  // JSON.
  std::optional<go::Time> lastUsedAt;
  go::Time expiresAt;
  go::Time verifiedAt;
  std::map<std::string, std::string> accounts;
  bool locationAdmin = false;
  std::string adminApproval;
  std::string adminApprovedBy;
  std::optional<go::Time> adminApprovedAt;
  template <class S, class V>
  static void fields(S& s, V& v) {
    using rec::Omit;
    v("id", s.id);
    v("platformUser", s.platformUser);
    v("kind", s.kind);
    // Empty names and unset optional times are dropped from -o json; the fields without Omit are
    // written even when false or empty.
    v("name", s.name, Omit::Empty);
    v("createdAt", s.createdAt);
    v("lastUsedAt", s.lastUsedAt, Omit::Empty);
    v("expiresAt", s.expiresAt);
    v("verifiedAt", s.verifiedAt);
    v("accounts", s.accounts);
    v("locationAdmin", s.locationAdmin);
    v("adminApproval", s.adminApproval);
    v("adminApprovedBy", s.adminApprovedBy, Omit::Empty);
    v("adminApprovedAt", s.adminApprovedAt, Omit::Empty);
  }
};

struct LocalCredentialList {
  // null when the location sent no list.
  std::optional<std::vector<LocalCredential>> items;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("items", s.items);
  }
};

// An empty policy or a 0 stands for not given, which works because the flags offer neither as a
// value to set.
struct LocalCredentialSettings {
  std::string policy;
  int64_t roleCopyMaxAgeDays = 0;
  int64_t lifetimeDays = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    // None of the three has Omit, so a change sends them all: --policy deny alone goes out as
    // "deny", 0 and 0.
    v("policy", s.policy);
    v("roleCopyMaxAgeDays", s.roleCopyMaxAgeDays);
    v("lifetimeDays", s.lifetimeDays);
  }
};

void runList(Command& c, globals& g, bool json) {
  Resolved r = g.resolve();
  LocalCredentialList list{r.client->ListItems<LocalCredential>(bg(), sdk::paths::kLocalCredentials)};
  std::ostream& out = c.outOrStdout();
  // Writes the list itself, without the items wrapper; a list that wasn't sent stays apart from an
  // empty one.
  if (json) return writeJSON(out, list.items);
  Table w(out);
  w.text("ID\tPLATFORM USER\tKIND\tNAME\tCREATED\tLAST USED\tVERIFIED\tEXPIRES\tADMIN\n");
  // The copy from value_or lives as long as the loop, and an absent list prints the header alone.
  for (const LocalCredential& l : list.items.value_or(std::vector<LocalCredential>{}))
    w.rowf("%s\t%s\t%s\t%s\t%s ago\t%s\t%s ago\t%s\t%s\n", l.id, l.platformUser, l.kind, orDash(l.name),
           since(l.createdAt), l.lastUsedAt ? since(l.lastUsedAt) + " ago" : "-", since(l.verifiedAt),
           l.expiresAt.Local().Format("2006-01-02"), l.adminApproval);
  // Column widths depend on the rows, so the table goes out after the last one.
  w.flush();
}

void runRevoke(Command& c, globals& g, const std::string& id) {
  Resolved r = g.resolve();
  // Only the location is told; contexts in the configuration that sign in with this credential
  // stay.
  r.client->DoContext(bg(), "DELETE", sdk::paths::localCredential(id));
  std::ostream& out = c.outOrStdout();
  out << go::sprintf("local credential %s revoked\n", id);
}

void runApprove(Command& c, globals& g, const std::string& id) {
  Resolved r = g.resolve();
  LocalCredential approved;
  // Sent with an idempotency key, so that a resend can be told from a second approval.
  r.client->Keyed().DoContext(bg(), "POST", sdk::paths::localCredential(id, ":approve"), {}, &approved);
  std::ostream& out = c.outOrStdout();
  out << linef("local credential %s of %s now administers the location\n", approved.id, approved.platformUser);
}

// Any one flag turns the read into a write. Either way the location's answer is printed, not what
// was asked for: --policy deny can print 7 and 90 days although 0 and 0 were sent.
void runSettings(Command& c, globals& g, const LocalCredentialSettings& wanted) {
  Resolved r = g.resolve();
  LocalCredentialSettings s;
  // The record is written whole: what isn't given goes as empty or 0, which
  // the location refuses or reads as its own default.
  if (!wanted.policy.empty() || wanted.roleCopyMaxAgeDays != 0 || wanted.lifetimeDays != 0)
    r.client->DoContext(bg(), "PUT", kSettingsPath, wanted, &s);
  else
    r.client->DoContext(bg(), "GET", kSettingsPath, {}, &s);
  std::ostream& out = c.outOrStdout();
  out << textf("Policy:\t%s\nRole copy used without the platform:\t%d days\nLifetime unused:\t%d days\n", s.policy,
               s.roleCopyMaxAgeDays, s.lifetimeDays);
}

}  // namespace

CommandPtr localCredentialsCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "local-credentials", "Platform users' local credentials at this location: list, revoke, approve admin, settings");

  auto output = std::make_shared<OutputFlag>();
  auto list = std::make_unique<Command>("list", "List them (administrators: everyone's; platform users: their own)");
  list->args = command::noArgs();
  output->define(*list, OutputFlag::JSONOrText, "json");
  list->run = [output, &g](Command& c, const std::vector<std::string>&) { runList(c, g, output->json()); };
  cmd->addCommand(std::move(list));

  auto revoke = std::make_unique<Command>("revoke ID", "Revoke one, ending its sessions");
  // This count is what lets the closure read args[0] without a check.
  revoke->args = command::exactArgs(1);
  revoke->run = [&g](Command& c, const std::vector<std::string>& args) { runRevoke(c, g, args[0]); };
  cmd->addCommand(std::move(revoke));

  auto approve = std::make_unique<Command>(
      "approve ID",
      "Let one administer the location, as the platform says its user does (local administrators, directly)");
  approve->args = command::exactArgs(1);
  approve->run = [&g](Command& c, const std::vector<std::string>& args) { runApprove(c, g, args[0]); };
  cmd->addCommand(std::move(approve));

  // Shared between the flags, which write into it through plain pointers while parsing, and the
  // run closure, which keeps it alive after this function returns.
  auto wanted = std::make_shared<LocalCredentialSettings>();
  auto settings = std::make_unique<Command>(
      "settings",
      "Show or change the policy, the role copy's maximum age and the lifetime (administrators; changes directly)");
  settings->args = command::noArgs();
  auto& fl = settings->flags();
  fl.stringVar(&wanted->policy, "policy", "", "", "allow or deny (deny revokes every local credential)");
  // The ranges stand only in the help here; a value outside them is sent and left to the location.
  fl.intVar(&wanted->roleCopyMaxAgeDays, "role-copy-max-age-days", "", 0,
            "days a role copy is used without word from the platform (1-90)");
  fl.intVar(&wanted->lifetimeDays, "lifetime-days", "", 0, "days a local credential lasts unused (1-365)");
  settings->run = [wanted, &g](Command& c, const std::vector<std::string>&) { runSettings(c, g, *wanted); };
  cmd->addCommand(std::move(settings));
  return cmd;
}

}  // namespace vost::cli
