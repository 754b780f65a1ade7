// The spec of a project: only a description, and any project spec is valid.
#pragma once

#include <string>

#include "internal/record/record.h"

namespace vost::api {

struct ProjectSpec {
  std::string description;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("description", s.description, rec::Omit::Empty);
  }
  void Validate() const {}
};

}  // namespace vost::api
