// The location's operations: long work that the location runs by itself and
// that a client may cancel.
#pragma once

#include <string>

#include "internal/record/record.h"

namespace vost::api {

// The body of an operation's cancel.
struct OperationCancelRequest {
  std::string reason;
  bool powerOff = false;  // a machine's operation: power the machine off through its BMC or PDU

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("reason", s.reason, rec::Omit::Empty);
    v("powerOff", s.powerOff, rec::Omit::Empty);
  }
};

}  // namespace vost::api
