// Quota limits typed as DIMENSION=VALUE: the quota commands and an invite's
// --quota read them alike.
#pragma once

#include <string>
#include <vector>

#include "api/v1/quota.h"

namespace vost::cli {

// The limits given, and the dimensions to remove (in the order given).
struct ParsedLimits {
  api::Limits limits;
  std::vector<std::string> removals;
};

// Limits read from DIMENSION=VALUE texts, in order; a later text for the same
// dimension replaces an earlier one. With allowRemovals a VALUE of "-" or
// "unlimited" lists the dimension in removals instead (in the order given,
// not validated). VALUE is a decimal number with an optional sign, fraction
// and exponent (or one of the words Inf, Infinity and NaN, which validation
// then refuses). Throws "%q: want DIMENSION=VALUE, e.g. vm.vcpus=16", "%q: %s
// is not a number", then the first fault of the limits in byte order
// (api::Validate).
ParsedLimits parseLimits(const std::vector<std::string>& texts, bool allowRemovals);

}  // namespace vost::cli
