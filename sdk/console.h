// A WebSocket connection made by the client (a VM's serial console).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vost::sdk {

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

  // The close code the peer sent (0 while open or when it sent none).
  virtual uint16_t closeCode() const = 0;
  // The subprotocol the server agreed to ("" for none).
  virtual std::string subprotocol() const = 0;
};

}  // namespace vost::sdk
