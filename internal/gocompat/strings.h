// strings helpers with Go's Unicode rules.
#pragma once

#include <string>
#include <string_view>

namespace vost::go {

// strings.TrimSpace: Unicode white space off both ends (invalid bytes stay).
// The result is a view into s: keep s alive while it is used.
std::string_view trimSpace(std::string_view s);
// strings.ToLower / ToUpper: per-rune simple case mapping; invalid UTF-8 bytes
// become U+FFFD, as Go's strings.Map writes them.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// strings.EqualFold: equal under simple Unicode case folding (K, k and the
// Kelvin sign are one); each invalid byte reads as U+FFFD.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace vost::go
