// Contacts, contact groups, relay locations and sent mail at the platform.
// Every request is a plain one: the platform's contact calls are safe to
// repeat by hand, so none carries an idempotency key or has an older path.
#include "cli/internal/platform/contacts.h"

#include <memory>

#include "cli/internal/core/config.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/platform/platformaccount.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/strings.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

using command::Command;

// Builds the command tree for contacts, groups, relay locations and the mail log, and formats what
// comes back. Building sends nothing: a command's run handler resolves the account with
// platformAccount, calls a path under it, and prints the reply as a sentence, or through showItems
// as a table or JSON. Handlers run long after their builder has returned, so flag values live in
// shared pointers they capture, and the globals are held by reference and must outlive the tree.
// No handler tests a status: the success line relies on a failed call not returning.
constexpr const char* kContacts = "vost contacts";

// The body of contacts add. Neither field is marked to be omitted when empty, so a contact added
// without --label sends an empty label.
struct newContact {
  std::string address;
  std::string label;

  // The strings are the JSON keys, and the order of the calls is the order in the body. S is
  // deduced, so the same list works for a const object and for one being filled.
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address);
    v("label", s.label);
  }
};

// Only the code travels in the body of a verification; the contact's ID is part of the path.
struct verifyCode {
  std::string code;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("code", s.code);
  }
};

// The full content of a group apart from its name, which is in the path. Both fields go out each
// time, so running set again without --description sends an empty one instead of leaving the old
// text alone.
struct groupBody {
  std::vector<std::string> contacts;
  std::string description;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("contacts", s.contacts);
    v("description", s.description);
  }
};

// ------------------------------------------------------------------ contacts

CommandPtr listCmd(globals& g) {
  // Shared between the flag definition and the run handler: the handler's copy of the pointer
  // keeps the flag's storage alive after this function returns.
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("list", "List the account's contacts");
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    PlatformAccount p = platformAccount(g, kContacts);
    // printContacts is passed along for the text form; showItems chooses between it and JSON by
    // the output flag.
    showItems<api::Contact>(c.outOrStdout(), *p.client, p.path("/contacts"), *output, printContacts);
  };
  return cmd;
}

// Posts the address with its label and reports the contact that the platform created from them.
CommandPtr addCmd(globals& g) {
  auto label = std::make_shared<std::string>();
  auto cmd =
      std::make_unique<Command>("add ADDRESS", "Add a contact: the platform emails it a link and a code to verify it");
  cmd->example =
      "  vost contacts add oncall@example.com --label 'on call'\n"
      "  vost contacts verify ctc_7f3a9c2e 9071-3950";
  cmd->args = command::exactArgs(1);
  // The flag gets a raw pointer into the shared string. The run handler must therefore capture
  // label itself, not a copy of the text, which would still be empty at this point.
  cmd->flags().stringVar(label.get(), "label", "", "", "a label for people, at most 64 characters");
  cmd->run = [label, &g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, kContacts);
    api::Contact added;
    p.client->DoContext(bg(), "POST", p.path("/contacts"), newContact{args[0], *label}, &added);
    // The ID exists only in the reply, and the user needs it for the verify command, so the
    // message is built from added and not from the arguments.
    c.outOrStdout() << linef(
        "Contact %s added (%s). A message to %s has a link to verify it, and a code: vost contacts verify %s CODE\n",
        added.id, contactState(added), added.address, added.id);
  };
  return cmd;
}

CommandPtr verifyCmd(globals& g) {
  auto cmd = std::make_unique<Command>("verify ID CODE", "Verify a contact with the code it received");
  cmd->args = command::exactArgs(2);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, kContacts);
    api::Contact verified;
    // Only the ID is escaped; the ":verify" suffix is added afterwards so that it stays literal.
    // With ctc_7f3a9c2e the path ends in /contacts/ctc_7f3a9c2e:verify.
    p.client->DoContext(bg(), "POST", p.path("/contacts/" + pathSegment(args[0]) + ":verify"), verifyCode{args[1]},
                        &verified);
    c.outOrStdout() << linef("Contact %s (%s) verified.\n", verified.id, verified.address);
  };
  return cmd;
}

// Asks for a new message for an existing contact. The user types only an ID, so the address in the
// answer has to come from the reply.
CommandPtr resendCmd(globals& g) {
  auto cmd = std::make_unique<Command>("resend ID", "Send a contact a new verification (once a minute)");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, kContacts);
    api::Contact contact;
    // The empty braces stand in for the body, which this action doesn't need, so that the reply
    // can be given as the last argument.
    p.client->DoContext(bg(), "POST", p.path("/contacts/" + pathSegment(args[0]) + ":resend"), {}, &contact);
    c.outOrStdout() << linef("A new verification goes to %s.\n", contact.address);
  };
  return cmd;
}

// Works like resend but with the ":resume" action. The long help matters here because the contact
// doesn't go back to its former state: it has to be verified again before it gets other mail.
CommandPtr resumeCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "resume ID", "Lift a complaint's suspension: the platform sends the contact a new verification");
  cmd->longHelp =
      "Lift a complaint's suspension.\n"
      "\n"
      "A contact whose recipient marked the platform's mail as spam is suspended: it gets nothing more until an\n"
      "owner or admin of the account resumes it. Resuming makes it unverified again and sends it a new\n"
      "verification; nothing else goes to it until its recipient verifies it (vost contacts verify).";
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, kContacts);
    api::Contact contact;
    p.client->DoContext(bg(), "POST", p.path("/contacts/" + pathSegment(args[0]) + ":resume"), {}, &contact);
    c.outOrStdout() << linef("Contact %s resumed. A new verification goes to %s; nothing else until it's verified.\n",
                             contact.id, contact.address);
  };
  return cmd;
}

CommandPtr removeCmd(globals& g) {
  auto cmd = std::make_unique<Command>("remove ID", "Remove a contact, from its groups too");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, kContacts);
    // No reply object is passed, so the message below can only repeat the ID as the user typed it.
    p.client->DoContext(bg(), "DELETE", p.path("/contacts/" + pathSegment(args[0])));
    c.outOrStdout() << linef("Contact %s removed.\n", args[0]);
  };
  return cmd;
}

// ------------------------------------------------------------------ relay locations

// The location's part of a relay-location path: "id/ID" or OWNER/NAME; a bare
// name is looked up among the locations the user can use.
std::string relayLocationPath(sdk::Client& platform, const std::string& ref) {
  // Splits the argument without asking the platform. A bare name such as "home" leaves both id and
  // owner empty, which is what the test below relies on.
  locationArg loc = parseLocationArg(ref);
  if (loc.id.empty() && loc.owner.empty()) {
    // Only a bare name costs this extra request: "home" may become owner acme and name home. The
    // id/ID and OWNER/NAME forms skip it, so a mistake in them shows up only in the caller's own
    // request.
    api::RegisteredLocation found = findPlatformLocation(platform, ref);
    loc.owner = found.Owner;
    loc.name = found.Name;
  }
  // Both callers append this to "/relaylocations/" as it is, without pathSegment, because it may
  // consist of two segments whose slash has to stay.
  return loc.path();
}

}  // namespace

// Builds list, set and remove for groups. Each subcommand is configured fully before it is moved
// into the parent, since the local pointer is empty after the move.
CommandPtr contactGroupsCmd(globals& g) {
  // Because it is constexpr, the handlers below can use it without capturing it; an ordinary local
  // variable would have to be in their capture lists.
  constexpr const char* what = "vost contacts groups";
  auto cmd = std::make_unique<Command>(
      "groups", "The account's contact groups: checks and locations' platform channels name them");

  auto output = std::make_shared<OutputFlag>();
  auto list = std::make_unique<Command>(
      "list", "List the groups (owners is built in: the contacts whose address an owner signs in with)");
  list->args = command::noArgs();
  output->define(*list, OutputFlag::JSONOrText, kOutputJSONOrText);
  list->run = [output, &g](Command& c, const std::vector<std::string>&) {
    PlatformAccount p = platformAccount(g, what);
    showItems<groupItem>(c.outOrStdout(), *p.client, p.path("/contactgroups"), *output, printGroups);
  };
  cmd->addCommand(std::move(list));

  // One object serves as the target of the flags and as the request body: parsing fills it in, and
  // the handler sends it unchanged.
  auto body = std::make_shared<groupBody>();
  auto set = std::make_unique<Command>("set NAME --contact ID...", "Create or replace a group with its members");
  set->example = "  vost contacts groups set oncall --contact ctc_1 --contact ctc_2";
  set->args = command::exactArgs(1);
  set->flags().stringVar(&body->description, "description", "", "", "what the group is for");
  // Each use of the flag adds one member: --contact ctc_1 --contact ctc_2 gives a list of two. The
  // default is an empty list.
  set->flags().stringArrayVar(&body->contacts, "contact", "", {}, "a member's contact ID (repeat)");
  set->run = [body, &g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, what);
    p.client->DoContext(bg(), "PUT", p.path("/contactgroups/" + pathSegment(args[0])), *body);
    // The count is taken from the flags, not from a reply, so it tells what was sent.
    c.outOrStdout() << linef("Group %s: %d contacts.\n", args[0], body->contacts.size());
  };
  cmd->addCommand(std::move(set));

  auto remove = std::make_unique<Command>("remove NAME", "Remove a group (not its contacts)");
  remove->args = command::exactArgs(1);
  remove->run = [&g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, what);
    p.client->DoContext(bg(), "DELETE", p.path("/contactgroups/" + pathSegment(args[0])));
    c.outOrStdout() << linef("Group %s removed.\n", args[0]);
  };
  cmd->addCommand(std::move(remove));
  return cmd;
}

// Builds list, add and remove for the locations allowed to relay. add and remove both turn their
// argument into a path with relayLocationPath, so they accept the same three forms.
CommandPtr relayLocationsCmd(globals& g) {
  constexpr const char* what = "vost contacts locations";
  auto cmd = std::make_unique<Command>("locations",
                                       "The locations whose platform channels may email the account's contact groups");
  cmd->longHelp =
      "The locations whose platform channels may email the account's contact groups.\n"
      "\n"
      "A location's platform channels make the platform mail a contact group of an account that uses the\n"
      "location. The account's own locations always may; any other location only once an owner or admin of the\n"
      "account allows it here. Mail from a location that isn't allowed is refused, and that channel's\n"
      "Delivering condition at the location then says LocationNotAllowed.";

  auto output = std::make_shared<OutputFlag>();
  auto list = std::make_unique<Command>(
      "list", "List the locations that may relay: the account's own (always), then those it allowed");
  list->args = command::noArgs();
  output->define(*list, OutputFlag::JSONOrText, kOutputJSONOrText);
  list->run = [output, &g](Command& c, const std::vector<std::string>&) {
    PlatformAccount p = platformAccount(g, what);
    showItems<relayLocationItem>(c.outOrStdout(), *p.client, p.path("/relaylocations"), *output, printRelayLocations);
  };
  cmd->addCommand(std::move(list));

  auto add = std::make_unique<Command>("add LOCATION", "Allow a location the account uses to email its contact groups");
  add->longHelp =
      "Allow only a location whose administrator you trust with mail in the account's name: its locald says whose "
      "alert a notification is.";
  add->example = "  vost contacts locations add acme/home";
  add->args = command::exactArgs(1);
  add->run = [&g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, what);
    // Needs the client from platformAccount, and has to finish before the PUT: if a bare name
    // can't be resolved, nothing has been allowed yet.
    std::string loc = relayLocationPath(*p.client, args[0]);
    relayLocationItem allowed;
    p.client->DoContext(bg(), "PUT", p.path("/relaylocations/" + loc), {}, &allowed);
    // Shows the location as the platform names it, so a user who typed only a bare name sees which
    // location was meant. remove gets no reply and repeats the argument instead.
    c.outOrStdout() << linef("Location %s may email account %s's contact groups.\n", allowed.location, p.account);
  };
  cmd->addCommand(std::move(add));

  auto remove = std::make_unique<Command>("remove LOCATION", "Stop a location emailing the account's contact groups");
  remove->args = command::exactArgs(1);
  remove->run = [&g](Command& c, const std::vector<std::string>& args) {
    PlatformAccount p = platformAccount(g, what);
    std::string loc = relayLocationPath(*p.client, args[0]);
    p.client->DoContext(bg(), "DELETE", p.path("/relaylocations/" + loc));
    c.outOrStdout() << linef("Location %s no longer emails account %s's contact groups.\n", args[0], p.account);
  };
  cmd->addCommand(std::move(remove));
  return cmd;
}

// Lists the log of sent mail. The flag values sit together in one shared struct, so the handler
// has a single pointer to keep alive.
CommandPtr sentEmailCmd(globals& g) {
  struct Flags {
    // The default is stated here and again where the flag is defined; change both together.
    int64_t limit = 50;
    OutputFlag output;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "sent", "What the platform emailed the account's contacts, newest first (subjects and states)");
  cmd->args = command::noArgs();
  cmd->flags().intVar(&f->limit, "limit", "", 50, "at most this many (500 at most)");
  f->output.define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    PlatformAccount p = platformAccount(g, "vost contacts sent");
    // The platform bounds the limit; it is sent as typed, and one page is
    // what the user asked for.
    showItems<sentEmailItem>(c.outOrStdout(), *p.client, p.path("/email?limit=" + go::itoa(f->limit)), f->output,
                             printSentEmail, Pages::First);
  };
  return cmd;
}

// Puts the group together. The subcommands for contacts are private to this code, while groups,
// locations and sent have builders declared in the header.
CommandPtr contactsCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "contacts", "The account's contacts at the platform: the addresses its checks and alerts email (platform)");
  cmd->addCommand(listCmd(g));
  cmd->addCommand(addCmd(g));
  cmd->addCommand(verifyCmd(g));
  cmd->addCommand(resendCmd(g));
  cmd->addCommand(resumeCmd(g));
  cmd->addCommand(removeCmd(g));
  cmd->addCommand(contactGroupsCmd(g));
  cmd->addCommand(relayLocationsCmd(g));
  cmd->addCommand(sentEmailCmd(g));
  return cmd;
}

// ------------------------------------------------------------------ state texts and tables

std::string contactState(const api::Contact& c) {
  // Suspension is tested first because it outranks verification: a verified contact that is
  // suspended must not read as "verified". The detail appears only next to a reason, so
  // "complaint" without a detail gives "suspended: complaint".
  if (!c.suspended.empty()) {
    std::string s = "suspended: " + c.suspended;
    if (!c.suspendedDetail.empty()) s += " (" + c.suspendedDetail + ")";
    return s;
  }
  return c.verified ? "verified" : "not verified";
}

// Builds the text in the order things happened: the state, then its error in brackets, then what
// the receiving side reported.
std::string sentState(const sentEmailItem& m) {
  std::string s = m.state;
  // The error is shown for these three states only; in any other state an error text that is
  // present stays out of the table.
  if (!m.error.empty() && (m.state == "failed" || m.state == "queued" || m.state == "dropped"))
    s += " (" + m.error + ")";
  if (!m.feedback.empty()) {
    // Starts as the raw feedback, so a word that isn't in the list below is still shown, just
    // untranslated.
    std::string words = m.feedback;
    if (m.feedback == "bounce")
      words = "bounced";
    else if (m.feedback == "complaint")
      words = "marked as spam";
    else if (m.feedback == "soft-bounce")
      words = "bounced (temporary)";
    else if (m.feedback == "content-bounce")
      words = "refused by the recipient's server";
    // A message in state "sent" with feedback "soft-bounce" reads "sent, then bounced
    // (temporary)". Feedback adds to the state and doesn't replace it.
    s += ", then " + words;
  }
  return s;
}

void printContacts(std::ostream& out, const std::vector<api::Contact>& items) {
  Table table(out);
  // Tabs separate the columns, so each row below needs as many cells as this header. The header is
  // written even when there are no items.
  table.text("ID\tADDRESS\tSTATE\tGROUPS\tLABEL\n");
  for (const api::Contact& c : items)
    table.rowf("%s\t%s\t%s\t%s\t%s\n", c.id, c.address, contactState(c), joinOrDash(c.groups), orDash(c.label));
  // Column widths depend on the widest cell, so the table is finished only after its last row.
  table.flush();
}

void printGroups(std::ostream& out, const std::vector<groupItem>& items) {
  Table table(out);
  table.text("NAME\tCONTACTS\tDESCRIPTION\n");
  for (const groupItem& gr : items) {
    // A built-in group's cell is already filled by its prefix, so only the other groups need a
    // dash for an empty description.
    std::string description = gr.builtIn ? "built in: " + gr.description : orDash(gr.description);
    table.rowf("%s\t%s\t%s\n", gr.name, joinOrDash(gr.contacts), description);
  }
  table.flush();
}

void printRelayLocations(std::ostream& out, const std::vector<relayLocationItem>& items) {
  Table table(out);
  table.text("LOCATION\tALLOWED\tACCESS\n");
  for (const relayLocationItem& l : items) {
    std::string allowed = "always: the account's own";
    // The account's own locations keep the fixed text, as nobody had to allow them. For the others
    // the cell names who did, and adds the date only if there is one: createdAt is optional and
    // must be tested before it is read.
    if (!l.own) {
      allowed = "by " + l.addedBy;
      if (l.createdAt) allowed += ", " + dateLocal(*l.createdAt);
    }
    // An allowance can still be listed after the location has stopped sharing with the account;
    // the empty access is then spelled out instead of leaving a blank cell.
    std::string access = l.access.empty() ? "none: the location no longer shares with the account" : l.access;
    table.rowf("%s\t%s\t%s\n", l.location, allowed, access);
  }
  table.flush();
}

void printSentEmail(std::ostream& out, const std::vector<sentEmailItem>& items) {
  Table table(out);
  table.text("QUEUED\tTO\tSTATE\tFREE\tSUBJECT\n");
  // The age is counted from when the message was queued, not from sentAt, which may be absent for
  // mail that hasn't gone out.
  for (const sentEmailItem& m : items)
    table.rowf("%s ago\t%s\t%s\t%v\t%s\n", since(m.createdAt), m.address, sentState(m), m.free, m.subject);
  table.flush();
}

}  // namespace vost::cli
