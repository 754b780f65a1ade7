// Go's net/url escaping: PathEscape (one path segment), QueryEscape, their
// inverses, and url.Values with Encode (keys sorted). Parsing URLs is in url.h.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/errors.h"

namespace vost::go {

// url.PathEscape: safe inside one path segment; keeps $&+:=@ and escapes
// "/", ";", ",", "?" and everything outside the unreserved set as %XX.
std::string pathEscape(std::string_view s);
// url.QueryEscape: a blank becomes "+", every reserved byte %XX.
std::string queryEscape(std::string_view s);
// url.PathUnescape / url.QueryUnescape; a bad escape throws
// `invalid URL escape "%zz"`.
std::string pathUnescape(std::string_view s);
std::string queryUnescape(std::string_view s);

// url.Values: a key holds a list of values; Encode sorts the keys.
class Values {
 public:
  std::string Get(const std::string& key) const;
  void Set(const std::string& key, std::string value) { m_[key] = {std::move(value)}; }
  void Add(const std::string& key, std::string value) { m_[key].push_back(std::move(value)); }
  void Del(const std::string& key) { m_.erase(key); }
  bool Has(const std::string& key) const { return m_.count(key) != 0; }
  bool empty() const { return m_.empty(); }
  const std::map<std::string, std::vector<std::string>>& all() const { return m_; }
  // "a=1&a=2&b=x+y": keys sorted, each key's values in the order added.
  std::string Encode() const;

 private:
  std::map<std::string, std::vector<std::string>> m_;
};

}  // namespace vost::go
