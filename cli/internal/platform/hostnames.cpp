// Hostnames an account proves it owns by a DNS TXT record: the only names
// its endpoint checks may reach. A hostname is claimed as typed; the calls
// on a claimed one name it in lower case, as DNS compares names.
#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/platform/checks.h"
#include "cli/internal/platform/platformaccount.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// Passed to platformAccount, whose errors name the command with it, as in "vost checks hostnames
// runs against a platform context".
constexpr const char* kHostnames = "vost checks hostnames";

// Lower-cases the name before escaping it as one segment. The rest is added after the escaping
// because it's part of the route: App.Example.com with ":verify" ends in
// /hostnames/app.example.com:verify. Callers must not pass user input as the rest.
std::string hostnamePath(const PlatformAccount& p, const std::string& hostname, std::string_view rest = "") {
  return p.path("/hostnames/" + pathSegment(go::toLower(hostname)) + std::string(rest));
}

// What to publish, and the command that checks it then.
std::string publishRecord(const api::Hostname& h) {
  // %q escapes the value by itself.
  return go::sprintf("Publish this record, then run: vost checks hostnames verify %s\n\n  %s  TXT  %q\n",
                     escapeLine(h.hostname), escapeLine(h.record.Name), h.record.Value);
}

// The flag's value is shared between the command's definition and its run function, which is
// called after this function has returned. The globals are held by reference, so they must outlive
// the command.
CommandPtr listCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("list", "List the account's hostnames and their records");
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    PlatformAccount p = platformAccount(g, kHostnames);
    showItems<api::Hostname>(c.outOrStdout(), *p.client, p.path("/hostnames"), *output, printHostnames);
  };
  return cmd;
}

// The body of the POST that claims a hostname; fields gives the key each member is written under.
struct claim {
  std::string hostname;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("hostname", s.hostname);
  }
};

// Sends the name in the body and not through hostnamePath, so its letter case is kept. What is
// printed depends on the reply: the record to publish, or only a note when the hostname is
// verified already and nothing is left to do.
CommandPtr addCmd(globals& g) {
  auto cmd = std::make_unique<Command>("add HOSTNAME",
                                       "Claim a hostname (app.example.com, or *.example.com) and print its TXT record");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, kHostnames);
    api::Hostname h;
    p.client->DoContext(bg(), "POST", p.path("/hostnames"), claim{args[0]}, &h);
    if (h.verified)
      c.outOrStdout() << linef("%s is verified already.\n", h.hostname);
    else
      c.outOrStdout() << publishRecord(h);
  };
  return cmd;
}

// A reply that says "not verified" is a successful call but a failed command: the record goes to
// standard output first, then the throw makes the command fail, so scripts can wait on it.
CommandPtr verifyCmd(globals& g) {
  auto cmd = std::make_unique<Command>("verify HOSTNAME", "Check a hostname's TXT record now");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, kHostnames);
    api::Hostname h;
    p.client->DoContext(bg(), "POST", hostnamePath(p, args[0], ":verify"), {}, &h);
    // The reply's spelling is preferred; the argument stands in when the reply names no hostname,
    // so the messages below are never without one.
    std::string name = h.hostname.empty() ? args[0] : h.hostname;
    if (!h.verified) {
      // The platform looked and didn't find the record: say what to publish, and fail.
      c.outOrStdout() << publishRecord(h);
      throw go::errorf("%s isn't verified yet: its TXT record wasn't found", name);
    }
    c.outOrStdout() << linef(
        "%s verified: endpoint checks may reach it. Keep the record: it's checked every day, and the hostname lapses "
        "7 days after it goes.\n",
        name);
  };
  return cmd;
}

// The reply has no use here, so the message repeats the argument as typed: removing
// App.Example.com prints that spelling, though the path carried app.example.com.
CommandPtr removeCmd(globals& g) {
  auto cmd = std::make_unique<Command>("remove HOSTNAME", "Give a hostname up; its endpoint checks stop running");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, kHostnames);
    p.client->DoContext(bg(), "DELETE", hostnamePath(p, args[0]));
    c.outOrStdout() << linef("Hostname %s removed.\n", args[0]);
  };
  return cmd;
}

}  // namespace

CommandPtr hostnamesCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "hostnames", "Hostnames the account verified by DNS TXT: the only ones endpoint checks reach");
  cmd->longHelp =
      "Hostnames the account verified by DNS TXT: the only ones endpoint checks reach.\n"
      "\n"
      "Claim a hostname (or a wildcard *.DOMAIN), publish the TXT record that add prints, then verify it. A\n"
      "verified hostname's record is looked for every day, and the hostname lapses 7 days after its record is\n"
      "gone. Giving a hostname up stops its checks.";
  // Each subcommand gets the same globals by reference and settles the account only when it runs,
  // so building this tree asks nothing of the platform.
  cmd->addCommand(listCmd(g));
  cmd->addCommand(addCmd(g));
  cmd->addCommand(verifyCmd(g));
  cmd->addCommand(removeCmd(g));
  return cmd;
}

// The order of the tests decides the text. Lapsed comes first, whatever the other fields say, and
// a missing record is mentioned only for a hostname that still counts as verified.
std::string hostnameState(const api::Hostname& h) {
  if (h.lapsed) return "lapsed";
  if (!h.verified) return "not verified";
  if (h.failingSince) return "verified, record missing since " + dateLocal(*h.failingSince);
  return "verified";
}

// The text form of the list command, handed to showItems as its printer. The header is written
// before the loop, so it doesn't depend on there being any items.
void printHostnames(std::ostream& out, const std::vector<api::Hostname>& items) {
  Table table(out);
  table.text("HOSTNAME\tSTATE\tRECORD\n");
  for (const api::Hostname& h : items)
    // %q escapes the value by itself.
    table.rowf("%s\t%s\t%s TXT %q\n", h.hostname, hostnameState(h), h.record.Name, Table::Raw{h.record.Value});
  table.flush();
}

}  // namespace vost::cli
