// A location's registration on the platform: the subcommands of `location`
// that grant, revoke, re-claim, deregister and delete a location on the
// platform, the rotation of the location's tunnel credential, and `location
// join`, with which a location redeems a claim token or waits for a claim code
// to be confirmed in the platform's console.
//
//   for (CommandPtr& c : locationLifecycleCmds(g)) hub->addCommand(std::move(c));
//   hub->addCommand(locationJoinCmd(g));
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/internal/core/services.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

// access, revoke, claim, deregister, delete and rotate-credential, in this order.
std::vector<CommandPtr> locationLifecycleCmds(globals& g);

// "join": redeems --claim-token, or without one waits for a claim code.
CommandPtr locationJoinCmd(globals& g);

// The location's registration once joined.
struct LocationJoined {
  std::string locationID;
  std::string owner;
  std::string name;
  std::string partition;
  std::string platformURL;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("locationID", s.locationID);
    v("owner", s.owner, rec::Omit::Empty);
    v("name", s.name);
    v("partition", s.partition);
    v("platformURL", s.platformURL);
  }
};

// Where a claim-code join stands, as the location reports it.
struct LocationJoinState {
  std::string state;  // "none", "expired", "denied", "failed", "joined", or a state of waiting
  std::string code;
  std::string claimURL;
  std::vector<std::string> claimQR;
  std::string platformURL;
  std::optional<go::Time> expiresAt;
  std::optional<go::Time> startedAt;
  std::string startedBy;
  std::string caFingerprint;
  std::optional<LocationJoined> location;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    using rec::Omit;
    v("state", s.state);
    v("code", s.code, Omit::Empty);
    v("claimURL", s.claimURL, Omit::Empty);
    v("claimQR", s.claimQR, Omit::Empty);
    v("platformURL", s.platformURL, Omit::Empty);
    v("expiresAt", s.expiresAt, Omit::Empty);
    v("startedAt", s.startedAt, Omit::Empty);
    v("startedBy", s.startedBy, Omit::Empty);
    v("caFingerprint", s.caFingerprint, Omit::Empty);
    v("location", s.location, Omit::Empty);
    v("message", s.message, Omit::Empty);
  }
};

// The time between two polls of a claim code.
inline constexpr go::Duration kJoinPollPeriod = 3 * go::kSecond;
// How long after the code's expiry the wait goes on (the location's clock may
// lag), and how long it lasts when the location gives no expiry.
inline constexpr go::Duration kJoinExpiryGrace = go::kMinute;
inline constexpr go::Duration kJoinWaitWithoutExpiry = 20 * go::kMinute;
// The cancel request's own limit: it runs after Ctrl-C, so it must not hang.
inline constexpr go::Duration kJoinCancelLimit = 10 * go::kSecond;

// Asks the location for a claim code, prints it and waits until the code is
// confirmed, refused, cancelled or expired (a Wait that polls every
// kJoinPollPeriod, each poll under pollRequestLimit()). Ctrl-C during the
// wait cancels the code and throws
// "context canceled". Returns the joined location's ID ("" when the location
// reports none).
std::string joinWithCode(command::Command& cmd, sdk::Client& client, const std::string& platformURL, bool insecure);

// The claim code block of a state: the code, where to confirm it, the CA's
// fingerprint and, when known, until when the code works.
void printJoinCode(std::ostream& out, const LocationJoinState& state);

// Stores id as the locationID of the named location context. Never fails:
// the join itself succeeded, and the ID can be set again later.
void rememberLocationID(const std::string& contextName, const std::string& id);

}  // namespace vost::cli
