// A JSON object whose members stay as received, in their order: a command
// that reads an object, changes a few of its keys and writes it back sends
// every other member as it came (keys this build doesn't know, number texts,
// nested values), so that a newer server's settings survive the round trip.
//
//   auto spec = rec::RawObject::parse(object.spec.bytes()).value_or(rec::RawObject{});
//   spec.set("enabled", rec::RawJSON("true"));
//   spec.erase("osdMemoryTargetMiB");
//   object.spec = spec.raw();
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/record/json.h"

namespace vost::rec {

class RawObject {
 public:
  // The members of a JSON object; none for anything else (null, another kind
  // of value, no bytes, text that is no JSON).
  static std::optional<RawObject> parse(std::string_view json);

  // The value of key: the member spelt exactly so, else the first whose key
  // matches ignoring case (the server reads keys as Go's decoder does, so
  // both name the same field). Null when there is none.
  const RawJSON* find(std::string_view key) const;
  // Sets key to value: in the place of the member find() gives (under key's
  // own spelling), else at the end. Other members that name the same field
  // go, so the server can't read an older value after the new one.
  void set(std::string_view key, RawJSON value);
  // Removes every member that names key's field.
  void erase(std::string_view key);

  bool empty() const { return members_.empty(); }
  // The object as compact JSON; the members' values as received.
  RawJSON raw() const;

 private:
  std::optional<size_t> indexOf(std::string_view key) const;

  std::vector<std::pair<std::string, RawJSON>> members_;
};

}  // namespace vost::rec
