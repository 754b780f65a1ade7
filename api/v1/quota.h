// Quotas (per account, the location's defaults and an account's requests for
// more) with their dimensions and limits, and invites.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// A limit per quota dimension ("vm.vcpus", "gpus[a100]").
using Limits = std::map<std::string, double>;

// Dimensions in byte order, the first problem reported.
void Validate(const Limits& limits);

// "gpus[a100]" -> {"gpus", "a100"}; a text without a qualifier -> {text, ""}.
std::pair<std::string_view, std::string_view> SplitDimension(std::string_view dimension);
bool ValidDimension(std::string_view dimension);

struct QuotaSpec {
  std::string account;
  Limits limits;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("account", s.account);
    v("limits", s.limits, rec::Omit::Empty);
  }
  void Validate() const;
};

struct QuotaDefaultsSpec {
  Limits invited;
  Limits public_;  // key "public"

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("invited", s.invited, rec::Omit::Empty);
    v("public", s.public_, rec::Omit::Empty);
  }
  void Validate() const;
};

struct TemporaryGrant {
  go::Time until;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("until", s.until);
  }
  bool operator==(const TemporaryGrant& o) const { return until.Equal(o.until); }
};

struct QuotaRequestSpec {
  Limits changes;
  std::string justification;
  std::string neededBy;  // YYYY-MM-DD
  std::optional<TemporaryGrant> temporary;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("changes", s.changes);
    v("justification", s.justification, rec::Omit::Empty);
    v("neededBy", s.neededBy, rec::Omit::Empty);
    v("temporary", s.temporary, rec::Omit::Empty);
  }
  void Validate() const;
};

struct QuotaDecision {
  std::string by;
  go::Time at;
  Limits granted;
  std::string message;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("by", s.by);
    v("at", s.at);
    v("granted", s.granted, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
  }
};

struct QuotaRequestStatus {
  std::string state;
  std::optional<go::Time> expiresAt;
  std::optional<QuotaDecision> decision;
  std::optional<go::Time> grantEndedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("state", s.state);
    v("expiresAt", s.expiresAt, rec::Omit::Empty);
    v("decision", s.decision, rec::Omit::Empty);
    v("grantEndedAt", s.grantEndedAt, rec::Omit::Empty);
  }
};

// Invite deliveries.
inline constexpr std::string_view kDeliveryEmail = "email";
inline constexpr std::string_view kDeliveryLink = "link";

// Invite states.
inline constexpr std::string_view kInvitePending = "pending";
inline constexpr std::string_view kInviteSent = "sent";
inline constexpr std::string_view kInviteAccepted = "accepted";
inline constexpr std::string_view kInviteDeclined = "declined";
inline constexpr std::string_view kInviteExpired = "expired";
inline constexpr std::string_view kInviteRevoked = "revoked";
inline constexpr std::string_view kInviteBounced = "bounced";
inline constexpr std::string_view kInviteUndeliverable = "undeliverable";
// accepted, declined, bounced and revoked; expired and undeliverable invites can be sent again.
bool InviteStateFinal(std::string_view state);

struct Invitee {
  std::string account;  // an existing account
  std::string email;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("account", s.account, rec::Omit::Empty);
    v("email", s.email, rec::Omit::Empty);
  }
  bool operator==(const Invitee&) const = default;
};

struct InviteSpec {
  Invitee invitee;
  std::string delivery;  // email or link; empty is email
  Limits quota;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("invitee", s.invitee);
    v("delivery", s.delivery, rec::Omit::Empty);
    v("quota", s.quota, rec::Omit::Empty);
  }
  void Validate() const;
  std::string EffectiveDelivery() const;
  // Invites that name no account go through the platform.
  bool ThroughPlatform() const { return invitee.account.empty(); }
};

// One plain e-mail address, as invites take it.
bool ValidInviteEmail(std::string_view text);

struct InviteStatus {
  std::string state;
  std::string reason;
  std::string invitedBy;
  int64_t sends = 0;
  std::optional<go::Time> sentAt;
  std::optional<go::Time> expiresAt;
  std::string account;
  std::string accountID;
  std::optional<go::Time> acceptedAt;
  std::optional<go::Time> decidedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("state", s.state);
    v("reason", s.reason, rec::Omit::Empty);
    v("invitedBy", s.invitedBy, rec::Omit::Empty);
    v("sends", s.sends, rec::Omit::Empty);
    v("sentAt", s.sentAt, rec::Omit::Empty);
    v("expiresAt", s.expiresAt, rec::Omit::Empty);
    v("account", s.account, rec::Omit::Empty);
    v("accountID", s.accountID, rec::Omit::Empty);
    v("acceptedAt", s.acceptedAt, rec::Omit::Empty);
    v("decidedAt", s.decidedAt, rec::Omit::Empty);
  }
};

struct InviteLink {
  std::string link;
  go::Time expiresAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("link", s.link);
    v("expiresAt", s.expiresAt);
  }
};

// An account's quota at a location: one item per dimension.
struct QuotaItem {
  std::string dimension;
  double used = 0;
  std::optional<double> limit;  // absent: unlimited
  std::string source;           // where the limit comes from
  bool enforced = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("dimension", s.dimension);
    v("used", s.used);
    v("limit", s.limit, rec::Omit::Empty);
    v("source", s.source, rec::Omit::Empty);
    v("enforced", s.enforced);
  }
};

struct QuotaUsage {
  std::string account;
  std::string location;
  std::string class_;  // key "class": "invited", "public", ...
  rec::List<QuotaItem> items;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("account", s.account);
    v("location", s.location);
    v("class", s.class_);
    v("items", s.items);
  }
};

// One line of a dry run's quota forecast.
struct QuotaForecast {
  std::string account;
  std::string dimension;
  double used = 0;
  double after = 0;
  std::optional<double> limit;  // absent: unlimited

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("account", s.account);
    v("dimension", s.dimension);
    v("used", s.used);
    v("after", s.after);
    v("limit", s.limit, rec::Omit::Empty);
  }
};

}  // namespace vost::api
