/*
 * Translates account names both ways through one map; a name the map lacks comes back unchanged.
 */
#include "internal/pseudonym/pseudonym.h"

namespace vost::pseudonym {

std::string NameMap::local(const std::string& platformName) const {
  auto it = Names.find(platformName);
  return it == Names.end() ? platformName : it->second;
}

std::string NameMap::platform(const std::string& localName) const {
  // Values need a linear scan; if two accounts share a pseudonym, the first key in order wins.
  for (const auto& [platformName, local] : Names)
    if (local == localName) return platformName;
  return localName;
}

}  // namespace vost::pseudonym
