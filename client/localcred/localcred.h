// Local credentials: a location context signs in at the location itself with
// an Ed25519 key kept beside the configuration. The proof is a signed
// assertion (a JSON Web Token) that, whenever the connection allows it,
// carries keying material exported from the very TLS session that carries
// it, so an assertion captured on one connection is worthless on another.
//
//   auto key = localcred::ParseKey(fileBytes);
//   api::LoginResponse r = localcred::SignInBound(client, ctx, [&](const std::string& cb) {
//     return localcred::SignAssertion(key, credID, platformUser, locationID, cb, go::Time::now());
//   });
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/v1/login.h"
#include "internal/gocompat/time.h"
#include "internal/httpx/context.h"
#include "sdk/client.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct ssl_st SSL;

namespace vost::localcred {

using PrivateKey = std::shared_ptr<EVP_PKEY>;

// Bytes of keying material that bind an assertion to its connection.
inline constexpr size_t kBindingSize = 32;
inline constexpr const char* kAssertionType = "vostrel-local-credential+jwt";
// An assertion is good for this long after it was made.
inline constexpr go::Duration kAssertionLifetime = 240 * go::kSecond;
// A direct sign-in: TCP connection, and connection plus handshake.
inline constexpr go::Duration kConnectTimeout = 5 * go::kSecond;
inline constexpr go::Duration kDialTimeout = 15 * go::kSecond;
// The most of a sign-in reply we read.
inline constexpr size_t kReplyLimit = 1 << 20;

// Given the channel binding ("" when there is none), gives the assertion.
using AssertionFunc = std::function<std::string(const std::string& binding)>;

// Signs in with an assertion: on the relayed stream's TLS session when the
// client has one; on a pinned connection of our own to the first reachable
// https endpoint when the client pins a location CA; otherwise unbound
// through the client's ordinary requests, which we only do on a connection
// that checks the server's certificate.
api::LoginResponse SignInBound(const sdk::Client& c, const httpx::Context& ctx, const AssertionFunc& assertion);

// kBindingSize bytes exported from a completed handshake, or "" (no binding).
std::string ChannelBinding(SSL* ssl);

// The assertion in its compact form: header {alg, kid, typ}, claims {sub,
// aud, exp, iat, jti, cb}, signed with EdDSA. Times are whole seconds.
std::string SignAssertion(const PrivateKey& key, std::string_view keyID, std::string_view subject,
                          std::string_view audience, std::string_view binding, const go::Time& now);

// Key files: the private key as PKCS#8 in one "PRIVATE KEY" PEM block.
std::string MarshalKey(const PrivateKey& key);
PrivateKey ParseKey(std::string_view data);
PrivateKey GenerateKey();
// Writes a key file readable by its owner only; never replaces an existing
// file, and leaves nothing behind when the write fails.
void WriteKeyFile(const std::string& path, const PrivateKey& key);

// Unpadded base64url.
std::string base64URL(std::string_view bytes);

}  // namespace vost::localcred
