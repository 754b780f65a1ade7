// One TLS session that we drive ourselves over a byte connection (a relay
// through the platform, or a TCP connection for a direct sign-in), with
// HTTP/2 on top (libnghttp2), or HTTP/1.1 for one request where the peer
// doesn't speak HTTP/2. The TLS runs on memory buffers, so the byte
// connection can be anything that moves bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/errors.h"
#include "internal/httpx/context.h"
#include "internal/httpx/http.h"
#include "internal/tlsx/tlsx.h"
#include "sdk/stream.h"

typedef struct ssl_st SSL;

namespace vost::sdk {

// The HTTP/2 health check: a ping after this long without any frame, and
// the wait for its answer.
inline constexpr go::Duration kStreamPingAfter = 60 * go::kSecond;
inline constexpr go::Duration kStreamPingTimeout = 15 * go::kSecond;
// How long choosing a connection waits for the reader to take in what has
// already arrived on it.
inline constexpr auto kStreamCatchUp = std::chrono::seconds(2);

// A request that the location provably never took in: refused by it
// (REFUSED_STREAM, or a stream above the last one its GOAWAY accepted), or
// the connection ended before any frame of it went out. It is safe to send
// again; its text is the cause's.
class NotProcessed : public go::ErrorBase<NotProcessed> {
 public:
  explicit NotProcessed(std::shared_ptr<const go::Error> cause)
      : go::ErrorBase<NotProcessed>(cause->message(), {cause}) {}
};

// A two-way stream opened with extended CONNECT (RFC 8441): the location's
// answer, then bytes both ways until either side ends. One thread may read
// while another writes; cancel is safe from any thread.
class StreamTunnel {
 public:
  virtual ~StreamTunnel() = default;
  virtual int status() const = 0;
  virtual const httpx::Header& header() const = 0;
  // Up to n bytes; 0 once the location ended its side. Throws the stream's
  // failure (a reset, a broken connection) and why ctx ended.
  virtual size_t read(char* buf, size_t n, const httpx::Context& ctx) = 0;
  // Hands all n bytes to the connection, waiting while much is queued
  // already. Throws the stream's failure.
  virtual void write(const char* buf, size_t n) = 0;
  // Ends our side once what is queued has gone out.
  virtual void closeWrite() = 0;
  // Resets the stream: reads and writes in progress fail. More than once is fine.
  virtual void cancel() = 0;
};

class StreamConn : public std::enable_shared_from_this<StreamConn> {
 public:
  ~StreamConn();
  StreamConn(const StreamConn&) = delete;
  StreamConn& operator=(const StreamConn&) = delete;

  // A TLS client session on bc with the given settings, bounded by ctx. The
  // byte connection is closed on failure; the error is the handshake's (our
  // certificate check's own error when it refused the chain).
  static std::shared_ptr<StreamConn> handshake(const httpx::Context& ctx, std::shared_ptr<ByteConn> bc,
                                               const tlsx::ClientConfig& cfg);

  // The application protocol the handshake agreed on ("" for none).
  const std::string& alpn() const { return alpn_; }
  // Runs f with the TLS session (under the connection's lock).
  void withTLS(const std::function<void(SSL*)>& f);
  // The TLS side of the connection, as replies carry it.
  const httpx::TLSState& tlsState() const { return tls_; }

  // Starts HTTP on the session: HTTP/2 when "h2" was agreed, HTTP/1.1 when
  // allowed and nothing else was; otherwise throws. The HTTP/1.1 form takes
  // one request only ("the connection is in use" afterwards).
  void startHTTP(bool allowHTTP1);

  // One request; returns once the reply's headers are in. The request's
  // context bounds the wait and the reading of the body. submitted runs
  // once the request's frames are handed to the connection (under its lock).
  // With first, the request goes only as the connection's first one:
  // nullptr when another request was put on it before. Throws NotProcessed
  // when the location provably never took the request in.
  httpx::ResponsePtr roundTrip(httpx::Request& req, const std::function<void()>& submitted = {}, bool first = false);

  // A tunnel for protocol to the URL's path by extended CONNECT, with the
  // given header fields, once the reply's headers are in (any status); null
  // when the location's settings don't allow extended CONNECT. ctx bounds
  // the wait for the reply.
  std::shared_ptr<StreamTunnel> connect(const httpx::Context& ctx, const std::string& url, const std::string& protocol,
                                        const httpx::Header& header);

  // No error so far, no GOAWAY and no end of the relay among what has
  // arrived, and room for one more request.
  bool canTakeRequest();
  // No request in flight.
  bool idle();
  // Closes the connection once no request is in flight any more (now, when
  // none is).
  void retire();
  // Ends the connection: requests in flight fail.
  void close();

  // The health-check periods (tests shorten them).
  void setHealthCheck(go::Duration pingAfter, go::Duration pingTimeout);

  struct Impl;

 private:
  StreamConn();
  std::shared_ptr<Impl> i_;
  std::string alpn_;
  httpx::TLSState tls_;
};

}  // namespace vost::sdk
