// The platform's contacts of an account: mail addresses verified by a code.
#pragma once

#include <optional>
#include <string>

#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// A contact as the platform lists it, adds it, verifies it and resumes it.
struct Contact {
  std::string id;
  std::string address;
  std::string label;
  bool verified = false;
  std::string suspended;  // why it is suspended; "" when it isn't
  std::string suspendedDetail;
  std::optional<go::Time> suspendedAt;
  rec::List<std::string> groups;
  go::Time createdAt;
  std::optional<go::Time> verifiedAt;

  template <class S, class V>
  static void fields(S& s, V& v) {
    using rec::Omit;
    v("id", s.id);
    v("address", s.address);
    v("label", s.label, Omit::Empty);
    v("verified", s.verified);
    v("suspended", s.suspended, Omit::Empty);
    v("suspendedDetail", s.suspendedDetail, Omit::Empty);
    v("suspendedAt", s.suspendedAt, Omit::Empty);
    v("groups", s.groups);
    v("createdAt", s.createdAt);
    v("verifiedAt", s.verifiedAt, Omit::Empty);
  }
};

}  // namespace vost::api
