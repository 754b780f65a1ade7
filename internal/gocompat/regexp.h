// Regular expressions (RE2 syntax), compiled once on first use so that
// start-up pays nothing:
//   static const go::Regexp kName("[a-z][a-z0-9-]*");
//   if (!kName.match(text)) ...
// match() is a full match; matchPrefix() is anchored at the start only;
// search() finds the leftmost match anywhere.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vost::go {

class Regexp {
 public:
  // The pattern must outlive the Regexp (a literal does). A pattern RE2 does
  // not accept throws go::Error on first use.
  constexpr explicit Regexp(const char* pattern) : pattern_(pattern) {}
  ~Regexp();
  Regexp(const Regexp&) = delete;
  Regexp& operator=(const Regexp&) = delete;

  // The whole text matches; groups (when given) receives capture groups
  // 1..n, an unmatched group as "".
  bool match(std::string_view text, std::vector<std::string>* groups = nullptr) const;
  // A prefix of the text matches.
  bool matchPrefix(std::string_view text, std::vector<std::string>* groups = nullptr) const;
  // The leftmost match at or after `from` (Go's FindStringSubmatchIndex over
  // text[from:], with RE2's leftmost-first rule): sub[0] is the whole match,
  // sub[1..n] the groups, each a view into text (an unmatched group has a null
  // data()). False when nothing matches.
  bool search(std::string_view text, size_t from, std::vector<std::string_view>& sub) const;
  std::string_view pattern() const { return pattern_; }

  // Throws go::Error ("error parsing regexp: ...") unless the pattern compiles.
  static void check(std::string_view pattern);

 private:
  const re2::RE2& re() const;
  const char* pattern_;
  mutable std::once_flag once_;
  mutable re2::RE2* re_ = nullptr;
};

}  // namespace vost::go
