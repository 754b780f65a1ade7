// `location ca`: the location's CA certificate, fetched from the location's
// own address, checked against the context's pin and printed or saved for a
// browser or an operating system.
//
//   LocationCA ca = fetchLocationCA(*r.client);   // ca.pem, ca.fingerprint
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/internal/core/services.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

// The most of the location's answer that is read: a CA certificate is a few
// KiB, and an endless answer must not be held whole.
inline constexpr size_t kMaxCAAnswer = 64 * 1024;

struct LocationCA {
  std::string pem;          // the one CERTIFICATE block, encoded again
  std::string fingerprint;  // "sha256:" and 64 lower-case hex digits
};

// The CA certificate in the location's answer: its first PEM block must be a
// CERTIFICATE that parses and is a CA (basic constraints with cA true), and
// nothing may follow it but text. Throws the Part's messages.
LocationCA parseLocationCA(std::string_view answer);

// GET /v1/location/ca, at most kMaxCAAnswer bytes of it, checked by
// parseLocationCA. A status of 300 or more throws its APIError.
LocationCA fetchLocationCA(sdk::Client& client);

CommandPtr locationCACmd(globals& g);

}  // namespace vost::cli
