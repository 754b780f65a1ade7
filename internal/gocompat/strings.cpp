#include "internal/gocompat/strings.h"

#include "internal/gocompat/unicode.h"
#include "internal/gocompat/utf8.h"

namespace vost::go {

std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto [r, w] = decodeRune(s.substr(start));
    if (!isSpace(r)) break;
    start += w;
  }
  // Forward decoding splits the text as Go's backward decoding does, so the
  // end is right after the last rune that is not a space.
  size_t end = start, i = start;
  while (i < s.size()) {
    auto [r, w] = decodeRune(s.substr(i));
    i += w;
    if (!isSpace(r)) end = i;
  }
  return s.substr(start, end - start);
}

namespace {

template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, w] = decodeRune(s);
    s.remove_prefix(w);
    appendRune(out, f(r));
  }
  return out;
}

}  // namespace

std::string toLower(std::string_view s) { return mapRunes(s, [](char32_t r) { return go::toLower(r); }); }
std::string toUpper(std::string_view s) { return mapRunes(s, [](char32_t r) { return go::toUpper(r); }); }

namespace {

// A representative of the rune's simple case-folding class (Go's SimpleFold
// orbit): K, k and the Kelvin sign share one, as do s, S and long s. Dotted
// capital I and dotless i fold only to themselves.
char32_t foldClass(char32_t r) {
  if (r == 0x130 || r == 0x131) return r;
  return go::toLower(go::toUpper(r));
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto [ra, wa] = decodeRune(a);
    auto [rb, wb] = decodeRune(b);
    a.remove_prefix(wa);
    b.remove_prefix(wb);
    if (ra == rb) continue;
    if (ra < 0x80 && rb < 0x80) {
      char32_t la = go::toLower(ra);
      if (la == go::toLower(rb) && la >= 'a' && la <= 'z') continue;
      return false;
    }
    if (foldClass(ra) == foldClass(rb)) continue;
    return false;
  }
  return a.empty() && b.empty();
}

}  // namespace vost::go
