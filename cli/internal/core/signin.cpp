/*
 * Signs a user in at the platform or at a location, sets up new locations, changes passwords and
 * signs out. The commands that sign in build a fresh Context, send the credentials with a client
 * made from it, copy the returned tokens into it and pass it to saveContext, which stores and
 * selects it. For a location, trust has to fill in the CA pin before that client is made, or the
 * password would go out without it. Both logins pass through finishLogin, which needs the token in
 * place to ask who the user is. Logout works on the stored context instead and clears its tokens.
 */
#include "cli/internal/core/signin.h"

#include <cstdlib>
#include <memory>

#include "api/v1/account.h"
#include "api/v1/login.h"
#include "api/v1/whoami.h"
#include "cli/internal/core/browserlogin.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/url.h"
#include "internal/tlsx/tlsx.h"
#include "sdk/paths.h"
#include "vost_constants.h"

namespace vost::cli {

using command::Command;

namespace {

// The login body for the platform. A location takes usernameLogin, which differs in the name of
// its first field, so the two can't be swapped.
struct emailLogin {
  std::string email;
  std::string password;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("email", s.email);
    v("password", s.password);
  }
};

struct usernameLogin {
  std::string username;
  std::string password;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("username", s.username);
    v("password", s.password);
  }
};

// The body of POST /v1/signup: one request creates both the user and the account.
struct signupRequest {
  std::string email;
  std::string password;
  std::string account;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("email", s.email);
    v("password", s.password);
    v("account", s.account);
  }
};

// The location name sent here is the one the waiting-setup step returned, which need not be the
// one given on the command line.
struct setupRequest {
  std::string code;
  std::string locationName;
  std::string username;
  std::string password;
  std::string account;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("code", s.code);
    v("locationName", s.locationName);
    v("username", s.username);
    v("password", s.password);
    v("account", s.account);
  }
};

// The location answers with these names in any letter case.
struct setupReply {
  std::string Token;
  std::string Account;
  std::string Project;
  // This ID, the recovery key and the console code are handed to the user or written to files;
  // none of them is copied into the saved context.
  std::string LocationKeyID;
  std::string RecoveryKey;
  std::string ConsoleCode;
  std::string Location;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("Token", s.Token);
    v("Account", s.Account);
    v("Project", s.Project);
    v("LocationKeyID", s.LocationKeyID);
    v("RecoveryKey", s.RecoveryKey);
    v("ConsoleCode", s.ConsoleCode);
    v("Location", s.Location);
  }
};

// An empty partition stands for "not a platform", both when the field is missing from the answer
// and when the request fails.
struct platformDiscovery {
  std::string partition;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("partition", s.partition);
  }
};

// The body of POST /v1/password.
struct PasswordChange {
  std::string currentPassword;
  std::string newPassword;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("currentPassword", s.currentPassword);
    v("newPassword", s.newPassword);
  }
};

struct setupState {
  std::string state;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("state", s.state);
  }
};

// A variable that is set but empty counts as not set.
bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The host of a server URL without its port ("" when it doesn't parse).
std::string serverHost(const std::string& server) {
  auto u = go::tryParseURL(server);
  return u ? u->Hostname() : std::string();
}

// Starts with no token, account or CA pin, so nothing carries over from a context saved earlier
// under the same name.
Context freshContext(std::string_view kind, const std::string& server, bool insecure) {
  Context ctx;
  ctx.Kind = std::string(kind);
  ctx.Server = server;
  ctx.Insecure = insecure;
  return ctx;
}

// Without the location-infrastructure commands in this build, setup can only
// go on where no machine waits to become a new location.
WaitingSetup noWaitingSetup(std::shared_ptr<sdk::Client> client, const std::string& locationName) {
  setupState st;
  client->DoContext(httpx::Context::background(), "GET", sdk::paths::kSetup, {}, &st);
  // This comes before the POST that carries the setup code, so a refusal here leaves the code
  // unsent.
  if (!st.state.empty())
    throw go::errorf(
        "the machine waits to be set up as a new location (%s), and this build of vost can't set one up yet", st.state);
  return {std::move(client), locationName};
}

}  // namespace

// Hands out a reference to one value for the whole process: a caller that changes it changes the
// length of a second that every later browser login is given.
go::Duration& browserLoginSecond() {
  static go::Duration second = go::kSecond;
  return second;
}

// A server that can't be reached gives the same empty answer as a location, so loginCmd goes on to
// treat it as a location and the login request itself reports the trouble.
std::string discoverPartition(sdk::Client& client) {
  platformDiscovery reply;
  try {
    client.DoContext(httpx::Context::background(), "GET", "/.well-known/vostrel-platform", {}, &reply);
  } catch (const std::exception&) {
    return "";  // not a platform, or it can't say: either way none
  }
  return reply.partition;
}

// Making the client is inside the try as well, so a server it can't be made for is also answered
// with false.
bool isPlatformServer(const std::string& server, bool insecure) {
  Context ctx = freshContext(kPlatformKind, server, insecure);
  try {
    sdk::Client c = newClient(ctx, "-", false);
    return !discoverPartition(c).empty();
  } catch (const std::exception&) {
    return false;
  }
}

// A given fingerprint wins over --insecure and is pinned without contacting the server. With
// --insecure alone, the CA the server presents now is fetched and pinned. With neither, ctx stays
// as it is.
void trust(Command& cmd, Context& ctx, const std::string& fingerprint, bool insecure) {
  if (!fingerprint.empty()) {
    // The result is not used, so the call matters only if it throws on a malformed fingerprint;
    // the context keeps the text as typed.
    tlsx::NormalizePin(fingerprint);
    ctx.CAFingerprint = fingerprint;
  } else if (insecure && ctx.Server.starts_with("https://")) {
    go::URL u = go::parseURL(ctx.Server);
    std::string address = u.host;
    if (u.Port().empty()) address += ":443";
    std::string fp = tlsx::ServerCAFingerprint(address);
    cmd.errOrStderr() << go::sprintf(
        "warning: trusting the location CA %s without checking it; it is pinned from now on.\n         Compare it "
        "with the fingerprint shown on the node console.\n",
        fp);
    ctx.CAFingerprint = fp;
  }
  if (!ctx.CAFingerprint.empty()) {
    // With a pin there is something to check against, so the saved context must not go on skipping
    // verification. Over plain http no CA is fetched, and the flag stays as given.
    ctx.Insecure = false;
    ctx.CAPinSource = "direct";
  }
}

// The context comes by value, so what is refreshed here reaches the config but not the caller's
// copy.
void saveContext(Command& cmd, const std::string& name, Context ctx) {
  if (ctx.isLocation()) {
    try {
      // Runs before the config is written so that the endpoints are stored with the context. A
      // failure only warns, because throwing here would lose a token the server has already
      // issued.
      refreshEndpoints(ctx);
    } catch (const std::exception& e) {
      cmd.errOrStderr() << go::sprintf("warning: could not read the location's control-plane endpoints: %v\n",
                                       e.what());
    }
  }
  updateConfig([&](Config& cfg) {
    // Replaces a context that already has this name, then makes it the current one. Returning true
    // asks for the config to be written.
    cfg.Contexts[name] = ctx;
    cfg.Current = name;
    return true;
  });
  cmd.outOrStdout() << go::sprintf("Context %q saved and selected (%s %s).\n", name, ctx.Kind, ctx.Server);
}

// Returns the user's name, or an empty string if the server couldn't be asked. The login request
// has already succeeded, so such a failure doesn't stop the context from being saved.
std::string finishLogin(Command& cmd, globals& g, const std::string& server, const std::string& contextName,
                        Context& ctx) {
  std::string user;
  try {
    sdk::Client c = newClient(ctx, "-", false);
    api::WhoAmI me;
    c.DoContext(httpx::Context::background(), "GET", sdk::paths::kWhoAmI, {}, &me);
    user = me.name;
    // An account named by the login reply is kept; the search runs only when there was none.
    if (ctx.Account.empty()) {
      // An account the user owns (the first by name), else the only one.
      for (const auto& [account, role] : me.accounts) {
        if (role == "owner") {
          ctx.Account = account;
          break;
        }
      }
      // With acme as member, beta as owner and zeta as owner, beta was chosen above. Two accounts
      // with neither owned leave the account empty rather than guess.
      if (ctx.Account.empty() && me.accounts.size() == 1) ctx.Account = me.accounts.begin()->first;
    }
  } catch (const std::exception&) {
    // Signed in all the same; the account can be set on the context later.
  }
  // An explicit --context-name comes first, then the context named globally, then the server's
  // host.
  std::string name = firstOf({contextName, g.context, serverHost(server)});
  saveContext(cmd, name, ctx);
  return user;
}

void loginInBrowser(Command& cmd, globals& g, const std::string& server, const std::string& contextName, bool insecure,
                    bool openBrowser) {
  Context ctx = freshContext(kPlatformKind, server, insecure);
  // This client is made while ctx has no tokens and serves the sign-in and the partition lookup.
  // finishLogin makes its own afterwards, from the context that now holds them.
  sdk::Client c = newClient(ctx, "-", false);
  BrowserLoginResult r =
      browserLogin(c, cmd.errOrStderr(), openBrowser, browserLoginSecond());
  ctx.Token = r.token;
  ctx.RefreshToken = r.refreshToken;
  ctx.Partition = discoverPartition(c);
  std::string user = finishLogin(cmd, g, server, contextName, ctx);
  if (!user.empty()) cmd.outOrStdout() << linef("Signed in as %s.\n", user);
}

// ---------------------------------------------------------------------------
// setup

CommandPtr setupCmd() {
  struct Flags {
    std::string consoleCodeFile, server, code, locationName, nodeName, username, account, contextName, fingerprint,
        recoveryKeyFile;
    bool insecure = false, keepClock = false, setClock = false;
  };
  // Shared with the handler, which runs long after setupCmd has returned and reads what the flags
  // stored here.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("setup", "Set up a new location with the one-time code shown on its console");
  cmd->example =
      "  vost setup --server https://192.168.1.10:8443 --insecure --code KMPT-RWQX \\\n"
      "    --location-name home-lab --username admin";
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->consoleCodeFile, "console-code-file", "", "",
               "write the console recovery code to this new file instead of showing it");
  fl.stringVar(&f->server, "server", "", "", "location API URL");
  fl.stringVar(&f->code, "code", "", "", "setup code from the node console");
  fl.stringVar(&f->locationName, "location-name", "", "",
               "name for the location (default: the name it was installed with; a machine that waits to be set up "
               "has none: asked for on a terminal)");
  fl.stringVar(&f->nodeName, "node-name", "", "",
               "name of the location's first node, on a machine that waits to be set up (default: the machine's)");
  fl.stringVar(&f->username, "username", "", "admin", "admin username");
  fl.stringVar(&f->account, "account", "", "", "owner account name (default: username)");
  fl.stringVar(&f->contextName, "context-name", "", "", "name of the CLI context to create (default: location name)");
  fl.stringVar(&f->fingerprint, "fingerprint", "", "",
               "location CA fingerprint shown on the node console (sha256:..., 16+ hex characters; the full "
               "fingerprint is pinned once verified)");
  fl.boolVar(&f->insecure, "insecure", "", false,
             "trust the location CA presented now and pin it (trust on first use)");
  fl.stringVar(&f->recoveryKeyFile, "recovery-key-file", "", "",
               "write the recovery copy of the location key to this new file instead of showing it");
  fl.boolVar(&f->keepClock, "keep-clock", "", false,
             "on a machine that waits to be set up: go on with its clock though it is more than 5 minutes from this "
             "computer's");
  fl.boolVar(&f->setClock, "set-clock", "", false,
             "on a machine that waits to be set up: set its clock from this computer's if they are more than 5 "
             "minutes apart (its CA is made again, and pinned)");
  cmd->markFlagRequired("server");
  cmd->markFlagRequired("code");
  cmd->run = [f](Command& c, const std::vector<std::string>&) {
    std::string password = readPassword("Admin password (8+ characters): ");
    Context ctx = freshContext(kLocationKind, f->server, f->insecure);
    // Must come before the client is made: the client is built from ctx, and the setup code and
    // admin password travel over it.
    trust(c, ctx, f->fingerprint, f->insecure);
    // Certificate dates are not checked: a new machine's clock may be off,
    // and the pinned CA is what is trusted. Never through the platform.
    auto client = std::make_shared<sdk::Client>(newClient(ctx, "", true));
    // Both files are checked before the setup request. Afterwards the location exists, and its
    // recovery key and console code would have nowhere to go.
    checkRecoveryFile(f->recoveryKeyFile);
    checkRecoveryFile(f->consoleCodeFile);
    if (f->keepClock && f->setClock) throw go::Error("--keep-clock or --set-clock, not both");
    // An empty value means neither flag was given, which leaves the decision about a wrong clock
    // to the waiting-setup step.
    std::string clock = f->keepClock ? "keep" : f->setClock ? "set" : "";
    WaitingSetup w;
    // The hook is empty in builds without the infrastructure commands. When present it also gets
    // ctx, so anything that depends on ctx has to be read after this call.
    if (auto start = services().startWaitingSetup)
      w = start(c, ctx, client, f->code, f->locationName, f->nodeName, clock);
    else
      w = noWaitingSetup(client, f->locationName);
    setupReply reply;
    // Uses the client and the name that came back from the step above, since either may differ
    // from what went in.
    w.client->DoContext(httpx::Context::background(), "POST", sdk::paths::kSetup,
                        setupRequest{f->code, w.locationName, f->username, password, f->account}, &reply);
    ctx.Token = reply.Token;
    ctx.Account = reply.Account;
    ctx.Project = reply.Project;
    // The server's host is the last resort: a context needs a name.
    std::string name = firstOf({f->contextName, w.locationName, reply.Location, serverHost(ctx.Server)});
    // Saved before the recovery key and console code are shown: if writing one of those files
    // fails, the admin still has a signed-in context with which to rotate the key or the code.
    saveContext(c, name, ctx);
    showRecoveryKey(c, f->recoveryKeyFile, reply.LocationKeyID, reply.RecoveryKey,
                    {"the location was set up but its key's recovery copy could not be written",
                     "rotate the key (vost location key rotate) and keep the new copy"});
    showConsoleCode(c, f->consoleCodeFile, 1, reply.ConsoleCode,
                    {"the location was set up but its console recovery code could not be written",
                     "rotate the code (vost location console-code rotate) and keep the new one"});
  };
  return cmd;
}

// ---------------------------------------------------------------------------
// login

CommandPtr loginCmd(globals& g) {
  struct Flags {
    std::string server, username, contextName, fingerprint;
    bool password = false, noBrowser = false, insecure = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("login", "Log in to the Vostrel platform, or to a location directly (--server)");
  cmd->longHelp =
      "Log in to the Vostrel platform, or to a location directly (--server).\n\nThe platform signs you in in a "
      "browser: vost shows a page and a code, you sign in on that page\non any device (this one, a phone, a laptop "
      "when this is a server you reached over SSH), check\nwhat is asking and approve it, and vost saves the "
      "session. --password asks for your email and\npassword here instead, for scripts (VOST_PASSWORD set does the "
      "same). A location asks for its\nusername and password.";
  cmd->example =
      "  vost login                                     # the platform, in a browser\n"
      "  vost login --no-browser                        # print the page and the code only\n"
      "  vost login --password                          # the platform: asks for your email and password\n"
      "  vost login --server https://192.168.1.10:8443 --username admin   # a location";
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->server, "server", "", "",
               go::sprintf("a location's URL, or another platform's (default %s)", build::kDefaultPlatformEndpoint));
  fl.boolVar(&f->password, "password", "", false,
             "the platform: sign in with your email and password here instead of in a browser");
  fl.boolVar(&f->noBrowser, "no-browser", "", false,
             "the platform: don't open a browser, only print the page and the code");
  fl.stringVar(&f->username, "username", "u", "",
               "your email at the platform (with --password), a username at a location (asked if not given)");
  fl.stringVar(&f->contextName, "context-name", "", "", "CLI context name (default: server host)");
  fl.stringVar(&f->fingerprint, "fingerprint", "", "", "pin the location CA fingerprint (sha256:...)");
  fl.boolVar(&f->insecure, "insecure", "", false,
             "locations: trust and pin the location CA presented now; platform: skip verification");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
    // No --server means the default platform. Another platform's URL gives false here and is
    // recognized later, by discovery or by the login reply.
    bool platform = f->server.empty() || isDefaultPlatform(f->server);
    std::string server = serverURL(f->server.empty() ? std::string(build::kDefaultPlatformEndpoint) : f->server);
    // The browser is used only if nothing asks for a typed password and no fingerprint is given,
    // as a fingerprint pins a location's CA. The discovery request comes last, so it is sent only
    // when the other tests pass and the server isn't the default platform.
    if (!f->password && !envSet("VOST_PASSWORD") && f->fingerprint.empty() &&
        (platform || isPlatformServer(server, f->insecure))) {
      loginInBrowser(c, g, server, f->contextName, f->insecure, !f->noBrowser);
      return;
    }
    std::string username = f->username;
    if (username.empty()) username = readLine(platform ? "Email: " : "Username: ");
    std::string password = readPassword("Password: ");

    Context ctx = freshContext(platform ? kPlatformKind : kLocationKind, server, f->insecure);
    // The pin has to be in ctx before the client that sends the password is made. A platform
    // context gets no pin and keeps --insecure as given.
    if (!platform) trust(c, ctx, f->fingerprint, f->insecure);
    auto client = std::make_unique<sdk::Client>(newClient(ctx, "-", false));
    sdk::Body body =
        platform ? sdk::Body(emailLogin{username, password}) : sdk::Body(usernameLogin{username, password});
    api::PlatformLoginReply reply;
    try {
      client->DoContext(httpx::Context::background(), "POST", "/v1/login", body, &reply);
    } catch (const sdk::APIError& e) {
      // With --password, another platform's URL skips discovery and is first tried as a location.
      // Its email_required answer shows what it is, and the same credentials are sent again as an
      // email login. A given fingerprint stops this retry, since the user asked for a pinned
      // location.
      if (platform || !f->fingerprint.empty() || e.Reason() != "email_required") throw;
      c.errOrStderr() << go::sprintf("%s is a Vostrel platform: signing in with the email %s.\n", server, username);
      client.reset();
      // Starting over drops the CA pin that trust may have set and puts --insecure back, because
      // trust had cleared it for a location.
      ctx = freshContext(kPlatformKind, server, f->insecure);
      client = std::make_unique<sdk::Client>(newClient(ctx, "-", false));
      client->DoContext(httpx::Context::background(), "POST", "/v1/login", emailLogin{username, password}, &reply);
    }
    ctx.Token = reply.token;
    ctx.Account = reply.account;
    // Asks the context and not the platform variable, which is still false after the retry above
    // has turned the context into a platform one.
    if (ctx.isPlatform()) {
      ctx.RefreshToken = reply.refreshToken;
      ctx.Partition = discoverPartition(*client);
    }
    client.reset();
    // Runs after the token is in ctx, because finishLogin uses it to look up the user. The name it
    // returns isn't printed here.
    finishLogin(c, g, server, f->contextName, ctx);
  };
  return cmd;
}

// ---------------------------------------------------------------------------
// signup

CommandPtr signupCmd() {
  struct Flags {
    std::string contextName, server, email, account;
    bool insecure = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>("signup", "Create a platform user and account, and log in");
  cmd->args = command::noArgs();
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->contextName, "context-name", "", "", "CLI context name (default: server host)");
  fl.stringVar(&f->server, "server", "", build::kDefaultPlatformEndpoint, "platform URL");
  fl.stringVar(&f->email, "email", "", "", "email");
  fl.stringVar(&f->account, "account", "", "", "account name to create");
  fl.boolVar(&f->insecure, "insecure", "", false, "accept a self-signed certificate");
  cmd->markFlagRequired("email");
  cmd->markFlagRequired("account");
  cmd->run = [f](Command& c, const std::vector<std::string>&) {
    std::string password = readPassword("New password (8+ characters): ");
    std::string server = serverURL(f->server);
    Context ctx = freshContext(kPlatformKind, server, f->insecure);
    api::PlatformLoginReply reply;
    {
      sdk::Client client = newClient(ctx, "-", false);
      client.DoContext(httpx::Context::background(), "POST", "/v1/signup",
                       signupRequest{f->email, password, f->account}, &reply);
      // Looked up while the signup client is still in scope; like the browser login, it needs no
      // token for this.
      ctx.Partition = discoverPartition(client);
    }
    ctx.Token = reply.token;
    ctx.RefreshToken = reply.refreshToken;
    ctx.Account = reply.account;
    // Goes straight to saveContext without finishLogin: the reply names the account, so there is
    // none to search for.
    saveContext(c, firstOf({f->contextName, serverHost(server)}), ctx);
  };
  return cmd;
}

// ---------------------------------------------------------------------------
// password and logout

void passwordRun(globals& g, Command& cmd, const std::vector<std::string>&) {
  // The context is resolved before the prompts, so a missing one fails before the user types any
  // password.
  Resolved r = g.platformOrLocation();
  PasswordChange change;
  change.currentPassword = readPassword("Current password: ");
  change.newPassword = readPassword("New password (8+ characters): ");
  api::SessionsRevoked revoked;
  // Without a context the target counts as a location, which decides both the error text and the
  // wording of the result.
  bool platform = r.ctx && r.ctx->isPlatform();
  try {
    r.client->DoContext(httpx::Context::background(), "POST", "/v1/password", change, &revoked);
  } catch (const std::exception& e) {
    // Only a location that lacks the route gets this advice; a wrong current password or any other
    // failure keeps its own error.
    if (!platform && missingRoute(e))
      throw go::Error(
          "this location's release can't change passwords yet: an administrator deletes and creates the user again");
    throw;
  }
  cmd.outOrStdout() << go::sprintf(platform ? "password changed; %d other sessions ended\n"
                                            : "password changed; %d other sessions and tokens ended\n",
                                   revoked.revoked);
}

void logoutRun(globals& g, Command& cmd, const std::vector<std::string>&) {
  Config cfg = LoadConfig();
  // Looks up the context by the global name and gets its actual name back; the config update below
  // uses that name to find the stored entry.
  auto [ctx, name] = cfg.Get(g.context);
  ctx.name = name;
  // A location is asked to end the session unless it has a local credential and no token. A
  // platform is asked only when a refresh token is stored. In the remaining cases just the local
  // fields are cleared.
  bool signOut = (ctx.isLocation() && (ctx.LocalCredential.empty() || !ctx.Token.empty())) || !ctx.RefreshToken.empty();
  if (signOut) {
    sdk::Client client = NewClient(ctx, "-");
    try {
      client.SignOut(httpx::Context::background());
    } catch (const std::exception& e) {
      // Any failure other than an ended session is thrown before the config is touched, so the
      // tokens stay stored and logout can be run again.
      auto api = go::as<sdk::APIError>(e);
      // Ended already: nothing left to end.
      if (!(api && api->Status == 401) && !go::is(e, errSessionEnded)) throw;
    }
  }
  // Searches the config passed to the update, not the copy loaded above: if the context is gone by
  // then, false means there is nothing to write.
  updateConfig([&](Config& c) {
    auto it = c.Contexts.find(name);
    if (it == c.Contexts.end()) return false;
    // Only the session goes. The server, the CA pin and the account stay in the context.
    it->second.Token.clear();
    it->second.RefreshToken.clear();
    it->second.TokenExpiresAt.reset();
    return true;
  });
  cmd.outOrStdout() << go::sprintf("logged out of %s\n", name);
}

}  // namespace vost::cli
