#include "internal/gocompat/path.h"

#include "internal/gocompat/utf8.h"

namespace vost::go {

const Sentinel ErrBadPattern("syntax error in pattern");

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      r++;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      r++;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Back up to the previous slash (or to what ".." cannot undo).
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') w--;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; r++) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (auto e : elems) {
    if (e.empty() && !any) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  if (!any) return "";
  return cleanPath(joined);
}

std::string basePath(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto i = path.rfind('/');
  if (i != std::string_view::npos) path.remove_prefix(i + 1);
  if (path.empty()) return "/";
  return std::string(path);
}

std::string dirPath(std::string_view path) {
  auto i = path.rfind('/');
  std::string_view dir = i == std::string_view::npos ? std::string_view() : path.substr(0, i + 1);
  return cleanPath(dir);
}

namespace {

struct Chunk {
  bool star;
  std::string_view chunk, rest;
};

Chunk scanChunk(std::string_view pattern) {
  bool star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inrange = false;
  size_t i = 0;
  for (; i < pattern.size(); i++) {
    char c = pattern[i];
    if (c == '\\') {
      // A trailing backslash is refused by matchChunk.
      if (i + 1 < pattern.size()) i++;
    } else if (c == '[') {
      inrange = true;
    } else if (c == ']') {
      inrange = false;
    } else if (c == '*' && !inrange) {
      break;
    }
  }
  return {star, pattern.substr(0, i), pattern.substr(i)};
}

[[noreturn]] void bad() { throw ErrBadPattern.error(); }

char32_t getEsc(std::string_view& chunk) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') bad();
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) bad();
  }
  auto [r, n] = decodeRune(chunk);
  if (r == kRuneError && n == 1) bad();
  chunk.remove_prefix(n);
  if (chunk.empty()) bad();
  return r;
}

// Matches chunk against the start of s; on success s is what is left. After
// a mismatch the rest of the chunk is still read, so that a malformed pattern
// is reported.
bool matchChunk(std::string_view chunk, std::string_view& s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          auto [rr, n] = decodeRune(s);
          r = rr;
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = getEsc(chunk), hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            hi = getEsc(chunk);
          }
          if (lo <= r && r <= hi) match = true;
          nrange++;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          s.remove_prefix(decodeRune(s).width);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) bad();
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
    }
  }
  return !failed;
}

}  // namespace

bool matchPath(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = scanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) return name.find('/') == std::string_view::npos;
    std::string_view t = name;
    bool ok = matchChunk(c.chunk, t);
    // The last chunk must use up the name, else a star may still match.
    if (ok && (t.empty() || !pattern.empty())) {
      name = t;
      continue;
    }
    bool next = false;
    if (c.star) {
      // A star matches anything but '/'.
      for (size_t i = 0; i < name.size() && name[i] != '/'; i++) {
        std::string_view t2 = name.substr(i + 1);
        if (matchChunk(c.chunk, t2)) {
          if (pattern.empty() && !t2.empty()) continue;
          name = t2;
          next = true;
          break;
        }
      }
    }
    if (next) continue;
    // No match: still refuse a malformed remainder of the pattern.
    while (!pattern.empty()) {
      Chunk r = scanChunk(pattern);
      pattern = r.rest;
      std::string_view empty;
      matchChunk(r.chunk, empty);
    }
    return false;
  }
  return name.empty();
}

void checkPattern(std::string_view pattern) { matchPath(pattern, ""); }

}  // namespace vost::go
