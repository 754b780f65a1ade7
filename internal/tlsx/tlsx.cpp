/*
 * Decides whether a server's certificate chain leads to a CA whose SHA-256 fingerprint begins with
 * a given pin, leaving signatures, names, dates and key usage to OpenSSL. verifyCAPinned holds
 * that decision, checkPinned adds a second try for clocks that are off, and the configs and
 * transports wrap one of them in a callback that runs inside the handshake. Pins go through
 * NormalizePin before they are compared, so both sides are bare lower-case hex. For connections
 * driven through ClientConfig, a refusal is parked on the SSL by onVerify and collected with
 * handshakeError.
 */
#include "internal/tlsx/tlsx.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>

#include "internal/gocompat/format.h"
#include "internal/gocompat/hostport.h"
#include "vost_constants.h"

namespace vost::tlsx {

namespace {

// Takes bare addresses only: "[::1]" is no IP here until its brackets are stripped. The copy gives
// inet_pton the terminated string it needs.
bool isIP(std::string_view host) {
  std::string h(host);
  in_addr a4;
  in6_addr a6;
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

std::string hexOf(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The first i2d_X509 call measures, the second writes. That one moves p past the bytes it wrote,
// so p must be a pointer of its own. Gives "" when the certificate can't be encoded.
std::string derOf(X509* x) {
  int n = i2d_X509(x, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(x, &p);
  return out;
}

// Go's IsCA && BasicConstraintsValid.
bool isCA(X509* x) {
  // Both flags are needed: the basic constraints extension must be present and must say CA.
  uint32_t f = X509_get_extension_flags(x);
  return (f & EXFLAG_BCONS) && (f & EXFLAG_CA);
}

// "locald." + the location internal domain.
std::string localdName() {
  std::string_view domain = build::kLocationInternalDomain;
  std::string s;
  s.reserve(7 + domain.size());
  s.append("locald.").append(domain);
  return s;
}

// Drops the 7 characters of "sha256:", which leaves the form NormalizePin returns, so a pin can be
// tested as a prefix of it.
std::string hexFingerprint(X509* x) {
  return Fingerprint(x).substr(7);
}

std::string oidText(const ASN1_OBJECT* o) {
  // The last argument 1 asks for dotted numbers even where OpenSSL knows a name. The returned
  // length leaves out the terminator, hence the extra byte, which resize cuts off again.
  int n = OBJ_obj2txt(nullptr, 0, o, 1);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n) + 1, '\0');
  OBJ_obj2txt(s.data(), n + 1, o, 1);
  s.resize(static_cast<size_t>(n));
  return s;
}

// Gives 0 for a missing or unreadable time. timegm is used because certificate times are UTC;
// mktime would shift them by the local zone.
std::time_t asn1Time(const ASN1_TIME* t) {
  struct tm tm {};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return timegm(&tm);
}

std::string rfc3339(std::time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Collects the subject alternative names of one kind, GEN_DNS or GEN_IPADD, for the error texts. A
// certificate without the extension gives an empty list.
std::vector<std::string> sans(X509* x, int type) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); i++) {
    GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type != type) continue;
    if (type == GEN_DNS) {
      out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                       static_cast<size_t>(ASN1_STRING_length(g->d.dNSName)));
    } else if (type == GEN_IPADD) {
      // Addresses are stored as raw bytes, 4 for IPv4 and 16 for IPv6. Any other length leaves the
      // zeroed buf as an empty string.
      const unsigned char* p = ASN1_STRING_get0_data(g->d.iPAddress);
      int len = ASN1_STRING_length(g->d.iPAddress);
      char buf[INET6_ADDRSTRLEN] = {};
      if (len == 4) inet_ntop(AF_INET, p, buf, sizeof buf);
      if (len == 16) inet_ntop(AF_INET6, p, buf, sizeof buf);
      out.emplace_back(buf);
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

std::string joinComma(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Go's texts for the verification failures that matter.
std::shared_ptr<const go::Error> x509Error(X509_STORE_CTX* sctx, X509* leaf, const std::string& name, std::time_t at) {
  int err = X509_STORE_CTX_get_error(sctx);
  // The certificate at fault may be a CA, so the dates in the message are taken from it; the leaf
  // stands in when OpenSSL names none.
  X509* cur = X509_STORE_CTX_get_current_cert(sctx);
  if (!cur) cur = leaf;
  switch (err) {
    // The two date errors alone get the type CertificateInvalidError. checkPinned looks for that
    // type to decide on its second try, so giving it to another failure would have that failure
    // judged again at a different time.
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return std::make_shared<CertificateInvalidError>(
          "x509: certificate has expired or is not yet valid: current time " + rfc3339(at) + " is after " +
          rfc3339(asn1Time(X509_get0_notAfter(cur))));
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return std::make_shared<CertificateInvalidError>(
          "x509: certificate has expired or is not yet valid: current time " + rfc3339(at) + " is before " +
          rfc3339(asn1Time(X509_get0_notBefore(cur))));
    case X509_V_ERR_HOSTNAME_MISMATCH: {
      auto dns = sans(leaf, GEN_DNS);
      if (dns.empty())
        return std::make_shared<go::Error>("x509: certificate is not valid for any names, but wanted to match " + name);
      return std::make_shared<go::Error>("x509: certificate is valid for " + joinComma(dns) + ", not " + name);
    }
    case X509_V_ERR_IP_ADDRESS_MISMATCH: {
      auto ips = sans(leaf, GEN_IPADD);
      if (ips.empty())
        return std::make_shared<go::Error>("x509: cannot validate certificate for " + name +
                                           " because it doesn't contain any IP SANs");
      return std::make_shared<go::Error>("x509: certificate is valid for " + joinComma(ips) + ", not " + name);
    }
    // These codes all mean that no path with good signatures reached a trusted root, so they share
    // one text.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return std::make_shared<go::Error>("x509: certificate signed by unknown authority");
    case X509_V_ERR_INVALID_PURPOSE:
      return std::make_shared<go::Error>("x509: certificate specifies an incompatible key usage");
    default:
      return std::make_shared<go::Error>(std::string("x509: ") + X509_verify_cert_error_string(err));
  }
}

// Owns the OpenSSL objects of one verification. The context goes first because it refers to the
// other two. sk_X509_free releases the stack but not the certificates on it, which stay the
// caller's.
struct StoreCtx {
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509) * inter = sk_X509_new_null();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ~StoreCtx() {
    X509_STORE_CTX_free(ctx);
    sk_X509_free(inter);
    X509_STORE_free(store);
  }
};

// Verifies leaf as a server certificate against the roots (partial chains
// allowed: a pinned CA need not be self-signed), at time at, for name.
// Returns null or the error.
std::shared_ptr<const go::Error> verifyServer(X509* leaf, const std::vector<X509*>& roots,
                                              const std::vector<X509*>& inter, const std::string& name,
                                              std::time_t at) {
  StoreCtx s;
  // The store takes its own reference to each root, while the stack merely borrows, so the
  // certificates in inter must live until s is gone.
  for (X509* r : roots) X509_STORE_add_cert(s.store, r);
  for (X509* i : inter) sk_X509_push(s.inter, i);
  if (X509_STORE_CTX_init(s.ctx, s.store, leaf, s.inter) != 1)
    return std::make_shared<go::Error>("x509: cannot set up verification");
  X509_VERIFY_PARAM* p = X509_STORE_CTX_get0_param(s.ctx);
  X509_VERIFY_PARAM_set_flags(p, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_time(p, at);
  // Makes OpenSSL check key usage: a leaf whose extended usage is client authentication alone ends
  // in X509_V_ERR_INVALID_PURPOSE.
  X509_VERIFY_PARAM_set_purpose(p, X509_PURPOSE_SSL_SERVER);
  // The subject's common name never stands in for a missing DNS name, and a wildcard must be a
  // whole label: "*.example.com" may match, "w*.example.com" may not.
  X509_VERIFY_PARAM_set_hostflags(p, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An empty name sets no expectation, so the leaf's names go unchecked. Otherwise "[::1]" becomes
  // "::1" and is matched against the IP entries, while a host name is matched against the DNS
  // entries.
  if (!name.empty()) {
    std::string host = name;
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (isIP(host))
      X509_VERIFY_PARAM_set1_ip_asc(p, host.c_str());
    else
      X509_VERIFY_PARAM_set1_host(p, host.c_str(), host.size());
  }
  int ok = X509_verify_cert(s.ctx);
  // A failed verification can leave entries in the thread's error queue, where a later
  // SSL_get_error would take them for its own. The result that x509Error reads is kept in s.ctx
  // and is not affected.
  ERR_clear_error();
  if (ok == 1) return nullptr;
  return x509Error(s.ctx, leaf, name, at);
}

}  // namespace

// One certificate that doesn't parse fails the whole chain. d2i_X509 advances the pointer it is
// given, so it gets the local p.
Chain parseChain(const std::vector<std::string>& der) {
  Chain out;
  for (const auto& d : der) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(d.size()));
    if (!x) {
      ERR_clear_error();
      throw go::Error("x509: malformed certificate");
    }
    out.emplace_back(x, X509_free);
  }
  return out;
}

// The pointers are borrowed: they are good only while the certificates in c are kept alive.
std::vector<X509*> view(const Chain& c) {
  std::vector<X509*> out;
  for (const auto& x : c) out.push_back(x.get());
  return out;
}

// The result is at least 16 lower-case hex digits without prefix or colons.
// "SHA256:AB:CD:EF:01:23:45:67:89" becomes "abcdef0123456789", just long enough. There is no upper
// limit: a pin of more than 64 digits passes here and then matches no fingerprint.
std::string NormalizePin(std::string_view pin) {
  std::string s(pin);
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t b = 0;
  while (b < s.size() && isSpace(static_cast<unsigned char>(s[b]))) b++;
  s = s.substr(b);
  // Order matters from here on. Lowering first lets "SHA256:" count as the prefix, and the prefix
  // must go before the colons do, or "sha256" would be left in front of the digits. The length is
  // then counted without separators.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.size() >= 7 && s.compare(0, 7, "sha256:") == 0) s = s.substr(7);
  std::erase(s, ':');
  if (s.size() < 16) throw go::errorf("certificate fingerprint %q is too short (need %d+ hex characters)", pin, 16);
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      throw go::errorf("certificate fingerprint %q is not hexadecimal", pin);
  return s;
}

// A pin that NormalizePin refuses matches nothing instead of throwing.
bool PinMatches(std::string_view pin, std::string_view fingerprint) {
  std::string p;
  try {
    p = NormalizePin(pin);
  } catch (const go::Error&) {
    return false;
  }
  // Unlike the pin, the fingerprint is not normalized: it must be lower-case, with or without a
  // lower-case "sha256:".
  if (fingerprint.substr(0, 7) == "sha256:") fingerprint.remove_prefix(7);
  return fingerprint.size() >= p.size() && fingerprint.substr(0, p.size()) == p;
}

// Two pins agree when the shorter is a prefix of the longer, as both can then designate one CA.
// The swap puts the shorter in x, so the order of the arguments doesn't matter. A malformed pin
// agrees with nothing.
bool PinsAgree(std::string_view a, std::string_view b) {
  std::string x, y;
  try {
    x = NormalizePin(a);
    y = NormalizePin(b);
  } catch (const go::Error&) {
    return false;
  }
  if (x.size() > y.size()) std::swap(x, y);
  return y.compare(0, x.size(), x) == 0;
}

std::string PinnedCA(std::string_view pin, const std::vector<X509*>& chain) {
  std::string p;
  try {
    p = NormalizePin(pin);
  } catch (const go::Error&) {
    return {};
  }
  if (chain.empty()) return {};
  // Starts after the leaf. A match on the pin isn't enough: the key of that CA must verify the
  // leaf's own signature, so a pinned root that stands above an intermediate gives "". Names,
  // dates and roles play no part here.
  for (size_t i = 1; i < chain.size(); i++) {
    X509* c = chain[i];
    if (!isCA(c) || hexFingerprint(c).rfind(p, 0) != 0) continue;
    EVP_PKEY* key = X509_get0_pubkey(c);
    int ok = key ? X509_verify(chain[0], key) : 0;
    ERR_clear_error();
    if (ok == 1) return Fingerprint(c);
  }
  return {};
}

std::string PinnedCA(std::string_view pin, const std::vector<std::string>& derChain) {
  Chain c;
  try {
    c = parseChain(derChain);
  } catch (const go::Error&) {
    return {};
  }
  return PinnedCA(pin, view(c));
}

std::string Fingerprint(std::string_view der) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), md);
  // 7 characters of prefix and 64 hex digits, 71 in all. hexFingerprint and the prefix checks
  // depend on this form.
  return "sha256:" + hexOf(md, sizeof md);
}

std::string Fingerprint(X509* cert) {
  return Fingerprint(derOf(cert));
}

// A role policy decides first, and the serving role wins even beside other roles or client
// authentication. Another role under the arc is a refusal whatever the key usages say. Only a
// certificate with no role at all is judged by its extended key usage.
bool IsLocaldServing(X509* cert) {
  static const size_t arcLen = std::string_view(kRoleArc).size();
  if (auto* pols =
          static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(cert, NID_certificate_policies, nullptr, nullptr))) {
    bool serving = false, otherRole = false;
    for (int i = 0; i < sk_POLICYINFO_num(pols); i++) {
      // Arcs of this tree exceed 64 bits: compare the dotted text.
      std::string oid = oidText(sk_POLICYINFO_value(pols, i)->policyid);
      if (oid == kRoleLocaldServing)
        serving = true;
      else if (oid.size() > arcLen && oid.compare(0, arcLen, kRoleArc) == 0)
        otherRole = true;
    }
    CERTIFICATEPOLICIES_free(pols);
    if (serving) return true;
    if (otherRole) return false;
  }
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  // Without a role the certificate must state its usage: none at all is a refusal, and client
  // authentication or "any" spoils server authentication.
  if (!eku) return false;
  bool server = false, refuse = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); i++) {
    int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i));
    if (nid == NID_anyExtendedKeyUsage || nid == NID_client_auth) refuse = true;
    if (nid == NID_server_auth) server = true;
  }
  EXTENDED_KEY_USAGE_free(eku);
  return server && !refuse;
}

// An address is checked as itself, without brackets. Any host name is replaced by the fixed locald
// name, so a leaf need not carry the DNS name the location is reached by.
std::string PinnedServerName(std::string_view host) {
  std::string h(host);
  if (h.size() > 1 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (isIP(h)) return h;
  return localdName();
}

void verifyCAPinned(std::string_view pin, const std::vector<X509*>& chain, const std::string& name, std::time_t at) {
  std::string p = NormalizePin(pin);
  if (chain.empty()) throw go::Error("server presented no certificate");
  X509* leaf = chain[0];
  if (isCA(leaf)) throw go::Error("server presented a CA certificate as its serving certificate");
  std::vector<X509*> roots, inter;
  for (size_t i = 1; i < chain.size(); i++) {
    // CAs that match the pin become the only trust anchors; the rest can merely help to build a
    // path. A short pin may match several CAs, and a path to one of them is enough.
    if (isCA(chain[i]) && hexFingerprint(chain[i]).rfind(p, 0) == 0)
      roots.push_back(chain[i]);
    else
      inter.push_back(chain[i]);
  }
  if (roots.empty()) throw go::errorf("server certificate is not issued by the pinned location CA sha256:%s", p);
  // Wrapping with %w keeps the typed date error within reach of go::as in checkPinned.
  if (auto err = verifyServer(leaf, roots, inter, name, at))
    throw go::errorf("server certificate does not verify against the pinned location CA: %w", *err);
  // The role is read last, once the pinned CA is known to vouch for what the leaf says.
  if (!IsLocaldServing(leaf))
    throw go::Error("server certificate is from the pinned location CA but is not locald's serving certificate");
}

std::time_t chainValidAt(const std::vector<X509*>& chain) {
  if (chain.empty()) return 0;
  std::time_t latest = 0;
  // The latest start is the first moment at which all certificates have begun: starts of 1000 and
  // 5000 give 5001. End dates aren't looked at, so verification at that time can still fail.
  for (X509* x : chain) latest = std::max(latest, asn1Time(X509_get0_notBefore(x)));
  return latest + 1;
}

void checkPinned(std::string_view pin, const std::vector<X509*>& chain, const std::string& name, bool untimed) {
  // verifyServer would take an empty name as a wish to check none, so it is refused here.
  if (name.empty()) throw go::Error("no server name to verify");
  try {
    verifyCAPinned(pin, chain, name, std::time(nullptr));
  } catch (const go::Error& e) {
    // A machine whose clock is off: the chain is judged at a time it is valid.
    if (!untimed || !go::as<CertificateInvalidError>(e) || chain.empty()) throw;
    // Runs all the checks again, not just the dates, so a wrong name or role is still refused.
    verifyCAPinned(pin, chain, name, chainValidAt(chain));
  }
}

// ---- TLS settings for connections we drive ourselves ----

namespace {

using VerifyFn = std::function<void(const std::vector<X509*>&)>;

// OpenSSL calls this when an SSL_CTX is freed, with null if the slot was never filled, which
// delete accepts.
void freeVerify(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<VerifyFn*>(ptr);
}
void freeError(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::shared_ptr<const go::Error>*>(ptr);
}

// One slot number for the whole process, reserved at the first call; the static's initialization
// is thread-safe.
int verifyIndex() {
  static int idx = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr, nullptr, freeVerify);
  return idx;
}
int errorIndex() {
  static int idx = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, freeError);
  return idx;
}

// Takes the place of OpenSSL's own chain verification, so the function in arg alone decides.
int onVerify(X509_STORE_CTX* sctx, void* arg) {
  auto* fn = static_cast<VerifyFn*>(arg);
  std::vector<X509*> chain;
  if (X509* leaf = X509_STORE_CTX_get0_cert(sctx)) chain.push_back(leaf);
  // The list of sent certificates can hold the leaf again; leaving it out keeps the leaf first and
  // present once.
  if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(sctx))
    for (int i = 0; i < sk_X509_num(rest); i++)
      if (X509* x = sk_X509_value(rest, i); chain.empty() || x != chain[0]) chain.push_back(x);
  // No exception may unwind through OpenSSL's C code, so it ends here and turns into a return of
  // 0.
  try {
    (*fn)(chain);
    return 1;
  } catch (const std::exception& e) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(sctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl) {
      // SSL_set_ex_data doesn't free the value it replaces, so an earlier error is deleted first.
      delete static_cast<std::shared_ptr<const go::Error>*>(SSL_get_ex_data(ssl, errorIndex()));
      SSL_set_ex_data(ssl, errorIndex(), new std::shared_ptr<const go::Error>(go::toError(e)));
    }
    X509_STORE_CTX_set_error(sctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
}

}  // namespace

void ClientConfig::apply(SSL_CTX* ctx) const {
  if (minVersion) SSL_CTX_set_min_proto_version(ctx, minVersion);
  std::string protos;
  for (const auto& a : alpn) {
    // ALPN wants each name behind a byte with its length: "h2" becomes the byte 2, then 'h' and
    // '2'.
    protos += static_cast<char>(a.size());
    protos += a;
  }
  if (!protos.empty())
    SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(protos.data()),
                            static_cast<unsigned>(protos.size()));
  // Every handshake runs the check: no session is ever resumed.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  // With SSL_VERIFY_PEER a refusal by the callback ends the handshake; a client with
  // SSL_VERIFY_NONE would carry on.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A config without a verify function refuses all servers rather than accepting them.
  auto* fn = new VerifyFn(verify ? verify : VerifyFn([](const std::vector<X509*>&) {
    throw go::Error("no certificate check configured");
  }));
  // ctx owns the function through its slot. A second apply frees the earlier one by hand, and the
  // callback must be given the same new pointer, or it would use a deleted one.
  delete static_cast<VerifyFn*>(SSL_CTX_get_ex_data(ctx, verifyIndex()));
  SSL_CTX_set_ex_data(ctx, verifyIndex(), fn);
  SSL_CTX_set_cert_verify_callback(ctx, onVerify, fn);
}

void ClientConfig::applyTo(SSL* ssl) const {
  if (!serverName.empty() && !isIP(serverName)) SSL_set_tlsext_host_name(ssl, serverName.c_str());
}

// Read this before SSL_free, which deletes the slot; the returned copy stays good afterwards. Null
// is also what a handshake gives that failed for another reason.
std::shared_ptr<const go::Error> handshakeError(SSL* ssl) {
  auto* p = static_cast<std::shared_ptr<const go::Error>*>(SSL_get_ex_data(ssl, errorIndex()));
  return p ? *p : nullptr;
}

ClientConfig caPinnedConfig(std::string_view pin, std::string serverName, bool untimed) {
  // Normalizing here makes a bad pin throw while the config is built. An empty serverName is
  // noticed only in the handshake, by checkPinned.
  std::string p = NormalizePin(pin);
  ClientConfig c;
  c.serverName = serverName;
  c.minVersion = TLS1_2_VERSION;
  c.verify = [p, serverName, untimed](const std::vector<X509*>& chain) { checkPinned(p, chain, serverName, untimed); };
  return c;
}

ClientConfig StreamConfig(std::string_view pin) {
  std::string p = NormalizePin(pin);
  ClientConfig c;
  c.minVersion = TLS1_3_VERSION;
  c.alpn = {"h2"};
  // The platform chose the one location this stream reaches: no name to check.
  c.verify = [p](const std::vector<X509*>& chain) { verifyCAPinned(p, chain, "", std::time(nullptr)); };
  return c;
}

// ---- Transports ----

namespace {

std::shared_ptr<httpx::Transport> pinnedTransport(std::string_view pin, bool untimed) {
  // As in the configs, a bad pin throws at once. The callbacks keep their own copy of p, because
  // they run after this call has returned.
  std::string p = NormalizePin(pin);
  httpx::TransportOptions o;
  o.noProxy = true;
  // libcurl bounds the connection and the handshake together.
  o.connectTimeout = 10 * go::kSecond;
  o.handshakeFailuresAreDialErrors = true;
  o.tls.minVersion = TLS1_2_VERSION;
  o.tls.http1Only = true;
  o.tls.serverName = [](const std::string& host) { return PinnedServerName(host); };
  o.tls.verify = [p, untimed](const std::vector<X509*>& chain, const std::string& name) {
    checkPinned(p, chain, name, untimed);
  };
  return std::make_shared<httpx::Transport>(std::move(o));
}

}  // namespace

std::shared_ptr<httpx::Transport> CAPinnedTransport(std::string_view pin) {
  return pinnedTransport(pin, false);
}
std::shared_ptr<httpx::Transport> CAPinnedTransportUntimed(std::string_view pin) {
  return pinnedTransport(pin, true);
}

std::string ServerCAFingerprint(std::string_view address, const httpx::Context& ctx, go::Duration timeout) {
  std::string serverName;
  try {
    go::HostPort hp = go::splitHostPort(address);
    // serverName stays empty for an address, and the callback below then uses the host itself.
    if (!isIP(hp.host)) serverName = localdName();
  } catch (const go::Error& e) {
    throw go::errorf("dial tcp: %w", e);
  }
  httpx::TransportOptions o;
  o.noProxy = true;
  o.connectTimeout = timeout;
  o.tls.verify = [](const std::vector<X509*>&, const std::string&) {};  // nothing is checked: first use
  o.tls.serverName = [serverName](const std::string& host) { return serverName.empty() ? host : serverName; };
  httpx::Transport t(std::move(o));
  // The connect time-out ends a silent peer with its own message; the context
  // only bounds what it can't (name resolution).
  httpx::TLSState st = t.handshake("https://" + std::string(address), ctx.withTimeout(timeout + go::kSecond));
  Chain chain = parseChain(st.peerCertificates);
  for (size_t i = 1; i < chain.size(); i++) {
    if (!isCA(chain[i].get())) continue;
    // Null means verified. With this CA as the only root and no intermediates, it must have signed
    // the leaf itself, and both must be within their dates now. For a leaf, an unrelated CA and
    // the signer, the second fails and the third is returned.
    if (!verifyServer(chain[0].get(), {chain[i].get()}, {}, "", std::time(nullptr))) return Fingerprint(chain[i].get());
  }
  throw go::Error("server did not present a location CA certificate");
}

}  // namespace vost::tlsx
