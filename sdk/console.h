// A WebSocket connection made by the client (a VM's serial console).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vost::sdk {

// One reader and one writer may use a connection at once: a thread may read
// while another writes, closes or cancels it.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  struct Message {
    std::string data;
    bool binary = false;
  };
  // The next message. Returns false when the peer closed the connection
  // (closeCode() tells how); throws on a failed connection.
  virtual bool read(Message& m) = 0;
  virtual void write(std::string_view data, bool binary = true) = 0;
  // How long close waits for the peer's close frame by default.
  static constexpr std::chrono::milliseconds kCloseWait{5000};
  // Sends a close frame and waits for the peer's, at most `wait`: a peer that
  // never answers is cut off then. Safe to call more than once.
  virtual void close(uint16_t code = 1000, std::string_view reason = "",
                     std::chrono::milliseconds wait = kCloseWait) = 0;
  // Ends a read or write in progress from another thread; the connection is
  // unusable afterwards.
  virtual void cancel() = 0;

  // The largest message read accepts; a bigger one fails the connection.
  virtual void setReadLimit(size_t bytes) = 0;

  // The close code the peer sent (0 while open or when it sent none), and
  // the reason that came with it.
  virtual uint16_t closeCode() const = 0;
  virtual std::string closeReason() const = 0;
  // The subprotocol the server agreed to ("" for none).
  virtual std::string subprotocol() const = 0;
};

}  // namespace vost::sdk
