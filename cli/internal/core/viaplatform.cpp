// The route to a location through the platform: when to take it, the dial
// function that opens a relay, the pin guards and the two context commands
// that set it up.
#include "cli/internal/core/viaplatform.h"

#include <nlohmann/json.hpp>

#include "cli/internal/core/globals.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/text.h"
#include "client/directstream/directstream.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/unicode.h"
#include "internal/gocompat/urlescape.h"
#include "internal/gocompat/utf8.h"
#include "internal/tlsx/tlsx.h"
#include "sdk/apierror.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

// Takes the name first and the server address second, so messages about a context have something
// to call it by.
std::string contextName(const Context& ctx) {
  return firstOf({ctx.name, ctx.Server});
}

// A recorded source wins. Without one it is inferred: an empty LocalCredential counts as
// kPinDirect, and a context that holds one counts as kPinPlatform. That guess has to stay on the
// cautious side, since pinVerified builds on it.
std::string pinSource(const Context& ctx) {
  if (!ctx.CAPinSource.empty()) return ctx.CAPinSource;
  return std::string(ctx.LocalCredential.empty() ? kPinDirect : kPinPlatform);
}

// The empty fingerprint is ruled out first because pinSource never looks at it: a context with no
// pin and no LocalCredential would otherwise come out as kPinDirect and pass. Every source other
// than kPinDirect and kPinTyped, an unknown string included, counts as unverified.
bool pinVerified(const Context& ctx) {
  if (ctx.CAFingerprint.empty()) return false;
  std::string src = pinSource(ctx);
  return src == kPinDirect || src == kPinTyped;
}

// Only builds the error. streamDialer throws it to refuse the route, while set-via prints it as a
// note and still succeeds.
go::Error errUnverifiedPin(const Context& ctx) {
  std::string name = contextName(ctx);
  if (ctx.CAFingerprint.empty())
    return go::errorf("context %q pins no location CA, so it can't reach the location through the platform", name);
  return go::errorf(
      "context %q pins the location CA the platform gave (%s), so it doesn't reach the location through the platform "
      "until you check it: compare it with the fingerprint on the location's screen or recovery kit, then `vost "
      "context verify-ca %s --fingerprint <fingerprint>` (on the location's network it works as it is)",
      name, ctx.CAFingerprint, name);
}

// An empty dialer means the location is reached at its own addresses. The contradicting flags are
// refused before the context is looked at, so they fail for platform contexts too.
sdk::StreamDialer streamFor(const Context& ctx) {
  const RouteFlags& f = routeFlags();
  if (f.viaPlatform && f.direct) throw go::Error("give --via-platform or --direct, not both");
  if (!ctx.isLocation() || f.direct) return {};
  if (!ctx.Via.empty()) {
    // The flag is tested first, so --via-platform skips the reachability check altogether. Without
    // it the platform is used only when that check fails.
    if (f.viaPlatform || !directReachable(ctx)) return streamDialer(ctx);
    return {};
  }
  // With no Via there is no platform context to dial through, so the flag is an error here instead
  // of quietly falling back to the direct route.
  if (f.viaPlatform) {
    std::string name = contextName(ctx);
    throw go::errorf(
        "context %q goes through no platform: `vost context set-via %s PLATFORM-CONTEXT` names the platform context "
        "to go through",
        name, name);
  }
  return {};
}

// Everything that can be checked without the network is checked here, before a dial function
// exists: the pin, the location's ID, the platform context and its refresh token. The returned
// function then does the work that can differ per connection, getting a token and dialing.
sdk::StreamDialer streamDialer(const Context& ctx) {
  if (!pinVerified(ctx)) throw errUnverifiedPin(ctx);
  std::string name = contextName(ctx);
  if (ctx.LocationID.empty())
    throw go::errorf(
        "context %q doesn't know the location's platform ID: run `vost context set-via %s %s` where the location can "
        "be reached",
        name, name, ctx.Via);
  // The location context holds only the name of its platform context, so the entry itself has to
  // be looked up in the configuration. It may have been removed, or replaced by another kind of
  // context, since Via was set.
  Config cfg = LoadConfig();
  auto found = cfg.Contexts.find(ctx.Via);
  if (found == cfg.Contexts.end() || !found->second.isPlatform())
    throw go::errorf("context %q goes through context %q, which isn't a platform context", name, ctx.Via);
  // The platform context lives as long as the dial function: its token
  // source renews into it (and saves the renewal).
  auto via = std::make_shared<Context>(found->second);
  via->name = ctx.Via;
  // The dial function renews the token after a 401, which needs a refresh token, so a context
  // without one is turned away before any dial.
  if (via->RefreshToken.empty()) throw errOldPlatformContext(*via);
  sdk::TokenSourceFunc tokens = platformTokens(*via);
  // The ID is escaped to stay a single path segment: an ID of a/b would give id/a%2Fb.
  std::string element = "id/" + go::pathEscape(ctx.LocationID);
  directstream::PlatformClient platform;
  // This comes from the platform context and covers the connection to the platform; the location
  // context's own setting plays no part here.
  platform.tls.insecure = via->Insecure;

  // The first dial uses the token at hand. A 401 leads to one renewal and a second dial, and
  // whatever fails after that, a second 401 included, goes to the outer handler. Holding via by
  // shared pointer keeps the context alive for every copy of this function.
  return [via, tokens, element, platform](const httpx::Context& hctx) -> std::shared_ptr<sdk::ByteConn> {
    try {
      std::string token = tokens(hctx, false);
      try {
        return directstream::Dial(hctx, via->Server, element, token, platform);
      } catch (const directstream::PlatformRefused& refused) {
        // Only a 401 is worth a new token. Another status, such as 403, is rethrown from here and
        // reaches the outer handler, which turns it into an API error.
        if (refused.Status != 401) throw;
      }
      // The platform no longer takes the token it issued: renew it once.
      token = tokens(hctx, true);
      return directstream::Dial(hctx, via->Server, element, token, platform);
    } catch (const std::exception& e) {
      // A refusal reads like any refused request of the platform.
      if (auto refused = go::as<directstream::PlatformRefused>(e))
        throw sdk::NewAPIError(refused->Status, refused->Body, "GET", "/v1/locations/" + element + "/direct");
      // Failures that aren't a refusal by the platform, such as a failed token renewal, keep their
      // cause wrapped inside the message.
      throw go::errorf("opening a stream through the platform at %s: %w", via->Server, e);
    }
  };
}

// Returns the source to record for a fingerprint the platform gave. If a context for the same
// location has a verified pin that agrees, its source is taken over: a match with a kPinTyped
// context yields kPinTyped. With no such context the result is kPinPlatform, which pinVerified
// doesn't accept.
std::string checkPinMatch(const Config& cfg, const std::string& locationID, const std::string& fingerprint) {
  std::string source;
  // An empty ID must not be compared, since it would match every location context that hasn't
  // recorded its ID yet.
  if (locationID.empty()) return std::string(kPinPlatform);
  for (const auto& [name, c] : cfg.Contexts) {
    // Unverified pins are skipped because they may have come from the platform as well, so
    // agreement with them would prove nothing.
    if (!c.isLocation() || c.LocationID != locationID || !pinVerified(c)) continue;
    if (!tlsx::PinsAgree(c.CAFingerprint, fingerprint))
      throw go::errorf(
          "the platform gives the location's CA as %s, but context %q pinned %s on the location's own network: one "
          "of them is wrong, so no context was written; check the fingerprint on the location's screen",
          fingerprint, name, c.CAFingerprint);
    // The first match decides the source, but the loop goes on so that a later context with a
    // different verified pin still stops the write.
    if (source.empty()) source = pinSource(c);
  }
  return source.empty() ? std::string(kPinPlatform) : source;
}

namespace {

// The location's ID at the platform, read from the location at its own
// addresses (the route being set up can't be used for it yet).
std::string readLocationID(const Context& ctx) {
  // Via is cleared on a copy, so the caller's context keeps its route.
  Context direct = ctx;
  direct.Via.clear();
  sdk::Client client = newClient(direct, "", false);
  nlohmann::ordered_json reply;
  try {
    client.DoContext(httpx::Context::background(), "GET", sdk::paths::kLocation, {}, &reply);
  } catch (const std::exception& e) {
    throw go::errorf("reading the location's platform ID from the location: %w", e);
  }
  // A missing field or one of another type leaves the ID empty, so every such reply ends in the
  // same error below.
  std::string id;
  if (reply.is_object()) {
    auto p = reply.find("platform");
    if (p != reply.end() && p->is_object()) {
      auto l = p->find("locationID");
      if (l != p->end() && l->is_string()) id = l->get<std::string>();
    }
  }
  if (id.empty()) throw go::Error("the location hasn't joined a platform: vost location join first");
  return id;
}

// The named context of cfg, which must be a location context.
Context locationContext(const Config& cfg, const std::string& arg) {
  // The name Get returns is stored in the context, because later messages and updateContext use it
  // instead of the argument.
  auto [ctx, name] = cfg.Get(arg);
  ctx.name = name;
  if (!ctx.isLocation()) throw go::errorf("context %q is not a location context", name);
  return ctx;
}

// Changes the named context in the file, or fails when it vanished meanwhile.
void updateContext(const std::string& name, const std::function<void(Context&)>& change) {
  // The change is applied to the entry updateConfig hands over, not to a copy loaded earlier, so
  // callers should set only the fields they mean to change.
  updateConfig([&](Config& cfg) {
    auto it = cfg.Contexts.find(name);
    if (it == cfg.Contexts.end()) throw go::errorf("unknown context %q", name);
    change(it->second);
    return true;
  });
}

// Works on whole characters so that spaces of several bytes, such as a no-break space pasted along
// with a fingerprint, are dropped too. Other bytes are copied unchanged: "4f 1c" becomes "4f1c".
std::string withoutSpace(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    auto [r, n] = go::decodeRune(s.substr(i));
    if (!go::isSpace(r)) out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

CommandPtr setViaCmd(globals& /*g*/) {
  auto cmd = std::make_unique<Command>(
      "set-via CONTEXT [PLATFORM-CONTEXT]",
      "Let a location context reach the location through the platform, end to end, when its own addresses can't be "
      "reached");
  cmd->longHelp =
      "Let a location context reach the location through a platform context's session when the\n"
      "location's own addresses can't be reached: vost tries them for 2 seconds first. --via-platform\n"
      "goes through the platform at once, --direct never does.\n"
      "\n"
      "The platform relays the bytes only: vost runs TLS with the location itself, checked against the\n"
      "location CA the context pins. So the pin must come from the location, not the platform: from\n"
      "vost setup or vost login on its network, or checked with vost context verify-ca.\n"
      "\n"
      "The location's platform ID is read from the location, so run this where it can be reached.";
  cmd->example = "  vost context set-via home acme\n  vost context set-via home --none";
  cmd->args = command::rangeArgs(1, 2);
  // Shared because the flag is parsed and the command run after this function has returned; the
  // run function's copy keeps the value alive.
  auto none = std::make_shared<bool>(false);
  cmd->flags().boolVar(none.get(), "none", "", false, "never go through the platform");
  cmd->run = [none](Command& c, const std::vector<std::string>& args) {
    Config cfg = LoadConfig();
    Context ctx = locationContext(cfg, args[0]);
    const std::string& name = ctx.name;
    // Handled before any platform context is looked up, so the route can be removed even when that
    // context is gone. LocationID is kept, which lets a later set-via skip reading it again.
    if (*none) {
      if (args.size() > 1) throw go::Error("give a platform context or --none, not both");
      updateContext(name, [](Context& fresh) { fresh.Via.clear(); });
      c.outOrStdout() << go::sprintf("Context %q reaches the location at its own addresses only.\n", name);
      return;
    }
    if (args.size() < 2) throw go::Error("name the platform context to go through, or --none");
    const std::string& platform = args[1];
    if (auto it = cfg.Contexts.find(platform); it == cfg.Contexts.end() || !it->second.isPlatform())
      throw go::errorf("%q is not a platform context", platform);
    // The ID is fetched only when the context lacks it, and before the file is touched, so an
    // unreachable location leaves the configuration as it was.
    bool readID = ctx.LocationID.empty();
    if (readID) ctx.LocationID = readLocationID(ctx);
    updateContext(name, [&](Context& fresh) {
      if (readID) fresh.LocationID = ctx.LocationID;
      fresh.Via = platform;
    });
    ctx.Via = platform;
    c.outOrStdout() << linef(
        "Context %s reaches location %s through platform context %s when its own addresses can't be reached.\n",
        go::quote(name), ctx.LocationID, go::quote(platform));
    // An unverified pin doesn't undo the setting: Via is saved, but streamDialer refuses the route
    // until verify-ca has passed.
    if (!pinVerified(ctx)) c.errOrStderr() << go::sprintf("Note: %v\n", errUnverifiedPin(ctx));
  };
  return cmd;
}

CommandPtr verifyCACmd() {
  auto cmd = std::make_unique<Command>(
      "verify-ca CONTEXT",
      "Check a location context's pinned CA against the fingerprint the location shows (its screen, its recovery "
      "kit)");
  cmd->longHelp =
      "Check a location context's pinned location CA against the fingerprint you read from the location\n"
      "itself: a node's screen, the setup page, or the recovery kit. A context offline-access enable wrote\n"
      "pins the CA the platform gave, and goes through the platform only once you checked it, since the\n"
      "platform could otherwise give a CA of its own and read what you send. Type the whole fingerprint.";
  cmd->example = "  vost context verify-ca lab-direct --fingerprint sha256:4f1c…";
  cmd->args = command::exactArgs(1);
  auto fingerprint = std::make_shared<std::string>();
  cmd->flags().stringVar(fingerprint.get(), "fingerprint", "", "",
                         "the location CA's fingerprint, as the location shows it (sha256:...)");
  cmd->markFlagRequired("fingerprint");
  cmd->run = [fingerprint](Command& c, const std::vector<std::string>& args) {
    Context ctx = locationContext(LoadConfig(), args[0]);
    const std::string& name = ctx.name;
    if (ctx.CAFingerprint.empty()) throw go::errorf("context %q pins no location CA", name);
    // Stays empty when NormalizePin throws, so unreadable text and a fingerprint of the wrong
    // length both end in the length check's message.
    std::string typed;
    try {
      typed = tlsx::NormalizePin(withoutSpace(*fingerprint));
    } catch (const std::exception&) {
    }
    if (typed.size() != 64)
      throw go::Error(
          "--fingerprint: type the whole fingerprint, 64 hexadecimal characters (spaces and colons are fine), as the "
          "location shows it");
    // Checked against the file as it is now, so a pin changed meanwhile is
    // never widened to a fingerprint the user didn't compare it with.
    updateContext(name, [&](Context& fresh) {
      // Repeats the earlier check because the pin may have been removed between loading the
      // context and this update.
      if (fresh.CAFingerprint.empty()) throw go::errorf("context %q pins no location CA", name);
      if (!tlsx::PinsAgree(fresh.CAFingerprint, typed))
        throw go::errorf(
            "context %q pins %s, not the fingerprint you typed: nothing changed. If what you typed is what the "
            "location shows, the pin didn't come from the location: don't use this context through the platform, "
            "and enable offline access again on the location's network",
            name, fresh.CAFingerprint);
      // The whole typed fingerprint replaces the stored text, so the pin ends up in one form
      // however it was written before.
      fresh.CAFingerprint = "sha256:" + typed;
      std::string src = pinSource(fresh);
      // A source that already counts as verified is left alone. A context with a LocalCredential
      // and no recorded source reads as kPinPlatform, so it becomes kPinTyped here and pinVerified
      // accepts it from then on.
      if (src != kPinDirect && src != kPinTyped) fresh.CAPinSource = std::string(kPinTyped);
    });
    c.outOrStdout() << go::sprintf(
        "Context %q pins the location CA you checked; it may reach the location through the platform.\n", name);
  };
  return cmd;
}

}  // namespace vost::cli
