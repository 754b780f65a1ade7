// Streams relayed through the platform: the platform relays raw bytes between
// us and the location, and we run our own TLS (checked against the pinned
// location CA) and HTTP/2 inside. The dial function that opens one relay is
// the command line's; the transport that sends requests over it lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/httpx/context.h"
#include "internal/httpx/http.h"
#include "internal/tlsx/tlsx.h"

namespace vost::sdk {

// One relayed byte stream (a WebSocket to the platform carrying binary messages).
class ByteConn {
 public:
  virtual ~ByteConn() = default;
  // Up to n bytes into buf; 0 at the end of the stream. Throws on failure.
  virtual size_t read(char* buf, size_t n) = 0;
  // All n bytes. Throws on failure.
  virtual void write(const char* buf, size_t n) = 0;
  // Ends the stream; safe to call more than once and from another thread.
  virtual void close() = 0;
  // Bytes received from the peer so far, read or still waiting to be read.
  // With ending(), this lets the HTTP/2 connection above take in what has
  // already arrived (a GOAWAY, the end of the relay) before it puts a new
  // request on the stream. A connection that can't tell says 0 and false.
  virtual uint64_t received() { return 0; }
  // The peer's end or a failure has been received, or close() was called:
  // what is written now may never arrive.
  virtual bool ending() { return false; }
};

// Opens one relay to the location. Errors are thrown as they are; an
// APIError in one (the platform refused the relay) reaches the caller alone.
using StreamDialer = std::function<std::shared_ptr<ByteConn>(const httpx::Context&)>;

class StreamConn;

// The TLS handshake with the location inside a new relay has this long (on
// top of the caller's own limits).
inline constexpr go::Duration kStreamHandshakeTimeout = 10 * go::kSecond;

// The HTTP transport over relayed streams: one HTTP/2 connection to locald at
// a time, on a freshly dialled relay when the last one broke or the location
// said GOAWAY. A request the location provably never took in is sent once
// more on a new relay; one it may have taken in is never sent again.
class StreamTransport : public httpx::RoundTripper {
 public:
  StreamTransport(StreamDialer dial, std::string pin);
  ~StreamTransport() override;

  httpx::ResponsePtr roundTrip(httpx::Request& req) override;
  // Ends the current connection when no request is in flight on it.
  void closeIdleConnections();
  // Called each time a new relay is opened.
  void setOpened(std::function<void()> opened);

  // The current connection when it is healthy and has room for one more
  // request; otherwise a new one on a freshly dialled relay (one dial at a
  // time). Local-credential sign-in borrows it for its one request.
  std::shared_ptr<StreamConn> conn(const httpx::Context& ctx);

  const std::string& pin() const { return pin_; }

 private:
  // Retires the current connection and makes a new one (under mu_).
  std::shared_ptr<StreamConn> replace(const httpx::Context& ctx);

  StreamDialer dial_;
  std::string pin_;
  tlsx::ClientConfig tls_;
  std::function<void()> opened_;
  std::mutex mu_;
  std::shared_ptr<StreamConn> cur_;
};

// Checks the pin as the relayed TLS settings need it (its error is thrown).
std::shared_ptr<StreamTransport> newStreamTransport(StreamDialer dial, std::string_view pin);

}  // namespace vost::sdk
