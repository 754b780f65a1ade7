/*
 * Prints an optional registry check as one line, "Checked" or "Warning" by its ok flag, and
 * nothing without a check.
 */
#include "cli/internal/locadmin/registrycheck.h"

#include "internal/gocompat/format.h"

namespace vost::cli {

void showRegistryCheck(std::ostream& out, const std::optional<api::RegistryCheck>& check) {
  if (!check) return;
  out << go::sprintf(check->ok ? "Checked: %s\n" : "Warning: %s\n", check->message);
}

}  // namespace vost::cli
