// The way in for every command that works on an account's services at the
// platform (contacts, endpoint checks, hostnames, platform usage) and for the
// operators' commands, plus what their replies and output have in common.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/core/globals.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/text.h"
#include "internal/command/command.h"
#include "internal/gocompat/time.h"
#include "sdk/client.h"

namespace vost::cli {

// A plain client for the platform itself and the account to act for.
struct PlatformAccount {
  std::shared_ptr<sdk::Client> client;
  std::string account;

  // "/v1/accounts/ACCOUNT" and rest, the account one escaped segment.
  std::string path(std::string_view rest) const;
};

// The platform and the account (--account, else the context's). what is the
// command as the user types it ("vost contacts"). Throws "%s runs against a
// platform context: vost login" for any other context (also --as-workload,
// without asking the workload socket anything), and the usage error "name the
// account: --account" without an account; nothing is sent before either.
PlatformAccount platformAccount(globals& g, std::string_view what);

// The operators' check: a plain client for the platform itself; no account is
// asked for. Throws "%s runs against a platform context: vost login".
std::shared_ptr<sdk::Client> operatorsPlatform(globals& g, std::string_view what);

// Which pages of a list a command shows: all of them, or only the first
// where the user asked for at most so many (a limit in the query).
enum class Pages { All, First };

// GETs a list at path and prints it to out: with output "json" the decoded
// reply again ({"items": [...]} with the items of every page, keys it doesn't
// declare dropped), else through its table. A refusal prints nothing.
template <class T>
void showItems(std::ostream& out, sdk::Client& client, const std::string& path, const OutputFlag& output,
               void (*table)(std::ostream&, const std::vector<T>&), Pages pages = Pages::All) {
  api::ItemList<T> list;
  if (pages == Pages::First)
    client.DoContext(bg(), "GET", path, {}, &list);
  else if (auto items = client.ListItems<T>(bg(), path))
    list.items = std::move(*items);
  if (output.json())
    writeJSON(out, list);
  else
    table(out, list.items);
}

// A time as year-month-day, in UTC or in the local time zone.
std::string dateUTC(const go::Time& t);
std::string dateLocal(const go::Time& t);

}  // namespace vost::cli
