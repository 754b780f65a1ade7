/*
 * Checks the location's network settings and works out the values in force when fields are left
 * unset. Validate throws at the first bad field, while the other methods also accept settings that
 * were not validated.
 */
#include "api/v1/netsettings.h"

#include <algorithm>

#include "api/v1/kinds.h"
#include "internal/gocompat/format.h"

namespace vost::api {
namespace {

constexpr int64_t kDefaultDrainSeconds = 300;
constexpr int64_t kMaxDrainSeconds = 86400;
constexpr int64_t kMinUnderlayMTU = 1338;

}  // namespace

void NetworkSettings::Validate() const {
  // Zero is allowed because it selects the default of 300 seconds; the upper limit is one day.
  if (loadBalancerDrainSeconds < 0 || loadBalancerDrainSeconds > kMaxDrainSeconds)
    throw go::errorf("loadBalancerDrainSeconds must be between 0 (the default, %d) and %d", kDefaultDrainSeconds,
                     kMaxDrainSeconds);
  for (const auto& a : defaultNetworksOff)
    if (!ValidName(a)) throw go::errorf("defaultNetworksOff: %q is not an account name", a);
  // Zero skips the range check, as it leaves the MTU to what the nodes probe.
  if (underlayMTU != 0 && (underlayMTU < kMinUnderlayMTU || underlayMTU > 9216))
    throw go::errorf("underlayMTU must be %d-9216", kMinUnderlayMTU);
  if (!defaultExternalNetwork.empty() && !ValidName(defaultExternalNetwork))
    throw go::errorf("defaultExternalNetwork %q is not a network name", defaultExternalNetwork);
  if (!defaultRouters.empty() && defaultRouters != "held") throw go::errorf("defaultRouters must be held or empty");
  validatePublicAddresses(publicAddresses, acmePrecheck);
  validate(loadBalancerACME);
}

go::Duration NetworkSettings::LoadBalancerDrain() const {
  if (loadBalancerDrainSeconds <= 0) return go::kSecond * kDefaultDrainSeconds;
  // A value no duration can hold (never a valid setting) saturates rather than wrapping round.
  if (loadBalancerDrainSeconds > go::kMaxDuration / go::kSecond) return go::kMaxDuration;
  return go::kSecond * loadBalancerDrainSeconds;
}

bool NetworkSettings::DefaultNetworksFor(std::string_view account) const {
  // Only an explicit false turns default networks off for all accounts; unset counts as on, and
  // then the list decides.
  if (defaultNetworks && !*defaultNetworks) return false;
  return std::find(defaultNetworksOff.begin(), defaultNetworksOff.end(), account) == defaultNetworksOff.end();
}

}  // namespace vost::api
