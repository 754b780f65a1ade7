// `location offline-access`: the user's own local credentials, created and
// managed through the platform.
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cli/internal/core/config.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/viaplatform.h"
#include "cli/internal/locadmin/localcredentials.h"
#include "client/localcred/localcred.h"
#include "internal/failover/failover.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/path.h"
#include "internal/gocompat/pem.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"
#include "internal/sensitive/bytes.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

// The length the location asks of a local password; the location checks it.
constexpr int kMinPassword = 12;

struct createdCredential {
  std::string id;
  std::optional<go::Time> expiresAt;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("expiresAt", s.expiresAt);
  }
};

// The platform's answer to creating a local credential.
struct platformCreated {
  // Only the credential's ID is used from this part; the fields beside it feed the pin check and
  // the new context.
  createdCredential credential;
  std::string platformUser;
  std::string locationID;
  std::string caFingerprint;
  std::vector<std::string> endpoints;
  // Stays false when the answer leaves the key out, and then no approval note is printed.
  bool approvalRequired = false;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("credential", s.credential);
    v("platformUser", s.platformUser);
    v("locationID", s.locationID);
    v("caFingerprint", s.caFingerprint);
    v("endpoints", s.endpoints);
    v("approvalRequired", s.approvalRequired);
  }
};

// One of the user's credentials as the platform lists it.
struct platformCredential {
  // The optional times carry meaning by their absence: no revokedAt is an active credential, no
  // lastUsedAt one not used yet, no expiresAt one without an end date. runList tests them for
  // presence.
  std::string id;
  std::string location;
  std::string kind;
  std::string name;
  bool locationAdmin = false;
  go::Time createdAt;
  std::optional<go::Time> lastUsedAt;
  std::optional<go::Time> expiresAt;
  std::optional<go::Time> revokedAt;
  std::string revokedReason;
  std::string signInName;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("location", s.location);
    v("kind", s.kind);
    v("name", s.name);
    v("locationAdmin", s.locationAdmin);
    v("createdAt", s.createdAt);
    v("lastUsedAt", s.lastUsedAt);
    v("expiresAt", s.expiresAt);
    v("revokedAt", s.revokedAt);
    v("revokedReason", s.revokedReason);
    v("signInName", s.signInName);
  }
};

// The body that registers a key pair, holding the public half only. The password variant has no
// such struct: passwordBody writes it by hand so that the password stays in wiped memory.
struct keyCredentialRequest {
  std::string kind = "key";
  std::string name;
  std::string publicKey;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("name", s.name);
    v("publicKey", s.publicKey);
  }
};

struct signInNameRequest {
  std::string signInName;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("signInName", s.signInName);
  }
};

// The flags of enable as parsed. An empty string means the flag was not given; runEnable picks the
// default then, since some defaults depend on the platform's answer.
struct EnableFlags {
  bool password = false;
  std::string name;
  std::string contextName;
  std::string server;
  std::string signInName;
};

// The platform's client and the user's platform context. Offline access is
// the platform's to give, so a location context can't ask for it.
Resolved platformClient(globals& g) {
  constexpr const char* kNeedsPlatform = "offline access is created on a platform context: `vost login` first";
  // Refused before the context is resolved: acting as a workload is no user sign-in, whatever the
  // configuration holds.
  if (g.asWorkload) throw go::Error(kNeedsPlatform);
  Resolved r = g.resolve("-");
  if (!r.ctx || !r.ctx->isPlatform()) throw go::Error(kNeedsPlatform);
  return r;
}

// This machine's name, "" when it can't be read.
std::string hostName() {
  char buf[256] = {};
  // The last byte is kept out of the call and stays zero, because a name cut to fit the buffer
  // need not come back terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// The 32 bytes of the Ed25519 public key, in standard padded base64.
std::string publicKeyBase64(const localcred::PrivateKey& key) {
  unsigned char raw[32];
  size_t n = sizeof raw;
  // n goes in as the buffer's size and comes back as the number of bytes written; anything but 32
  // is not an Ed25519 key. The 32 bytes become 44 characters of base64.
  if (EVP_PKEY_get_raw_public_key(key.get(), raw, &n) != 1 || n != sizeof raw)
    throw go::Error("reading the new key's public half failed");
  return go::base64Encode(std::string_view(reinterpret_cast<const char*>(raw), n));
}

// A new key file in the keys folder, named after the location and made
// unique by a random part: local-OWNER-NAME-<random>.pem.
std::string writeNewKeyFile(const std::string& location, const localcred::PrivateKey& key) {
  std::string dir = keysDir();
  mkdirAll(dir);
  std::string label = location;
  // A slash would make the owner a subfolder of the keys folder: "acme/lab" becomes "acme-lab".
  std::replace(label.begin(), label.end(), '/', '-');
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) throw go::pathError("open", dir, errno);
  // Shifting right by one clears the top bit, so the number stays within the positive range of a
  // signed 64-bit integer.
  std::string path = go::joinPath({dir, go::sprintf("local-%s-%d.pem", label, random >> 1)});
  localcred::WriteKeyFile(path, key);
  return path;
}

// The endpoints the platform reports, cleaned as the failover layer cleans
// them. An entry that isn't a base URL is dropped rather than failing: the
// credential exists by now, and the others still reach the location.
std::vector<std::string> normalizeEndpoints(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& e : list) {
    std::vector<std::string> one;
    try {
      // Entries are normalized one at a time, so an exception costs only the entry that raised it
      // and not the whole list.
      one = failover::Normalize({e});
    } catch (const std::exception&) {
      continue;
    }
    // Duplicates are dropped and the first occurrence keeps its place. The order matters:
    // runEnable takes the first endpoint as the default server.
    for (std::string& n : one)
      if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  }
  return out;
}

// The password request's body, kept in wiped memory.
sensitive::Bytes passwordBody(const std::string& name, const std::string& password, const std::string& signInName) {
  sensitive::Bytes body(64 + 6 * (name.size() + password.size() + signInName.size()));
  body.append(R"({"kind":"password","name":)");
  sensitive::appendJSONString(body, name);
  body.append(R"(,"password":)");
  sensitive::appendJSONString(body, password);
  // The key is left out, not sent empty, when no sign-in name was chosen.
  if (!signInName.empty()) {
    body.append(R"(,"signInName":)");
    sensitive::appendJSONString(body, signInName);
  }
  body.append("}");
  return body;
}

// The password, typed twice unless $VOST_PASSWORD gave it.
std::string readNewPassword() {
  std::string password = readPassword(
      go::sprintf("Password for this location (%d+ characters, not your platform password): ", kMinPassword));
  if (const char* env = std::getenv("VOST_PASSWORD"); env && *env) return password;
  WipeOnExit wipePassword{password};
  std::string again = readPassword("Again: ");
  WipeOnExit wipeAgain{again};
  if (again != password) throw go::Error("the passwords differ");
  // Returns a separate copy, because the local string is wiped on leaving the function. Returned
  // by name, it could be the very object the caller receives.
  return std::string(password);
}

// Creates the credential at the platform first and builds everything local from the answer. With
// --password it ends after printing how to sign in; with a key pair it goes on to check the
// location's pin, try a sign-in and save a direct context. What must be undone depends on how far
// it got: a failed request removes the key file, and a pin mismatch also revokes the credential.
void runEnable(Command& c, globals& g, const EnableFlags& f, const std::string& location) {
  std::ostream& out = c.outOrStdout();
  Resolved r = platformClient(g);
  sdk::Client& platform = *r.client;
  const Context& platformCtx = *r.ctx;
  std::string path = platformLocationPath(platform, location) + "/local-credentials";
  // Checked before a password is asked for or a key is made, so a wrong combination of flags
  // leaves nothing behind.
  if (!f.signInName.empty() && !f.password) throw go::Error("--sign-in-name is a password credential's (--password)");

  platformCreated created;
  std::string keyFile;
  if (f.password) {
    std::string password = readNewPassword();
    WipeOnExit wipe{password};
    platform.DoContext(bg(), "POST", path,
                       sdk::Body::sensitiveJSON(passwordBody(firstOf({f.name, "browser"}), password, f.signInName)),
                       &created);
  } else {
    localcred::PrivateKey key = localcred::GenerateKey();
    keyCredentialRequest body{
        .kind = "key", .name = f.name.empty() ? hostName() : f.name, .publicKey = publicKeyBase64(key)};
    // The private key is on disk before the platform hears of the public half. The other way
    // round, a failed write would leave a credential that nobody holds the key to.
    keyFile = writeNewKeyFile(location, key);
    // When the request fails the new key file is removed, and the original exception goes on to
    // the caller.
    try {
      platform.DoContext(bg(), "POST", path, body, &created);
    } catch (const std::exception&) {
      ::unlink(keyFile.c_str());
      throw;
    }
  }
  const std::string& id = created.credential.id;
  if (created.approvalRequired)
    out << linef(
        "Note: it signs you in as a location administrator only once a local administrator approves it (vost "
        "location local-credentials approve %s).\n",
        id);

  std::vector<std::string> endpoints = normalizeEndpoints(created.endpoints);
  // --server wins over what the location reports. Otherwise the first normalized endpoint is
  // taken, and with none the address stays empty, which the password case can live with and the
  // key case can't.
  std::string server = f.server;
  for (const std::string& e : endpoints)
    if (server.empty()) server = e;

  // A password is used in the browser, so there is no context to write and no pin to check. An
  // unknown address only changes the wording here.
  if (f.password) {
    out << linef(
        "Local password %s created at %s. Sign in on the location's own page, %s/, with \"Vostrel account, "
        "directly\": %s and this password.\n",
        id, location, server.empty() ? "(its address)" : server,
        f.signInName.empty() ? std::string("your platform email") : "the sign-in name " + f.signInName);
    checkWritten(out);
    return;
  }
  // The credential and its key file both stay, so the message names the two: a context written by
  // hand needs them.
  if (server.empty())
    throw go::errorf(
        "local credential %s created, but the location reported no address: give one with --server and run this "
        "again, or write a context by hand (key %s)",
        id, keyFile);

  // Compares the location's ID and CA fingerprint, as the platform gave them, with what the saved
  // configuration holds. This comes before the context is built, so a mismatch never reaches the
  // configuration.
  std::string pinSource;
  {
    Config cfg = LoadConfig();
    try {
      pinSource = checkPinMatch(cfg, created.locationID, created.caFingerprint);
    } catch (const std::exception& pinErr) {
      // One of the two pins is wrong: nothing that trusts the platform's may stay.
      ::unlink(keyFile.c_str());
      try {
        platform.DoContext(bg(), "DELETE", sdk::paths::localCredential(id));
      } catch (const std::exception& revokeErr) {
        // The revocation's error goes in as text: wrapped, its API error would
        // be what the error printer shows, in place of the pin error.
        throw go::errorf("%w (and revoking local credential %s failed: %v)", pinErr, id, revokeErr);
      }
      throw go::errorf("%w; local credential %s revoked", pinErr, id);
    }
  }

  // Joins what the location reported (address, pin, endpoints, ID) with the platform context's
  // account and project, so the user's defaults carry over to the direct context.
  Context ctx;
  ctx.Kind = std::string(kLocationKind);
  ctx.Server = server;
  ctx.CAFingerprint = created.caFingerprint;
  ctx.Endpoints = endpoints;
  ctx.Account = platformCtx.Account;
  ctx.Project = platformCtx.Project;
  ctx.LocalCredential = id;
  ctx.KeyFile = keyFile;
  ctx.PlatformUser = created.platformUser;
  ctx.LocationID = created.locationID;
  ctx.CAPinSource = pinSource;
  // Remembers the platform context by name, as the route for when the location can't be reached
  // directly.
  ctx.Via = platformCtx.name;
  try {
    ctx.Names[""] = fetchNames(*r.ctx, location);
  } catch (const std::exception&) {
    // Without the names, accounts pass as typed until they are fetched later.
  }
  std::string name = f.contextName;
  // "acme/lab" gives "lab-direct". Without a slash rfind returns npos, and adding one wraps to 0,
  // so the whole text is used: "loc_1" gives "loc_1-direct".
  if (name.empty()) name = location.substr(location.rfind('/') + 1) + "-direct";
  ctx.name = name;

  try {
    // A trial sign-in with the new key. Its failure is only a warning, because the credential
    // exists either way and the location may simply be out of reach from this network.
    localCredentialTokens(ctx)(bg(), true);
  } catch (const std::exception& e) {
    c.errOrStderr() << linef(
        "warning: the first direct sign-in failed (%s); the context is saved, try it from where the location is "
        "reachable\n",
        e.what());
  }

  // Saved only now, after the pin check. A context that already has this name is replaced, and the
  // current context stays as it was, which is why the message below tells how to switch.
  updateConfig([&](Config& cfg) {
    cfg.Contexts[name] = ctx;
    return true;
  });

  out << linef(
      "Local credential %s created at %s; context %s signs you in directly (%s). Use it with `vost --context %s ...` "
      "or `vost context use %s`.\n",
      id, location, go::quote(name), ctx.Server, name, name);
  if (!ctx.Via.empty()) {
    // The qualifier is needed: the local variable pinSource hides the function of the same name.
    std::string source = cli::pinSource(ctx);
    // The route through the platform is announced only for a pin that is present and was obtained
    // directly or typed in. For any other source the platform would be vouching for the connection
    // it carries, so the note explains that instead.
    if (!ctx.CAFingerprint.empty() && (source == kPinDirect || source == kPinTyped))
      out << go::sprintf(
          "Where the location can't be reached, it goes through the platform (context %q), end to end.\n", ctx.Via);
    else
      out << go::sprintf("Note: %v\n", errUnverifiedPin(ctx));
  }
}

void runList(Command& c, globals& g) {
  Resolved r = platformClient(g);
  auto items = r.client->ListItems<platformCredential>(bg(), sdk::paths::kLocalCredentials);
  std::ostream& out = c.outOrStdout();
  Table w(out);
  w.text("ID\tLOCATION\tKIND\tNAME\tSIGN-IN NAME\tCREATED\tLAST USED\tEXPIRES\tSTATE\n");
  // An answer without a list counts as an empty one, and the table then has only its header.
  for (const platformCredential& p : items.value_or(std::vector<platformCredential>{})) {
    std::string signIn = "-";
    // Only password credentials have something to type, so a key shows "-". A password without a
    // name of its own is used with the user's email.
    if (p.kind == "password") signIn = p.signInName.empty() ? "(your email)" : p.signInName;
    // Revocation is tested first, so a revoked admin credential reads as revoked and not as
    // active.
    std::string state = p.revokedAt       ? "revoked: " + p.revokedReason
                        : p.locationAdmin ? "active (location admin)"
                                          : "active";
    // The word "ago" is part of the format for the creation time, which each row has, but goes
    // with the value for the last use, so that an unused credential shows a bare "-".
    w.rowf("%s\t%s\t%s\t%s\t%s\t%s ago\t%s\t%s\t%s\n", p.id, p.location, p.kind, orDash(p.name), signIn,
           since(p.createdAt), p.lastUsedAt ? since(p.lastUsedAt) + " ago" : "-",
           p.expiresAt ? p.expiresAt->Local().Format("2006-01-02") : "-", state);
  }
  w.flush();
}

// The platform's answer decides: if the DELETE throws, the contexts and key files on this machine
// stay, and the credential can still be used or revoked again.
void runRevoke(Command& c, globals& g, const std::string& id) {
  Resolved r = platformClient(g);
  r.client->DoContext(bg(), "DELETE", sdk::paths::localCredential(id));
  std::ostream& out = c.outOrStdout();
  removeCredentialContexts(out, id);
  out << go::sprintf("local credential %s revoked\n", id);
}

void runSetSignInName(Command& c, globals& g, const std::string& id, const std::string& signInName) {
  Resolved r = platformClient(g);
  r.client->DoContext(bg(), "POST", sdk::paths::localCredential(id, ":setSignInName"), signInNameRequest{signInName});
  std::ostream& out = c.outOrStdout();
  out << go::sprintf("local credential %s signs in with %s; your email no longer does\n", id, signInName);
}

// Whether a key file named by a context lies in the keys folder: only files
// this program wrote there are removed, never a path that a hand-edited
// configuration points elsewhere.
bool inKeysDir(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Both folders are resolved before comparing, so symbolic links and ".." can't disguise a path.
  // With keys in /h/keys, the file /h/keys/../x.pem has the parent /h and is turned down. A folder
  // that can't be resolved counts as no match.
  fs::path dir = fs::weakly_canonical(keysDir(), ec);
  if (ec) return false;
  fs::path p(file);
  // Only the parent is resolved, not the file itself: a symbolic link is judged by where it lies,
  // and unlink would remove the link and not its target.
  fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
  if (ec) return false;
  std::string base = p.filename().string();
  // The name needs its own test: "/h/keys/.." has the right parent but names a folder, and a path
  // ending in a slash has an empty name.
  return parent == dir && !base.empty() && base != "." && base != "..";
}

}  // namespace

// Drops the contexts that sign in with this credential, then their key files, and prints a line
// for each context. The files go only after the configuration is updated; if that update fails,
// nothing is deleted or printed, and no saved context is left pointing at a missing key.
void removeCredentialContexts(std::ostream& out, const std::string& id) {
  // No context uses an empty credential: an empty ID would match them all.
  if (id.empty()) return;
  std::vector<std::pair<std::string, std::string>> removed;  // context name, key file
  try {
    updateConfig([&](Config& cfg) {
      // Starts over on each call, so the list matches the configuration of the latest one if
      // updateConfig runs the function more than once.
      removed.clear();
      // The loop header has no increment: erase returns the next element, and stepping again would
      // skip it.
      for (auto it = cfg.Contexts.begin(); it != cfg.Contexts.end();) {
        if (it->second.LocalCredential != id) {
          ++it;
          continue;
        }
        removed.emplace_back(it->first, it->second.KeyFile);
        // The current context must not name one that is gone, so none is selected afterwards.
        if (cfg.Current == it->first) cfg.Current.clear();
        it = cfg.Contexts.erase(it);
      }
      // With no match it reports no change.
      return !removed.empty();
    });
  } catch (const std::exception&) {
    // The credential is revoked already; its contexts fail to sign in from now on.
    return;
  }
  for (const auto& [name, keyFile] : removed) {
    if (!keyFile.empty() && inKeysDir(keyFile)) ::unlink(keyFile.c_str());
    out << go::sprintf("context %q removed\n", name);
  }
}

// Each subcommand's closure holds g by reference, so g must outlive the returned command. The
// exact argument counts set here are what lets the closures index args without checking.
CommandPtr offlineAccessCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "offline-access",
      "Your local credentials at locations: sign in directly, with the platform down too (platform contexts)");

  // Shared, because the flags are parsed and enable runs long after this function has returned.
  // The closure's copy of the pointer keeps the struct alive for the addresses handed to the flag
  // set.
  auto f = std::make_shared<EnableFlags>();
  auto enable = std::make_unique<Command>(
      "enable LOCATION",
      "Create a local credential at a location: a key pair and a direct context (or --password for its sign-in "
      "page)");
  enable->example =
      "  vost location offline-access enable acme/lab\n"
      "  vost location offline-access enable acme/lab --password --sign-in-name ana.ops";
  enable->args = command::exactArgs(1);
  auto& fl = enable->flags();
  fl.boolVar(&f->password, "password", "", false, "a password for the location's sign-in page instead of a key pair");
  fl.stringVar(&f->name, "name", "", "", "a label for the credential (default: this machine's name)");
  fl.stringVar(&f->contextName, "context-name", "", "", "the direct context's name (default: LOCATION-direct)");
  fl.stringVar(&f->server, "server", "", "",
               "the location's address for the direct context (default: the first endpoint it reports)");
  fl.stringVar(&f->signInName, "sign-in-name", "", "",
               "with --password, at a location that knows you by an ID of its own: what you'll type on its sign-in "
               "page (3-32 letters, digits, '-', '_', '.'; never your email)");
  enable->run = [f, &g](Command& c, const std::vector<std::string>& args) { runEnable(c, g, *f, args[0]); };
  cmd->addCommand(std::move(enable));

  auto list = std::make_unique<Command>("list", "List your local credentials at every location");
  list->args = command::noArgs();
  list->run = [&g](Command& c, const std::vector<std::string>&) { runList(c, g); };
  cmd->addCommand(std::move(list));

  auto revoke = std::make_unique<Command>(
      "revoke ID", "Revoke one of your local credentials (the location is told at once while connected)");
  revoke->args = command::exactArgs(1);
  revoke->run = [&g](Command& c, const std::vector<std::string>& args) { runRevoke(c, g, args[0]); };
  cmd->addCommand(std::move(revoke));

  auto rename = std::make_unique<Command>(
      "set-sign-in-name ID NAME",
      "Choose what you type on a location's sign-in page for one of your password credentials (instead of your "
      "email)");
  rename->example = "  vost location offline-access set-sign-in-name lcr_8f2k1c ana.ops";
  rename->args = command::exactArgs(2);
  rename->run = [&g](Command& c, const std::vector<std::string>& args) { runSetSignInName(c, g, args[0], args[1]); };
  cmd->addCommand(std::move(rename));
  return cmd;
}

}  // namespace vost::cli
