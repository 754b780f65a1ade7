#include "sdk/stream.h"

#include "internal/gocompat/format.h"
#include "internal/tlsx/tlsx.h"
#include "sdk/streamconn.h"

namespace vost::sdk {

StreamTransport::StreamTransport(StreamDialer dial, std::string pin)
    : dial_(std::move(dial)), pin_(std::move(pin)), tls_(tlsx::StreamConfig(pin_)) {}

StreamTransport::~StreamTransport() = default;

void StreamTransport::setOpened(std::function<void()> opened) {
  opened_ = std::move(opened);
}

std::shared_ptr<StreamConn> StreamTransport::conn(const httpx::Context& ctx) {
  std::lock_guard<std::mutex> l(mu_);
  if (cur_ && cur_->canTakeRequest()) return cur_;
  return replace(ctx);
}

std::shared_ptr<StreamConn> StreamTransport::replace(const httpx::Context& ctx) {
  // A broken or full connection is forgotten; requests still running on it
  // finish there, and it closes after the last one.
  if (cur_) cur_->retire();
  cur_.reset();

  auto bc = dial_(ctx);
  if (!bc) throw go::Error("the stream dialer gave no connection");
  std::shared_ptr<StreamConn> c;
  try {
    c = StreamConn::handshake(ctx.withTimeout(kStreamHandshakeTimeout), bc, tls_);
  } catch (const std::exception& e) {
    bc->close();
    throw go::errorf("TLS with the location through the platform: %w", *go::toError(e));
  }
  if (c->alpn() != "h2") {
    c->close();
    throw go::Error("the location didn't offer HTTP/2 through the platform");
  }
  try {
    c->startHTTP(false);
  } catch (const go::Error&) {
    c->close();
    throw;
  }
  cur_ = c;
  if (opened_) opened_();
  return c;
}

httpx::ResponsePtr StreamTransport::roundTrip(httpx::Request& req) {
  auto c = conn(req.ctx);
  try {
    return c->roundTrip(req);
  } catch (const NotProcessed&) {
    if (req.body) {
      if (!req.getBody) throw;
      req.body = req.getBody();
    }
  }
  // The location never took the request in (it was going away, or the relay
  // ended before the request went out): it is sent once more, unchanged (its
  // idempotency key too), as the first request of a relay, which a location
  // answers even when it ends every connection after one answer: the
  // current relay when no request has used it yet, else a new one, which no
  // other request can reach before this one is on it (the lock is held
  // until then).
  std::unique_lock<std::mutex> l(mu_);
  auto unlock = [&] { l.unlock(); };
  if (cur_ && cur_ != c && cur_->canTakeRequest()) {
    try {
      if (auto resp = cur_->roundTrip(req, unlock, true)) return resp;
    } catch (const NotProcessed&) {
      // Still unsent (it ended just now): a new relay takes it.
      if (!l.owns_lock()) throw;
    }
  }
  return replace(req.ctx)->roundTrip(req, unlock);
}

void StreamTransport::closeIdleConnections() {
  std::lock_guard<std::mutex> l(mu_);
  if (cur_ && cur_->idle()) {
    cur_->close();
    cur_.reset();
  }
}

std::shared_ptr<StreamTransport> newStreamTransport(StreamDialer dial, std::string_view pin) {
  tlsx::StreamConfig(pin);
  return std::make_shared<StreamTransport>(std::move(dial), std::string(pin));
}

}  // namespace vost::sdk
