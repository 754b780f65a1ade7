/*
 * Checks quotas, quota requests and invites, and reports the first problem as an error. The specs
 * that carry limits all pass them to the free Validate, which looks up each dimension in two fixed
 * lists and then checks its number. A dimension may carry a qualifier in brackets, which
 * SplitDimension separates so that the base name can be looked up alone. Invites add rules on how
 * account, email and delivery may be combined.
 */
#include "api/v1/quota.h"

#include <chrono>
#include <cmath>

#include "api/v1/kinds.h"
#include "internal/gocompat/format.h"

namespace vost::api {
namespace {

// Names valid without a qualifier. A dimension that should work both ways, such as vm.vcpus, has
// to be in this list and the next.
constexpr std::string_view kPlainDimensions[] = {
    "vm.vcpus",
    "vm.memoryGiB",
    "container.vcpus",
    "container.memoryGiB",
    "instances.vms",
    "instances.containers",
    "storage.localGiB",
    "storage.snapshots",
    "storage.snapshotGiB",
    "storage.imageGiB",
    "storage.backupGiB",
    "storage.objectGiB",
    "storage.objectStores",
    "network.networks",
    "network.nics",
    "network.securityGroups",
    "network.routers",
    "network.publicIPv4",
    "network.loadBalancers",
    "network.vpnGateways",
    "network.dnsZones",
    "sandboxes",
    "secrets",
    "network.egressMbps",
    "network.ingressMbps",
};

// Base names that may take a qualifier. Those missing from the list above need one: "gpus[a100]"
// can be valid, "gpus" can't.
constexpr std::string_view kQualifiedDimensions[] = {
    "gpus", "vm.vcpus", "container.vcpus", "instances.baremetal", "storage.volumeGiB", "network.addresses",
};

template <size_t N>
bool among(const std::string_view (&list)[N], std::string_view s) {
  for (auto x : list)
    if (x == s) return true;
  return false;
}

// YYYY-MM-DD with four, two and two digits, naming a day that exists.
bool calendarDate(std::string_view s) {
  // The length is checked first, so the fixed positions read below exist.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; i++) v = v * 10 + (s[i] - '0');
    return v;
  };
  std::chrono::year_month_day d{std::chrono::year{num(0, 4)}, std::chrono::month{unsigned(num(5, 2))},
                                std::chrono::day{unsigned(num(8, 2))}};
  // Refuses days the calendar lacks: 2023-02-29 has the right form but fails here, and so does
  // month 13.
  return d.ok();
}

}  // namespace

std::pair<std::string_view, std::string_view> SplitDimension(std::string_view dimension) {
  size_t open = dimension.find('[');
  // Text that starts with the bracket or doesn't end in one is returned whole, with no qualifier.
  if (open != std::string_view::npos && open > 0 && dimension.back() == ']')
    return {dimension.substr(0, open), dimension.substr(open + 1, dimension.size() - open - 2)};
  return {dimension, {}};
}

bool ValidDimension(std::string_view dimension) {
  auto [base, qualifier] = SplitDimension(dimension);
  // "gpus[]" has an empty qualifier, so it is looked up whole in the plain list and refused.
  if (!qualifier.empty()) return among(kQualifiedDimensions, base) && ValidName(qualifier);
  return among(kPlainDimensions, dimension);
}

void Validate(const Limits& limits) {
  for (const auto& [dimension, limit] : limits) {
    if (!ValidDimension(dimension)) throw go::errorf("unknown quota dimension %q", dimension);
    // NaN needs its own test because it compares false with 0, and infinity would pass as a
    // non-negative number.
    if (limit < 0 || std::isnan(limit) || std::isinf(limit))
      throw go::errorf("%s: limit must be a non-negative number", dimension);
    // The unit is read from the base name, since a qualified dimension ends in "]". Dimensions in
    // GiB may have fractions: 1.5 is fine for vm.memoryGiB but not for vm.vcpus.
    std::string_view base = SplitDimension(dimension).first;
    bool gib = base.size() >= 3 && base.substr(base.size() - 3) == "GiB";
    if (!gib && limit != std::trunc(limit)) throw go::errorf("%s: limit must be a whole number", dimension);
  }
}

void QuotaSpec::Validate() const {
  if (!ValidName(account)) throw go::errorf("account is required and must be a valid name");
  // The namespace is needed: inside the class, plain Validate would find this method and not the
  // function for limits.
  api::Validate(limits);
}

void QuotaDefaultsSpec::Validate() const {
  // The two sets share dimension names, so the prefix tells which of them is wrong.
  try {
    api::Validate(invited);
  } catch (const go::Error& e) {
    throw go::errorf("invited: %w", e);
  }
  try {
    api::Validate(public_);
  } catch (const go::Error& e) {
    throw go::errorf("public: %w", e);
  }
}

void QuotaRequestSpec::Validate() const {
  // The check of the limits accepts an empty map, so a request without changes has to be refused
  // here.
  if (changes.empty()) throw go::errorf("changes must request at least one limit");
  try {
    api::Validate(changes);
  } catch (const go::Error& e) {
    throw go::errorf("changes: %w", e);
  }
  if (justification.size() > 2000) throw go::errorf("justification must be at most 2000 characters");
  if (!neededBy.empty() && !calendarDate(neededBy)) throw go::errorf("neededBy must be a date (YYYY-MM-DD)");
  if (temporary && temporary->until.IsZero()) throw go::errorf("temporary.until is required");
}

bool InviteStateFinal(std::string_view state) {
  return state == kInviteAccepted || state == kInviteDeclined || state == kInviteBounced || state == kInviteRevoked;
}

bool ValidInviteEmail(std::string_view text) {
  // Refusing spaces, commas, semicolons and angle brackets keeps out lists of addresses and names
  // written beside an address.
  if (text.size() > 254 || text.find_first_of(" \t\r\n<>,;\"()[]\\") != std::string_view::npos) return false;
  size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = text.substr(at + 1);
  if (domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos) return false;
  // The domain is known to contain a dot by now, so it isn't empty and front and back can be read.
  return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string_view::npos;
}

std::string InviteSpec::EffectiveDelivery() const {
  return delivery.empty() ? std::string(kDeliveryEmail) : delivery;
}

void InviteSpec::Validate() const {
  // Only a link can do without an invitee, so an empty delivery, though it means email, still
  // needs an account or an email.
  if (invitee.account.empty() && invitee.email.empty() && delivery != kDeliveryLink)
    throw go::errorf("invitee.account or invitee.email is required (or delivery: link)");
  if (!invitee.account.empty() && !ValidName(invitee.account)) throw go::errorf("invitee.account must be a valid name");
  if (!invitee.email.empty() && !ValidInviteEmail(invitee.email))
    throw go::errorf("invitee.email must be one email address");
  if (!delivery.empty() && delivery != kDeliveryEmail && delivery != kDeliveryLink)
    throw go::errorf("delivery must be email or link");
  // Even an explicit "email" is refused together with an account.
  if (!invitee.account.empty() && !delivery.empty())
    throw go::errorf("delivery is for invites through the platform: leave it out with invitee.account");
  if (invitee.account.empty() && delivery == kDeliveryEmail && invitee.email.empty())
    throw go::errorf("delivery: email needs invitee.email");
  api::Validate(quota);
}

}  // namespace vost::api
