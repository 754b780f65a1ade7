// Reaching a location end to end through the platform: when a location
// context goes through a platform context's relay instead of its own
// addresses (streamFor, in resolve.h), whether those addresses answer
// (directReachable), the dial function that opens a relay with the platform
// context's token (streamDialer), the guards on where a CA pin came from, and
// the `context set-via` and `context verify-ca` commands.
//
// The platform only relays bytes: the TLS session inside runs with the
// location and is checked against the context's pin. A pin the platform
// handed over could be the platform's own CA, so only a pin taken on the
// location's network ("direct") or checked by the user ("typed") opens a relay.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/core/config.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/errors.h"
#include "sdk/stream.h"

namespace vost::cli {

inline constexpr std::string_view kPinDirect = "direct";
inline constexpr std::string_view kPinTyped = "typed";
inline constexpr std::string_view kPinPlatform = "platform";

// How long the probes of a context's addresses may take, all together.
inline constexpr std::chrono::milliseconds kReachLimit{2000};

// The context's name, else its server.
std::string contextName(const Context& ctx);
// The pin source as it counts: an empty one is "platform" for a context with a
// local credential (the platform gave its pin), else "direct".
std::string pinSource(const Context& ctx);
// The context pins a CA taken on the location's network or checked by the user.
bool pinVerified(const Context& ctx);

// Whether any of the context's addresses (server, then endpoints) accepts a TCP
// connection within kReachLimit. The answer is cached per process by the
// addresses' text.
bool directReachable(const Context& ctx);
// Where the probe of one address connects: the URL's host (an IPv6 host
// without its brackets) and port (443 when the URL has none), or none for an
// address that doesn't parse as a URL with a host.
std::optional<std::pair<std::string, std::string>> probeTarget(std::string_view address);
// The probes themselves, uncached: one task per address that parses as a URL
// with a host (port 443 when it has none), the first connection wins, and
// every task has ended when this returns.
bool probeAddresses(const std::vector<std::string>& addresses, std::chrono::milliseconds limit);
// Forget the cached answers (tests).
void resetReachability();

// The dial function that opens a relay to the location through the context's
// platform context (`via`). Throws when the pin isn't verified, the location's
// platform ID is unknown or the platform context is missing or too old.
sdk::StreamDialer streamDialer(const Context& ctx);

// Why the context may not go through the platform with its pin.
go::Error errUnverifiedPin(const Context& ctx);

// Before a context pinning a CA that the platform gives for a location is
// written: every verified context of the same location must agree with it.
// Returns the source to record ("direct" or "typed" of an agreeing verified
// context, else "platform"); throws on a disagreement.
std::string checkPinMatch(const Config& cfg, const std::string& locationID, const std::string& fingerprint);

// `context set-via` and `context verify-ca`.
CommandPtr setViaCmd(globals& g);
CommandPtr verifyCACmd();

}  // namespace vost::cli
