// URLs as Go's net/url reads and prints them (url.Parse, URL.String,
// Hostname, Port). The scheme is lower-cased on reading, so comparing it with
// "https" is a plain comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/gocompat/errors.h"

namespace vost::go {

// url.Userinfo: a user name and an optional password (both unescaped).
struct Userinfo {
  std::string username;
  std::string password;
  bool passwordSet = false;

  // "user" or "user:password", escaped.
  std::string String() const;
  bool operator==(const Userinfo&) const = default;
};

// url.URL. Path and fragment are held unescaped; rawPath and rawFragment keep
// the written form when it differs from the default escaping.
struct URL {
  std::string scheme;  // lower case
  std::string opaque;  // "mailto:x" has opaque "x"
  std::optional<Userinfo> user;
  std::string host;  // host or host:port, IPv6 in brackets
  std::string path;
  std::string rawPath;
  bool omitHost = false;    // "scheme:/path": no "//" was written
  bool forceQuery = false;  // a "?" with nothing after it
  std::string rawQuery;     // without the "?"
  std::string fragment;
  std::string rawFragment;

  // The host without port and brackets; the whole host when the port is not numeric.
  std::string Hostname() const;
  // The numeric port, or empty.
  std::string Port() const;
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // The URL written back as Go writes it.
  std::string String() const;
};

// url.Error: "<op> <url quoted>: <cause>", the cause reachable through causes().
class URLError : public ErrorBase<URLError> {
 public:
  URLError(std::string op, std::string url, const Error& cause);
  const std::string& op() const { return op_; }
  const std::string& url() const { return url_; }

 private:
  std::string op_, url_;
};

// url.Parse. Throws URLError with Go's text, e.g.
//   parse "https://x:abc": invalid port ":abc" after host
//   parse "http://a b": invalid character " " in host name
//   parse "http://x/%zz": invalid URL escape "%zz"
//   parse "http://x/\n": net/url: invalid control character in URL
URL parseURL(std::string_view rawURL);
std::optional<URL> tryParseURL(std::string_view rawURL);

}  // namespace vost::go
