// net/mail.ParseAddress: one RFC 5322 mailbox, an address alone
// ("ana@example.com") or a display name with the address in angle brackets
// ("Ana Lima <ana@example.com>"), with quoted strings, comments and domain
// literals read as Go reads them. Encoded words (RFC 2047) in display names
// are kept as written; groups ("team: a@b;") are not mailboxes and are
// refused.
#pragma once

#include <string>
#include <string_view>

namespace vost::go {

struct MailAddress {
  std::string Name;     // the display name, "" when none was given
  std::string Address;  // the bare address, local part "@" domain
};

// Throws go::Error with Go's texts ("mail: no address", "mail: missing '@' or
// angle-addr", "mail: expected single address, got %q", ...).
MailAddress parseMailAddress(std::string_view address);

}  // namespace vost::go
