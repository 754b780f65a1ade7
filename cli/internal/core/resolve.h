// The client per context: newClient fills the client library's options from a
// context (server, pin, endpoints, token sources, the route through the
// platform), and resolve of globals (globals.h) picks the context and hooks
// the client into the configuration file. Also the two token sources, the
// process-wide idempotency keys and account-name maps.
//
//   auto r = g.resolve(locationArg);               // or g.platformOrLocation()
//   r.client->DoContext(ctx, "GET", path, {}, &out);
//   r.client->Keyed().DoContext(ctx, "POST", path, body, &out);   // with an idempotency key
//   ... r.account, r.project (settled), r.ctx (the context used, in memory) ...
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/login.h"
#include "cli/internal/core/config.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/time.h"
#include "internal/httpx/context.h"
#include "sdk/client.h"

namespace vost::cli {

// "your platform session has ended (signed out, revoked or expired)": wrapped
// by the platform token sources when the platform refuses the refresh token.
extern const go::Sentinel errSessionEnded;

// "vost/" and the program's version.
std::string userAgent();

// A client for the context. ref is the location reference (a platform context:
// "-" is the platform itself, "" the context's default location; ignored for
// other contexts). The client's token sources and pin callback keep `ctx` up
// to date, so ctx must outlive the client. Throws what building it throws.
sdk::Client newClient(Context& ctx, const std::string& ref, bool ignoreCertificateDates);
// The same for a shared context, which the client's hooks then keep alive.
sdk::Client newClient(const std::shared_ptr<Context>& ctx, const std::string& ref, bool ignoreCertificateDates);
sdk::Client NewClient(Context& ctx, const std::string& ref);

// A platform context's token, renewed with its refresh token when it has 60
// seconds or less left (or on refresh); a renewal is saved to every platform
// context of the same server and refresh token. One mutex per source.
sdk::TokenSourceFunc platformTokens(Context& ctx);

// Gives the client to sign in through; none (or no maker) makes a new one.
using SignInClientMaker = std::function<std::optional<sdk::Client>()>;
// A location context's token from its local credential, signed in again when
// it has 60 seconds or less left (or on refresh); saved to every location
// context of the same credential. One mutex per source.
sdk::TokenSourceFunc localCredentialTokens(Context& ctx, SignInClientMaker maker = {});

// Local-credential sign-in: the key file check and the sign-in bound to the
// TLS channel with a signed assertion. Plugged in by the code that implements
// them; while unset, a context with a local credential can't sign in.
struct LocalCredentialSignIn {
  // Checks the key file's bytes; throws the parser's error ("no PEM block", "not an Ed25519 key").
  std::function<void(std::string_view keyFile)> parseKey;
  // Signs in through client with an assertion from the key, for the context's
  // localCredential, platformUser and locationID. Throws the sign-in's error
  // (an sdk::APIError when the location refused it). It runs under the token
  // source's lock, so it must not ask the client's own token source (an
  // unbound sign-in goes through a copy without one).
  std::function<api::LoginResponse(sdk::Client& client, const httpx::Context& ctx, std::string_view keyFile,
                                   const Context& context)>
      signIn;
};
LocalCredentialSignIn& localCredentialSignIn();

// The route through the platform for a location context: a dial function, or
// none to reach the location at its own addresses. Throws for route flags
// that can't be honoured.
sdk::StreamDialer streamFor(const Context& ctx);

// "this platform context's sign-in predates revocable sessions: sign in again with `...`".
go::Error errOldPlatformContext(const Context& ctx);
// The exp claim of a JWT; the zero time when unknown.
go::Time tokenExpiry(std::string_view token);
// Store ctx.Token in every platform context with ctx's server and refresh token.
void saveRenewedToken(const Context& ctx);
// Store ctx.Token and ctx.TokenExpiresAt in every location context of ctx's local credential.
void saveLocalCredentialToken(const Context& ctx);

// The idempotency keys of this process: the base key ($VOST_IDEMPOTENCY_KEY,
// else "vost-" and a random UUID), then base-2, base-3 ...
std::string nextIdempotencyKey();
void resetIdempotencyKeys();  // tests

// A fresh account-name map of a location, through a platform context.
pseudonym::NameMap fetchNames(Context& ctx, const std::string& ref);
// Store the map under key in the named context (silent on failure).
void saveNames(const std::string& ctxName, const std::string& key, const pseudonym::NameMap& names);

// Apply an account rename to the contexts of the named context's location
// (none for a platform context); the names of the contexts changed. Throws
// the load and save errors.
std::vector<std::string> followRenameIn(const std::string& ctxName, const std::string& oldName,
                                        const std::string& newName, const go::Time& until);
// Replace the named context's pin by the full fingerprint, if it still holds oldPin.
void savePromotedPin(const std::string& ctxName, const std::string& oldPin, const std::string& full);

// An APIError of status 404 or 405.
bool missingRoute(const std::exception& err);

// Sign-in helpers shared with the sign-in commands.
// "https://" in front of a non-empty text without "://".
std::string serverURL(std::string_view server);
// The server's host is the default platform's.
bool isDefaultPlatform(std::string_view server);
// "vost login", or "vost login --server SERVER".
std::string platformLogin(std::string_view server);
// Read the location's control-plane endpoints into ctx.Endpoints.
void refreshEndpoints(Context& ctx);

// Where notices, warnings and debug lines go: standard error, unless a test
// points it elsewhere (nullptr: back to standard error).
std::ostream& noticeWriter();
void setNoticeWriter(std::ostream* w);
// The workload socket --as-workload talks to ("" for the standard one); tests point it at a fake.
std::string& workloadSocketPath();
// Enters a rename in the set of renames handled in this process, so that a
// rename notice for the same pair later in the run is passed over; false when
// it was there already.
bool markRenameHandled(const std::string& oldName, const std::string& newName);
// Forget the handled renames (tests).
void resetHandledRenames();

}  // namespace vost::cli
