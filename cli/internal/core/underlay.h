// The underlay MTU in words, as the location's network settings and its
// status show it.
#pragma once

#include <string>

#include "api/v1/netsettings.h"

namespace vost::cli {

// Where the underlay MTU in force comes from: "the smallest path MTU 3 nodes
// probed", "set, below the probed 1450" ...
std::string underlaySource(const api::LocationUnderlay& underlay);

}  // namespace vost::cli
