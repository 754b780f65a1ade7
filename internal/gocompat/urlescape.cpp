#include "internal/gocompat/urlescape.h"

#include "internal/gocompat/format.h"

namespace vost::go {

namespace {

enum class Mode { PathSegment, QueryComponent };

bool shouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      if (mode == Mode::PathSegment) return c == '/' || c == ';' || c == ',' || c == '?';
      return true;
  }
  return true;
}

std::string escape(std::string_view s, Mode mode) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!shouldEscape(c, mode)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0)
        throw Error("invalid URL escape " + quote(s.substr(i, 3)));
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 3;
      continue;
    }
    out += (c == '+' && mode == Mode::QueryComponent) ? ' ' : c;
    i++;
  }
  return out;
}

}  // namespace

std::string pathEscape(std::string_view s) { return escape(s, Mode::PathSegment); }
std::string queryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }
std::string pathUnescape(std::string_view s) { return unescape(s, Mode::PathSegment); }
std::string queryUnescape(std::string_view s) { return unescape(s, Mode::QueryComponent); }

std::string Values::Get(const std::string& key) const {
  auto it = m_.find(key);
  if (it == m_.end() || it->second.empty()) return "";
  return it->second.front();
}

std::string Values::Encode() const {
  std::string out;
  for (const auto& [k, vs] : m_) {
    std::string key = queryEscape(k);
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += queryEscape(v);
    }
  }
  return out;
}

}  // namespace vost::go
