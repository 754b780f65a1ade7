// The decoder that a kind's registry row names: strict decoding of the spec
// JSON into the kind's record, then the record's own Validate.
#pragma once

#include <string_view>

#include "api/v1/registry.h"
#include "internal/record/record.h"

namespace vost::api {

// Unknown keys are refused at every record level; keys match exactly first,
// then ignoring case. An empty text (no spec) and JSON null leave the record
// zero, and Validate runs in every case.
template <class T>
SpecRecord decodeSpec(std::string_view specJSON) {
  T record{};
  if (!specJSON.empty()) rec::decodeInto(specJSON, record, rec::Mode::Strict);
  record.Validate();
  return SpecRecord::of(std::move(record));
}

}  // namespace vost::api
