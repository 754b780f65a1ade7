/*
 * Turns an optional check into at most one line of text, ok choosing between the two formats.
 */
#include "cli/internal/storage/registrycheck.h"

#include "cli/internal/core/text.h"

namespace vost::cli {

void showRegistryCheck(std::ostream& out, const std::optional<api::RegistryCheck>& check) {
  if (!check) return;
  out << linef(check->ok ? "Checked: %s\n" : "Warning: %s\n", check->message);
}

}  // namespace vost::cli
