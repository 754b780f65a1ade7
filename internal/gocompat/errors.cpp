/*
 * Turns exceptions into Error objects, searches trees of causes for a sentinel and joins several
 * errors into one.
 */
#include "internal/gocompat/errors.h"

namespace vost::go {

std::shared_ptr<const Error> toError(const std::exception& e) {
  if (auto err = dynamic_cast<const Error*>(&e)) return err->clone();
  return std::make_shared<Error>(e.what());
}

// A Sentinel sets a non-null tag, so ordinary errors, whose tag is null, never match.
static bool isImpl(const Error& e, const void* tag) {
  if (e.tag() == tag) return true;
  for (const auto& c : e.causes())
    if (isImpl(*c, tag)) return true;
  return false;
}

bool is(const std::exception& err, const Sentinel& target) {
  auto e = dynamic_cast<const Error*>(&err);
  return e && isImpl(*e, target.error().tag());
}

Error join(const std::vector<std::shared_ptr<const Error>>& errs) {
  std::string msg;
  std::vector<std::shared_ptr<const Error>> causes;
  for (const auto& e : errs) {
    if (!e) continue;
    // Tests causes, not msg, so an empty first message still gets its own line.
    if (!causes.empty()) msg += '\n';
    msg += e->message();
    causes.push_back(e);
  }
  return Error(std::move(msg), std::move(causes));
}

}  // namespace vost::go
