/*
 * Makes, lists and follows up invites to a location. Making one checks the arguments locally,
 * builds an Invite object and posts it; the run ends there for an emailed invite, while --link
 * asks for the link in a second request and prints it. The two steps are separate, so an invite
 * can exist without its link, and the link subcommand shares the same request and printing helpers
 * to get one later. Resend and revoke differ only in their action word and print the status that
 * comes back.
 */
#include "cli/internal/locadmin/invite.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "api/v1/kinds.h"
#include "api/v1/object.h"
#include "cli/internal/core/limits.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/stdout.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

namespace {

constexpr const char* kInvitesPath = "/v1/location/invites";
// Caps the part before the random suffix: with "-" and four digits, a derived name has at most 45
// characters.
constexpr size_t kInviteNameStem = 40;

const api::KindInfo& inviteKind() {
  // Looked up on the first call and kept as a copy, so the returned reference stays valid until
  // the program ends.
  static const api::KindInfo kind = api::LookupKind("Invite").info;
  return kind;
}

std::string invitePath(const std::string& name) {
  // Only the name goes through pathSegment. Callers append ":link" or another action afterwards,
  // so that colon isn't part of the segment.
  return std::string(kInvitesPath) + "/" + pathSegment(name);
}

// The link of a link request; the expiry is absent when the link has none.
struct inviteLinkReply {
  std::string link;
  std::optional<go::Time> expiresAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("link", s.link);
    v("expiresAt", s.expiresAt, rec::Omit::Empty);
  }
};

// Sent without Keyed(), unlike the making, resending and revoking of an invite. A failure throws,
// so a returned reply comes from a request that succeeded.
inviteLinkReply requestLink(sdk::Client& client, const std::string& name) {
  inviteLinkReply reply;
  client.DoContext(bg(), "POST", invitePath(name) + ":link", {}, &reply);
  return reply;
}

void showLink(Command& c, const std::string& name, const inviteLinkReply& reply) {
  printInviteLink(c.outOrStdout(), c.errOrStderr(), name, reply.link, reply.expiresAt);
}

// Two bytes of the system's random source as four hex digits.
std::string randomSuffix() {
  unsigned char b[2];
  size_t got = 0;
  while (got < sizeof b) {
    // getrandom may be interrupted by a signal or return fewer bytes than asked for, so the loop
    // retries the first and carries on from got after the second.
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw go::errorf("getrandom: %s", std::string(std::strerror(errno)));
    got += static_cast<size_t>(n);
  }
  // The padding keeps the length at four: bytes 0x0a and 0xff give "0aff".
  return go::sprintf("%02x%02x", b[0], b[1]);
}

// The result is a string of its own, so a caller may assign it to the very string that the view
// points into.
std::string trimDashes(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return std::string(s);
}

// resend and revoke: a keyed action whose answer is the invite's status.
CommandPtr inviteActionCmd(globals& g, const std::string& action, std::string shortHelp) {
  auto cmd = std::make_unique<Command>(action + " NAME", std::move(shortHelp));
  cmd->args = command::exactArgs(1);
  // The action is copied into the callback because the reference may be to a temporary that is
  // gone when the command runs. It is both the subcommand's name and the path's ending: resend for
  // bob posts to /v1/location/invites/bob:resend.
  cmd->run = [&g, action](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    api::InviteStatus status;
    r.client->Keyed().DoContext(bg(), "POST", invitePath(args[0]) + ":" + action, {}, &status);
    c.outOrStdout() << linef("invite %s: %s\n", args[0], describeInvite(status));
  };
  return cmd;
}

CommandPtr inviteLinkCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "link NAME", "Make a link for a link invite, or one that couldn't be emailed, and print it once");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    showLink(c, args[0], requestLink(*r.client, args[0]));
  };
  return cmd;
}

}  // namespace

std::string inviteName(std::string_view email) {
  std::string lower = go::toLower(email);
  // A view into lower, which therefore has to stay alive and unchanged through the loop.
  std::string_view local = lower;
  if (size_t at = local.find('@'); at != std::string_view::npos) local = local.substr(0, at);
  std::string stem;
  // True while the last character written stands for a run of replaced ones, so ".+" adds a single
  // dash. A dash from the address itself is copied and ends the run: "a.-b" becomes "a--b".
  bool run = false;
  for (char ch : local) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-') {
      stem += ch;
      run = false;
    } else if (!run) {
      stem += '-';
      run = true;
    }
  }
  stem = trimDashes(stem);
  // The cut can fall right after a dash, so the end is trimmed again. It can't empty the stem,
  // which no longer starts with a dash here.
  if (stem.size() > kInviteNameStem) stem = trimDashes(std::string_view(stem).substr(0, kInviteNameStem));
  // Reached for an empty address, as with --link alone, and for a local part without a usable
  // character, such as "+++".
  if (stem.empty()) stem = "invite";
  return stem + "-" + randomSuffix();
}

void printInviteLink(std::ostream& out, std::ostream& note, const std::string& name, const std::string& link,
                     const std::optional<go::Time>& expiresAt) {
  // The link has stdout to itself, so it can be piped or captured; the explanation goes to the
  // other stream.
  out << escapeLine(link) << '\n';
  // Checked before the note is written, so a link that got lost is reported with the way to a new
  // one.
  checkShownOnce(out, "the invite link was made but could not be written",
                 go::sprintf("make a new one with vost location invite link %s", name));
  // The time is shown in the local zone: 02:00Z on 16 November reads ", until 2026-11-16 03:00:00"
  // in Paris. Without an expiry the phrase drops out.
  std::string until = expiresAt ? ", until " + expiresAt->Local().Format(go::kDateTime) : "";
  note << go::sprintf("invite %s: this link works once%s. It isn't shown again.\n", name, until);
}

// The account is added only for an accepted invite and the expiry only for a sent one, as in
// "accepted by account team-b" or "sent, expires 2026-11-16 03:00:00". Any other state shows just
// itself and its reason, even when those fields are set.
std::string describeInvite(const api::InviteStatus& status) {
  std::string text = status.state;
  if (!status.reason.empty()) text += " (" + status.reason + ")";
  if (status.state == api::kInviteAccepted && !status.account.empty())
    text += " by account " + status.account;
  else if (status.state == api::kInviteSent && status.expiresAt)
    text += ", expires " + status.expiresAt->Local().Format(go::kDateTime);
  return text;
}

CommandPtr locationInviteCmd(globals& g) {
  struct Flags {
    std::vector<std::string> quota;
    bool link = false;
    std::string name;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "invite EMAIL",
      "Invite someone to use the location (location admins): the platform emails them a link, or with --link gives "
      "you one to pass on");
  cmd->longHelp =
      "Invite someone to use the location.\n"
      "\n"
      "The invitee signs in or signs up on the platform and accepts with an account that they own or\n"
      "administer. That account then may use the location, with --quota as its quota; the dimensions left\n"
      "out get the location's defaults for invited accounts.\n"
      "\n"
      "The location must be joined to the platform (vost location join): an invite made before waits at\n"
      "the location until it is.\n"
      "\n"
      "A link works once and expires after 7 days. --link prints it once: nothing at the location keeps\n"
      "it, so pass it on right away (vost location invite link NAME makes a new one).";
  cmd->example =
      "  vost location invite ana@example.com --quota container.vcpus=4,container.memoryGiB=8\n"
      "  vost location invite --link --name bob\n"
      "  vost location invites\n"
      "  vost location invite resend bob";
  cmd->args = command::maximumNArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringSliceVar(&f->quota, "quota", "", {},
                    "the invited account's quota, DIMENSION=VALUE[,...] (e.g. container.vcpus=4)");
  fl.boolVar(&f->link, "link", "", false, "email nothing: make a link and print it, to pass on yourself");
  fl.stringVar(&f->name, "name", "", "", "the Invite's name (default: from the address)");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    // An address is optional only with --link, since without one there is nobody to email.
    if (args.empty() && !f->link)
      throw go::Error("give the invitee's email address, or --link to make a link to pass on");
    api::InviteSpec spec;
    std::string email = args.empty() ? "" : args[0];
    if (!args.empty()) {
      if (!api::ValidInviteEmail(email)) throw go::errorf("%q isn't an email address", email);
      spec.invitee.email = email;
    }
    if (f->link) spec.delivery = std::string(api::kDeliveryLink);
    std::vector<std::string> texts;
    // Splits each value at its commas, so one flag with two dimensions and two flags with one each
    // give the same list. q is a view, and shortening it leaves the flag's string alone. The last
    // piece has no comma after it and is added after the loop; a trailing comma makes that piece
    // empty.
    for (std::string_view q : f->quota) {
      for (size_t comma; (comma = q.find(',')) != std::string_view::npos; q.remove_prefix(comma + 1))
        texts.emplace_back(q.substr(0, comma));
      texts.emplace_back(q);
    }
    // Without --quota the field stays unset and its key is left out of the request, which leaves
    // the quota to the location's defaults.
    if (!texts.empty()) {
      spec.quota = parseLimits(texts, false).limits;
    }
    std::string name = f->name.empty() ? inviteName(email) : f->name;
    // Covers a derived name as well as a given one.
    if (!api::ValidName(name)) throw go::errorf("--name: %q isn't a valid name", name);

    // Everything above works on the arguments alone, so a mistake in them is reported before any
    // request is sent.
    Resolved r = g.resolve();
    api::Object invite;
    invite.apiVersion = std::string(inviteKind().APIVersion);
    invite.kind = "Invite";
    invite.metadata.name = name;
    invite.spec = rec::toRaw(spec);
    // The answer isn't read: the name needed for the link or the message was chosen here.
    r.client->Keyed().DoContext(bg(), "POST", kInvitesPath, invite);
    if (!f->link) {
      c.outOrStdout() << go::sprintf(
          "invite %s made: the platform emails it once the location hands it over (vost location invites shows its "
          "state)\n",
          name);
      checkWritten(c.outOrStdout());
      return;
    }
    inviteLinkReply reply;
    // The invite already exists at this point and isn't taken back, so the error has to name it,
    // above all when the name was made up here.
    try {
      reply = requestLink(*r.client, name);
    } catch (const std::exception& e) {
      // The invite stands: a new link can be asked for later.
      throw go::errorf("invite %s made, but no link yet: %w (try vost location invite link %s)", name, e, name);
    }
    // Outside the try, so a link that was made but couldn't be printed isn't reported as "no link
    // yet".
    showLink(c, name, reply);
  };
  cmd->addCommand(inviteActionCmd(
      g, "resend", "Email a sent or expired invite again: a new link (the old one stops working) and 7 more days"));
  cmd->addCommand(inviteLinkCmd(g));
  cmd->addCommand(inviteActionCmd(
      g, "revoke",
      "Revoke an open invite: its link stops working (access already accepted stays: vost location revoke)"));
  return cmd;
}

CommandPtr locationInvitesCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("invites", "List the location's invites and where each stands (location admins)");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // Follows the continue token from page to page; an empty list still prints the column
    // headings.
    printList(c.outOrStdout(), *r.client, kInvitesPath, "", inviteKind());
  };
  return cmd;
}

}  // namespace vost::cli
