/*
 * Makes, stores and loads Ed25519 keys, and signs in at /v1/login with an assertion signed by such
 * a key. SignInBound chooses the route: the client's stream transport, a connection of its own
 * pinned to the CA, or an ordinary client. On the first two, signInOn derives a binding from the
 * live TLS session, has the caller's function make an assertion for it, and posts that on the same
 * connection. On the third the binding is empty, and the server must be reached over https with
 * its certificate checked.
 */
#include "client/localcred/localcred.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "internal/gocompat/format.h"
#include "internal/gocompat/hostport.h"
#include "internal/gocompat/pem.h"
#include "internal/gocompat/url.h"
#include "internal/record/record.h"
#include "internal/tlsx/tlsx.h"
#include "sdk/apierror.h"
#include "sdk/streamconn.h"
#include "vost_constants.h"

namespace vost::localcred {

namespace {

struct Header {
  std::string alg, kid, typ;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("alg", s.alg, rec::Omit::Empty);
    v("kid", s.kid, rec::Omit::Empty);
    v("typ", s.typ, rec::Omit::Empty);
  }
};

// The registered claims we use, then the channel binding.
struct AssertionClaims {
  std::string sub;
  std::vector<std::string> aud;
  int64_t exp = 0;
  int64_t iat = 0;
  std::string jti;
  // The channel binding in base64url; left out of the JSON when the assertion is unbound.
  std::string cb;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("sub", s.sub, rec::Omit::Empty);
    v("aud", s.aud, rec::Omit::Empty);
    v("exp", s.exp, rec::Omit::Empty);
    v("iat", s.iat, rec::Omit::Empty);
    v("jti", s.jti, rec::Omit::Empty);
    v("cb", s.cb, rec::Omit::Empty);
  }
};


// Go writes system errors in lower case, so "Connection refused" becomes "connection refused".
std::string sysErr(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// A plain TCP connection for a direct sign-in.
class TCPConn : public sdk::ByteConn {
 public:
  // Takes ownership of the descriptor, which must be in blocking mode.
  explicit TCPConn(int fd) : fd_(fd) {}
  ~TCPConn() override { ::close(fd_); }
  // Gives what a single recv returns, so fewer than n bytes is normal, and 0 means the end of the
  // stream.
  size_t read(char* buf, size_t n) override {
    for (;;) {
      ssize_t k = ::recv(fd_, buf, n, 0);
      if (k >= 0) return static_cast<size_t>(k);
      if (errno == EINTR) continue;
      if (closed_) throw go::Error("use of closed network connection");
      throw go::errorf("read tcp: %s", sysErr(errno));
    }
  }
  void write(const char* buf, size_t n) override {
    while (n > 0) {
      // send may take just a part, hence the loop. MSG_NOSIGNAL turns a write to a broken
      // connection into an error; otherwise SIGPIPE could end the whole process.
      ssize_t k = ::send(fd_, buf, n, MSG_NOSIGNAL);
      if (k < 0) {
        if (errno == EINTR) continue;
        if (closed_) throw go::Error("use of closed network connection");
        throw go::errorf("write tcp: %s", sysErr(errno));
      }
      buf += k;
      n -= static_cast<size_t>(k);
    }
  }
  void close() override {
    // shutdown wakes a blocked recv in another thread; the descriptor stays
    // valid until the destructor.
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  // Atomic because close may run in another thread than read or write. They consult it after a
  // failure, to report a local close rather than the system's error.
  std::atomic<bool> closed_{false};
};

// Connects to host:port within the connect limit and the context.
std::shared_ptr<sdk::ByteConn> dialTCP(const httpx::Context& ctx, const std::string& host, const std::string& port) {
  std::string addr = go::joinHostPort(host, port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0)
    throw go::errorf("dial tcp: lookup %s: %s", host, std::string(gai_strerror(rc)));
  std::string last = "no address";
  // One deadline covers all addresses together, and the context's own deadline replaces it when
  // that is earlier.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kConnectTimeout.Nanoseconds());
  if (auto d = ctx.deadline(); d && *d < deadline) deadline = *d;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait below can watch
    // the context.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = sysErr(errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // Saved at once, since later calls may overwrite errno.
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      // Poll in short steps so that a cancelled context ends the wait.
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A cancelled context is marked as a timeout too; the check after the loop is what reports
        // the cancellation itself.
        if (left.count() <= 0 || ctx.done()) {
          err = ETIMEDOUT;
          break;
        }
        pollfd p{fd, POLLOUT, 0};
        // Waits at most 50 ms a turn: with 120 ms left the turns are about 50, 50 and 20 ms. A
        // poll that times out or is interrupted just goes round again.
        int pr = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
        if (pr > 0) {
          // A writable socket means the attempt has ended, not that it succeeded. SO_ERROR holds
          // the outcome, with 0 for a connection made.
          socklen_t len = sizeof err;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          break;
        }
      }
    }
    // The descriptor goes back to blocking mode before it is handed over, because TCPConn treats
    // EAGAIN as a failure.
    if (err == 0) {
      ::freeaddrinfo(res);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // Small writes go out at once instead of being held back to be joined with later ones.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::make_shared<TCPConn>(fd);
    }
    ::close(fd);
    last = err == ETIMEDOUT ? "i/o timeout" : sysErr(err);
    if (ctx.done()) break;
  }
  ::freeaddrinfo(res);
  // Comes before the dial error, so that a context that has ended is reported as such and not as a
  // failed connect.
  ctx.check();
  throw go::errorf("dial tcp %s: connect: %s", addr, last);
}

// One sign-in request on a connection of our own.
api::LoginResponse signInOn(const sdk::Client& c, const httpx::Context& ctx, sdk::StreamConn& conn,
                            const std::string& base, const AssertionFunc& assertion) {
  // The order matters: the binding is taken from this connection's finished handshake, the
  // assertion is made for it, and the request goes out on the same connection. On another
  // connection the binding would not match.
  std::string binding;
  conn.withTLS([&](SSL* ssl) { binding = ChannelBinding(ssl); });
  std::string a = assertion(binding);
  api::SignInRequest body;
  body.assertion = a;
  httpx::Request req;
  req.method = "POST";
  req.url = base + "/v1/login";
  req.ctx = ctx;
  req.setBody(rec::encodeCompact(body));
  req.header.set("Content-Type", "application/json");
  req.header.set("User-Agent", c.options().UserAgent);
  auto resp = conn.roundTrip(req);
  // The reply may lack the TLS state, so it is filled in from the connection before promotePin is
  // given the reply.
  if (!resp->tls.present) resp->tls = conn.tlsState();
  // A sign-in widens a prefix pin as any reply does.
  c.promotePin(*resp);
  // A redirect counts as a failure as well, since the assertion is made for this one connection.
  if (resp->status >= 300) throw sdk::NewAPIError(*resp, "POST", "/v1/login");
  std::string data = resp->body().readAll(kReplyLimit);
  resp->body().close();
  return rec::decodeLenient<api::LoginResponse>(data);
}

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A pinned connection of our own to the first https endpoint that answers.
api::LoginResponse signInDirect(const sdk::Client& c, const httpx::Context& ctx, const AssertionFunc& assertion) {
  const auto& o = c.options();
  // The configured server comes first, then the other endpoints in their order.
  std::vector<std::string> candidates{o.Server};
  candidates.insert(candidates.end(), o.Endpoints.begin(), o.Endpoints.end());
  std::set<std::string> seen;
  std::vector<std::shared_ptr<const go::Error>> errs;
  bool tried = false;
  for (const auto& raw : candidates) {
    auto u = go::tryParseURL(trimSlashes(raw));
    // Entries that don't parse, aren't https, have no host or were seen before are passed over
    // without an error. The host is compared with its port, so "h" and "h:443" count as two.
    if (!u || u->scheme != "https" || u->host.empty() || seen.count(u->host)) continue;
    seen.insert(u->host);
    tried = true;
    std::string host = u->Hostname();
    auto cfg = tlsx::caPinnedConfig(o.CAFingerprint, tlsx::PinnedServerName(host), false);
    // HTTP/2 is offered first, with HTTP/1.1 as the other choice.
    cfg.alpn = {"h2", "http/1.1"};
    std::shared_ptr<sdk::StreamConn> conn;
    {
      // This limit covers connecting and the handshake; the sign-in request itself runs under the
      // caller's context.
      auto dctx = ctx.withTimeout(kDialTimeout);
      try {
        auto bc = dialTCP(dctx, host, u->Port().empty() ? "443" : u->Port());
        conn = sdk::StreamConn::handshake(dctx, bc, cfg);
      } catch (const std::exception& e) {
        // When the caller's own context has ended, trying further endpoints is pointless. When
        // just the dial limit ran out, the error is kept and the next endpoint gets its turn.
        if (ctx.done()) ctx.check();
        errs.push_back(go::toError(e));
        continue;
      }
    }
    try {
      // From here on a failure is final and no other endpoint is tried. Closer doesn't exist yet,
      // so the connection is closed by hand.
      conn->startHTTP(true);
    } catch (const std::exception&) {
      conn->close();
      throw;
    }
    // Closes the connection on return and on a throw alike. By the time of a return, signInOn has
    // read the whole reply.
    struct Closer {
      sdk::StreamConn& c;
      ~Closer() { c.close(); }
    } closer{*conn};
    return signInOn(c, ctx, *conn, u->scheme + "://" + u->host, assertion);
  }
  // Tells having nothing to try from having failed everywhere; in the first case there would be no
  // errors to join.
  if (!tried) throw go::Error("the context has no https endpoint to sign in at");
  throw go::join(errs);
}

}  // namespace

// The URL alphabet without "=" padding: a last single byte gives two characters and a last pair
// gives three. "Ma" is 0x4D61, taken as 0x4D6100, whose sextets 19, 22 and 4 give "TWE".
std::string base64URL(std::string_view bytes) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Goes through unsigned char, so that bytes from 0x80 up aren't sign-extended and don't spill
  // into their neighbours' bits.
  auto b = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += tbl[v >> 18 & 63];
    out += tbl[v >> 12 & 63];
    out += tbl[v >> 6 & 63];
    out += tbl[v & 63];
  }
  if (size_t rest = bytes.size() - i) {
    unsigned v = b(i) << 16 | (rest == 2 ? b(i + 1) << 8 : 0);
    out += tbl[v >> 18 & 63];
    out += tbl[v >> 12 & 63];
    if (rest == 2) out += tbl[v >> 6 & 63];
  }
  return out;
}

std::string ChannelBinding(SSL* ssl) {
  // The exporter needs the session's secrets, so before the handshake is finished there is no
  // binding and the result is empty.
  if (!ssl || !SSL_is_init_finished(ssl)) return {};
  unsigned char out[kBindingSize];
  const char* label = build::kLocalCredEKMLabel;
  // Both ends get the same bytes only when they use the same label, length and context; here there
  // is no context.
  if (SSL_export_keying_material(ssl, out, sizeof out, label, std::strlen(label), nullptr, 0, 0) != 1) return {};
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string SignAssertion(const PrivateKey& key, std::string_view keyID, std::string_view subject,
                          std::string_view audience, std::string_view binding, const go::Time& now) {
  if (!key) throw go::Error("no key to sign with");
  Header h{"EdDSA", std::string(keyID), kAssertionType};
  AssertionClaims cl;
  cl.sub = subject;
  if (!audience.empty()) cl.aud = {std::string(audience)};
  cl.iat = now.Unix();
  // Both times are counted from the now passed in, in whole seconds, so exp minus iat is the
  // lifetime.
  cl.exp = now.Add(kAssertionLifetime).Unix();
  // A fresh id makes two assertions differ even when all their other claims are the same.
  cl.jti = sdk::newUUID();
  if (!binding.empty()) cl.cb = base64URL(binding);
  // The signature covers this encoded text, so exactly these characters must appear in the result;
  // encoding the claims again could break it.
  std::string signing = base64URL(rec::encodeCompact(h)) + "." + base64URL(rec::encodeCompact(cl));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  // Ed25519 takes no separate digest, hence the null one, and signs the message in one call. The
  // call with a null output just asks for the signature's size.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(signing.data()),
                     signing.size()) != 1)
    throw go::Error("signing the assertion failed");
  std::string sig(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(signing.data()), signing.size()) != 1)
    throw go::Error("signing the assertion failed");
  sig.resize(len);
  return signing + "." + base64URL(sig);
}

std::string MarshalKey(const PrivateKey& key) {
  if (!key) throw go::Error("x509: unknown key type while marshaling PKCS#8: <nil>");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw go::Error("x509: failed to marshal the private key as PKCS#8");
  // The pointer refers to the BIO's own memory, so the text is copied out before the BIO is freed.
  char* p = nullptr;
  long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

PrivateKey ParseKey(std::string_view data) {
  auto block = go::pemDecode(data);
  if (!block) throw go::Error("no PEM block");
  // d2i moves the pointer it is given, so it gets this separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(block->bytes.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(block->bytes.size()));
  // The new key doesn't depend on info, which is freed whether or not this worked; freeing null
  // does nothing.
  EVP_PKEY* k = info ? EVP_PKCS82PKEY(info) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!k) throw go::Error("x509: failed to parse private key");
  // Owned before the type is checked, so that the throw below frees the key.
  PrivateKey key(k, EVP_PKEY_free);
  if (EVP_PKEY_id(k) != EVP_PKEY_ED25519) throw go::Error("not an Ed25519 key");
  return key;
}

PrivateKey GenerateKey() {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!k) throw go::Error("making an Ed25519 key failed");
  return PrivateKey(k, EVP_PKEY_free);
}

void WriteKeyFile(const std::string& path, const PrivateKey& key) {
  // Done before the file is opened, so that a null key fails without leaving an empty file behind.
  std::string pem = MarshalKey(key);
  // O_EXCL makes an existing file an error, so a key already there isn't overwritten, and the
  // unlink after a failure removes a file made here. Mode 0600 applies from creation, so others
  // can't read the file at any moment.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw go::errorf("open %s: %s", path, sysErr(errno));
  size_t off = 0;
  int err = 0;
  while (off < pem.size()) {
    ssize_t k = ::write(fd, pem.data() + off, pem.size() - off);
    if (k < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    off += static_cast<size_t>(k);
  }
  // The key must reach the disk before this counts as success. close runs in any case, and the
  // first error is the one reported.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(path.c_str());
    throw go::errorf("write %s: %s", path, sysErr(err));
  }
}

api::LoginResponse SignInBound(const sdk::Client& c, const httpx::Context& ctx, const AssertionFunc& assertion) {
  if (const auto& st = c.streamTransport()) {
    auto conn = st->conn(ctx);
    return signInOn(c, ctx, *conn, c.root(), assertion);
  }
  const auto& o = c.options();
  // Needs a pinned CA and neither Platform nor Workload set; all else goes the unbound way below.
  if (!o.Platform && !o.Workload && !o.CAFingerprint.empty()) return signInDirect(c, ctx, assertion);

  // Unbound: the assertion could be replayed by whoever sees it, so it only
  // goes where the server's certificate is checked.
  if (o.Insecure)
    throw go::Error(
        "refusing to send the local credential's assertion over a connection that checks no certificate: pin "
        "the location CA");
  if (!c.root().starts_with("https://"))
    throw go::Error("refusing to send the local credential's assertion without TLS: use an https server");
  // The empty binding makes SignAssertion leave out the cb claim.
  std::string a = assertion("");
  // Works on a copy without token or token source, so the sign-in carries no earlier token and the
  // caller's client keeps its own.
  sdk::Options plainOpts = o;
  plainOpts.Token.clear();
  plainOpts.TokenSource = nullptr;
  sdk::Client plain = sdk::New(plainOpts);
  api::SignInRequest body;
  body.assertion = a;
  api::LoginResponse out;
  plain.DoContext(ctx, "POST", "/v1/login", body, &out);
  return out;
}

}  // namespace vost::localcred
