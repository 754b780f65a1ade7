/*
 * Supports the record templates with plain functions: it cuts a type's name out of the compiler's
 * signature text, converts JSON number text and compares keys. The number parsers return false
 * unless they consume the whole text, which decodeValue turns into a type error. parseTypeName
 * falls back to "?" when it finds no name.
 */
#include "internal/record/record.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace vost::rec::detail {

TypeName parseTypeName(std::string_view pretty) {
  // "... typeName() [with T = vost::api::VolumeSpec]" (g++) or "[T = ...]" (clang).
  size_t at = pretty.find("T = ");
  if (at == std::string_view::npos) return {"?", ""};
  std::string_view full = pretty.substr(at + 4);
  size_t end = full.find_first_of(";]");
  if (end != std::string_view::npos) full = full.substr(0, end);
  // Template arguments go before the split, since a :: inside them would yield false parts.
  if (size_t lt = full.find('<'); lt != std::string_view::npos) full = full.substr(0, lt);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t sep = full.find("::", start);
    std::string_view part = full.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    // Skips unnamed namespaces, which appear as {anonymous} or (anonymous namespace).
    if (!part.empty() && part.front() != '{' && part.front() != '(') parts.push_back(part);
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  TypeName n;
  if (parts.empty()) return {"?", ""};
  n.name = std::string(parts.back());
  if (parts.size() >= 2) {
    std::string_view pkg = parts[parts.size() - 2];
    // The object model is the Go package v1.
    n.pkg = pkg == "api" ? "v1" : std::string(pkg);
  }
  return n;
}

// strconv.ParseInt(s, 10, 64) on a text that is already a JSON number.
bool parseInt64(std::string_view s, int64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '+')) return false;
  // out can change even when the result is false: 1.5 stores 1 before the leftover .5 fails the
  // end check. decodeValue parses into a local and copies it only on success.
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

bool parseUint64(std::string_view s, uint64_t& out) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// strconv.ParseFloat(s, 64): an overflow fails, an underflow reads as zero.
bool parseFloat(std::string_view s, double& out) {
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  if (res.ec == std::errc() && res.ptr == s.data() + s.size()) return true;
  if (res.ec != std::errc::result_out_of_range) return false;
  // from_chars reports overflow and underflow alike; strtod tells them apart: 1e999 becomes
  // infinity and is refused, 1e-999 becomes 0 and is kept. The copy supplies the closing null
  // strtod needs.
  std::string copy(s);
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return false;
  if (std::isinf(d)) return false;
  out = d;
  return true;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z fold; other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace vost::rec::detail
