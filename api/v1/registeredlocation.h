// The platform's registry of locations: GET /v1/locations.
#pragma once

#include <string>

#include "internal/record/record.h"

namespace vost::api {

// One entry of the platform's list of locations.
struct RegisteredLocation {
  std::string ID;
  std::string Name;
  std::string Owner;

  // OWNER/NAME.
  std::string String() const { return Owner + "/" + Name; }

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.ID);
    v("name", s.Name);
    v("owner", s.Owner);
  }
};

}  // namespace vost::api
