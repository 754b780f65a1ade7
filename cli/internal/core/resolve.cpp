/*
 * Turns a stored context into a working client and the account and project a command acts on.
 * resolve loads the configuration, picks a context and builds its client; buildClient fills the
 * options and chooses the token source, and the hooks set on the client write pins and renames
 * back to the configuration. Token sources hold a reference to the context: they update its token
 * in memory first and then try to store it. Renames already handled, the idempotency base and
 * counter, the notice stream and the sign-in hooks are function-local statics shared by the whole
 * process.
 */
#include "cli/internal/core/resolve.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>

#include "api/v1/whoami.h"
#include "cli/internal/core/globals.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "client/localcred/localcred.h"
#include "internal/failover/failover.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/url.h"
#include "sdk/paths.h"
#include "vost_constants.h"

namespace vost::cli {

const go::Sentinel errSessionEnded("your platform session has ended (signed out, revoked or expired)");

namespace {

// A token is reused while it is valid for more than this.
constexpr go::Duration kTokenMargin = 60 * go::kSecond;
// Account-name maps are fetched again after this.
constexpr go::Duration kNamesMaxAge = go::kHour;

// Holds null until a test sets a stream; noticeWriter turns null into std::cerr at the time of
// each call, so a changed target takes effect at once.
std::ostream*& noticeTarget() {
  static std::ostream* w = nullptr;
  return w;
}

struct refreshRequest {
  std::string refreshToken;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("refreshToken", s.refreshToken);
  }
};

struct refreshReply {
  std::string token;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("token", s.token);
  }
};

// The one claim read from a token's payload. A payload without exp leaves the 0, which tokenExpiry
// reports as an unknown expiry.
struct jwtClaims {
  int64_t exp = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("exp", s.exp);
  }
};

struct locationEndpoints {
  std::vector<std::string> endpoints;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("endpoints", s.endpoints);
  }
};

// Unpadded URL-safe base64; nullopt on any other character or a bad length.
std::optional<std::string> decodeRawURLBase64(std::string_view s) {
  // Gives the 6-bit value of a character, or -1 outside the alphabet. '=' is among the -1 cases,
  // so padded input is refused.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // Four characters carry three bytes, and a remainder of two or three carries one or two. A
  // single left-over character has just 6 bits, too few for a byte, so such a length can't come
  // from an encoder.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  // Collects 6 bits per character and emits a byte once 8 are there. "TWE" has the values 19, 22,
  // 4: after two, acc is 1238 with 12 bits, and 1238 >> 4 gives 77, 'M'; after the third, 10 bits
  // are pending and the next byte is 97, 'a', with 2 bits left over. Old high bits in acc do no
  // harm: the mask drops them, and unsigned shifts wrap.
  for (char c : s) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Go's strict decoding is not asked for: left-over bits are ignored.
  return out;
}

// Renames handled in this process: old name, NUL, new name.
struct handledRenames {
  std::mutex mu;
  std::set<std::string> seen;
};
handledRenames& renames() {
  static handledRenames r;
  return r;
}

// mu guards base alone. count is atomic because nextIdempotencyKey increments it after letting go
// of the lock.
struct idempotencyState {
  std::mutex mu;
  std::optional<std::string> base;
  std::atomic<int64_t> count{0};
};
idempotencyState& idempotency() {
  static idempotencyState s;
  return s;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); i++) out += (i ? ", " : "") + names[i];
  return out;
}

}  // namespace

std::ostream& noticeWriter() {
  return noticeTarget() ? *noticeTarget() : std::cerr;
}
void setNoticeWriter(std::ostream* w) {
  noticeTarget() = w;
}

std::string& workloadSocketPath() {
  static std::string path;
  return path;
}

void resetHandledRenames() {
  std::lock_guard l(renames().mu);
  renames().seen.clear();
}

std::string userAgent() {
  return std::string("vost/") + build::kVersion;
}

// ---------------------------------------------------------------------------
// Token sources.

go::Time tokenExpiry(std::string_view token) {
  // Requires exactly two dots and takes what lies between them: in "h.p.s" a is 1 and b is 3, so
  // the payload is the one character at index 2. The signature isn't checked; the result serves to
  // decide when to renew, not whether to believe the token.
  size_t a = token.find('.');
  if (a == std::string_view::npos) return {};
  size_t b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return {};
  auto payload = decodeRawURLBase64(token.substr(a + 1, b - a - 1));
  if (!payload) return {};
  jwtClaims claims;
  try {
    rec::decodeInto(*payload, claims);
  } catch (const std::exception&) {
    return {};  // unreadable claims: the expiry is unknown, which renews
  }
  if (claims.exp == 0) return {};
  return go::Time::unix(claims.exp);
}

go::Error errOldPlatformContext(const Context& ctx) {
  return go::errorf("this platform context's sign-in predates revocable sessions: sign in again with `%s`",
                    platformLogin(ctx.Server));
}

sdk::TokenSourceFunc platformTokens(Context& ctx) {
  // The returned function can be copied, and a mutex can't; through the shared pointer all copies
  // take the same lock.
  auto mu = std::make_shared<std::mutex>();
  return [&ctx, mu](const httpx::Context& hctx, bool refresh) -> std::string {
    // Held across the request as well. Callers that arrive during a renewal wait, and then find
    // the new token in ctx instead of spending a second renewal, unless they ask for a refresh
    // themselves.
    std::lock_guard lock(*mu);
    if (!refresh && !ctx.Token.empty()) {
      go::Time exp = tokenExpiry(ctx.Token);
      // The comparison is strict: 61 seconds left reuses the token, exactly 60 renews it. A zero
      // expiry, from a token that can't be read, renews too.
      if (!exp.IsZero() && go::until(exp) > kTokenMargin) return ctx.Token;
    }
    sdk::Options o;
    o.Server = ctx.Server;
    o.Insecure = ctx.Insecure;
    o.Platform = true;
    o.UserAgent = userAgent();
    refreshReply reply;
    try {
      // This client gets neither a token nor a token source. With this very source attached, the
      // refresh request could come back here for a token and wait forever on the mutex already
      // held.
      sdk::Client bare = sdk::New(std::move(o));
      bare.DoContext(hctx, "POST", "/v1/sessions/refresh", refreshRequest{ctx.RefreshToken}, &reply);
    } catch (const std::exception& e) {
      // A 401 means the refresh token itself was refused, so the error wraps the session-ended
      // sentinel, which callers can test for. Other failures, such as an unreachable server, keep
      // their own cause and don't claim that the session is over.
      if (auto api = go::as<sdk::APIError>(e); api && api->Status == 401)
        throw go::errorf("%w: sign in again with `%s`", errSessionEnded.error(), platformLogin(ctx.Server));
      throw go::errorf("renewing the platform access token: %w", e);
    }
    ctx.Token = reply.token;
    saveRenewedToken(ctx);
    return ctx.Token;
  };
}

LocalCredentialSignIn& localCredentialSignIn() {
  static LocalCredentialSignIn hooks{
      [](std::string_view keyFile) { localcred::ParseKey(keyFile); },
      [](sdk::Client& client, const httpx::Context& ctx, std::string_view keyFile, const Context& context) {
        // The key is parsed once per sign-in, and the assertion is signed inside the callback
        // because the binding is known only when SignInBound supplies it. The time is taken there
        // too, at the moment of signing.
        localcred::PrivateKey key = localcred::ParseKey(keyFile);
        return localcred::SignInBound(client, ctx, [&](const std::string& binding) {
          return localcred::SignAssertion(key, context.LocalCredential, context.PlatformUser, context.LocationID,
                                          binding, go::now());
        });
      }};
  return hooks;
}

sdk::TokenSourceFunc localCredentialTokens(Context& ctx, SignInClientMaker maker) {
  auto mu = std::make_shared<std::mutex>();
  return [&ctx, mu, maker = std::move(maker)](const httpx::Context& hctx, bool refresh) -> std::string {
    std::lock_guard lock(*mu);
    // Unlike platformTokens, this goes by the expiry stored beside the token and doesn't look
    // inside the token. A token without a stored expiry is therefore signed in for again.
    if (!refresh && !ctx.Token.empty() && ctx.TokenExpiresAt && go::until(*ctx.TokenExpiresAt) > kTokenMargin)
      return ctx.Token;
    std::string key;
    try {
      // A PEM key is a few hundred bytes.
      key = readFile(ctx.KeyFile, FileBound{64 << 10, "a key file"});
    } catch (const std::exception& e) {
      throw go::errorf("this context's local credential key: %w", e);
    }
    const LocalCredentialSignIn& hooks = localCredentialSignIn();
    if (!hooks.parseKey || !hooks.signIn)
      throw go::Error("signing in with the local credential: this build can't sign in with local credentials");
    try {
      // Run before a client is made, so that an unusable key file is reported with its path and
      // not as a failed sign-in.
      hooks.parseKey(key);
    } catch (const std::exception& e) {
      throw go::errorf("this context's local credential key %s: %w", ctx.KeyFile, e);
    }
    std::optional<sdk::Client> client;
    // The maker may return nothing, for instance while buildClient has not yet filled its slot.
    // The client made below in that case has no token source, which keeps the sign-in from asking
    // this function for a token under its own lock.
    if (maker) client = maker();
    if (!client) {
      sdk::Options o;
      o.Server = ctx.Server;
      o.CAFingerprint = ctx.CAFingerprint;
      o.Insecure = ctx.Insecure;
      o.Endpoints = ctx.Endpoints;
      o.UserAgent = userAgent();
      client = sdk::New(std::move(o));
    }
    api::LoginResponse r;
    try {
      r = hooks.signIn(*client, hctx, key, ctx);
    } catch (const std::exception& e) {
      if (auto api = go::as<sdk::APIError>(e); api && api->Status == 401)
        throw go::errorf(
            "the location refused this context's local credential (%s): it was revoked, its platform user lost "
            "access, or the platform has been unreachable too long: %w",
            ctx.LocalCredential, e);
      throw go::errorf("signing in with the local credential: %w", e);
    }
    // Token and expiry are set together before saving, since saveLocalCredentialToken copies both
    // from ctx. A new token with the old expiry would be judged wrongly on the next call.
    ctx.Token = r.token;
    ctx.TokenExpiresAt = r.expiresAt;
    saveLocalCredentialToken(ctx);
    return ctx.Token;
  };
}

// Failing to store a renewed token costs a renewal on the next run, nothing
// more: the command goes on with the token it has.
void saveRenewedToken(const Context& ctx) {
  try {
    updateConfig([&](Config& cfg) {
      bool changed = false;
      for (auto& [name, c] : cfg.Contexts) {
        // Contexts are matched by what they share, not by name: several may come from one sign-in,
        // and all of them profit from the renewal. The callback returns whether it changed
        // something.
        if (c.isPlatform() && c.Server == ctx.Server && c.RefreshToken == ctx.RefreshToken) {
          c.Token = ctx.Token;
          changed = true;
        }
      }
      return changed;
    });
  } catch (const std::exception&) {
  }
}

void saveLocalCredentialToken(const Context& ctx) {
  try {
    updateConfig([&](Config& cfg) {
      bool changed = false;
      for (auto& [name, c] : cfg.Contexts) {
        // The credential's identifier is enough here; the server isn't compared, so contexts that
        // reach the location at different addresses share the token.
        if (c.isLocation() && c.LocalCredential == ctx.LocalCredential) {
          c.Token = ctx.Token;
          c.TokenExpiresAt = ctx.TokenExpiresAt;
          changed = true;
        }
      }
      return changed;
    });
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// Idempotency keys.

std::string nextIdempotencyKey() {
  // The base is settled on the first call and then kept, and an empty variable counts as unset.
  // With VOST_IDEMPOTENCY_KEY=job7 the calls give job7, job7-2, job7-3. A rerun with the same
  // variable repeats the same keys as long as it asks for them in the same order. Concurrent calls
  // get different numbers, though not in a set order.
  idempotencyState& s = idempotency();
  std::string base;
  {
    std::lock_guard l(s.mu);
    if (!s.base) {
      const char* env = std::getenv("VOST_IDEMPOTENCY_KEY");
      s.base = (env && *env) ? std::string(env) : "vost-" + sdk::newUUID();
    }
    base = *s.base;
  }
  int64_t n = ++s.count;
  return n == 1 ? base : go::sprintf("%s-%d", base, n);
}

void resetIdempotencyKeys() {
  idempotencyState& s = idempotency();
  std::lock_guard l(s.mu);
  s.base.reset();
  s.count = 0;
}

// ---------------------------------------------------------------------------
// The client.

namespace {

// keep (when given) is held by every hook that writes into ctx.
sdk::Client buildClient(Context& ctx, const std::shared_ptr<Context>& keep, const std::string& ref,
                        bool ignoreCertificateDates) {
  sdk::Options o;
  o.Server = ctx.Server;
  o.Token = ctx.Token;
  o.CAFingerprint = ctx.CAFingerprint;
  o.Insecure = ctx.Insecure;
  o.IgnoreCertificateDates = ignoreCertificateDates;
  o.Endpoints = ctx.Endpoints;
  o.Platform = ctx.isPlatform();
  o.UserAgent = userAgent();
  o.IdempotencyKey = nextIdempotencyKey;
  // Updates the context in memory. Writing the full fingerprint to the configuration file is a
  // separate hook, which resolve sets on the finished client.
  o.OnPinPromoted = [&ctx](const std::string&, const std::string& full) { ctx.CAFingerprint = full; };
  if (!ignoreCertificateDates) {
    if (sdk::StreamDialer dial = streamFor(ctx)) {
      o.Stream = std::move(dial);
      // The flag is shared by the copies of the callback, so the notice appears once per built
      // client however many streams it opens. The label is copied, so this callback doesn't depend
      // on ctx.
      auto once = std::make_shared<std::once_flag>();
      std::string label = firstOf({ctx.name, ctx.Server});
      o.StreamOpened = [once, label] {
        std::call_once(*once, [&] { noticeWriter() << go::sprintf("via the platform, end-to-end to %s\n", label); });
      };
    }
  }
  // The local-credential sign-in goes through this very client (the relayed
  // stream's own TLS session binds the assertion), handed over once built.
  std::shared_ptr<std::optional<sdk::Client>> self;
  // self starts as an empty slot that the token source reads at each call, because the client
  // can't exist before its options are complete. The maker then returns a copy of the client
  // stored there.
  if (ctx.isLocation() && !ctx.LocalCredential.empty()) {
    self = std::make_shared<std::optional<sdk::Client>>();
    o.TokenSource = localCredentialTokens(ctx, [self] { return *self; });
  } else if (ctx.isPlatform()) {
    if (!ctx.RefreshToken.empty())
      o.TokenSource = platformTokens(ctx);
    else if (!ctx.Token.empty())
      throw errOldPlatformContext(ctx);
  }
  // The source already looks at ctx.Token and decides whether it can still be used. A fixed token
  // next to it would be a second copy that no renewal updates.
  if (o.TokenSource) o.Token.clear();
  if (ctx.isPlatform() && ref != "-") o.Location = proxyLocation(ctx, ref);
  // The hooks built above refer to ctx by plain reference. Wrapping them in functions that also
  // hold keep ties the context's lifetime to them, without a second version of each hook; a null
  // keep leaves the lifetime to the caller.
  if (keep) {
    if (o.TokenSource)
      o.TokenSource = [keep, f = std::move(o.TokenSource)](const httpx::Context& c, bool refresh) {
        return f(c, refresh);
      };
    o.OnPinPromoted = [keep, f = std::move(o.OnPinPromoted)](const std::string& a, const std::string& b) { f(a, b); };
  }
  sdk::Client c = sdk::New(std::move(o));
  // The token source holds self: the client it signs in with must not hold
  // the token source back, or neither is ever freed.
  if (self) *self = c.Tokenless();
  return c;
}

}  // namespace

sdk::Client newClient(Context& ctx, const std::string& ref, bool ignoreCertificateDates) {
  return buildClient(ctx, nullptr, ref, ignoreCertificateDates);
}

sdk::Client newClient(const std::shared_ptr<Context>& ctx, const std::string& ref, bool ignoreCertificateDates) {
  return buildClient(*ctx, ctx, ref, ignoreCertificateDates);
}

sdk::Client NewClient(Context& ctx, const std::string& ref) {
  return newClient(ctx, ref, false);
}

// ---------------------------------------------------------------------------
// resolve and friends.

Resolved globals::resolve(const std::string& locationArg) {
  // A workload run doesn't touch the configuration file, so this comes before LoadConfig.
  if (asWorkload) return resolveWorkload();
  Config cfg = LoadConfig();
  auto [found, name] = cfg.Get(context);
  auto ctx = std::make_shared<Context>(std::move(found));
  ctx->name = name;
  // The command's own argument wins over the location option. Both may be empty, which means the
  // context's default location.
  std::string loc = firstOf({locationArg, location});
  if (loc.empty()) migrateContextLocation(name, *ctx, noticeWriter());
  auto client = std::make_shared<sdk::Client>(newClient(ctx, loc, false));
  // The name is copied into the hook, which may run after resolve has returned. A pin that can't
  // be saved gives a warning and the command continues.
  client->SetPinSaved([name = name](const std::string& oldPin, const std::string& full) {
    try {
      savePromotedPin(name, oldPin, full);
    } catch (const std::exception& e) {
      noticeWriter() << go::sprintf("warning: could not save the location CA's full fingerprint in context %q: %v\n",
                                    name, e);
      return;
    }
    noticeWriter() << go::sprintf("Context %q now pins the location CA's full fingerprint %s (it had a prefix).\n",
                                  name, full);
  });
  // This hook and the next capture this, so the globals object must outlive the client.
  client->SetOnAccountRenamed([this](const sdk::AccountRenamed& r) { followRename(r); });
  client->SetOnWarning([this](const std::string& w) { printWarning(w); });

  // Settled from the most specific source to the least: option, then context, then "default" for
  // the project. An account has no such fallback and may stay empty.
  Resolved r{client, ctx, firstOf({account, ctx->Account}), firstOf({project, ctx->Project, "default"})};
  auto u = std::make_shared<usedContext>();
  u->name = name;
  // A copy, taken before namesFor runs: tokens renewed later, or names fetched below, show up in
  // ctx but not here.
  u->ctx = *ctx;
  if (ctx->isPlatform()) u->location = firstOf({loc, ctx->Location});
  u->names = namesFor(*ctx, name, u->location);
  // Comes after the account is settled, so that a name taken from the context is translated just
  // like a typed one.
  if (u->names) r.account = u->names->local(r.account);
  used = u;
  return r;
}

Resolved globals::platformOrLocation() {
  Config cfg = LoadConfig();
  auto [ctx, name] = cfg.Get(context);
  // "-" addresses the platform itself and outranks the location option in resolve. For a location
  // context the empty argument lets resolve choose as usual.
  return resolve(ctx.isPlatform() ? "-" : "");
}

Resolved globals::resolveWorkload() {
  sdk::Options o;
  o.Workload = true;
  o.UserAgent = userAgent();
  o.IdempotencyKey = nextIdempotencyKey;
  o.WorkloadSocket = workloadSocketPath();
  auto client = std::make_shared<sdk::Client>(sdk::New(std::move(o)));
  Resolved r{client, std::make_shared<Context>(), account, project};
  // The location is asked who the workload is only when the options leave a gap. Given values win
  // over the answer: with an account but no project, just the project is filled in.
  if (r.account.empty() || r.project.empty()) {
    api::WhoAmI who;
    try {
      client->DoContext(httpx::Context::background(), "GET", sdk::paths::kWhoAmI, {}, &who);
    } catch (const std::exception& e) {
      throw go::errorf("--as-workload: %w", e);
    }
    if (!who.identity) throw go::Error("--as-workload: the location doesn't see a workload's token");
    r.account = firstOf({r.account, who.identity->account});
    r.project = firstOf({r.project, who.identity->project});
  }
  // Left empty because no stored context was used. The context in the result is likewise made up
  // on the spot, with the kind, account and project but no name or server.
  used = std::make_shared<usedContext>();
  r.ctx->Kind = std::string(kLocationKind);
  r.ctx->Account = r.account;
  r.ctx->Project = r.project;
  return r;
}

std::optional<pseudonym::NameMap> globals::namesFor(Context& ctx, const std::string& name, const std::string& ref) {
  // A platform context keeps one map per location reference, a location context a single one under
  // the empty key.
  std::string key = ctx.isPlatform() ? ref : "";
  std::optional<pseudonym::NameMap> stored;
  if (auto it = ctx.Names.find(key); it != ctx.Names.end()) stored = it->second;
  if (!ctx.isPlatform()) return stored;
  if (ref.empty() || ref == "-") return std::nullopt;
  // A map 59 minutes old is used as it is; at an hour or more it is fetched again. If that fails,
  // the stale map is still returned, or nothing when none was stored.
  if (stored && go::since(stored->FetchedAt) < kNamesMaxAge) return stored;
  try {
    pseudonym::NameMap fresh = fetchNames(ctx, ref);
    saveNames(name, key, fresh);
    ctx.Names[key] = fresh;
    return fresh;
  } catch (const std::exception& e) {
    // The names are a convenience: without them the account passes as typed.
    if (const char* d = std::getenv("VOST_DEBUG"); d && *d)
      noticeWriter() << go::sprintf("debug: the location's names for your accounts: %v\n", e);
    return stored;
  }
}

pseudonym::NameMap fetchNames(Context& ctx, const std::string& ref) {
  // Uses newClient and not resolve, which would call namesFor and come back here.
  sdk::Client platform = newClient(ctx, "-", false);
  std::string path = platformLocationPath(platform, ref);
  pseudonym::Identities ids;
  platform.DoContext(httpx::Context::background(), "GET", path + "/identities", {}, &ids);
  pseudonym::NameMap m;
  m.Pseudonymous = ids.Pseudonymous;
  m.FetchedAt = go::now();
  // Without pseudonyms there is nothing to translate. The empty map is still returned with its
  // time, so it is cached like a full one and the question isn't repeated for an hour.
  if (ids.Pseudonymous) {
    sdk::Client loc = newClient(ctx, ref, false);
    api::WhoAmI who;
    loc.DoContext(httpx::Context::background(), "GET", sdk::paths::kWhoAmI, {}, &who);
    // Joins two lists over the pseudonym: the platform knows account name and pseudonym, the
    // location knows local name and pseudonym. If the platform lists "acme" as "p1" and the
    // location calls "p1" "acme-2", the map gets acme -> acme-2. Equal names and accounts unknown
    // to the location get no entry.
    std::map<std::string, std::string> byPseudonym;
    for (const auto& [local, pseud] : who.platformAccounts) byPseudonym[pseud] = local;
    for (const pseudonym::IdentityAccount& a : ids.Accounts) {
      if (a.Pseudonym.empty()) continue;
      auto it = byPseudonym.find(a.Pseudonym);
      if (it != byPseudonym.end() && it->second != a.Name) m.Names[a.Name] = it->second;
    }
  }
  return m;
}

// A map that could not be stored is fetched again on the next run.
void saveNames(const std::string& ctxName, const std::string& key, const pseudonym::NameMap& names) {
  if (ctxName.empty()) return;
  try {
    updateConfig([&](Config& cfg) {
      auto it = cfg.Contexts.find(ctxName);
      // A context removed in the meantime isn't created again just to hold names.
      if (it == cfg.Contexts.end()) return false;
      it->second.Names[key] = names;
      return true;
    });
  } catch (const std::exception&) {
  }
}

bool markRenameHandled(const std::string& oldName, const std::string& newName) {
  std::lock_guard l(renames().mu);
  // The NUL keeps pairs apart that would otherwise run together: "a", "bc" and "ab", "c" both join
  // to "abc". insert reports true for the first entry of a pair, and the lock makes check and
  // entry one step.
  return renames().seen.insert(oldName + '\0' + newName).second;
}

void globals::followRename(const sdk::AccountRenamed& r) {
  // Marked before the update is tried, so a failed update is warned about once and not tried again
  // in this process.
  if (!markRenameHandled(r.Old, r.Current)) return;
  std::vector<std::string> changed;
  try {
    changed = followRenameIn(context, r.Old, r.Current, r.Until);
  } catch (const std::exception& e) {
    noticeWriter() << linef("warning: account %s was renamed to %s, but the contexts weren't updated: %v\n", r.Old,
                            r.Current, e);
    return;
  }
  if (!changed.empty())
    noticeWriter() << linef("Account %s was renamed to %s: context %s now uses %s.\n", r.Old, r.Current,
                            joinNames(changed), r.Current);
  else
    noticeWriter() << linef("warning: account %s was renamed to %s; %s stops working on %s\n", r.Old, r.Current, r.Old,
                            r.Until.UTC().Format(go::kDateOnly));
}

std::vector<std::string> followRenameIn(const std::string& ctxName, const std::string& oldName,
                                        const std::string& newName, const go::Time&) {
  std::vector<std::string> changed;
  updateConfig([&](Config& cfg) {
    // Starts from an empty list, so the names belong to this run of the callback alone.
    changed.clear();
    auto [named, name] = cfg.Get(ctxName);
    if (named.isPlatform()) return false;
    for (auto& [n, c] : cfg.Contexts) {
      if (c.isPlatform() || c.Account != oldName) continue;
      bool same = n == name;
      if (!same) {
        // A pin identifies the location better than its address. As soon as either context has
        // one, both must have the same, even if the servers are equal; two contexts without pins
        // are compared by server. The named context always matches itself, but it too must still
        // hold the old account name to get this far.
        if (!c.CAFingerprint.empty() || !named.CAFingerprint.empty())
          same = !c.CAFingerprint.empty() && c.CAFingerprint == named.CAFingerprint;
        else
          same = c.Server == named.Server;
      }
      if (!same) continue;
      c.Account = newName;
      changed.push_back(n);
    }
    return !changed.empty();
  });
  return changed;
}

void globals::printWarning(const std::string& text) {
  if (markWarned(text)) noticeWriter() << linef("Warning: %s\n", text);
}

void savePromotedPin(const std::string& ctxName, const std::string& oldPin, const std::string& full) {
  updateConfig([&](Config& cfg) {
    auto it = cfg.Contexts.find(ctxName);
    // Comparing with the old pin protects a pin that was replaced in the file since this process
    // read it.
    if (it == cfg.Contexts.end() || it->second.CAFingerprint != oldPin) return false;
    it->second.CAFingerprint = full;
    return true;
  });
}

bool missingRoute(const std::exception& err) {
  auto api = go::as<sdk::APIError>(err);
  return api && (api->Status == 404 || api->Status == 405);
}

// ---------------------------------------------------------------------------
// Sign-in helpers.

std::string serverURL(std::string_view server) {
  if (!server.empty() && server.find("://") == std::string_view::npos) return "https://" + std::string(server);
  return std::string(server);
}

bool isDefaultPlatform(std::string_view server) {
  // The scheme is added first because a bare host would not be parsed as a host. Text that can't
  // be parsed counts as not the default, so platformLogin then names the server explicitly.
  auto u = go::tryParseURL(serverURL(server));
  return u && go::equalFold(u->Hostname(), build::kDefaultPlatformHost);
}

std::string platformLogin(std::string_view server) {
  if (isDefaultPlatform(server)) return "vost login";
  return "vost login --server " + std::string(server);
}

void refreshEndpoints(Context& ctx) {
  sdk::Client c = newClient(ctx, "", false);
  locationEndpoints reply;
  c.DoContext(httpx::Context::background(), "GET", sdk::paths::kLocation, {}, &reply);
  // Reached only after the request has succeeded, so a failure leaves the old endpoints in place.
  // The change is in memory; storing the context is up to the caller.
  ctx.Endpoints = failover::Normalize(reply.endpoints);
}

}  // namespace vost::cli
