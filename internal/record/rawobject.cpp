/*
 * Edits a JSON object as a vector of name and raw value pairs, without interpreting the values.
 * parse fills it in text order, set and erase change it, and raw writes it back. Spellings that
 * differ only by case name one field, but lookups prefer an exact match.
 */
#include "internal/record/rawobject.h"

#include <cstddef>

#include "internal/gocompat/strings.h"

namespace vost::rec {

std::optional<RawObject> RawObject::parse(std::string_view json) {
  RawObject obj;
  try {
    Reader r(json);
    if (r.peek() != Kind::Object) return std::nullopt;
    r.beginObject();
    std::string_view key;
    while (r.nextKey(key)) {
      std::string name(key);
      obj.members_.emplace_back(std::move(name), RawJSON(std::string(r.skipValue())));
    }
    r.finish();
  } catch (const go::Error&) {
    return std::nullopt;
  }
  return obj;
}

std::optional<size_t> RawObject::indexOf(std::string_view key) const {
  for (size_t i = 0; i < members_.size(); i++)
    if (members_[i].first == key) return i;
  for (size_t i = 0; i < members_.size(); i++)
    if (go::equalFold(members_[i].first, key)) return i;
  return std::nullopt;
}

const RawJSON* RawObject::find(std::string_view key) const {
  auto i = indexOf(key);
  // Points into members_, so a later set or erase can invalidate it.
  return i ? &members_[*i].second : nullptr;
}

void RawObject::set(std::string_view key, RawJSON value) {
  auto at = indexOf(key);
  if (!at) {
    members_.emplace_back(std::string(key), std::move(value));
    return;
  }
  members_[*at] = {std::string(key), std::move(value)};
  // Walks down so that an erase never shifts an index still to be checked. With Enabled, enabled,
  // ENABLED and key enabled, *at is 1: index 2 goes, then 0.
  for (size_t i = members_.size(); i-- > 0;)
    if (i != *at && go::equalFold(members_[i].first, key)) members_.erase(members_.begin() + static_cast<ptrdiff_t>(i));
}

void RawObject::erase(std::string_view key) {
  std::erase_if(members_, [&](const auto& m) { return go::equalFold(m.first, key); });
}

RawJSON RawObject::raw() const {
  std::string out;
  Writer w(out, false);
  w.beginObject();
  for (const auto& [name, value] : members_) {
    w.key(name);
    w.raw(value.bytes());
  }
  w.endObject();
  return RawJSON(std::move(out));
}

}  // namespace vost::rec
