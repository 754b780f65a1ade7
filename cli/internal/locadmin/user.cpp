// Local users: users a location keeps itself, each with a password, a role
// in each account it belongs to, and maybe the rights of a location admin.
#include "cli/internal/locadmin/user.h"

#include <map>
#include <memory>

#include "cli/internal/core/helpers.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/sensitive/bytes.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

// Used to create with POST and to list with GET; deleting goes through the client's DeleteUser.
constexpr const char* kUsersPath = "/v1/users";

// One user as the location sends it. fields ties each member to its JSON key and serves both to
// read the reply and to write the JSON output, so a changed key changes both, and the order of the
// calls is the order of the keys printed.
struct LocalUser {
  std::string id;
  std::string username;
  bool admin = false;
  std::optional<go::Time> createdAt;
  std::map<std::string, std::string> accounts;  // account -> role

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("username", s.username);
    v("admin", s.admin);
    v("createdAt", s.createdAt);
    v("accounts", s.accounts);
  }
};

// ListItems gives the bare items; this wraps them again so that the JSON output keeps its "items"
// key.
struct LocalUserList {
  rec::List<LocalUser> items;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("items", s.items);
  }
};

// "ops=viewer,team-b=admin": memberships sorted; "-" for none.
std::string memberships(const std::map<std::string, std::string>& accounts) {
  if (accounts.empty()) return "-";
  std::string text;
  // The map iterates in key order, which does the sorting. The comma is left out only while text
  // is still empty, that is, before the first entry.
  for (const auto& [account, role] : accounts) text += (text.empty() ? "" : ",") + account + "=" + role;
  return text;
}

// The create request, every key always sent. It carries the password, so it
// is built in a buffer that is wiped once the request is done.
sensitive::Bytes createBody(const std::string& username, std::string_view password, const std::string& account,
                            const std::string& role, bool admin) {
  sensitive::Bytes body(password.size() * 6 + username.size() * 6 + account.size() * 6 + role.size() * 6 + 96);
  body.append(R"({"username":)");
  sensitive::appendJSONString(body, username);
  body.append(R"(,"password":)");
  sensitive::appendJSONString(body, password);
  body.append(R"(,"account":)");
  sensitive::appendJSONString(body, account);
  body.append(R"(,"role":)");
  sensitive::appendJSONString(body, role);
  body.append(admin ? R"(,"admin":true})" : R"(,"admin":false})");
  return body;
}

CommandPtr userCreateCmd(globals& g) {
  struct Flags {
    std::string account;
    std::string role;
    bool admin = false;
  };
  // Shared because the flag set writes to it and run reads it, both after this function has
  // returned.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("create USERNAME", "Create a local user");
  cmd->example = "  vost user create bob";
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->account, "user-account", "", "", "account the user belongs to (default: your account)");
  fl.stringVar(&f->role, "role", "", "member", "role in the account: owner, admin, member, viewer");
  fl.boolVar(&f->admin, "location-admin", "", false, "make the user a location administrator");
  // Holds g by reference, so g must outlive the command.
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    const std::string& username = args[0];
    // Comes before the prompt, so that a failure to resolve doesn't cost the user a typed
    // password.
    Resolved r = g.resolve();
    std::string password = readPassword("Password for " + username + ": ");
    // Without --user-account the resolved account is used, so "-a team-b" alone creates the user
    // in team-b, and --user-account wins when both are given.
    sensitive::Bytes body =
        createBody(username, password, f->account.empty() ? r.account : f->account, f->role, f->admin);
    // The body has its own copy by now. Wiping before the request means that a failed request
    // can't skip it.
    wipeSecret(password);
    // The body is moved into the request and must not be used afterwards. A failure throws, so the
    // success line below isn't printed.
    r.client->DoContext(bg(), "POST", kUsersPath, sdk::Body::sensitiveJSON(std::move(body)));
    c.outOrStdout() << go::sprintf("user %s created\n", username);
  };
  return cmd;
}

CommandPtr userListCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("list", "List local users");
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    LocalUserList list;
    // A result without items leaves the list empty, and only the heading is printed.
    if (auto items = r.client->ListItems<LocalUser>(bg(), kUsersPath)) list.items = std::move(*items);
    std::ostream& out = c.outOrStdout();
    // Only JSON is handled apart: another accepted format, such as yaml, gets the table.
    if (output->json()) return writeJSON(out, list);
    Table table(out);
    table.header("USERNAME\tADMIN\tACCOUNTS\tCREATED");
    for (const LocalUser& u : list.items)
      table.rowf("%s\t%v\t%s\t%s ago\n", u.username, u.admin, memberships(u.accounts), since(u.createdAt));
    table.flush();
  };
  return cmd;
}

CommandPtr userDeleteCmd(globals& g) {
  auto cmd = std::make_unique<Command>("delete USERNAME", "Delete a local user, revoking their sessions and tokens");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    // DeleteUser escapes the name, but "." and ".." would still reach
    // another endpoint: they are refused before anything is sent.
    (void)pathSegment(args[0]);
    // Comes after the check of the name, so a bad name is reported whether or not resolving would
    // work.
    Resolved r = g.resolve();
    // Takes the name as typed, since the escaping is done inside: "a/b" is sent as a%2Fb.
    r.client->DeleteUser(bg(), args[0]);
    c.outOrStdout() << go::sprintf("user %s deleted\n", args[0]);
  };
  return cmd;
}

}  // namespace

// Each subcommand keeps a reference to g, so g must live as long as the returned command.
CommandPtr userCmd(globals& g) {
  auto cmd = std::make_unique<Command>("user", "Manage local users of a location (location admins)");
  cmd->addCommand(userCreateCmd(g));
  cmd->addCommand(userListCmd(g));
  cmd->addCommand(userDeleteCmd(g));
  return cmd;
}

}  // namespace vost::cli
