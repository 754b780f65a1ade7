/*
 * Checks ACME account specs, order limits, public addresses and serving certificate specs, and
 * fills in defaults for values left unset. A check returns nothing on success and throws an error
 * naming the field at the first fault, so the order of the checks decides which message a spec
 * with two faults gets. The deepest path is ServingCertificateSpec::Validate: it runs
 * ValidServingName over the names, then branches on the source and hands the ACME sources to
 * ServingCertificateACME::validate. The checks leave their input unchanged and keep no state
 * between calls.
 */
#include "api/v1/acme.h"

#include <set>

#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/hostport.h"
#include "internal/gocompat/ip.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/url.h"
#include "vost_constants.h"

namespace vost::api {
namespace {

constexpr size_t kMaxDirectoryCA = 64 * 1024;
// Counted in bytes and inclusive: 254 pass, 255 are refused.
constexpr size_t kMaxEmail = 254;
constexpr size_t kMaxPublicAddresses = 16;
constexpr size_t kMaxServingNames = 100;
constexpr int64_t kMaxPropagationWait = 3600;

bool httpsURL(std::string_view s) {
  auto u = go::tryParseURL(s);
  return u && u->scheme == "https" && !u->host.empty() && !u->user;
}

// An address of one mailbox, loosely: "@" and no separators or blanks.
bool plainEmail(std::string_view s) {
  return s.find('@') != std::string_view::npos && s.find_first_of(" \t\r\n,<>") == std::string_view::npos;
}

std::string providerList() {
  std::string out;
  for (auto p : kDNSProviders) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

bool knownProvider(std::string_view p) {
  for (auto k : kDNSProviders)
    if (k == p) return true;
  return false;
}

}  // namespace

void ACMEAccountSpec::Validate() const {
  if (!directoryURL.empty() && !httpsURL(directoryURL))
    throw go::errorf("directoryURL %q: want an https URL", directoryURL);
  if (directoryCA.size() > kMaxDirectoryCA) throw go::errorf("directoryCA is at most 64 KiB");
  if (!email.empty() && (email.size() > kMaxEmail || !plainEmail(email)))
    throw go::errorf("email %q is not an email address", email);
  // Comes last, so that a wrong URL, CA or email is reported before the missing agreement.
  if (!termsOfServiceAgreed)
    throw go::errorf(
        "termsOfServiceAgreed: the CA requires agreeing to its terms of service to create the account (vost "
        "acme-account create --agree-tos)");
}

std::string ACMEAccountSpec::Directory() const {
  return directoryURL.empty() ? std::string(build::kDefaultACMEDirectory) : directoryURL;
}

LoadBalancerACMELimits LoadBalancerACMELimits::Effective() const {
  LoadBalancerACMELimits l = *this;
  // The fields are replaced one by one: -3, 7, 0, 0 becomes 20, 7, 25, 5.
  if (l.ordersPerHour <= 0) l.ordersPerHour = 20;
  if (l.ordersPerDay <= 0) l.ordersPerDay = 100;
  if (l.names <= 0) l.names = 25;
  if (l.pauseAfterFailures <= 0) l.pauseAfterFailures = 5;
  return l;
}

// Unset limits go through the same member function as set ones, which keeps the defaults in one
// place.
LoadBalancerACMELimits Effective(const std::optional<LoadBalancerACMELimits>& limits) {
  return limits ? limits->Effective() : LoadBalancerACMELimits{}.Effective();
}

// 0 passes although the messages start at 1, because it stands for the default. Negative values
// are refused here, even though Effective would replace them.
void LoadBalancerACMELimits::validate() const {
  if (!inRange(ordersPerHour, 300)) throw go::errorf("loadBalancerACME.ordersPerHour must be between 1 and 300");
  if (!inRange(ordersPerDay, 2400)) throw go::errorf("loadBalancerACME.ordersPerDay must be between 1 and 2400");
  if (!inRange(names, 100)) throw go::errorf("loadBalancerACME.names must be between 1 and %d", 100);
  if (!inRange(pauseAfterFailures, 100))
    throw go::errorf("loadBalancerACME.pauseAfterFailures must be between 1 and 100");
}

void validate(const std::optional<LoadBalancerACMELimits>& limits) {
  if (limits) limits->validate();
}

void validatePublicAddresses(const std::vector<std::string>& addresses, std::string_view precheck) {
  // Counted before parsing, so 17 entries get this message whatever they hold.
  if (addresses.size() > kMaxPublicAddresses) throw go::errorf("publicAddresses: at most %d", kMaxPublicAddresses);
  std::set<std::string_view> seen;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const auto& s = addresses[i];
    auto a = go::tryParseAddr(s);
    // Only the canonical text is accepted, so that one address is written one way.
    if (!a || !a->Zone().empty() || a->String() != s)
      throw go::errorf("publicAddresses[%d]: %q is not an IP address", i, s);
    if (!a->IsGlobalUnicast())
      throw go::errorf(
          "publicAddresses[%d]: %s is not a unicast address (the router's WAN address the internet reaches the "
          "location at)",
          i, s);
    // Comparing the text finds a repeated address, since only canonical text gets this far. The
    // views in the set point into addresses.
    if (!seen.insert(s).second) throw go::errorf("publicAddresses[%d]: %s is listed twice", i, s);
  }
  if (!precheck.empty() && precheck != "auto" && precheck != "dns")
    throw go::errorf("acmePrecheck must be auto or dns, not %q", precheck);
}

void ValidServingName(std::string_view name) {
  auto refuse = [&](std::string_view reason) { return go::errorf("names: %q %s", name, reason); };
  if (go::tryParseAddr(name))
    throw refuse("is an address: serving certificates are for names (addresses get the location CA's)");
  if (go::toLower(name) != name) throw refuse("must be lower case");
  std::string_view proper = name;
  // From here on the wildcard is left out, so the length, the label count and the location's own
  // domains are judged on the rest: "*.com" has one label.
  if (proper.starts_with("*.")) proper.remove_prefix(2);
  if (proper.size() >= 254) throw refuse("is too long");
  std::vector<std::string_view> labels;
  // Splits at each dot and keeps empty labels, so "a..com" gives "a", "" and "com", and a trailing
  // dot gives an empty last label. Both are refused below.
  for (size_t start = 0;;) {
    size_t dot = proper.find('.', start);
    labels.push_back(proper.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) throw refuse("needs at least two labels (a name in a domain of yours)");
  for (auto l : labels) {
    // The test for an empty label must come first, because front() and back() need a character.
    if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') throw refuse("is not a DNS name");
    for (char c : l)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
        throw refuse("is not a DNS name (letters, digits and hyphens; a wildcard only as the first label)");
  }
  std::string_view internal = build::kLocationInternalDomain;
  // The internal domain matches whole labels only: the character before the suffix must be a dot,
  // so "x" put directly in front of the domain is another name. The size comparison keeps that
  // index from going below zero.
  if (proper == "localhost" || proper.ends_with(".localhost") || proper == internal ||
      (proper.size() > internal.size() && proper.ends_with(internal) &&
       proper[proper.size() - internal.size() - 1] == '.'))
    throw refuse("is the location's own (the location CA's certificate serves it)");
}

void ServingCertificateACME::validate(std::string_view source) const {
  if (!directoryURL.empty() && !httpsURL(directoryURL))
    throw go::errorf("acme.directoryURL %q: want an https URL", directoryURL);
  if (!directoryCA.empty() && directoryCA.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    throw go::errorf("acme.directoryCA: want PEM certificates");
  if (!email.empty() && !plainEmail(email)) throw go::errorf("acme.email %q is not an email address", email);
  if (!termsOfServiceAgreed)
    throw go::errorf("acme.termsOfServiceAgreed: the ACME CA's terms of service must be agreed to (true)");
  // These two checks tie dns01 to its source, so the return below is reached just when there is
  // nothing more to check.
  if (source == "acme-http01" && dns01) throw go::errorf("acme.dns01: only for acme-dns01");
  if (source == "acme-dns01" && !dns01)
    throw go::errorf("acme.dns01: required for acme-dns01 (provider and credentialsSecret)");
  if (!dns01) return;
  const auto& d = *dns01;
  if (!knownProvider(d.provider))
    throw go::errorf("acme.dns01.provider %q: want one of %s", d.provider, providerList());
  if (!ValidName(d.credentialsSecret))
    throw go::errorf("acme.dns01.credentialsSecret %q: want a location secret's name", d.credentialsSecret);
  for (const auto& r : d.resolvers) {
    std::string host = r;
    try {
      auto hp = go::splitHostPort(r);
      if (hp.port.empty()) throw go::errorf("acme.dns01.resolvers: %q has no port", r);
      host = hp.host;
    } catch (const go::AddrError&) {
      // Not host:port: the whole text is the host.
    }
    if (host.empty() || host.find_first_of("/ ") != std::string::npos)
      throw go::errorf("acme.dns01.resolvers: %q: want host or host:port", r);
  }
  if (!inRange(d.propagationWaitSeconds, kMaxPropagationWait))
    throw go::errorf("acme.dns01.propagationWaitSeconds: 0 to 3600");
}

void ServingCertificateSpec::Validate() const {
  if (names.empty()) throw go::errorf("names: at least one name is required");
  if (names.size() > kMaxServingNames) throw go::errorf("names: at most %d", kMaxServingNames);
  std::set<std::string_view> seen;
  for (const auto& n : names) {
    // Runs before the duplicate test, so names differing just in case are refused for their case
    // and never compared.
    ValidServingName(n);
    if (!seen.insert(n).second) throw go::errorf("names: %s is listed twice", n);
    if (n.starts_with("*.") && source == "acme-http01")
      throw go::errorf("names: %s: a wildcard needs acme-dns01 or upload (HTTP-01 can't prove one)", n);
  }
  if (source.empty()) throw go::errorf("source: required (upload, acme-dns01 or acme-http01)");
  if (source == "upload") {
    if (certificateSecret.empty())
      throw go::errorf("certificateSecret: required for upload (a location secret with tls.crt and tls.key)");
    if (!ValidName(certificateSecret)) throw go::errorf("certificateSecret: %q is not a valid name", certificateSecret);
    if (acme) throw go::errorf("acme: only for acme-dns01 and acme-http01");
  } else if (source == "acme-dns01" || source == "acme-http01") {
    // The mirror of the upload branch: a spec has either a secret or an acme part, never both.
    if (!certificateSecret.empty()) throw go::errorf("certificateSecret: only for upload");
    if (!acme) throw go::errorf("acme: required for %s", source);
    acme->validate(source);
  } else {
    throw go::errorf("source %q: want upload, acme-dns01 or acme-http01", source);
  }
}

}  // namespace vost::api
