// The error a call ends in, as text, so that tables of cases compare whole
// messages.
#pragma once

#include <exception>
#include <string>

namespace vost::testing {

// The message of what f throws, or "" when it returns.
template <class F>
std::string errorOf(F f) {
  try {
    f();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace vost::testing
