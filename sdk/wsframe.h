// WebSocket frames (RFC 6455) as a client writes and reads them, for the
// console carried over an HTTP/2 stream of the relayed connection (RFC 8441),
// where the WebSocket starts without an HTTP/1.1 upgrade.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/console.h"
#include "sdk/streamconn.h"

namespace vost::sdk::ws {

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

struct FrameHeader {
  bool fin = false;
  uint8_t rsv = 0;  // the three reserved bits
  uint8_t opcode = 0;
  bool masked = false;
  uint64_t length = 0;
  std::array<uint8_t, 4> mask{};
};

// A frame's header and its payload, masked with key when one is given (a
// client must mask what it sends).
std::string encodeFrame(uint8_t opcode, bool fin, std::string_view payload, const std::array<uint8_t, 4>* key);

// Parses the header at the start of buf: the header's size, or 0 when buf
// holds only part of it.
size_t parseFrameHeader(std::string_view buf, FrameHeader& h);

// XORs data with the mask, starting at the given offset into the payload.
void applyMask(char* data, size_t n, const std::array<uint8_t, 4>& key, uint64_t offset = 0);

// What a read says of a message above the read limit.
std::string readLimitText(size_t limit);

// A close frame's payload: the code (two bytes, big-endian) and the reason.
std::string closePayload(uint16_t code, std::string_view reason);

}  // namespace vost::sdk::ws

namespace vost::sdk {

// The console's WebSocket on a tunnel that the location accepted.
std::unique_ptr<WebSocket> tunnelWebSocket(std::shared_ptr<StreamTunnel> tunnel);

}  // namespace vost::sdk
