// Helpers shared by the object model's tests: the error a spec or a call ends
// in, as text, so that tables of cases compare whole messages.
#pragma once

#include <string>
#include <string_view>

#include "api/v1/registry.h"
#include "internal/gocompat/errors.h"
#include "testing/errors.h"

namespace vost::api::testspec {

// The error DecodeSpec gives for a spec of the kind, or "" when it is accepted.
inline std::string decodeError(std::string_view kind, std::string_view spec) {
  try {
    DecodeSpec(kind, spec);
    return "";
  } catch (const go::Error& e) {
    return e.what();
  }
}

// The error f throws, or "" when it returns.
using testing::errorOf;

}  // namespace vost::api::testspec
