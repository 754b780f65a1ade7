// The line that tells how the location's try of a registry credential went,
// shown after the credential is stored as a location secret.
#pragma once

#include <optional>
#include <ostream>

#include "api/v1/secret.h"

namespace vost::cli {

// Nothing without a check; "Checked: %s" with its message when it passed,
// else "Warning: %s". Write errors are not reported.
void showRegistryCheck(std::ostream& out, const std::optional<api::RegistryCheck>& check);

}  // namespace vost::cli
