// The kind registry: each of the 45 kinds maps to the decoder of its spec
// record, which decodes a spec strictly and validates it. DecodeSpec is the
// one way a spec is checked before it is sent.
//
// The registry is one table, in registry.cpp, in the kinds table's order.
// A kind's row names `decodeSpec<TheKindSpec>` (spec_decode.h) once its
// record exists; until then the row holds no decoder and every spec of the
// kind is refused, never accepted unchecked.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>

namespace vost::api {

struct Object;

// A decoded and validated spec record of some kind. Callers that know the
// kind take the record itself with as<T>() or get<T>().
class SpecRecord {
 public:
  SpecRecord() = default;
  template <class T>
  static SpecRecord of(T record) {
    SpecRecord r;
    r.record_ = std::make_shared<const T>(std::move(record));
    r.type_ = &typeid(T);
    return r;
  }
  explicit operator bool() const { return record_ != nullptr; }
  // The record when it is a T, else nullptr.
  template <class T>
  const T* as() const {
    return type_ && *type_ == typeid(T) ? static_cast<const T*>(record_.get()) : nullptr;
  }
  // The record as a T; throws std::bad_cast when it is another type.
  template <class T>
  const T& get() const {
    if (auto p = as<T>()) return *p;
    throw std::bad_cast();
  }
  const std::type_info* type() const { return type_; }

 private:
  std::shared_ptr<const void> record_;
  const std::type_info* type_ = nullptr;
};

// Decodes the spec JSON (empty: no spec) strictly into the kind's record and
// validates it. Throws the reader's or the validation's error, unwrapped
// (DecodeSpec adds the kind).
using SpecDecoder = SpecRecord (*)(std::string_view specJSON);

struct KindSpecEntry {
  std::string_view Kind;        // exact, case-sensitive
  SpecDecoder Decode;           // strict decoding and Validate of the kind's spec record
  std::string_view SpecRecord;  // the spec record's name, for reference
  std::string_view Status;      // the status record's name ("" when the kind has none), for reference
};

// The registry, 45 entries in the kinds table's order.
std::span<const KindSpecEntry> KindRegistry();

// The registry entry of a kind written exactly, or nullptr.
const KindSpecEntry* LookupKindSpec(std::string_view kind);

// Decodes and validates the object's spec. Fails with "unknown kind %q" for a
// kind outside the registry and "%s spec: %w" for a decoding or validation
// failure.
SpecRecord DecodeSpec(const Object& object);
// The same, given the kind and the spec's JSON text (empty: no spec).
SpecRecord DecodeSpec(std::string_view kind, std::string_view specJSON);

}  // namespace vost::api
