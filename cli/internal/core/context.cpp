// The `context` command: list, switch, show and maintain contexts.
#include "cli/internal/core/context.h"

#include "cli/internal/core/resolve.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/viaplatform.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/url.h"

namespace vost::cli {

using command::Command;

namespace {

// An empty list gives an empty text, one item comes without a comma, and {"a", "b"} gives "a, b".
std::string joinComma(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); i++) out += (i ? ", " : "") + items[i];
  return out;
}

// An argument that is present but empty counts as not given, because firstOf skips it. The callers
// here pass "" as the fallback, which Get takes as the current context.
std::string argOr(const std::vector<std::string>& args, const std::string& fallback) {
  return args.empty() ? fallback : firstOf({args[0], fallback});
}

// Chooses between three sources: a local credential signs in, a platform context renews with its
// refresh token, and a location context without a local credential prints the stored token
// unchanged.
CommandPtr tokenCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "token [NAME]",
      "Print a context's bearer token, renewed first if needed (platform and local credential contexts)");
  cmd->args = command::maximumNArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Config cfg = LoadConfig();
    auto [ctx, name] = cfg.Get(args.empty() ? g.context : args[0]);
    ctx.name = name;
    std::string token = ctx.Token;
    httpx::Context bg;
    // Asked before the kind of the context, so a context with a local credential goes this way
    // whatever its kind.
    if (!ctx.LocalCredential.empty()) {
      // The sign-in goes through a client for the context itself, so that it
      // takes the context's route.
      Context signIn = ctx;
      // Kept outside the lambda so that the client is built when first asked for and reused
      // afterwards. If newClient throws, the variable stays empty and a later call tries again.
      std::optional<sdk::Client> client;
      auto maker = [&]() -> std::optional<sdk::Client> {
        if (!client) client = newClient(signIn, "", false);
        return client;
      };
      token = localCredentialTokens(ctx, maker)(bg, false);
    } else if (ctx.isPlatform()) {
      // Without a refresh token there is nothing to renew with, so the command fails rather than
      // print a token that may have expired.
      if (ctx.RefreshToken.empty()) throw errOldPlatformContext(ctx);
      token = platformTokens(ctx)(bg, false);
    }
    c.outOrStdout() << token << "\n";
  };
  return cmd;
}

CommandPtr listCmd() {
  auto cmd = std::make_unique<Command>("list", "List contexts");
  cmd->args = command::noArgs();
  cmd->run = [](Command& c, const std::vector<std::string>&) {
    Config cfg = LoadConfig();
    Table t(c.outOrStdout());
    t.header("CURRENT\tNAME\tKIND\tSERVER\tPARTITION\tACCOUNT\tLOCATION");
    // The map yields the contexts sorted by name. If the current name matches no stored context,
    // no row gets the star.
    for (const auto& [name, ctx] : cfg.Contexts)
      t.row(name == cfg.Current ? "*" : "", name, ctx.Kind, ctx.Server, ctx.Partition, ctx.Account, ctx.Location);
    // Column widths depend on the widest cell, so the table is complete only after the last row.
    t.flush();
  };
  return cmd;
}

CommandPtr useCmd() {
  auto cmd = std::make_unique<Command>("use NAME", "Switch the current context");
  cmd->example = "  vost context list\n  vost context use lab";
  cmd->args = command::exactArgs(1);
  cmd->run = [](Command&, const std::vector<std::string>& args) {
    updateConfig([&](Config& cfg) {
      // The lookup runs inside the update, on the contexts as they are under the lock. An unknown
      // name throws here, which ends the update with nothing saved.
      auto [ctx, name] = cfg.Get(args[0]);
      cfg.Current = name;
      return true;
    });
  };
  return cmd;
}

// How the pin came, as show tells it.
std::string pinSourceText(const Context& ctx) {
  std::string source = ctx.CAPinSource;
  // Without a recorded source, the way of signing in decides: a context with a local credential is
  // taken to have its pin from the platform, any other from the location itself.
  if (source.empty()) source = ctx.LocalCredential.empty() ? "direct" : "platform";
  if (source == "typed") return "checked by you (opens streams through the platform)";
  if (source == "direct") return "the location's own network (opens streams through the platform)";
  // Reached for "platform" and for any value not recognized above, so an unknown source gets the
  // cautious text.
  return "the platform: check it with `vost context verify-ca` before it reaches the location through the platform";
}

// Neither the token nor the refresh token gets a row; printing a token is left to the token
// subcommand. Account and Project appear even when empty, the location rows only when set.
CommandPtr showCmd() {
  auto cmd = std::make_unique<Command>("show [NAME]", "Show a context (default: the current one)");
  cmd->args = command::maximumNArgs(1);
  cmd->run = [](Command& c, const std::vector<std::string>& args) {
    Config cfg = LoadConfig();
    auto [ctx, name] = cfg.Get(argOr(args, ""));
    Table t(c.outOrStdout());
    auto row = [&](std::string_view label, const std::string& value) { t.row(label, value); };
    row("Name:", name);
    row("Kind:", ctx.Kind);
    row("Server:", ctx.Server);
    if (ctx.isLocation()) {
      row("Endpoints:", joinComma(ctx.Endpoints));
      row("Location CA:", ctx.CAFingerprint.empty() ? "(not pinned)" : ctx.CAFingerprint);
      if (!ctx.CAFingerprint.empty()) row("CA pinned from:", pinSourceText(ctx));
      if (!ctx.Via.empty()) row("Through the platform:", ctx.Via);
    }
    row("Account:", ctx.Account);
    row("Project:", ctx.Project);
    if (!ctx.Location.empty()) row("Location:", ctx.Location);
    if (!ctx.LocationID.empty()) row("Location ID:", ctx.LocationID);
    t.flush();
  };
  return cmd;
}

// --server of refresh: an https URL with a host and no path beyond "/".
std::string checkServerFlag(const std::string& server) {
  auto u = go::tryParseURL(server);
  if (!u || u->scheme != "https" || u->host.empty() || !(u->path.empty() || u->path == "/") || !u->rawQuery.empty() ||
      u->forceQuery || !u->fragment.empty() || u->user)
    throw go::errorf("--server %q: want https://host[:port]", server);
  // The path is empty or "/" by now and the host is not empty, so trimming cannot reach the
  // slashes of the scheme. Both spellings are stored as the same URL.
  std::string s = server;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Works on a copy of the context, makes its requests without holding the file's lock, and writes
// the results back in one update at the end. An error before that leaves the stored context's
// server and endpoints as they were.
CommandPtr refreshCmd() {
  auto cmd = std::make_unique<Command>(
      "refresh [NAME]", "Update a location context's control-plane endpoints, or move it to another server URL");
  cmd->longHelp =
      "Read the location's control-plane endpoints into the context again. With --server, the context\n"
      "moves to another URL of the same location first: an address that changed, or a hostname of\n"
      "yours (whose address may change without the context noticing). The pinned location CA checks\n"
      "that it is the same location.";
  cmd->example = "  vost context refresh home --server https://vost.home.example:8443";
  cmd->args = command::maximumNArgs(1);
  // The flag parser writes this text and the run function reads it, both after refreshCmd has
  // returned. The copy captured by the lambda keeps it alive until then.
  auto server = std::make_shared<std::string>();
  cmd->flags().stringVar(server.get(), "server", "", "",
                         "move the context to this URL of the location first (https://host[:port])");
  cmd->run = [server](Command& c, const std::vector<std::string>& args) {
    Config cfg = LoadConfig();
    auto [ctx, name] = cfg.Get(argOr(args, ""));
    ctx.name = name;
    std::ostream& out = c.outOrStdout();
    // A platform context has no endpoints to read, so only its cached names are dropped. With
    // --server it falls through to the error for contexts of the wrong kind.
    if (ctx.isPlatform() && server->empty()) {
      updateConfig([&](Config& fresh) {
        auto it = fresh.Contexts.find(name);
        if (it == fresh.Contexts.end()) return false;
        it->second.Names.clear();
        return true;
      });
      out << go::sprintf("Context %q fetches the locations' names for your accounts again.\n", name);
      return;
    }
    if (!ctx.isLocation()) throw go::errorf("context %q is not a location context", name);
    bool moved = false;
    if (!server->empty()) {
      std::string url = checkServerFlag(*server);
      // Only the pinned CA can show that the new URL is the same location, so without a pin the
      // move is refused before any request is made.
      if (ctx.CAFingerprint.empty())
        throw go::errorf("context %q pins no location CA: log in again with --server and --fingerprint instead", name);
      ctx.Server = url;
      // The old endpoints belong to the address being left; they must not stay in the context
      // beside the new server.
      ctx.Endpoints.clear();
      moved = true;
    }
    // Stays empty when the fetch is skipped or fails, which tells the update below to leave the
    // stored names alone.
    std::optional<pseudonym::NameMap> names;
    if (!ctx.Via.empty() && !ctx.LocationID.empty()) {
      // The names are a convenience; a failure leaves the stored ones.
      try {
        // Inside the try because Get throws when the platform context named by Via no longer
        // exists, and that must not stop the refresh.
        auto [via, viaName] = cfg.Get(ctx.Via);
        via.name = viaName;
        names = fetchNames(via, ctx.LocationID);
      } catch (const std::exception&) {
      }
    }
    refreshEndpoints(ctx);
    if (moved) out << go::sprintf("Server: %s\n", ctx.Server);
    out << go::sprintf("Endpoints: %s\n", joinComma(ctx.Endpoints));
    // Copies only the fields this command owns into the freshly loaded context, so a token renewed
    // by another run in the meantime survives. A context deleted meanwhile is not created again.
    updateConfig([&](Config& fresh) {
      auto it = fresh.Contexts.find(name);
      if (it == fresh.Contexts.end()) return false;
      Context& c2 = it->second;
      c2.Server = ctx.Server;
      c2.Endpoints = ctx.Endpoints;
      // A pin widened by the requests above.
      c2.CAFingerprint = ctx.CAFingerprint;
      if (names) c2.Names = {{"", *names}};
      return true;
    });
  };
  return cmd;
}

CommandPtr setLocationCmd(globals& g) {
  auto cmd = std::make_unique<Command>("set-location LOCATION",
                                       "Set the default location of the current platform context: OWNER/NAME, its "
                                       "ID, or a name you have only one of");
  cmd->args = command::exactArgs(1);
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    Config cfg = LoadConfig();
    auto [ctx, name] = cfg.Get(g.context);
    ctx.name = name;
    if (!ctx.isPlatform()) throw go::errorf("context %q is not a platform context", name);
    sdk::Client platform = newClient(ctx, "-", false);
    // The lookup also supplies the owner and ID that a bare name lacks. It throws when no location
    // or several match, so nothing is saved then.
    api::RegisteredLocation loc = findPlatformLocation(platform, args[0]);
    saveContextLocation(name, ctx.Location, loc.ID, loc.Name, loc.Owner);
    c.outOrStdout() << linef("Context %s uses location %s (%s).\n", go::quote(name), loc.String(), loc.ID);
  };
  return cmd;
}

}  // namespace

// The subcommands given g keep a reference, not a copy: g.context is read when they run, after the
// command line has been parsed. So g must outlive the returned command tree.
CommandPtr contextCmd(globals& g) {
  auto cmd = std::make_unique<Command>("context", "List and switch CLI contexts");
  cmd->longHelp =
      "List and switch CLI contexts: the locations and platforms vost talks to, with their tokens.\n"
      "\n"
      "They are kept in vost/config.json in your user's configuration directory, with the key files\n"
      "of local credentials next to it (vost/keys):\n"
      "  Linux    ~/.config/vost/config.json ($XDG_CONFIG_HOME/vost if set)\n"
      "  macOS    ~/Library/Application Support/vost/config.json\n"
      "  Windows  %AppData%\\vost\\config.json\n"
      "VOST_CONFIG names another file.";
  cmd->addCommand(tokenCmd(g));
  cmd->addCommand(listCmd());
  cmd->addCommand(useCmd());
  cmd->addCommand(showCmd());
  cmd->addCommand(refreshCmd());
  cmd->addCommand(setViaCmd(g));
  cmd->addCommand(verifyCACmd());
  cmd->addCommand(setLocationCmd(g));
  return cmd;
}

}  // namespace vost::cli
