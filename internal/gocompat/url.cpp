/*
 * Splits URL texts into their parts and builds them again, following Go's net/url. parseURL cuts
 * off the fragment, then parse takes scheme, query, authority and path in that order, each step
 * working on what the one before left. Decoded values are stored for the path and fragment, with
 * the raw spelling beside them when normal escaping would not reproduce it; String uses that
 * spelling while it still matches. One Mode value tells escape and unescape which characters are
 * special in the part at hand.
 */
#include "internal/gocompat/url.h"

#include "internal/gocompat/format.h"
#include "internal/gocompat/ip.h"

namespace vost::go {

namespace {

enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The 0 for other characters is no error signal: unescape tests the digits with isHex before it
// relies on the value.
unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Whether c must be %-escaped in the given part of a URL (net/url's shouldEscape).
bool shouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::Path:
          return c == '?';
        case Mode::PathSegment:
          // Within one segment these would be read as separators, while in a whole path the slash
          // is structure and stays.
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent:
          // In a query + stands for a blank and & and = divide the pairs, so as data the whole
          // group is escaped.
          return true;
        case Mode::Fragment:
          return false;
        // Host and Zone get here with / ? or @, which would end or split the authority, and go on
        // to the final return true.
        default:
          break;
      }
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
    }
  }
  // The rest is escaped: blanks, control bytes, % itself and each byte of a non-ASCII character.
  return true;
}

Error escapeError(std::string_view s) {
  return Error("invalid URL escape " + quote(s));
}

// Works in two passes: the first checks each escape and counts them, the second decodes without
// further checks. Adding a character rule to the second pass alone would leave the early return
// for unescaped text uncovered.
std::string unescape(std::string_view s, Mode mode) {
  size_t n = 0;
  bool hasPlus = false;
  for (size_t i = 0; i < s.size();) {
    switch (s[i]) {
      case '%': {
        n++;
        // Both digits must be present, so "%4" at the end is refused. substr stops at the end of
        // the text, which makes it fit for the message too.
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) throw escapeError(s.substr(i, 3));
        // A host may %-escape only non-ASCII bytes, and "%25" before a zone.
        if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") throw escapeError(s.substr(i, 3));
        if (mode == Mode::Zone) {
          // Escapes in a zone may only stand for bytes a host could hold as
          // they are (and the blank some systems put in zone names).
          unsigned char v = unhex(s[i + 1]) << 4 | unhex(s[i + 2]);
          // "%20" passes as the blank and "%25" as the zone mark, while "%2F" is refused because a
          // host could not hold a plain slash.
          if (s.substr(i, 3) != "%25" && v != ' ' && shouldEscape(v, Mode::Host)) throw escapeError(s.substr(i, 3));
        }
        i += 3;
        break;
      }
      case '+':
        // The mode is fixed for the call, so a later + cannot undo an earlier true.
        hasPlus = mode == Mode::QueryComponent;
        i++;
        break;
      default:
        // Raw non-ASCII bytes pass in a host; an ASCII byte that would need escaping, such as a
        // blank, does not.
        if ((mode == Mode::Host || mode == Mode::Zone) && static_cast<unsigned char>(s[i]) < 0x80 &&
            shouldEscape(s[i], mode))
          throw Error("invalid character " + quote(s.substr(i, 1)) + " in host name");
        i++;
    }
  }
  if (n == 0 && !hasPlus) return std::string(s);
  std::string t;
  // Each escape shrinks from three bytes to one, hence two bytes less per escape.
  t.reserve(s.size() - 2 * n);
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%') {
      t += char(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      t += mode == Mode::QueryComponent ? ' ' : '+';
    } else {
      t += s[i];
    }
  }
  return t;
}

// Works byte by byte, so é in UTF-8 becomes "%C3%A9".
std::string escape(std::string_view s, Mode mode) {
  static const char upper[] = "0123456789ABCDEF";
  std::string t;
  t.reserve(s.size());
  for (unsigned char c : s) {
    if (c == ' ' && mode == Mode::QueryComponent) {
      t += '+';
    } else if (shouldEscape(c, mode)) {
      t += '%';
      t += upper[c >> 4];
      t += upper[c & 15];
    } else {
      t += char(c);
    }
  }
  return t;
}

// Tells whether a raw spelling may be written out unchanged. A % passes without a look at its
// digits, so callers also run unescape, which throws on a bad escape.
bool validEncoded(std::string_view s, Mode mode) {
  for (char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        break;
      default:
        if (shouldEscape(c, mode)) return false;
    }
  }
  return true;
}

bool validOptionalPort(std::string_view port) {
  // The text includes its colon. No port and a bare ":" are both accepted, and the digits are not
  // checked against a range.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

bool hasControlByte(std::string_view s) {
  for (unsigned char c : s)
    if (c < ' ' || c == 0x7f) return true;
  return false;
}

// The scheme before the first ":", when what comes before it can be one.
void getScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme must start with a letter: "1a:b" yields none, and the whole text goes on as rest.
      // A leading colon throws instead.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) throw Error("missing protocol scheme");
      scheme = std::string(raw.substr(0, i));
      rest = raw.substr(i + 1);
      return;
    }
    break;
  }
  rest = raw;
}

// Only an IPv6 address (with an optional zone) may stand in brackets: a name
// or an IPv4 address there would reach Hostname() unchecked.
void checkIPLiteral(const std::string& literal) {
  Addr a;
  try {
    a = parseAddr(literal);
  } catch (const Error& e) {
    throw Error("invalid host: " + e.message(), {e.clone()});
  }
  if (a.Is4()) throw Error("invalid IP-literal");
}

std::string parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IP literal, possibly with a zone introduced by "%25".
    auto i = host.rfind(']');
    if (i == std::string_view::npos) throw Error("missing ']' in host");
    std::string_view colonPort = host.substr(i + 1);
    if (!validOptionalPort(colonPort)) throw Error("invalid port " + quote(colonPort) + " after host");
    std::string literal;
    auto zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      // For "[fe80::1%25en0]" the mark is at index 8: "fe80::1" is decoded as host and "%25en0" as
      // zone, giving "fe80::1%en0". The two halves need different rules, as a zone may hold ASCII
      // escapes.
      literal = unescape(host.substr(1, zone - 1), Mode::Host) + unescape(host.substr(zone, i - zone), Mode::Zone);
    } else {
      literal = unescape(host.substr(1, i - 1), Mode::Host);
    }
    checkIPLiteral(literal);
    // The brackets stay in the stored host, so that splitURLHostPort can tell the colons of the
    // address from the one before the port.
    return "[" + literal + "]" + std::string(colonPort);
  } else if (auto i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colonPort = host.substr(i);
    if (!validOptionalPort(colonPort)) throw Error("invalid port " + quote(colonPort) + " after host");
  }
  return unescape(host, Mode::Host);
}

// Runs on the text before decoding, so % is allowed here and its digits are left to unescape.
bool validUserinfo(std::string_view s) {
  for (unsigned char r : s) {
    if ((r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9')) continue;
    switch (r) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;  // non-ASCII too
    }
  }
  return true;
}

void parseAuthority(std::string_view authority, URL& url) {
  // The last @ divides, so "a@b@h" has the user "a@b" and the host "h". String writes the inner
  // one as %40.
  auto at = authority.rfind('@');
  url.host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (at == std::string_view::npos) return;
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) throw Error("net/url: invalid userinfo");
  Userinfo u;
  // The first colon divides, so "u:p:q" has the password "p:q". passwordSet keeps "u:" apart from
  // "u", since both have an empty password.
  if (auto colon = userinfo.find(':'); colon == std::string_view::npos) {
    u.username = unescape(userinfo, Mode::UserPassword);
  } else {
    u.username = unescape(userinfo.substr(0, colon), Mode::UserPassword);
    u.password = unescape(userinfo.substr(colon + 1), Mode::UserPassword);
    u.passwordSet = true;
  }
  url.user = std::move(u);
}

void setPath(URL& url, std::string_view p) {
  url.path = unescape(p, Mode::Path);
  // "/a%20b" decodes to "/a b" and escapes back to the same text, so rawPath stays empty. "/a%2Fb"
  // decodes to "/a/b", which would come back with a plain slash, so its raw form is kept.
  url.rawPath = escape(url.path, Mode::Path) == p ? "" : std::string(p);
}

URL parse(std::string_view raw) {
  if (hasControlByte(raw)) throw Error("net/url: invalid control character in URL");
  URL url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  std::string_view rest;
  getScheme(raw, url.scheme, rest);
  for (auto& c : url.scheme)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');

  // Holds just when the sole ? is the last character. An empty query would otherwise look the same
  // as none, and String would lose the mark; "x?a?" takes the other branch with the query "a?".
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme is opaque ("mailto:x").
      url.opaque = std::string(rest);
      return url;
    }
    // "a:b/c" without a scheme would read as a malformed scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      throw Error("first path segment in URL cannot contain colon");
  }

  if ((!url.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    parseAuthority(authority, url);
  } else if (!url.scheme.empty() && !rest.empty() && rest[0] == '/') {
    // Remembers that "file:/x" had no "//", so String does not add it.
    url.omitHost = true;
  }
  setPath(url, rest);
  return url;
}

// url.URL's own host:port split: a non-numeric port stays part of the host.
std::pair<std::string, std::string> splitURLHostPort(const std::string& hostPort) {
  std::string host = hostPort, port;
  auto colon = host.rfind(':');
  // For "[::1]" the last colon begins ":1]", which is no port, so the text stays whole and then
  // loses its brackets. "[::1]:80" splits into "::1" and "80".
  if (colon != std::string::npos && validOptionalPort(std::string_view(host).substr(colon))) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

// The base is initialised before the members, so op and url are still intact when the message is
// built and may be moved from afterwards.
URLError::URLError(std::string op, std::string url, const Error& cause)
    : ErrorBase<URLError>(op + " " + quote(url) + ": " + cause.message(), {cause.clone()}),
      op_(std::move(op)),
      url_(std::move(url)) {}

URL parseURL(std::string_view rawURL) {
  auto hash = rawURL.find('#');
  // The fragment is cut off first, so a ? or : after the # cannot be taken for a query or a
  // scheme. With no #, substr takes the whole text.
  std::string_view u = rawURL.substr(0, hash);
  URL url;
  try {
    url = parse(u);
  } catch (const Error& e) {
    throw URLError("parse", std::string(u), e);
  }
  if (hash == std::string_view::npos) return url;
  std::string_view frag = rawURL.substr(hash + 1);
  // A bare # at the end leaves no trace: "x#" gives the same URL as "x".
  if (frag.empty()) return url;
  try {
    url.fragment = unescape(frag, Mode::Fragment);
  } catch (const Error& e) {
    throw URLError("parse", std::string(rawURL), e);
  }
  url.rawFragment = escape(url.fragment, Mode::Fragment) == frag ? "" : std::string(frag);
  return url;
}

std::optional<URL> tryParseURL(std::string_view rawURL) {
  try {
    return parseURL(rawURL);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::string Userinfo::String() const {
  // A colon in the name becomes %3A, so the first plain colon remains the divider when the text is
  // read again.
  std::string s = escape(username, Mode::UserPassword);
  if (passwordSet) s += ":" + escape(password, Mode::UserPassword);
  return s;
}

std::string URL::Hostname() const {
  return splitURLHostPort(host).first;
}
std::string URL::Port() const {
  return splitURLHostPort(host).second;
}

std::string URL::EscapedPath() const {
  // rawPath counts only while it still decodes to path. After a change to path alone, the stale
  // spelling is passed over and path is escaped afresh.
  if (!rawPath.empty() && validEncoded(rawPath, Mode::Path)) {
    try {
      if (unescape(rawPath, Mode::Path) == path) return rawPath;
    } catch (const Error&) {
      // A raw path that no longer reads falls back to escaping the path.
    }
  }
  // Escaping would turn the asterisk into "%2A".
  if (path == "*") return "*";
  return escape(path, Mode::Path);
}

std::string URL::EscapedFragment() const {
  if (!rawFragment.empty() && validEncoded(rawFragment, Mode::Fragment)) {
    try {
      if (unescape(rawFragment, Mode::Fragment) == fragment) return rawFragment;
    } catch (const Error&) {
      // As for the path: escape the fragment instead.
    }
  }
  return escape(fragment, Mode::Fragment);
}

std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) buf += scheme + ":";
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      // With omitHost set, a host or user added later still brings the "//" back.
      if (!(omitHost && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) buf += "//";
        if (user) buf += user->String() + "@";
        // A zone's % is escaped again, so the stored "[fe80::1%en0]" is written as
        // "[fe80::1%25en0]".
        if (!host.empty()) buf += escape(host, Mode::Host);
      }
    }
    std::string p = EscapedPath();
    // Without the slash, host "h" and path "a" would run together as "ha".
    if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
    // A first segment with a colon would read as a scheme: "./" keeps it a path.
    if (buf.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) buf += "./";
    buf += p;
  }
  if (forceQuery || !rawQuery.empty()) buf += "?" + rawQuery;
  if (!fragment.empty()) buf += "#" + EscapedFragment();
  return buf;
}

}  // namespace vost::go
