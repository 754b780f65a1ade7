// Location CA pinning: a location serves its API with a certificate from its
// own CA, which no public trust store knows. A context pins that CA by its
// SHA-256 fingerprint (or a prefix of at least 16 hex digits), and every TLS
// connection to the location must present a chain in which a CA matching the
// pin issues locald's serving certificate.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/errors.h"
#include "internal/httpx/context.h"
#include "internal/httpx/http.h"

typedef struct x509_st X509;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace vost::tlsx {

// The arc of certificate-role policies, and the role of locald's serving certificate.
inline constexpr const char* kRoleArc = "2.25.224530064868398932841106835556611021873.";
inline constexpr const char* kRoleLocaldServing = "2.25.224530064868398932841106835556611021873.1";

// Owned certificates, leaf first.
using X509Ptr = std::shared_ptr<X509>;
using Chain = std::vector<X509Ptr>;
// Certificates from DER bytes (as httpx::TLSState::peerCertificates holds them);
// throws on bytes that don't parse.
Chain parseChain(const std::vector<std::string>& der);
std::vector<X509*> view(const Chain& c);

// A certificate failed the checks of its validity window (Go's
// x509.CertificateInvalidError with reason Expired).
class CertificateInvalidError : public go::ErrorBase<CertificateInvalidError> {
 public:
  using go::ErrorBase<CertificateInvalidError>::ErrorBase;
};

std::string NormalizePin(std::string_view pin);
bool PinMatches(std::string_view pin, std::string_view fingerprint);
bool PinsAgree(std::string_view a, std::string_view b);
// The fingerprint of the presented CA that the pin designates and that signed
// the leaf, or "".
std::string PinnedCA(std::string_view pin, const std::vector<X509*>& chain);
std::string PinnedCA(std::string_view pin, const std::vector<std::string>& derChain);
// "sha256:" + lower-case hex of the SHA-256 of the DER bytes.
std::string Fingerprint(std::string_view der);
std::string Fingerprint(X509* cert);
bool IsLocaldServing(X509* cert);
std::string PinnedServerName(std::string_view host);

// Checks a presented chain (leaf first) against the pin, as a server
// certificate for name ("" checks no name) at time at. Throws.
void verifyCAPinned(std::string_view pin, const std::vector<X509*>& chain, const std::string& name, std::time_t at);
// The latest NotBefore of the chain plus one second; 0 for an empty chain.
std::time_t chainValidAt(const std::vector<X509*>& chain);
// verifyCAPinned at the current time; with untimed, a chain refused only for
// its dates is checked again at chainValidAt. "no server name to verify" for "".
void checkPinned(std::string_view pin, const std::vector<X509*>& chain, const std::string& name, bool untimed);

// TLS client settings for connections we drive ourselves (the relayed stream,
// direct sign-in): our check on every handshake, no session resumption.
struct ClientConfig {
  std::string serverName;  // sent as SNI unless empty or an IP literal
  int minVersion = 0;      // TLS1_2_VERSION ...
  std::vector<std::string> alpn;
  // Throws to refuse the presented chain (leaf first).
  std::function<void(const std::vector<X509*>&)> verify;

  // Installs version, ALPN, verification and no session cache on ctx.
  void apply(SSL_CTX* ctx) const;
  // Per connection: the server name.
  void applyTo(SSL* ssl) const;
};
// The error our check refused a handshake with (null when it did not).
std::shared_ptr<const go::Error> handshakeError(SSL* ssl);

ClientConfig caPinnedConfig(std::string_view pin, std::string serverName, bool untimed);
ClientConfig StreamConfig(std::string_view pin);

// The transports of a pinned location: HTTP/1.1, no proxy, connection and
// handshake within 10 s, pin and handshake failures reported as dial errors.
std::shared_ptr<httpx::Transport> CAPinnedTransport(std::string_view pin);
std::shared_ptr<httpx::Transport> CAPinnedTransportUntimed(std::string_view pin);

// Trust on first use: connects to "host:port" without verification and gives
// the fingerprint of the first presented CA that signed the leaf. Bounded by
// timeout (connection and handshake) besides ctx.
inline constexpr go::Duration kProbeTimeout = 10 * go::kSecond;
std::string ServerCAFingerprint(std::string_view address, const httpx::Context& ctx = httpx::Context(),
                                go::Duration timeout = kProbeTimeout);

}  // namespace vost::tlsx
