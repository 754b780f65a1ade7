/*
 * Manages the tie between a location and the platform, from both ends. Commands for the platform's
 * side check the context's kind, turn the LOCATION argument into a path and send one request below
 * it; those for the location's side need a location context. Joining has two ways: a claim token
 * is redeemed in a single request, while a claim code is started, shown and then polled until the
 * location reports an outcome or the wait ends. Both finish by storing the location's ID in the
 * configuration, as a convenience that may fail silently.
 */
#include "cli/internal/locadmin/registration.h"

#include <memory>

#include "cli/internal/core/config.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/stdout.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/wait.h"
#include "internal/gocompat/format.h"
#include "internal/httpx/context.h"
#include "sdk/client.h"
#include "vost_constants.h"

namespace vost::cli {

using command::Command;

namespace {

// These four go to resolveKind, which throws them when the context is of the wrong kind; the
// end-to-end tests compare their full text.
constexpr const char* kNotPlatform = "this command runs against a platform context";
constexpr const char* kClaimNotPlatform = "location claim runs against a platform context";
constexpr const char* kRotateNotLocation = "run rotate-credential against a location context";
constexpr const char* kJoinNotLocation = "run join against a location context (the location dials the platform)";

constexpr const char* kCodeCancelled = "the claim code was cancelled (in the location's console, or by another vost)";
// Used both when the location reports "expired" and when the wait reaches its own deadline.
constexpr const char* kCodeExpired = "the claim code expired before anyone confirmed it: run this again for a new one";
constexpr const char* kCodeDenied = "the claim code was refused in the platform's console: nothing joined";

// POST here redeems a claim token and GET polls a claim code; ":start" and ":cancel" are appended
// for the other two calls.
constexpr const char* kJoinPath = "/v1/location/join";

// The context of the given kind, or the command's message. The kind is read
// from the configuration before resolve: resolving a location named by name
// alone would already ask the platform, and these commands send nothing from
// the wrong kind of context.
Resolved resolveKind(globals& g, const std::string& ref, std::string_view kind, const char* message) {
  // With asWorkload set this early look is skipped, and only the check after resolve decides.
  if (!g.asWorkload && LoadConfig().Get(g.context).first.Kind != kind) throw go::Error(message);
  Resolved r = g.resolve(ref);
  // Checked again because resolve may give no context at all, or one of another kind than the
  // configuration suggested.
  if (!r.ctx || r.ctx->Kind != kind) throw go::Error(message);
  return r;
}

// The platform itself and the LOCATION argument's path on it.
struct PlatformLocation {
  Resolved r;
  std::string path;
};

PlatformLocation platformLocation(globals& g, const std::string& location, const char* message) {
  Resolved r = resolveKind(g, "-", kPlatformKind, message);
  // This may send a request itself: a bare "lab" is looked up in the platform's list and becomes
  // /v1/locations/acme/lab, while "acme/lab" needs no lookup. The kind check therefore has to come
  // first.
  std::string path = platformLocationPath(*r.client, location);
  return {std::move(r), std::move(path)};
}

struct claimReply {
  std::string claimToken;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("claimToken", s.claimToken);
  }
};

struct rotateReply {
  go::Time previousExpiresAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("previousExpiresAt", s.previousExpiresAt);
  }
};

// The claim-token join: every key always sent.
struct claimTokenJoin {
  std::string platformURL;
  std::string claimToken;
  bool insecure = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("platformURL", s.platformURL);
    v("claimToken", s.claimToken);
    v("insecure", s.insecure);
  }
};

// Keys of the reply without a member here, such as the "tunnel" one a test sends, are ignored.
struct claimTokenJoined {
  std::string locationID;
  std::string partition;
  std::string platformURL;
  std::string name;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("locationID", s.locationID);
    v("partition", s.partition);
    v("platformURL", s.platformURL);
    v("name", s.name);
  }
};

struct LocationJoinStart {
  std::string platformURL;
  bool insecure = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    // Unlike claimTokenJoin, empty values are left out: with insecure false the body holds
    // platformURL alone.
    v("platformURL", s.platformURL, rec::Omit::Empty);
    v("insecure", s.insecure, rec::Omit::Empty);
  }
};

// The common frame of the platform commands: act runs only after the context's kind is checked and
// the path is built. LOCATION must be the first argument, so args is at least 1.
CommandPtr platformCmd(globals& g, std::string use, std::string shortHelp, int args,
                       std::function<void(Command&, PlatformLocation&, const std::vector<std::string>&)> act) {
  auto cmd = std::make_unique<Command>(std::move(use), std::move(shortHelp));
  cmd->args = command::exactArgs(args);
  cmd->run = [&g, act = std::move(act)](Command& c, const std::vector<std::string>& a) {
    PlatformLocation p = platformLocation(g, a[0], kNotPlatform);
    act(c, p, a);
  };
  return cmd;
}

CommandPtr accessCmd(globals& g) {
  return platformCmd(g, "access LOCATION", "List the accounts granted a location you administer (platform)", 1,
                     [](Command& c, PlatformLocation& p, const std::vector<std::string>&) {
                       auto accounts = p.r.client->ListItems<std::string>(bg(), p.path + "/access");
                       std::string text;
                       // A reply without a list counts as an empty one and prints nothing. The
                       // text is gathered first and written in one go.
                       for (const std::string& account : accounts.value_or(std::vector<std::string>{}))
                         text += escapeLine(account) + "\n";
                       c.outOrStdout() << text;
                     });
}

CommandPtr revokeCmd(globals& g) {
  return platformCmd(g, "revoke LOCATION ACCOUNT",
                     "Revoke an account's access to a location (platform; the account may give up its own)", 2,
                     [](Command& c, PlatformLocation& p, const std::vector<std::string>& a) {
                       // The account is escaped as one path segment, so "team/x" is sent as
                       // "team%2Fx"; a name like ".." is refused before any request.
                       p.r.client->DoContext(bg(), "DELETE", p.path + "/access/" + pathSegment(a[1]));
                       c.outOrStdout() << go::sprintf("account %s may no longer use location %s\n", a[1], a[0]);
                     });
}

// Built without platformCmd because it reports a wrong context with a message of its own.
CommandPtr claimCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "claim LOCATION", "Issue a new claim token for a location (platform): a reinstalled location joins with it");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& a) {
    PlatformLocation p = platformLocation(g, a[0], kClaimNotPlatform);
    claimReply reply;
    // Set up before the request, so the token is wiped on every way out, also when a later step
    // throws. It is declared after reply and so runs while the string still exists.
    WipeOnExit wipeToken{reply.claimToken};
    p.r.client->DoContext(bg(), "POST", p.path + "/claim", {}, &reply);
    std::string text = textf(
        "Claim token (valid 24h; redeeming it replaces the location's tunnel credential): %s\n"
        "On the location: vost location join --platform %s --claim-token %s\n",
        reply.claimToken, p.r.ctx->Server, reply.claimToken);
    // The text holds the token twice more, so it needs a wipe of its own.
    WipeOnExit wipeText{text};
    c.outOrStdout() << text;
    // The token is shown this once, so output that failed must not pass for success: the error
    // tells the user how to issue another.
    checkShownOnce(c.outOrStdout(), "the claim token was issued but could not be written",
                   go::sprintf("issue another with vost location claim %s", a[0]));
  };
  return cmd;
}

CommandPtr deregisterCmd(globals& g) {
  return platformCmd(
      g, "deregister LOCATION",
      "Retire a lost location's tunnel credential (platform): it can't connect until it joins with a new claim", 1,
      [](Command& c, PlatformLocation& p, const std::vector<std::string>& a) {
        // Deletes the credential below the location's path and not the location itself, which is
        // why a new claim can join it again.
        p.r.client->DoContext(bg(), "DELETE", p.path + "/credential");
        c.outOrStdout() << go::sprintf(
            "location %s deregistered: its tunnel credential no longer works (vost location claim %s to join it "
            "again)\n",
            a[0], a[0]);
      });
}

CommandPtr deleteCmd(globals& g) {
  return platformCmd(g, "delete LOCATION",
                     "Delete a location's registration on the platform, with its grants (platform)", 1,
                     [](Command& c, PlatformLocation& p, const std::vector<std::string>& a) {
                       p.r.client->DoContext(bg(), "DELETE", p.path);
                       // Prints the argument as it was typed: for "lab" the line says lab, though
                       // the request went to acme/lab.
                       c.outOrStdout() << go::sprintf("location %s deleted from the platform\n", a[0]);
                     });
}

CommandPtr rotateCredentialCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "rotate-credential", "Rotate this location's tunnel credential (location context, local administrators)");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    // The empty reference takes the current context, where the platform commands pass "-".
    Resolved r = resolveKind(g, "", kLocationKind, kRotateNotLocation);
    rotateReply reply;
    r.client->DoContext(bg(), "POST", "/v1/location/tunnel-credential/rotate", {}, &reply);
    // The time is shown in the user's zone with its offset: 02:00Z in Paris in November reads
    // 03:00:00+01:00.
    c.outOrStdout() << go::sprintf("tunnel credential rotated; the previous one works until %s\n",
                                   reply.previousExpiresAt.Local().Format(go::kRFC3339));
  };
  return cmd;
}

// A fingerprint as the claim page shows it: "sha256:" and the first 16 digits
// in groups of four; a shorter one unchanged, so that nothing is made up.
std::string shownFingerprint(const std::string& fingerprint) {
  constexpr std::string_view kPrefix = "sha256:";
  std::string_view rest = fingerprint;
  // The prefix is optional in the input but always in a shortened result: "0a1b2c3d4e5f6a7b"
  // becomes "sha256:0a1b 2c3d 4e5f 6a7b".
  if (rest.size() >= kPrefix.size() && rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  // Returns the argument and not rest, so a prefix that was there is kept. Past this line the four
  // substr calls, at 0, 4, 8 and 12, are within range.
  if (rest.size() < 16) return fingerprint;
  std::string shown(kPrefix);
  for (size_t i = 0; i < 16; i += 4) {
    if (i > 0) shown += ' ';
    shown += rest.substr(i, 4);
  }
  return shown;
}

// Withdraws the claim code; true when the location took it back. It runs
// when the wait was stopped, so it has a context (and a limit) of its own.
bool cancelCode(sdk::Client& client) {
  // Callers use this inside catch blocks and in the deadline's callback, where an exception of its
  // own would replace the error they are about to report.
  try {
    client.DoContext(bg().withTimeout(kJoinCancelLimit), "POST", std::string(kJoinPath) + ":cancel");
    return true;
  } catch (const std::exception&) {
    // Nothing to add: the wait ends with its own error either way, and the
    // code runs out by itself on the location.
    return false;
  }
}

// Until when the wait goes on: the code's expiry as the start gives it and a
// grace period, else a fixed time after the start.
go::Time joinDeadline(const LocationJoinState& state, const go::Time& start) {
  // An expiry of 02:15 ends the wait at 02:16; without one, a start at 02:00 ends it at 02:20.
  if (state.expiresAt) return state.expiresAt->Add(kJoinExpiryGrace);
  return start.Add(kJoinWaitWithoutExpiry);
}

}  // namespace

std::vector<CommandPtr> locationLifecycleCmds(globals& g) {
  std::vector<CommandPtr> cmds;
  cmds.push_back(accessCmd(g));
  cmds.push_back(revokeCmd(g));
  cmds.push_back(claimCmd(g));
  cmds.push_back(deregisterCmd(g));
  cmds.push_back(deleteCmd(g));
  cmds.push_back(rotateCredentialCmd(g));
  return cmds;
}

void printJoinCode(std::ostream& out, const LocationJoinState& state) {
  std::string text = textf(
      "Claim code: %s\n"
      "Open %s\n"
      "while signed in to the platform, and confirm the code there.\n"
      "The claim page shows this location's CA: %s\n",
      state.code, state.claimURL, shownFingerprint(state.caFingerprint));
  // Without an expiry the whole line is left out, the hint about Ctrl-C included. "15:04" is the
  // layout for hours and minutes, not a sample time.
  if (state.expiresAt)
    text += textf("The code works until %s (15 minutes). Waiting\u2026 (Ctrl-C cancels it)\n",
                  state.expiresAt->Local().Format("15:04"));
  out << text;
  // Flushed at once because the user has to act on the code while the command waits. If the write
  // failed, the check after it throws and joinWithCode withdraws the code.
  out.flush();
  checkWritten(out);
}

std::string joinWithCode(Command& cmd, sdk::Client& client, const std::string& platformURL, bool insecure) {
  std::ostream& out = cmd.outOrStdout();
  // Taken before the request, so that the fixed limit used without an expiry also covers the time
  // the request takes.
  const go::Time start = go::now();
  LocationJoinState state;
  // The reply fills the same state that the polls later overwrite; the code, link and expiry are
  // read from it before the first poll.
  client.DoContext(bg(), "POST", std::string(kJoinPath) + ":start", LocationJoinStart{platformURL, insecure}, &state);
  // Ctrl-C stops the wait instead of ending the program. The wait is taken
  // from before the code shows, so that a Ctrl-C as soon as it is seen
  // cancels the code too rather than leaving it standing.
  Wait wait(joinDeadline(state, start).Sub(go::now()));
  try {
    printJoinCode(out, state);
  } catch (const go::Error& e) {
    // A code that nobody could read is of no use, so it is withdrawn. The message says it was
    // cancelled only when the location confirmed that.
    bool cancelled = cancelCode(client);
    throw go::errorf("the claim code could not be shown (%s): %s", e.what(),
                     cancelled ? "it was cancelled; run the command again" : "run the command again");
  }
  // Stays empty when the location reports "joined" without its registration, and
  // rememberLocationID then does nothing.
  std::string joinedID;
  LastLine shown;
  try {
    // The first poll comes a period after the code shows.
    wait.pause(kJoinPollPeriod);
    // The poll function returns false to go on and true when joined, and throws for the other
    // outcomes; the second function supplies the error for a reached deadline.
    wait.until(
        kJoinPollPeriod,
        [&](const httpx::Context& ctx) {
          // Each poll decodes over the last one: keys a reply leaves out keep their values.
          client.DoContext(ctx, "GET", kJoinPath, {}, &state);
          // Unchecked, as before the outcome: only the outcome's lines end the
          // wait when nobody reads them.
          if (!state.message.empty() && shown.changed(state.message)) {
            // Printed when the text changes, not at each poll. A reply without a message keeps the
            // old text, which is then not repeated.
            out << escapeLine(state.message) << '\n';
            out.flush();
          }
          // The final states are tested after the message is printed, so the reason for a failure
          // can appear both as a line of output and in the error.
          if (state.state == "none") throw go::Error(kCodeCancelled);
          if (state.state == "expired") throw go::Error(kCodeExpired);
          if (state.state == "denied") throw go::Error(kCodeDenied);
          if (state.state == "failed") throw go::errorf("joining failed: %s", state.message);
          // Any state not named above counts as still waiting. A new final state has to be added
          // here, or it would be polled until the deadline.
          if (state.state != "joined") return false;
          // Without the registration there is no owner or name to print, so the shorter line drops
          // them and the set-location hint.
          if (!state.location) {
            out << linef("Joined the platform at %s.\n", state.platformURL);
            checkWritten(out);
            return true;
          }
          const LocationJoined& l = *state.location;
          out << textf(
              "Joined the platform at %s as %s/%s (%s).\nThrough the platform: vost context set-location %s/%s\n",
              state.platformURL, l.owner, l.name, l.locationID, l.owner, l.name);
          checkWritten(out);
          joinedID = l.locationID;
          return true;
        },
        // A code nobody confirms runs out on the location; a location that
        // never says so must not keep us waiting for ever.
        [&] {
          // The result is ignored: the code is reported as expired whether or not the location
          // took it back.
          cancelCode(client);
          return go::Error(kCodeExpired);
        },
        Wait::Deadline::Reached);
  } catch (const go::Error& e) {
    // Only a stopped wait goes on from here; refusals, expiry and failed requests leave unchanged,
    // without a cancel request.
    if (!go::is(e, errStoppedWaiting)) throw;
    // The line is printed only when the location confirmed the cancel. If it didn't, the command
    // still ends with the same error, but claims nothing about the code.
    if (cancelCode(client)) {
      out << "Stopped: the claim code was cancelled.\n";
      out.flush();
    }
    throw httpx::ErrCanceled.error();
  }
  return joinedID;
}

void rememberLocationID(const std::string& contextName, const std::string& id) {
  if (id.empty()) return;
  try {
    updateConfig([&](Config& cfg) {
      auto it = cfg.Contexts.find(contextName);
      // Returning false means there is nothing to store: the context is gone, isn't a location's,
      // or already has this ID.
      if (it == cfg.Contexts.end() || !it->second.isLocation() || it->second.LocationID == id) return false;
      it->second.LocationID = id;
      return true;
    });
  } catch (const std::exception&) {
    // The location joined; the ID is only a shortcut for later commands, and
    // the next join or `vost context set-location` stores it again.
  }
}

CommandPtr locationJoinCmd(globals& g) {
  struct Flags {
    std::string platform;
    std::string claimToken;
    bool insecure = false;
  };
  // Shared with the run function, because the flags are parsed into these fields long after this
  // function has returned.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "join",
      "Join this location (current location context) to the platform: with a claim code to confirm in the platform's "
      "console, or a claim token");
  cmd->longHelp =
      "Join this location to the platform.\n"
      "\n"
      "Without --claim-token the location asks the platform for a claim code. Open the link printed (or the\n"
      "platform console's /claim page) while signed in to the platform, check the location's name and CA\n"
      "there and confirm. The location then joins by itself and this command waits for it; Ctrl-C stops\n"
      "waiting and cancels the code.\n"
      "\n"
      "With --claim-token the location redeems the claim token that the platform's Locations page or\n"
      "`vost location create` gave.";
  cmd->example = go::sprintf(
      "  vost location join --platform %s\n"
      "  vost location join --platform %s --claim-token 4f9a2c\u2026",
      build::kDefaultPlatformEndpoint, build::kDefaultPlatformEndpoint);
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->platform, "platform", "", build::kDefaultPlatformEndpoint, "platform URL");
  fl.stringVar(&f->claimToken, "claim-token", "", "",
               "claim token from the platform's Locations page or 'vost location create'; without it, a claim code "
               "to confirm in the platform's console");
  fl.boolVar(&f->insecure, "platform-insecure", "", false, "accept a self-signed platform certificate");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = resolveKind(g, "", kLocationKind, kJoinNotLocation);
    // The name under which the ID is stored: that of the context recorded as used, if it has one,
    // else the resolved context's own.
    const std::string used = g.used && !g.used->name.empty() ? g.used->name : r.ctx->name;
    // The presence of --claim-token alone chooses the way to join. If joinWithCode throws, nothing
    // is stored.
    if (f->claimToken.empty()) {
      rememberLocationID(used, joinWithCode(c, *r.client, f->platform, f->insecure));
      return;
    }
    // Declared outside the block below so that the reply outlives it: the block's end wipes the
    // token before anything is stored or printed.
    claimTokenJoined joined;
    {
      claimTokenJoin body{f->platform, f->claimToken, f->insecure};
      // The body holds a copy of the flag's token, so both strings are wiped, also when the
      // request throws. The flag's value is gone after this block.
      WipeOnExit wipeBody{body.claimToken};
      WipeOnExit wipeFlag{f->claimToken};
      r.client->DoContext(bg(), "POST", kJoinPath, body, &joined);
    }
    // Reached only when the request succeeded, so a refused token leaves the configuration as it
    // was.
    rememberLocationID(used, joined.locationID);
    c.outOrStdout() << linef("Joined partition %s of the platform at %s as location %s (%s).\n",
                             go::quote(joined.partition), joined.platformURL, go::quote(joined.name),
                             joined.locationID);
  };
  return cmd;
}

}  // namespace vost::cli
