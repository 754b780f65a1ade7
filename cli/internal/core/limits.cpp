#include "cli/internal/core/limits.h"

#include <cctype>

#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"

namespace vost::cli {
namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// [+-] digits [. digits] or [+-] . digits, then an optional exponent: the
// decimal forms only, so that hexadecimal floats and digits with underscores
// (which the number reader would take) stay "not a number".
bool decimalForm(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  size_t digits = 0;
  while (i < s.size() && digit(s[i])) i++, digits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && digit(s[i])) i++, digits++;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t exp = 0;
    while (i < s.size() && digit(s[i])) i++, exp++;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// Inf, Infinity and NaN in any case, with an optional sign.
bool numberWord(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::string lower;
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "inf" || lower == "infinity" || lower == "nan";
}

}  // namespace

ParsedLimits parseLimits(const std::vector<std::string>& texts, bool allowRemovals) {
  ParsedLimits p;
  for (const std::string& text : texts) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw go::errorf("%q: want DIMENSION=VALUE, e.g. vm.vcpus=16", text);
    std::string dimension = text.substr(0, eq), value = text.substr(eq + 1);
    if (allowRemovals && (value == "-" || value == "unlimited")) {
      p.removals.push_back(dimension);
      continue;
    }
    double x = 0;
    bool ok = decimalForm(value) || numberWord(value);
    if (ok) {
      try {
        x = go::parseFloat(value);
      } catch (const go::Error&) {
        ok = false;  // out of range
      }
    }
    if (!ok) throw go::errorf("%q: %s is not a number", text, value);
    p.limits[dimension] = x;
  }
  api::Validate(p.limits);
  return p;
}

}  // namespace vost::cli
