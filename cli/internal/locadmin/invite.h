// Invites to use a location: `location invite` makes one (the platform emails
// the invitee a link, or hands the admin a one-time link to pass on), its
// subcommands send one again, make a new link or revoke it, and `location
// invites` lists them.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/v1/quota.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"

namespace vost::cli {

// "invite [EMAIL]" with its subcommands resend, link and revoke.
CommandPtr locationInviteCmd(globals& g);
// "invites": the location's invites and where each stands.
CommandPtr locationInvitesCmd(globals& g);

// A default invite name from an address (may be empty): its local part in
// lower case, runs of other characters than a-z, 0-9 and "-" as one "-", at
// most 40 characters, else "invite"; then "-" and four random hex digits.
std::string inviteName(std::string_view email);

// The link alone on out, and on note the line that says it works once (and
// until when), because nothing keeps it.
void printInviteLink(std::ostream& out, std::ostream& note, const std::string& name, const std::string& link,
                     const std::optional<go::Time>& expiresAt);

// Where an invite stands, in one line: its state, the reason, and who
// accepted it or until when it can be accepted.
std::string describeInvite(const api::InviteStatus& status);

}  // namespace vost::cli
