// The HTTP engine: requests and replies with streamed bodies both ways over
// libcurl (loaded on first use), with our own certificate checks, Unix-socket
// and bridged connections, and errors that tell a failed dial from a failure
// after the request went out.
//
//   httpx::Transport t;                       // or Transport(opts)
//   httpx::Request req;
//   req.method = "POST";
//   req.url = "https://h:8443/v1/x";          // path and query sent as written
//   req.header.set("Authorization", "Bearer " + token);
//   req.setBody(json);                        // or body + getBody for a stream
//   req.ctx = ctx;                            // deadline and cancellation
//   auto resp = t.roundTrip(req);             // returns once the headers are in
//   std::string body = resp->body().readAll();  // or read() piece by piece
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/url.h"
#include "internal/httpx/context.h"

typedef struct ssl_st SSL;
typedef struct x509_st X509;

namespace vost::httpx {

// Header fields in order; names compare without regard to case.
class Header {
 public:
  Header() = default;
  Header(std::initializer_list<std::pair<std::string, std::string>> l) : fields_(l) {}

  // The first value of the field, or "".
  std::string get(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every value of the field by one.
  void set(std::string_view name, std::string value);
  void add(std::string name, std::string value);
  void del(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A source of body bytes.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to n bytes into buf; 0 at the end. Throws on failure.
  virtual size_t read(char* buf, size_t n) = 0;
};

// Reads bytes in place, without a copy: they must stay alive and unchanged
// for as long as the request may read them, which keep (when given) makes
// sure of.
class ViewReader : public BodyReader {
 public:
  explicit ViewReader(std::string_view s, std::shared_ptr<const void> keep = nullptr)
      : s_(s), keep_(std::move(keep)) {}
  size_t read(char* buf, size_t n) override;

 private:
  std::string_view s_;
  std::shared_ptr<const void> keep_;
  size_t pos_ = 0;
};

class StringReader : public ViewReader {
 public:
  explicit StringReader(std::string s) : StringReader(std::make_shared<const std::string>(std::move(s))) {}
  // Reads bytes held elsewhere too, without a copy of its own: a big body made
  // again for a resend costs no memory.
  explicit StringReader(const std::shared_ptr<const std::string>& s) : ViewReader(*s, s) {}
};

struct Request {
  std::string method = "GET";
  // Absolute URL; its path and query are sent exactly as written.
  std::string url;
  Header header;
  // Go's Request.Host: the Host header when not empty, else the URL's host.
  std::string host;
  // The body (null: none) and a factory that makes it again for a resend
  // (null: the body can't be sent twice).
  std::shared_ptr<BodyReader> body;
  std::function<std::shared_ptr<BodyReader>()> getBody;
  // Bytes in the body; -1 when unknown (sent chunked on HTTP/1.1).
  int64_t contentLength = -1;
  Context ctx;
  // Called with the TLS session of the connection just before the request is
  // sent (new or reused connection), e.g. to export keying material.
  std::function<void(SSL*)> onTLS;
  // Storage the reply's body is read into (what it holds is dropped), so a
  // caller that reads many long replies can hand each one's storage to the
  // next instead of taking fresh memory every time.
  std::string replyStorage;

  // A body of these bytes that can be made again any number of times.
  void setBody(std::string bytes);
  // A body of bytes read in place, never copied (a big buffer reused from
  // request to request, or a secret that must leave no copy behind): they
  // must outlive the reply, unless keep owns them; then the request holds
  // keep until its last reader goes.
  void setBorrowedBody(std::string_view bytes, std::shared_ptr<const void> keep = nullptr);
};

// The TLS side of a reply.
struct TLSState {
  bool present = false;  // the reply came over TLS
  std::string version;   // "TLSv1.3"
  std::string alpn;      // negotiated protocol, "" when none
  // The chain the server presented, leaf first, as DER.
  std::vector<std::string> peerCertificates;
};

class Transfer;

// The body of a reply that a transport of our own produces (HTTP/2 inside a
// relayed stream), in place of a libcurl transfer.
class ResponseSource : public BodyReader {
 public:
  // Ends the body early; safe to call more than once.
  virtual void close() = 0;
};

// The body of a reply, read as it arrives.
class ResponseBody {
 public:
  explicit ResponseBody(Transfer* t) : t_(t) {}
  explicit ResponseBody(ResponseSource* s) : t_(nullptr), src_(s) {}
  // Up to n bytes; 0 at the end. Throws on a failed transfer, a cancelled
  // context or a stalled connection.
  size_t read(char* buf, size_t n);
  // Everything up to limit bytes (the rest is left unread). A body read
  // whole from its start comes in the request's replyStorage.
  std::string readAll(size_t limit = SIZE_MAX);
  // Reads up to limit bytes, ignoring failures, and gives the connection back.
  void drain(size_t limit = 65536);
  // Ends the transfer; safe to call more than once.
  void close();

 private:
  Transfer* t_;
  ResponseSource* src_ = nullptr;
};

class Response {
 public:
  // A reply whose body comes from src (transports other than Transport).
  explicit Response(std::unique_ptr<ResponseSource> src);
  ~Response();
  int status = 0;
  std::string proto;  // "HTTP/1.1", "HTTP/2"
  Header header;
  TLSState tls;
  // The request this is a reply to (its URL after any rewriting by a transport).
  std::string url;

  ResponseBody& body() { return body_; }

 private:
  friend class Transport;
  Response(std::unique_ptr<Transfer> t);
  std::unique_ptr<Transfer> transfer_;
  std::unique_ptr<ResponseSource> source_;
  ResponseBody body_;
};

using ResponsePtr = std::unique_ptr<Response>;

// Go's http.RoundTripper: one request, one reply; errors are thrown.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual ResponsePtr roundTrip(Request& req) = 0;
};

// The connection could not be made (Go's *net.OpError with Op "dial"): name
// resolution, connection, connect time-out, and on transports that count them
// so, TLS handshake and certificate failures. Nothing was sent.
class DialError : public go::ErrorBase<DialError> {
 public:
  using go::ErrorBase<DialError>::ErrorBase;
  // "dial tcp ADDR: cause" (ADDR left out when empty).
  static DialError make(const std::string& net, const std::string& addr, const go::Error& cause);
};

// A failure in or after sending (the request may have reached the server).
class TransportError : public go::ErrorBase<TransportError> {
 public:
  using go::ErrorBase<TransportError>::ErrorBase;
};

// The server's certificate was refused (by the library's checks or by
// TLSConfig::verify); found in the chain of the DialError or TransportError
// thrown, with the same text. Tells "this server speaks TLS, but not as a
// server we trust" from "this server doesn't speak TLS".
class CertificateError : public go::ErrorBase<CertificateError> {
 public:
  using go::ErrorBase<CertificateError>::ErrorBase;
};

// Go's *url.Error: `Get "URL": cause`, as the HTTP client reports failures.
go::URLError urlError(std::string_view method, std::string_view url, const std::exception& cause);

struct TLSConfig {
  // Turns certificate checks off altogether.
  bool insecure = false;
  // When set, replaces the library's certificate checks: called on every full
  // handshake with the presented chain (leaf first) and the server name;
  // throwing refuses the handshake. Sessions are then never resumed.
  std::function<void(const std::vector<X509*>& chain, const std::string& serverName)> verify;
  // The server name (SNI and name check) for a dialled host; default the host
  // itself. IP literals send no SNI.
  std::function<std::string(const std::string& host)> serverName;
  // Lowest TLS version, as OpenSSL's TLS1_2_VERSION; 0 for the library's.
  int minVersion = 0;
  // Offer no application protocols: HTTP/1.1 only.
  bool http1Only = false;
};

// How long a transfer may go without a byte moving either way: then it ends
// with "the server sent nothing for 5m0s". The servers set no overall time
// limit, so this is what keeps a stalled connection from holding a command
// for ever. Five minutes; tests make it short.
go::Duration& stallLimit();

struct TransportOptions {
  TLSConfig tls;
  // Never use a proxy (loopback hosts never do anyway).
  bool noProxy = false;
  // Connection and TLS handshake together.
  go::Duration connectTimeout = 30 * go::kSecond;
  // A transfer during which nothing moves for this long ends (stallLimit()
  // when the options are made): no transfer waits for ever on a stalled
  // connection. Only the time spent waiting for the connection counts, not
  // the time the caller takes between two reads.
  go::Duration stallTime = stallLimit();
  // Count TLS handshake and certificate failures as DialErrors (pinned
  // connections, where a wrong peer means "try another endpoint").
  bool handshakeFailuresAreDialErrors = false;
  // Every connection goes to this Unix socket (the URL's host is only a name).
  std::string unixSocket;
  // Every connection is made by this function, which returns a connected
  // socket (vsock, for instance); the transport bridges to it.
  std::function<int()> dial;
  // Idle connections kept per transport, and for how long (whole seconds).
  size_t maxIdle = 4;
  go::Duration idleTimeout = 90 * go::kSecond;
};

struct Pool;
struct Bridge;

// The sending transport. Connections are reused between requests of one
// transport only; transports never share connections or TLS sessions.
class Transport : public RoundTripper {
 public:
  Transport();
  explicit Transport(TransportOptions opts);
  ~Transport() override;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  ResponsePtr roundTrip(Request& req) override;

  // Connects (and does the TLS handshake) without sending anything; gives the
  // TLS state of the connection. For probes.
  TLSState handshake(const std::string& url, const Context& ctx);

  const TransportOptions& options() const { return *opts_; }

 private:
  std::shared_ptr<const TransportOptions> opts_;
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<Bridge> bridge_;
  std::mutex bridgeMu_;
  std::shared_ptr<Bridge> bridge();
};

// localhost, 127.0.0.0/8, ::1 (bracketed or not) and IPv4-mapped 127.x.
bool isLoopbackHost(std::string host);

// True when libcurl has been loaded into this process.
bool engineLoaded();

// A connected vsock stream socket (for TransportOptions::dial); throws a
// DialError.
int dialVsock(unsigned cid, unsigned port);

}  // namespace vost::httpx
