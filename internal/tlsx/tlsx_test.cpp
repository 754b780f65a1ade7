/*
 * Tests the pinning code directly on strings and certificates, and over real TLS connections to a
 * FakeServer on this machine. Certificates are issued while the tests run, by authorities made in
 * the test itself, so their dates can be placed around the current time. serving() gives a leaf
 * that passes and lets a case spoil one property; get() sends a request through a transport, and
 * handshake() drives a bare SSL with a ClientConfig. Many refusals are compared by their text,
 * which shows which check made them.
 */
#include "internal/tlsx/tlsx.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "testing/fake_server.h"
#include "vost_constants.h"

namespace vost::tlsx {
namespace {

using testing::Cert;
using testing::CertSpec;
using testing::FakeServer;
using testing::TLSChain;
using namespace std::chrono_literals;

const std::string kServing = kRoleLocaldServing;
// kRoleArc ends in a dot, so this is a sibling of the serving role, whose last number is 1.
const std::string kOtherRole = std::string(kRoleArc) + "2";
const std::string kLocald = std::string("locald.") + build::kLocationInternalDomain;

// The cases sit on both sides of the limit: 16 digits pass, 15 behind a prefix don't.
// "0123456789abcdeg" has 16 characters, so it gets past the length check and fails on the g. The
// messages quote the pin as it was given, not as normalized.
TEST(Pin, Normalize) {
  struct {
    std::string in, want, err;
  } cases[] = {
      {"SHA256:AB:CD:EF:01:23:45:67:89", "abcdef0123456789", ""},
      {"  sha256:0123456789abcdef0123  ", "0123456789abcdef0123", ""},
      {"0123456789ABCDEF", "0123456789abcdef", ""},
      {"sha256:0123456789abcde", "",
       R"(certificate fingerprint "sha256:0123456789abcde" is too short (need 16+ hex characters))"},
      {"0123456789abcdeg", "", R"(certificate fingerprint "0123456789abcdeg" is not hexadecimal)"},
      {"sha256:", "", R"(certificate fingerprint "sha256:" is too short (need 16+ hex characters))"},
  };
  for (const auto& c : cases) {
    if (c.err.empty()) {
      EXPECT_EQ(NormalizePin(c.in), c.want) << c.in;
    } else {
      try {
        NormalizePin(c.in);
        // Reached only when NormalizePin accepted a pin it should refuse.
        ADD_FAILURE() << c.in;
      } catch (const go::Error& e) {
        EXPECT_EQ(std::string(e.what()), c.err);
      }
    }
  }
}

TEST(Pin, MatchesAndAgrees) {
  // 16 digits and 48 more make the 64 of a full SHA-256.
  std::string fp = "sha256:" + std::string("0123456789abcdef") + std::string(48, 'a');
  EXPECT_TRUE(PinMatches("0123456789ABCDEF", fp));
  EXPECT_TRUE(PinMatches(fp, fp));
  // Differs from the fingerprint in the 16th digit, the last one this pin has.
  EXPECT_FALSE(PinMatches("0123456789abcdee", fp));
  EXPECT_FALSE(PinMatches(fp + "0", fp));  // longer than the fingerprint
  EXPECT_FALSE(PinMatches("short", fp));
  EXPECT_TRUE(PinMatches("0123456789abcdef", fp.substr(7)));               // fingerprint without prefix
  EXPECT_FALSE(PinMatches("0123456789abcdef", "SHA256:" + fp.substr(7)));  // taken as it is

  EXPECT_TRUE(PinsAgree("0123456789abcdef", fp));
  // Here the shorter pin comes second, which takes PinsAgree through its swap.
  EXPECT_TRUE(PinsAgree(fp, "01:23:45:67:89:AB:CD:EF"));
  EXPECT_TRUE(PinsAgree(fp, fp));
  EXPECT_FALSE(PinsAgree("0123456789abcdee", fp));
  EXPECT_FALSE(PinsAgree("zz", fp));
}

// The rows with a role show that it outranks the key usages in both directions; the rest go
// through the fallback to key usage. A policy outside the arc counts as no role.
TEST(Roles, IsLocaldServing) {
  Cert ca = Cert::authority();
  struct {
    std::string name;
    CertSpec spec;
    bool want;
  } cases[] = {
      {"serving role", {.policies = {kServing}}, true},
      {"serving role beside client auth", {.ekus = {"clientAuth"}, .policies = {"1.2.3", kServing}}, true},
      {"other role with server auth", {.ekus = {"serverAuth"}, .policies = {kOtherRole}}, false},
      {"deeper arc is another role", {.ekus = {"serverAuth"}, .policies = {kServing + ".7"}}, false},
      {"no role, server auth", {.ekus = {"serverAuth"}}, true},
      {"no role, server and client auth", {.ekus = {"serverAuth", "clientAuth"}}, false},
      {"no role, any usage", {.ekus = {"serverAuth", "any"}}, false},
      {"no role, no usage", {}, false},
      {"foreign policy, server auth", {.ekus = {"serverAuth"}, .policies = {"1.3.6.1.4.1.99999.1"}}, true},
  };
  // The issued certificate is a temporary that lives to the end of this statement, long enough for
  // the borrowed X509 pointer.
  for (const auto& c : cases) EXPECT_EQ(IsLocaldServing(ca.issue(c.spec).x509()), c.want) << c.name;
  // Makes sure that the constant is a well-formed identifier, although one of its numbers doesn't
  // fit in 64 bits. ASN1_OBJECT_free accepts null, so a failed check does no further harm.
  ASN1_OBJECT* o = OBJ_txt2obj(kRoleLocaldServing, 1);
  EXPECT_NE(o, nullptr);
  ASN1_OBJECT_free(o);
}

// Addresses come back as they are; a host name gives way to the locald name.
TEST(Names, PinnedServerName) {
  EXPECT_EQ(PinnedServerName("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(PinnedServerName("::1"), "::1");
  EXPECT_EQ(PinnedServerName("loc1.example.com"), kLocald);
}

// A serving leaf for the fake server, reachable by 127.0.0.1 and by name.
CertSpec serving(CertSpec s = {}) {
  // Fills in just what the case left empty, so an explicit name or address replaces the good one.
  if (s.dnsNames.empty()) s.dnsNames = {kLocald};
  if (s.ips.empty()) s.ips = {"127.0.0.1"};
  // A case that sets key usages gets no role added. That is how the table below reaches the
  // fallback of IsLocaldServing.
  if (s.policies.empty() && s.ekus.empty()) s.policies = {kServing};
  return s;
}

// The result of one request; err is empty when ok is true.
struct Outcome {
  bool ok;
  std::string err;
};

// Any go::Error must carry a DialError. This is checked here, so it holds for the refusals a test
// expects as well.
Outcome get(httpx::Transport& t, const std::string& url) {
  httpx::Request r;
  r.url = url + "/v1/ping";
  try {
    auto resp = t.roundTrip(r);
    resp->body().readAll();
    return {true, ""};
  } catch (const go::Error& e) {
    EXPECT_NE(go::as<httpx::DialError>(e), nullptr) << "pin failures are dial errors: " << e.what();
    return {false, e.what()};
  }
}

TEST(Pinned, ChainTable) {
  auto now = std::chrono::system_clock::now();
  Cert ca = Cert::authority("Location CA");
  Cert other = Cert::authority("Other CA");
  // The CA starts in 48 hours and its leaf in 49. chainValidAt therefore gives 49 hours from now
  // plus a second, which lies within both windows, and the untimed transport accepts.
  Cert futureCA = Cert::authority("Future CA", now + 48h, now + 24h * 400);
  // Valid from 400 days ago until yesterday. The leaves below run from 300 days to 48 hours ago,
  // so the second try judges them 300 days back, when both were valid.
  Cert expiredCA = Cert::authority("Old CA", now - 24h * 400, now - 24h);
  Cert root = Cert::authority("Root");
  // A CA that isn't self-signed, for the rows that pin it directly and those that pin the root
  // above it.
  Cert inter = root.issue({.commonName = "Intermediate", .isCA = true});

  // wantTimed and wantUntimed are the results of the two transports. errPart is a piece of the
  // timed transport's error; the untimed one's text is only printed.
  struct Case {
    std::string name;
    TLSChain chain;
    std::string pin;
    bool byName;  // dial "localhost" instead of 127.0.0.1
    bool wantTimed, wantUntimed;
    std::string errPart;
  };
  // 16 digits, the shortest pin allowed.
  std::string full = ca.hex(), prefix = ca.hex().substr(0, 16);
  std::vector<Case> cases = {
      {"full pin", {ca.issue(serving()), {ca}}, full, false, true, true, ""},
      {"prefix pin with prefix and colons",
       {ca.issue(serving()), {ca}},
       "SHA256:" + prefix.substr(0, 2) + ":" + prefix.substr(2),
       false,
       true,
       true,
       ""},
      {"by name checks the locald name", {ca.issue(serving()), {ca}}, full, true, true, true, ""},
      {"by name, leaf lacks the locald name",
       {ca.issue(serving({.dnsNames = {"localhost"}})), {ca}},
       full,
       true,
       false,
       false,
       "x509: certificate is valid for localhost, not " + kLocald},
      {"by address, leaf lacks the address",
       {ca.issue(serving({.ips = {"10.9.9.9"}})), {ca}},
       full,
       false,
       false,
       false,
       "x509: certificate is valid for 10.9.9.9, not 127.0.0.1"},
      {"common name is never a name",
       {ca.issue({.commonName = kLocald, .policies = {kServing}}), {ca}},
       full,
       true,
       false,
       false,
       "not valid for any names"},
      {"leaf only",
       {ca.issue(serving()), {}},
       full,
       false,
       false,
       false,
       "server certificate is not issued by the pinned location CA sha256:" + full},
      {"wrong CA",
       {other.issue(serving()), {other}},
       full,
       false,
       false,
       false,
       "not issued by the pinned location CA"},
      {"pinned CA present but did not sign",
       {other.issue(serving()), {ca}},
       full,
       false,
       false,
       false,
       "does not verify against the pinned location CA: x509: certificate signed by unknown authority"},
      {"CA as serving certificate",
       {ca, {ca}},
       full,
       false,
       false,
       false,
       "server presented a CA certificate as its serving certificate"},
      {"other role",
       {ca.issue(serving({.ekus = {"serverAuth"}, .policies = {kOtherRole}})), {ca}},
       full,
       false,
       false,
       false,
       "is from the pinned location CA but is not locald's serving certificate"},
      {"client auth as well",
       {ca.issue(serving({.ekus = {"serverAuth", "clientAuth"}})), {ca}},
       full,
       false,
       false,
       false,
       "not locald's serving certificate"},
      {"server auth alone", {ca.issue(serving({.ekus = {"serverAuth"}})), {ca}}, full, false, true, true, ""},
      {"client auth only",
       {ca.issue(serving({.ekus = {"clientAuth"}})), {ca}},
       full,
       false,
       false,
       false,
       "incompatible key usage"},
      {"intermediate pinned, partial chain", {inter.issue(serving()), {inter}}, inter.hex(), false, true, true, ""},
      {"root pinned through an intermediate",
       {inter.issue(serving()), {inter, root}},
       root.hex().substr(0, 20),
       false,
       true,
       true,
       ""},
      {"chain from the future",
       {futureCA.issue(serving({.notBefore = now + 49h, .notAfter = now + 24h * 300})), {futureCA}},
       futureCA.hex(),
       false,
       false,
       true,
       "certificate has expired or is not yet valid"},
      {"expired chain",
       {expiredCA.issue(serving({.notBefore = now - 24h * 300, .notAfter = now - 48h})), {expiredCA}},
       expiredCA.hex(),
       false,
       false,
       true,
       "certificate has expired or is not yet valid"},
      {"expired chain with a wrong name",
       {expiredCA.issue(serving(
            {.dnsNames = {"x.example"}, .ips = {"10.1.1.1"}, .notBefore = now - 24h * 300, .notAfter = now - 48h})),
        {expiredCA}},
       expiredCA.hex(),
       false,
       false,
       false,
       "does not verify"},
      {"expired chain from the wrong CA",
       {expiredCA.issue(serving({.notBefore = now - 24h * 300, .notAfter = now - 48h})), {expiredCA}},
       full,
       false,
       false,
       false,
       "not issued by the pinned location CA"},
  };
  for (const auto& c : cases) {
    // A new server for each row, so the requests looked at below belong to this row.
    FakeServer s({.tls = c.chain});
    s.on("GET", "/v1/ping").reply(200, "pong");
    std::string url = c.byName ? "https://localhost:" + std::to_string(s.port()) : s.url();
    auto timed = CAPinnedTransport(c.pin);
    auto untimed = CAPinnedTransportUntimed(c.pin);
    Outcome a = get(*timed, url), b = get(*untimed, url);
    EXPECT_EQ(a.ok, c.wantTimed) << c.name << ": " << a.err;
    EXPECT_EQ(b.ok, c.wantUntimed) << c.name << " (untimed): " << b.err;
    if (!c.errPart.empty() && !a.ok) {
      EXPECT_NE(a.err.find(c.errPart), std::string::npos) << c.name << ": " << a.err;
    }
    // A request is recorded only after a good handshake, so at(0) is safe to call only if one of
    // the two got through.
    if (c.byName && (a.ok || b.ok)) {
      auto got = s.requests().at(0);
      // The name sent in the handshake is the locald name, while the Host header keeps the name
      // that was dialled.
      EXPECT_EQ(got.sni, kLocald) << c.name;
      EXPECT_EQ(got.header("Host"), "localhost:" + std::to_string(s.port())) << c.name;
    }
    for (const auto& r : s.requests()) {
      EXPECT_EQ(r.alpn, "") << c.name << ": pinned connections offer no application protocol";
      EXPECT_FALSE(r.sessionResumed) << c.name;
    }
  }
}

// Compares the whole message: "dial tcp: " stands in front once, and the pin is shown in full.
TEST(Pinned, MessageOfAFailedPin) {
  Cert ca = Cert::authority(), other = Cert::authority();
  FakeServer s({.tls = TLSChain{ca.issue(serving()), {ca}}});
  auto t = CAPinnedTransport(other.hex());
  Outcome o = get(*t, s.url());
  EXPECT_EQ(o.err, "dial tcp: server certificate is not issued by the pinned location CA sha256:" + other.hex());
}

// Two transports with different pins take turns on one server, so anything shared between them
// would let the wrong pin through.
TEST(Pinned, EveryHandshakeIsChecked) {
  Cert ca = Cert::authority(), other = Cert::authority();
  FakeServer s({.tls = TLSChain{ca.issue(serving()), {ca}}});
  s.on("GET", "/v1/ping").reply(200, "pong");
  auto right = CAPinnedTransport(ca.hex());
  auto wrong = CAPinnedTransport(other.hex());
  EXPECT_TRUE(get(*right, s.url()).ok);
  EXPECT_TRUE(get(*right, s.url()).ok);  // same policy: the connection may be reused
  // A wrong pin is refused on every request, after a good one as well: no
  // connection or TLS session crosses from one pin to another.
  EXPECT_FALSE(get(*wrong, s.url()).ok);
  EXPECT_FALSE(get(*wrong, s.url()).ok);
  EXPECT_TRUE(get(*right, s.url()).ok);
  // The three requests with the right pin arrive; the two with the wrong one end in the handshake.
  EXPECT_EQ(s.requestCount(), 3u);
  for (const auto& r : s.requests()) EXPECT_FALSE(r.sessionResumed);
}

// Pins are judged when the object is made, before any connection. "abc" and "" are too short;
// "xyz0123456789abcdef" is long enough but not hexadecimal.
TEST(Pinned, BadPinFailsToBuild) {
  EXPECT_THROW(CAPinnedTransport("abc"), go::Error);
  EXPECT_THROW(StreamConfig("xyz0123456789abcdef"), go::Error);
  EXPECT_THROW(caPinnedConfig("", "n", false), go::Error);
}

TEST(Pinned, PinnedCA) {
  Cert ca = Cert::authority(), other = Cert::authority();
  Cert leaf = ca.issue(serving());
  // The unrelated CA stands before the signer, so the search has to go past it.
  std::vector<std::string> presented = {leaf.der(), other.der(), ca.der()};
  EXPECT_EQ(PinnedCA(ca.hex().substr(0, 16), presented), ca.fingerprint());
  EXPECT_EQ(PinnedCA(other.hex(), presented), "");  // pinned but not the signer
  EXPECT_EQ(PinnedCA("bad", presented), "");
  // With the leaf alone there is no CA to return, though the pin names the right one.
  EXPECT_EQ(PinnedCA(ca.hex(), std::vector<std::string>{leaf.der()}), "");
  EXPECT_EQ(Fingerprint(ca.der()), ca.fingerprint());
}

// The CA began 10 hours ago and the leaf 2 hours ago, so the leaf's start decides and the result
// is one second after it.
TEST(Pinned, ChainValidAt) {
  auto now = std::chrono::system_clock::now();
  Cert ca = Cert::authority("CA", now - 10h);
  Cert leaf = ca.issue({.notBefore = now - 2h});
  auto t = std::chrono::system_clock::to_time_t(now - 2h);
  EXPECT_EQ(chainValidAt({leaf.x509(), ca.x509()}), t + 1);
  EXPECT_EQ(chainValidAt({}), 0);
  // The chain is good and the pin is right, so the empty name is the only cause for the throw.
  EXPECT_THROW(checkPinned(ca.hex(), {leaf.x509(), ca.x509()}, "", false), go::Error);
}

TEST(Probe, ServerCAFingerprintSkipsCAsThatDidNotSign) {
  Cert ca = Cert::authority(), other = Cert::authority();
  Cert leaf = ca.issue(serving());
  // The CA that didn't sign comes first; taking the first CA presented would return the wrong
  // fingerprint.
  FakeServer s({.tls = TLSChain{leaf, {other, ca}}});
  EXPECT_EQ(ServerCAFingerprint(s.hostPort()), ca.fingerprint());
  // The probe ends after the handshake and sends no HTTP request.
  EXPECT_EQ(s.requestCount(), 0u);
  FakeServer byName({.tls = TLSChain{leaf, {ca}}});
  EXPECT_EQ(ServerCAFingerprint("localhost:" + std::to_string(byName.port())), ca.fingerprint());
  // The server may count its handshake a little after the client is done, so this waits up to 200
  // times 5 ms, one second in all.
  for (int i = 0; i < 200 && byName.handshakes() == 0; i++) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(byName.handshakes(), 1);
}

// The address without a port fails while it is being split, before any connection is tried. The
// silent peer accepts but never answers, so only the time-out ends that probe.
TEST(Probe, Failures) {
  Cert ca = Cert::authority();
  FakeServer leafOnly({.tls = TLSChain{ca.issue(serving()), {}}});
  FakeServer silent({.silent = true});
  struct {
    std::string name, address, err;
  } cases[] = {
      {"no CA", leafOnly.hostPort(), "server did not present a location CA certificate"},
      {"closed port", "127.0.0.1:" + std::to_string(testing::closedPort()), "connect: connection refused"},
      {"silent peer", silent.hostPort(), "timed out"},
      {"no port", "127.0.0.1", "missing port in address"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    try {
      ServerCAFingerprint(c.address, httpx::Context(), 300 * go::kMillisecond);
      ADD_FAILURE() << c.name;
    } catch (const go::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.err), std::string::npos) << c.name << ": " << e.what();
    }
    // The probe may take 300 ms, and its context allows one second more, 1.3 s together; 2 s
    // leaves some room without hiding a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
  }
}

// A TLS handshake of our own with the given settings; "" on success.
std::string handshake(const ClientConfig& cfg, int port, std::string* alpn = nullptr) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  cfg.apply(ctx);
  SSL* ssl = SSL_new(ctx);
  // Has to come before SSL_connect, since the server name goes out in the first message.
  cfg.applyTo(ssl);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string err;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) err = "connect";
  // SSL_set_fd doesn't hand over the socket, so it is closed separately at the end.
  SSL_set_fd(ssl, fd);
  if (err.empty() && SSL_connect(ssl) != 1) {
    // The stored error belongs to ssl and must be fetched before SSL_free. When our check wasn't
    // what refused, a general text stands in.
    auto e = handshakeError(ssl);
    err = e ? e->what() : "handshake failed";
  }
  if (err.empty() && alpn) {
    const unsigned char* p = nullptr;
    unsigned n = 0;
    SSL_get0_alpn_selected(ssl, &p, &n);
    // OpenSSL gives a null pointer and length 0 when no protocol was agreed on; the empty literal
    // keeps null away from assign.
    alpn->assign(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const unsigned char*>("")), n);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return err;
}

// Covers what StreamConfig asks for: the h2 protocol, TLS 1.3 and the pinned CA, but no particular
// name.
TEST(Stream, ConfigNeedsTLS13AndTheRightCA) {
  Cert ca = Cert::authority(), other = Cert::authority();
  // No name is checked on the relayed stream.
  TLSChain chain{ca.issue(serving({.dnsNames = {"anything.example"}, .ips = {"10.0.0.9"}})), {ca}};
  FakeServer good({.tls = chain, .alpn = {"h2"}});
  // Stops at TLS 1.2, below the minimum of the config, so the two sides find no common version.
  FakeServer old({.tls = chain, .maxTLS = TLS1_2_VERSION, .alpn = {"h2"}});
  std::string alpn;
  EXPECT_EQ(handshake(StreamConfig(ca.hex()), good.port(), &alpn), "");
  EXPECT_EQ(alpn, "h2");
  // This refusal comes from OpenSSL and not from our check, so it is enough that there is an
  // error.
  EXPECT_NE(handshake(StreamConfig(ca.hex()), old.port()), "");
  EXPECT_EQ(handshake(StreamConfig(other.hex()), good.port()),
            "server certificate is not issued by the pinned location CA sha256:" + other.hex());
}

TEST(Stream, PinnedConfigChecksTheName) {
  Cert ca = Cert::authority();
  FakeServer s({.tls = TLSChain{ca.issue(serving()), {ca}}});
  EXPECT_EQ(handshake(caPinnedConfig(ca.hex(), kLocald, false), s.port()), "");
  EXPECT_EQ(s.requests().size(), 0u);
  // The pin is right here, so the name alone causes the refusal, and the message must say which
  // name was wanted.
  EXPECT_NE(handshake(caPinnedConfig(ca.hex(), "other.example", false), s.port()).find("not other.example"),
            std::string::npos);
  // The config is built without complaint; the empty name is refused during the handshake.
  EXPECT_EQ(handshake(caPinnedConfig(ca.hex(), "", false), s.port()), "no server name to verify");
}

}  // namespace
}  // namespace vost::tlsx
