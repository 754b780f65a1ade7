// The `installer` command: USB sticks that install Vostrel, written from a
// release in an OCI registry, and the pieces of `installer write` that tests
// reach directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/core/services.h"

namespace vost::cli {

CommandPtr installerCmd();

// The reference with the first --mirror value whose FROM is its registry
// applied (FROM=TO, taken in order); unchanged when none applies.
std::string mirrorReference(const std::vector<std::string>& mirrors, std::string_view reference);

}  // namespace vost::cli
