#include "sdk/wsframe.h"

#include <openssl/rand.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "internal/gocompat/format.h"

namespace vost::sdk::ws {

std::string encodeFrame(uint8_t opcode, bool fin, std::string_view payload, const std::array<uint8_t, 4>* key) {
  std::string f;
  f.reserve(payload.size() + 14);
  f += static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0F));
  uint8_t maskBit = key ? 0x80 : 0;
  uint64_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(maskBit | n);
  } else if (n <= 0xFFFF) {
    f += static_cast<char>(maskBit | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(maskBit | 127);
    for (int i = 7; i >= 0; i--) f += static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  if (key) f.append(reinterpret_cast<const char*>(key->data()), 4);
  size_t at = f.size();
  f.append(payload);
  if (key) applyMask(f.data() + at, payload.size(), *key);
  return f;
}

size_t parseFrameHeader(std::string_view buf, FrameHeader& h) {
  if (buf.size() < 2) return 0;
  auto b = [&](size_t i) { return static_cast<uint8_t>(buf[i]); };
  h.fin = b(0) & 0x80;
  h.rsv = (b(0) >> 4) & 0x07;
  h.opcode = b(0) & 0x0F;
  h.masked = b(1) & 0x80;
  uint64_t n = b(1) & 0x7F;
  size_t at = 2;
  if (n == 126 || n == 127) {
    size_t width = n == 126 ? 2 : 8;
    if (buf.size() < at + width) return 0;
    n = 0;
    for (size_t i = 0; i < width; i++) n = (n << 8) | b(at + i);
    at += width;
  }
  h.length = n;
  if (h.masked) {
    if (buf.size() < at + 4) return 0;
    for (size_t i = 0; i < 4; i++) h.mask[i] = b(at + i);
    at += 4;
  }
  return at;
}

void applyMask(char* data, size_t n, const std::array<uint8_t, 4>& key, uint64_t offset) {
  for (size_t i = 0; i < n; i++) data[i] = static_cast<char>(data[i] ^ key[(offset + i) & 3]);
}

std::string readLimitText(size_t limit) {
  return go::sprintf("a message is larger than %d bytes", static_cast<int64_t>(limit));
}

std::string closePayload(uint16_t code, std::string_view reason) {
  std::string p;
  p += static_cast<char>(code >> 8);
  p += static_cast<char>(code & 0xFF);
  p.append(reason);
  return p;
}

}  // namespace vost::sdk::ws

namespace vost::sdk {

namespace {

// Read failures of the connection, as the WebSocket layer's own are worded.
struct ProtocolError {
  uint16_t code;
  std::string text;
};

class TunnelWebSocket : public WebSocket {
 public:
  explicit TunnelWebSocket(std::shared_ptr<StreamTunnel> t) : t_(std::move(t)) {}
  ~TunnelWebSocket() override { t_->cancel(); }

  bool read(Message& m) override {
    std::lock_guard<std::mutex> r(rmu_);
    if (!pending_.empty()) {
      m = std::move(pending_.front());
      pending_.pop_front();
      return true;
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      if (peerClosed_) return false;
    }
    return readMessage(m, httpx::Context::background());
  }

  void write(std::string_view data, bool binary) override {
    std::lock_guard<std::mutex> w(wmu_);
    if (closeSent_) throw go::Error("writing to the console: the connection is closed");
    send(binary ? ws::kBinary : ws::kText, data, "writing to the console");
  }

  void close(uint16_t code, std::string_view reason, std::chrono::milliseconds wait) override {
    {
      std::lock_guard<std::mutex> w(wmu_);
      if (closeSent_) return;
      closeSent_ = true;
      try {
        send(ws::kClose, ws::closePayload(code, reason), "closing the console");
      } catch (const go::Error&) {
        t_->cancel();
        return;
      }
    }
    // The peer answers with its close frame. A read in progress takes it in;
    // else we read for it here, for the wait at most, keeping the messages
    // that come before it for the next read.
    std::unique_lock<std::mutex> r(rmu_, std::try_to_lock);
    if (!r.owns_lock()) {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait_for(l, wait, [&] { return peerClosed_ || broken_; });
    } else {
      auto ctx = httpx::Context::background().withTimeout(go::Duration(wait.count() * go::kMillisecond.Nanoseconds()));
      try {
        Message m;
        while (!closed() && readMessage(m, ctx)) pending_.push_back(std::move(m));
      } catch (const go::Error&) {
      }
    }
    if (!closed()) t_->cancel();
  }

  void cancel() override {
    {
      std::lock_guard<std::mutex> l(mu_);
      broken_ = true;
      cv_.notify_all();
    }
    t_->cancel();
  }

  void setReadLimit(size_t bytes) override { limit_ = bytes; }
  uint16_t closeCode() const override {
    std::lock_guard<std::mutex> l(mu_);
    return code_;
  }
  std::string closeReason() const override {
    std::lock_guard<std::mutex> l(mu_);
    return reason_;
  }
  std::string subprotocol() const override { return ""; }

 private:
  // One frame to the location, masked (under wmu_). Throws "what: ...".
  void send(uint8_t opcode, std::string_view payload, const char* what) {
    std::array<uint8_t, 4> key;
    if (RAND_bytes(key.data(), 4) != 1) throw go::errorf("%s: no random bytes for the mask", what);
    std::string f = ws::encodeFrame(opcode, true, payload, &key);
    try {
      t_->write(f.data(), f.size());
    } catch (const std::exception& e) {
      throw go::errorf("%s: %w", what, *go::toError(e));
    }
  }

  // The next message; false after the location's close frame (answered
  // with ours unless we sent one first). Throws "reading from the console: ...".
  bool readMessage(Message& m, const httpx::Context& ctx) {
    try {
      std::string msg;
      bool inMessage = false, binary = false;
      for (;;) {
        ws::FrameHeader h;
        size_t hl;
        while ((hl = ws::parseFrameHeader(std::string_view(in_).substr(pos_), h)) == 0) more(ctx);
        pos_ += hl;
        bool control = h.opcode & 0x08;
        if (h.rsv) throw ProtocolError{1002, "a frame with reserved bits set"};
        if (h.masked) throw ProtocolError{1002, "a masked frame from the server"};
        if (control && (h.opcode > ws::kPong || !h.fin || h.length > 125))
          throw ProtocolError{1002, "a bad control frame"};
        if (!control && (h.opcode > ws::kBinary || (h.opcode == ws::kContinuation) != inMessage))
          throw ProtocolError{1002, "a bad data frame"};
        if (!control && (h.length > limit_ || msg.size() + h.length > limit_))
          throw ProtocolError{1009, ws::readLimitText(limit_)};
        while (in_.size() - pos_ < h.length) more(ctx);
        std::string_view payload(in_.data() + pos_, h.length);
        pos_ += h.length;
        switch (h.opcode) {
          case ws::kPing: {
            std::lock_guard<std::mutex> w(wmu_);
            if (!closeSent_) send(ws::kPong, payload, "reading from the console");
            break;
          }
          case ws::kPong:
            break;
          case ws::kClose:
            peerClose(payload);
            return false;
          default:
            if (!inMessage) {
              inMessage = true;
              binary = h.opcode == ws::kBinary;
            }
            msg.append(payload);
            if (h.fin) {
              m.data = std::move(msg);
              m.binary = binary;
              return true;
            }
        }
        // Drop what has been read, now and then, so the buffer doesn't grow.
        if (pos_ > 65536) {
          in_.erase(0, pos_);
          pos_ = 0;
        }
      }
    } catch (const ProtocolError& e) {
      fail(e.code);
      throw go::errorf("reading from the console: %s", e.text);
    } catch (const go::Error& e) {
      fail(0);
      if (go::is(e, httpx::ErrCanceled) || go::is(e, httpx::ErrDeadlineExceeded)) throw;
      throw go::errorf("reading from the console: %w", e);
    }
  }

  void more(const httpx::Context& ctx) {
    char buf[16384];
    size_t n = t_->read(buf, sizeof buf, ctx);
    if (n == 0) throw go::Error("unexpected EOF");
    if (pos_ > 0 && pos_ == in_.size()) {
      in_.clear();
      pos_ = 0;
    }
    in_.append(buf, n);
  }

  void peerClose(std::string_view payload) {
    if (payload.size() == 1) throw ProtocolError{1002, "a bad close frame"};
    uint16_t code = 1005;  // no code given
    std::string reason;
    if (payload.size() >= 2) {
      code = static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]));
      reason.assign(payload.substr(2));
    }
    sendCloseOnce(code == 1005 ? "" : ws::closePayload(code, ""));
    t_->closeWrite();
    std::lock_guard<std::mutex> l(mu_);
    peerClosed_ = true;
    code_ = code == 1005 ? 0 : code;
    reason_ = std::move(reason);
    cv_.notify_all();
  }

  // Our close frame, unless one went out already; a connection that can't
  // take it any more is past caring.
  void sendCloseOnce(std::string_view payload) {
    std::lock_guard<std::mutex> w(wmu_);
    if (closeSent_) return;
    closeSent_ = true;
    try {
      send(ws::kClose, payload, "closing the console");
    } catch (const go::Error&) {
    }
  }

  bool closed() {
    std::lock_guard<std::mutex> l(mu_);
    return peerClosed_ || broken_;
  }

  // A broken connection: our close frame with the code (when there is one
  // to give and none went out yet), then the stream is reset.
  void fail(uint16_t code) {
    if (code) sendCloseOnce(ws::closePayload(code, ""));
    {
      std::lock_guard<std::mutex> l(mu_);
      broken_ = true;
      cv_.notify_all();
    }
    t_->cancel();
  }

  std::shared_ptr<StreamTunnel> t_;
  std::atomic<size_t> limit_{16 << 20};
  // Read side: one reader at a time (a read, or a close waiting for the
  // peer's close frame), and the messages a close took in.
  std::mutex rmu_;
  std::string in_;
  size_t pos_ = 0;
  std::deque<Message> pending_;
  // Write side: frames go out one at a time.
  std::mutex wmu_;
  bool closeSent_ = false;
  // Shared state.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool peerClosed_ = false, broken_ = false;
  uint16_t code_ = 0;
  std::string reason_;
};

}  // namespace

std::unique_ptr<WebSocket> tunnelWebSocket(std::shared_ptr<StreamTunnel> tunnel) {
  return std::make_unique<TunnelWebSocket>(std::move(tunnel));
}

}  // namespace vost::sdk
