#include "cli/internal/core/usage_error.h"

namespace vost::cli {
namespace {

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() &&
           (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
      i++;
    size_t j = i;
    while (j < s.size() &&
           !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r' || s[j] == '\v' || s[j] == '\f'))
      j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

UseArgs useArgs(std::string_view useLine) {
  UseArgs out;
  auto words = fields(useLine);
  // Square brackets open before each word: in "[NODE [NETWORK ADDRESS]]" the
  // last word is as optional as the first, though it starts with no bracket.
  std::vector<int> open(words.size() + 1, 0);
  for (size_t i = 0; i < words.size(); i++) {
    int d = open[i];
    for (char c : words[i]) d += c == '[' ? 1 : c == ']' ? -1 : 0;
    open[i + 1] = d;
  }
  for (size_t i = 1; i < words.size(); i++) {
    std::string_view w = words[i];
    // "A | B" offers flags as alternatives: the bar names no argument.
    if (w == "|") continue;
    std::string_view bare = w;
    while (!bare.empty() && (bare.front() == '[' || bare.front() == '(')) bare.remove_prefix(1);
    if (startsWith(bare, "-")) {
      // "-f FILE", "(--vm VM | ...)": the flag's value names no argument.
      if (!endsWith(w, "]") && !endsWith(w, ")") && i + 1 < words.size() && !startsWith(words[i + 1], "-") &&
          words[i + 1] != "|")
        i++;
      continue;
    }
    if (w == "[flags]") continue;
    if (endsWith(w, "...") || endsWith(w, "...]")) out.repeats = true;
    bool optional = startsWith(w, "[") || open[i] > 0 ||
                    (out.repeats && !out.required.empty() && endsWith(out.required.back(), "..."));
    if (optional) {
      while (!w.empty() && (w.front() == '[' || w.front() == ']')) w.remove_prefix(1);
      while (!w.empty() && (w.back() == '[' || w.back() == ']')) w.remove_suffix(1);
      out.optional.emplace_back(w);
    } else {
      out.required.emplace_back(w);
    }
  }
  return out;
}

}  // namespace vost::cli
