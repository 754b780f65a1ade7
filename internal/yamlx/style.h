// The two rules of the YAML writer that decide what it writes rather than how
// it lays it out, for the writer and its tests.
#pragma once

#include <string_view>
#include <vector>

namespace vost::yamlx::detail {

// Whether a YAML reader could take the plain text for something other than a
// string (true, 123, "", yes, 2026-01-02, 0x1F, 1:20): such text is quoted.
bool readsAsOther(std::string_view s);

// The order the Go YAML writer gives a mapping's keys: letters by code point,
// and where both keys have digits, the numbers they spell; equal keys keep
// their order. The answer holds indexes into keys.
std::vector<size_t> keyOrder(const std::vector<std::string_view>& keys);

}  // namespace vost::yamlx::detail
