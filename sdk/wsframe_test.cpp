/*
 * Checks the frame encoder and the header parser against fixed byte strings, and then against each
 * other. A table case is encoded, compared with its expected bytes, parsed back and unmasked to
 * the payload it started from. The second test takes what the table leaves out: the reserved bits
 * and the close payload.
 */
#include "sdk/wsframe.h"

#include <gtest/gtest.h>

namespace vost::sdk::ws {
namespace {

// Takes ints because a braced list of char would reject constants such as 0x81 as narrowing; zero
// bytes are kept.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

// The examples of RFC 6455, section 5.7, both ways.
TEST(WsFrame, RFCExamples) {
  const std::array<uint8_t, 4> key{0x37, 0xfa, 0x21, 0x3d};
  struct Case {
    std::string name;
    uint8_t opcode;
    bool fin;
    std::string payload;
    bool masked;
    std::string head;  // the frame's bytes before its payload
    std::string wire;  // the whole frame, when short enough to write out
  } cases[] = {
      {"unmasked Hello", kText, true, "Hello", false, bytes({0x81, 0x05}),
       bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f})},
      {"masked Hello", kText, true, "Hello", true, bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d}),
       bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})},
      {"first fragment", kText, false, "Hel", false, bytes({0x01, 0x03}), bytes({0x01, 0x03, 0x48, 0x65, 0x6c})},
      {"last fragment", kContinuation, true, "lo", false, bytes({0x80, 0x02}), bytes({0x80, 0x02, 0x6c, 0x6f})},
      {"ping", kPing, true, "Hello", false, bytes({0x89, 0x05}), ""},
      {"256 bytes", kBinary, true, std::string(256, 'x'), false, bytes({0x82, 0x7E, 0x01, 0x00}), ""},
      {"64 KiB", kBinary, true, std::string(65536, 'y'), false,
       bytes({0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}), ""},
      {"empty binary", kBinary, true, "", true, bytes({0x82, 0x80, 0x37, 0xfa, 0x21, 0x3d}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = encodeFrame(c.opcode, c.fin, c.payload, c.masked ? &key : nullptr);
    ASSERT_EQ(f.substr(0, c.head.size()), c.head);
    if (!c.wire.empty()) {
      EXPECT_EQ(f, c.wire);
    }
    // Catches stray trailing bytes in the cases without wire: 64 KiB must give 10 + 65536 = 65546.
    EXPECT_EQ(f.size(), c.head.size() + c.payload.size());

    // Parsed back, also from every cut of the header.
    for (size_t cut = 0; cut < c.head.size(); cut++) {
      FrameHeader h;
      // A header cut short gives 0, which tells the caller to read more.
      EXPECT_EQ(parseFrameHeader(std::string_view(f).substr(0, cut), h), 0u) << cut;
    }
    FrameHeader h;
    ASSERT_EQ(parseFrameHeader(f, h), c.head.size());
    EXPECT_EQ(h.fin, c.fin);
    EXPECT_EQ(h.opcode, c.opcode);
    EXPECT_EQ(h.rsv, 0);
    EXPECT_EQ(h.masked, c.masked);
    EXPECT_EQ(h.length, c.payload.size());
    std::string payload = f.substr(c.head.size());
    if (h.masked) {
      EXPECT_EQ(h.mask, key);
      // Unmasked in two pieces, as a payload arriving in parts is.
      applyMask(payload.data(), 3 < payload.size() ? 3 : payload.size(), h.mask);
      // The offset keeps the key in step: byte 3 needs key[3], where a fresh start would use
      // key[0].
      if (payload.size() > 3) applyMask(payload.data() + 3, payload.size() - 3, h.mask, 3);
    }
    EXPECT_EQ(payload, c.payload);
  }
}

TEST(WsFrame, ReservedBitsAndClosePayload) {
  FrameHeader h;
  // 0xC1 is 1100 0001 in binary, so (0xC1 >> 4) & 7 leaves 4 once the FIN bit is masked off.
  ASSERT_EQ(parseFrameHeader(bytes({0xC1, 0x00}), h), 2u);
  EXPECT_EQ(h.rsv, 4);
  // 1000 is 0x03E8, high byte first.
  EXPECT_EQ(closePayload(1000, "detached"), bytes({0x03, 0xE8}) + "detached");
  EXPECT_EQ(closePayload(4003, ""), bytes({0x0F, 0xA3}));
}

}  // namespace
}  // namespace vost::sdk::ws
