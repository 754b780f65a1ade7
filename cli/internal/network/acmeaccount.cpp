// acme-account: the account's ACME accounts, which the location registers
// with a CA and through which load balancers order their certificates.
#include <memory>

#include "api/v1/acme.h"
#include "api/v1/kinds.h"
#include "api/v1/registry.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/network/commands.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// Builds the acme-account command with its create, list, get and delete subcommands. Each one
// resolves the session when it runs, derives the path from the resolved account and makes one
// request through the client. The location does the registration with the CA, so the commands just
// store, read or remove the object, and list shows how the registration went from the object's
// conditions. The globals are captured by reference and must outlive the commands.
constexpr const char* kACMEAccountHelp =
    "Manage the account's ACME accounts, which load balancers order certificates through (account admins).\n"
    "\n"
    "A load balancer that ends TLS for a host with certificate: {acme: {}} orders its certificate through an\n"
    "ACME account of your account: the one that the rule names, else the load balancer's tls.acmeAccount,\n"
    "else \"default\". The location makes the account's key, keeps it sealed and registers it with the CA;\n"
    "nobody sees the key. Several accounts give separate CA limits, another CA or another contact.";

// The kind is looked up on the first call and kept in a function-local static, so the reference
// stays valid for the rest of the program and later calls cost no lookup.
const api::KindInfo& acmeAccountKind() {
  static const api::KindInfo kind = api::LookupKind("ACMEAccount").info;
  return kind;
}

// An empty name gives the path of the collection, which create posts to and list reads; get and
// delete pass a name.
std::string accountPath(const Resolved& r, std::string_view name) {
  return resourcePath(acmeAccountKind(), r.account, "", name);
}

// REGISTERED: the reason of a True "Registered" condition, else its status
// and reason; "-" without one.
std::string registeredCell(const api::ACMEAccountStatus& status) {
  // The first condition of this type decides and later ones are not looked at. A status of "False"
  // with the reason "Pending" gives "False Pending", while "True" shows the reason alone.
  for (const api::Condition& c : status.conditions) {
    if (c.type != "Registered") continue;
    return c.status == "True" ? c.reason : c.status + " " + c.reason;
  }
  return "-";
}

// The flag parser writes into these fields and create's run reads them.
struct CreateFlags {
  std::string email, directory, directoryCA;
  bool agreeTOS = false;
};

CommandPtr createCmd(globals& g) {
  // Shared, because the flags keep pointers into it after createCmd has returned; the copy of the
  // pointer held by the run function keeps it alive.
  auto f = std::make_shared<CreateFlags>();
  auto cmd =
      std::make_unique<Command>("create NAME", "Create an ACME account (registered with the CA by the location)");
  cmd->args = command::exactArgs(1);
  auto& fl = cmd->flags();
  fl.stringVar(&f->email, "email", "", "", "the contact for the CA's expiry notices (optional)");
  fl.stringVar(&f->directory, "directory", "", "", "the CA's ACME directory URL (default Let's Encrypt's)");
  fl.stringVar(&f->directoryCA, "directory-ca", "", "",
               "a PEM file of the CA certificates that verify a private CA's directory");
  fl.boolVar(&f->agreeTOS, "agree-tos", "", false, "agree to the CA's terms of service, which it requires");
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) {
    // An omitted --directory goes into the spec as an empty string, and no default is filled in
    // here.
    api::ACMEAccountSpec spec{.directoryURL = f->directory, .email = f->email, .termsOfServiceAgreed = f->agreeTOS};
    // The flag is a path, but the spec carries the file's content. It is read before any request
    // is made.
    if (!f->directoryCA.empty()) spec.directoryCA = readFile(f->directoryCA, kPEMFile);
    Resolved r = g.resolve();
    std::string path = accountPath(r, "");
    api::Object o;
    o.apiVersion = acmeAccountKind().APIVersion;
    o.kind = acmeAccountKind().Kind;
    o.metadata.name = args[0];
    o.spec = rec::RawJSON(rec::encodeCompact(spec));
    try {
      // Decodes the spec just encoded and drops the result: the call is there for its errors,
      // which become usage errors before anything is sent.
      api::DecodeSpec(o);
    } catch (const go::Error& e) {
      throw usageError(e);
    }
    r.client->Keyed().DoContext(bg(), "POST", path, o);
    // Reached just when the request didn't throw. It reports the stored object, not the
    // registration, which shows up later in list's REGISTERED column.
    c.outOrStdout() << go::sprintf("acmeaccount/%s created\n", args[0]);
  };
  return cmd;
}

CommandPtr listCmd(globals& g) {
  auto cmd = std::make_unique<Command>("list", "List the account's ACME accounts");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    auto [items, rv] = r.client->ListContext(bg(), accountPath(r, ""));
    Table table(c.outOrStdout());
    table.header("NAME\tDIRECTORY\tEMAIL\tREGISTERED");
    for (const api::Object& o : items) {
      // Spec and status come as raw JSON inside the generic object, so each is decoded into its
      // own type for the row.
      auto spec = decodeLoose<api::ACMEAccountSpec>(o.spec);
      auto status = decodeLoose<api::ACMEAccountStatus>(o.status);
      // Directory() is asked rather than the raw field, which create leaves empty without
      // --directory.
      table.rowf("%s\t%s\t%s\t%s\n", o.metadata.name, spec.Directory(), spec.email.empty() ? "-" : spec.email,
                 registeredCell(status));
    }
    // The column widths depend on the rows, so the table is flushed after the last one. Without
    // accounts the header stands alone.
    table.flush();
  };
  return cmd;
}

CommandPtr getCmd(globals& g) {
  auto cmd = std::make_unique<Command>("get NAME", "Show one");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    api::Object o;
    r.client->DoContext(bg(), "GET", accountPath(r, args[0]), {}, &o);
    printJSON(c, o);
  };
  return cmd;
}

CommandPtr deleteCmd(globals& g) {
  auto cmd = std::make_unique<Command>("delete NAME", "Delete one (refused while a load balancer orders through it)");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    // Nothing is checked here for load balancers that still use the account: a refusal comes back
    // as an error from the request and skips the line below.
    r.client->Keyed().DoContext(bg(), "DELETE", accountPath(r, args[0]));
    c.outOrStdout() << go::sprintf("acmeaccount/%s deleted\n", args[0]);
  };
  return cmd;
}

}  // namespace

// The parent has no run of its own; it carries the help and the example and takes ownership of the
// four subcommands.
CommandPtr acmeAccountCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "acme-account",
      "Manage the account's ACME accounts, which load balancers order certificates through (account admins)");
  cmd->longHelp = kACMEAccountHelp;
  cmd->example = "  vost acme-account create default --email ops@example.com --agree-tos";
  cmd->addCommand(createCmd(g));
  cmd->addCommand(listCmd(g));
  cmd->addCommand(getCmd(g));
  cmd->addCommand(deleteCmd(g));
  return cmd;
}

}  // namespace vost::cli
