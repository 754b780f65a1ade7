// The location hub's own subcommands: the watch history setting, the
// location's record and leases, leaving the platform, and on the platform
// creating, granting and listing locations. None of their requests is keyed:
// each is either a read, a setting written whole, or a step the platform or
// location refuses to repeat by itself.
#include <memory>

#include "cli/internal/core/config.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/stdout.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/locadmin/location.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/time.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

// Shared by both forms of watch-history: GET reads the setting, PUT writes it.
constexpr const char* kWatchPath = "/v1/location/settings/watch";

// How many minutes of changes the location keeps for watches to resume from;
// 0 is left out of the body, so the location applies its own default.
struct WatchSettings {
  int64_t historyMinutes = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    // The same type serves as request body and as reply. As a body, 30 is sent as historyMinutes
    // 30, while 0 leaves the key out.
    v("historyMinutes", s.historyMinutes, rec::Omit::Empty);
  }
};

// One singleton's lease. holder keeps its meaning when held is false: it is then the last holder,
// which the leases table prints as such.
struct lease {
  std::string name;
  std::string holder;
  int64_t epoch = 0;
  go::Time expiresAt;
  bool held = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("holder", s.holder);
    v("epoch", s.epoch);
    v("expiresAt", s.expiresAt);
    v("held", s.held);
  }
};

struct leaveReply {
  std::string partition;
  std::string platformURL;
  // When false, the location has left but the platform doesn't know, and leave tells the user to
  // deregister there as well.
  bool platformNotified = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("partition", s.partition);
    v("platformURL", s.platformURL);
    v("platformNotified", s.platformNotified);
  }
};

// The account is the one of the resolved context, not an argument of the command.
struct createRequest {
  std::string name;
  std::string account;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("account", s.account);
  }
};

struct createReply {
  std::string id;
  // A secret that create shows to the user; whoever holds a copy has to wipe it, as
  // locationCreateCmd does.
  std::string claimToken;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("claimToken", s.claimToken);
  }
};

// The location is named by the request path, so the body carries just the account that gets
// access.
struct grantRequest {
  std::string account;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("account", s.account);
  }
};

// One location as the platform lists it; the record decoder already matches
// keys regardless of case when no key matches exactly.
struct listedLocation {
  std::string id;
  std::string name;
  std::string owner;
  std::string version;
  bool connected = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("name", s.name);
    v("owner", s.owner);
    v("version", s.version);
    v("connected", s.connected);
  }
};

}  // namespace

// Both branches fill the same reply, so the line printed is what the location answered and not an
// echo of the argument. After setting 0 it thus shows the value the location reports.
CommandPtr locationWatchHistoryCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "watch-history [MINUTES]",
      "Show or set how long the location keeps changes for watches to resume from (location admins)");
  cmd->args = command::maximumNArgs(1);
  // The lambda holds g by reference and runs after this function has returned, so the globals must
  // outlive the command.
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    WatchSettings reply;
    if (!args.empty()) {
      WatchSettings body;
      try {
        // The parser's own error is replaced by one that quotes the argument: "abc" gives "abc" in
        // quotes followed by ": minutes". This happens before the PUT, so a malformed number
        // changes nothing.
        body.historyMinutes = go::atoi(args[0]);
      } catch (const std::exception&) {
        throw go::errorf("%q: minutes", args[0]);
      }
      r.client->DoContext(bg(), "PUT", kWatchPath, body, &reply);
    } else {
      r.client->DoContext(bg(), "GET", kWatchPath, {}, &reply);
    }
    std::ostream& out = c.outOrStdout();
    out << go::sprintf("watch history: %d minutes\n", reply.historyMinutes);
  };
  return cmd;
}

CommandPtr locationInfoCmd(globals& g) {
  auto cmd = std::make_unique<Command>("info", "Show the current location");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // The reply is handed on as text, with no record type in between, so this command needs no
    // change when the location's record gains a field.
    std::string reply = r.client->TextContext(bg(), "GET", sdk::paths::kLocation);
    writeYAML(c.outOrStdout(), reply);
  };
  return cmd;
}

CommandPtr locationLeasesCmd(globals& g) {
  auto cmd = std::make_unique<Command>("leases", "Show which locald runs each singleton (location admins)");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    auto leases = r.client->ListItems<lease>(bg(), "/v1/location/leases");
    std::ostream& out = c.outOrStdout();
    Table w(out);
    w.text("NAME\tHOLDER\tEPOCH\tEXPIRES\n");
    // ListItems may come back without a list; an empty one stands in, and the table is then just
    // its header.
    for (const lease& l : leases.value_or(std::vector<lease>{})) {
      // A held lease shows its holder and its expiry in local time. A free one shows "-" as holder
      // and, in place of a time, for example "(free; last node-a)".
      if (l.held)
        w.rowf("%s\t%s\t%d\t%s\n", l.name, l.holder, l.epoch, l.expiresAt.Local().Format(go::kRFC3339));
      else
        w.rowf("%s\t%s\t%d\t%s\n", l.name, "-", l.epoch, "(free; last " + l.holder + ")");
    }
    w.flush();
  };
  return cmd;
}

// The request acts on whatever location the client is connected to, so a context that isn't a
// location is turned away first. A workload's call skips that check, and the configuration isn't
// loaded for it.
CommandPtr locationLeaveCmd(globals& g) {
  auto cmd = std::make_unique<Command>("leave",
                                       "Leave the platform partition this location (current location context) joined");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    // Checked before resolve: through a platform context resolve may already
    // ask the platform for the location's account names.
    if (!g.asWorkload && !LoadConfig().Get(g.context).first.isLocation())
      throw go::Error("run leave against a location context");
    Resolved r = g.resolve();
    leaveReply reply;
    r.client->DoContext(bg(), "POST", "/v1/location/leave", {}, &reply);
    std::ostream& out = c.outOrStdout();
    // Printed before the notice below, because the location has already left by now, whether or
    // not the platform heard of it.
    out << linef("Left partition %s (%s).\n", go::quote(reply.partition), reply.platformURL);
    // Leaving stands even when the platform missed it; the user finishes there.
    if (!reply.platformNotified)
      out << "The platform could not be reached: deregister the location there too (vost location deregister, "
             "platform context).\n";
  };
  return cmd;
}

CommandPtr locationCreateCmd(globals& g) {
  auto cmd = std::make_unique<Command>("create NAME", "Register a location on the platform and print its claim token");
  cmd->example = "  vost location create home-lab";
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve("-");
    // Has to come before the POST: a wrong context must fail before a location is registered.
    if (!r.ctx->isPlatform()) throw go::Error("location create runs against a platform context");
    const std::string& name = args[0];
    createReply reply;
    // Set up before the request fills the token, so the token is wiped also when a later step
    // throws. Being declared after reply, it is destroyed first, while the string still exists.
    WipeOnExit wipeToken{reply.claimToken};
    r.client->DoContext(bg(), "POST", sdk::paths::kLocations, createRequest{name, r.account}, &reply);
    // The token appears twice in this text, on its own line and inside the join command to copy,
    // so the text is as secret as the reply.
    std::string text = textf(
        "Location %s/%s created (%s).\nClaim token (valid 24h): %s\nOn the location: vost location join --platform "
        "%s --claim-token %s\nThen here: vost context set-location %s/%s\n",
        r.account, name, reply.id, reply.claimToken, r.ctx->Server, reply.claimToken, r.account, name);
    // The formatted text is a separate copy of the token and needs its own wipe.
    WipeOnExit wipeText{text};
    std::ostream& out = c.outOrStdout();
    out << text;
    // Must follow the write, since it looks at how the stream came out of it. The location exists
    // by then, so the advice is to issue a new claim token and not to run create again.
    checkShownOnce(out, "the location was created but its claim token could not be written",
                   go::sprintf("issue another with vost location claim %s/%s", r.account, name));
  };
  return cmd;
}

CommandPtr locationGrantCmd(globals& g) {
  auto cmd = std::make_unique<Command>("grant LOCATION ACCOUNT",
                                       "Let another account use a location you administer (platform)");
  cmd->example = "  vost location grant acme/home-lab team-b";
  cmd->args = command::exactArgs(2);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve("-");
    // The argument is turned into the location's path by way of the client; "/access" is then
    // added to address its grants.
    std::string path = platformLocationPath(*r.client, args[0]);
    r.client->DoContext(bg(), "POST", path + "/access", grantRequest{args[1]});
    std::ostream& out = c.outOrStdout();
    out << go::sprintf("account %s may now use location %s\n", args[1], args[0]);
  };
  return cmd;
}

CommandPtr locationListCmd(globals& g) {
  auto cmd = std::make_unique<Command>("list", "List locations you can use (platform)");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve("-");
    auto items = r.client->ListItems<listedLocation>(bg(), sdk::paths::kLocations);
    std::ostream& out = c.outOrStdout();
    Table w(out);
    w.text("NAME\tOWNER\tVERSION\tCONNECTED\tID\n");
    // A missing list gives the header alone, as in leases. The ID comes last here although it is
    // the record's first field, so the cells must follow the header's order and not the struct's.
    for (const listedLocation& l : items.value_or(std::vector<listedLocation>{}))
      w.rowf("%s\t%s\t%s\t%v\t%s\n", l.name, l.owner, orDash(l.version), l.connected, l.id);
    w.flush();
  };
  return cmd;
}

}  // namespace vost::cli
