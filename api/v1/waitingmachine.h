// The spec with which a machine waiting to be adopted announces itself. The
// machine writes it, so every announcement is accepted as it is.
#pragma once

#include <string>
#include <vector>

#include "internal/record/record.h"

namespace vost::api {

struct WaitingMachineSpec {
  std::string id;
  std::string model;
  std::string serialSuffix;
  std::string release;
  std::vector<std::string> offers;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("model", s.model, rec::Omit::Empty);
    v("serialSuffix", s.serialSuffix, rec::Omit::Empty);
    v("release", s.release, rec::Omit::Empty);
    v("offers", s.offers, rec::Omit::Empty);
  }
  void Validate() const {}
};

}  // namespace vost::api
