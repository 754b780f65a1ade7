/*
 * Picks the phrase by the source string, with the default's wording for a source not listed; a set
 * value names the probed MTU only when that is above 0.
 */
#include "cli/internal/core/underlay.h"

#include "internal/gocompat/format.h"

namespace vost::cli {

std::string underlaySource(const api::LocationUnderlay& u) {
  if (u.source == "probed") return go::sprintf("the smallest path MTU %d nodes probed", u.probedNodes);
  if (u.source == "network") return "the underlay network's; no node probed yet";
  if (u.source == "setting")
    return u.probed <= 0 ? std::string("set; no node probed yet") : go::sprintf("set, below the probed %d", u.probed);
  return "the default; no node probed yet";
}

}  // namespace vost::cli
