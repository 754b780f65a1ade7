// location certificate: the location's serving certificates for hostnames of
// the administrator's own, uploaded or ordered through ACME.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/acme.h"
#include "cli/internal/core/globals.h"
#include "internal/record/record.h"
#include "internal/sensitive/bytes.h"

namespace vost::cli {

// The reply of a serving certificate's renew request.
struct ServingCertificateRenewal {
  std::string message;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("message", s.message);
  }
};

// The DNS names among the subject alternative names of the first PEM block,
// in their order. Throws "--cert holds no PEM certificate" when the first
// block is missing or no certificate, and "the certificate carries no DNS
// names: give --name" when it has none.
std::vector<std::string> pemDNSNames(std::string_view pem);

// Writes the location secret NAME (not keyed): {"data": data}. The values
// stay in wiped buffers up to the request.
void putSecret(globals& g, const std::string& name, const std::map<std::string, sensitive::Bytes>& data);

// Writes the serving certificate NAME with spec (keyed PUT) and its line.
void putServingCert(globals& g, const std::string& name, const api::ServingCertificateSpec& spec, std::ostream& out);

// The certificate's report: what it is for, where it comes from, what is
// served, its renewal and its conditions.
void printServingCert(std::ostream& out, std::string_view name, const api::ServingCertificateSpec& spec,
                      const api::ServingCertificateStatus& status);

}  // namespace vost::cli
