/*
 * Compiles a pattern with RE2 on first use and runs it anchored at both ends, at the start, or
 * nowhere. The matching methods get the compiled program from re(), which builds it once per
 * object even when threads race, and the destructor frees it. check() stands apart: it compiles a
 * throwaway RE2 and stores nothing.
 */
#include "internal/gocompat/regexp.h"

#include <re2/re2.h>

#include "internal/gocompat/errors.h"

namespace vost::go {

Regexp::~Regexp() {
  delete re_;
}

const re2::RE2& Regexp::re() const {
  // A throw leaves the flag unset, so a bad pattern is compiled again and throws again on the next
  // call, while re_ stays null.
  std::call_once(once_, [this] {
    RE2::Options opts;
    opts.set_log_errors(false);
    auto* re = new RE2(pattern_, opts);
    if (!re->ok()) {
      std::string err = re->error();
      delete re;
      throw Error("error parsing regexp: " + err + ": `" + pattern_ + "`");
    }
    re_ = re;
  });
  return *re_;
}

namespace {

bool run(const RE2& re, std::string_view text, RE2::Anchor anchor, std::vector<std::string>* groups) {
  // Without groups only slot 0, the whole match, is requested. When nothing matches, groups keeps
  // its old contents.
  int n = groups ? re.NumberOfCapturingGroups() : 0;
  std::vector<re2::StringPiece> sub(static_cast<size_t>(n) + 1);
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), anchor, sub.data(), n + 1)) return false;
  if (groups) {
    groups->clear();
    for (int i = 1; i <= n; i++)
      groups->emplace_back(sub[static_cast<size_t>(i)].data(), sub[static_cast<size_t>(i)].size());
  }
  return true;
}

}  // namespace

bool Regexp::match(std::string_view text, std::vector<std::string>* groups) const {
  return run(re(), text, RE2::ANCHOR_BOTH, groups);
}

bool Regexp::matchPrefix(std::string_view text, std::vector<std::string>* groups) const {
  return run(re(), text, RE2::ANCHOR_START, groups);
}

bool Regexp::search(std::string_view text, size_t from, std::vector<std::string_view>& sub) const {
  const RE2& r = re();
  int n = r.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> found(static_cast<size_t>(n));
  // from == text.size() passes, so a pattern such as a* can still match empty at the end.
  if (from > text.size() ||
      !r.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, found.data(), n))
    return false;
  sub.clear();
  for (const auto& f : found) sub.emplace_back(f.data(), f.size());
  return true;
}

void Regexp::check(std::string_view pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re.ok()) throw Error("error parsing regexp: " + re.error() + ": `" + std::string(pattern) + "`");
}

}  // namespace vost::go
