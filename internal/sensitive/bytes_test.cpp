/*
 * Checks what the secret buffer holds after growing, moving and clearing, and compares its base64
 * and JSON writers with fixed texts. Decoder errors are compared by their whole message, byte
 * offset included. The file reader runs against real temporary files and /dev/zero.
 */
#include "internal/sensitive/bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/gocompat/errors.h"
#include "testing/tempdir.h"

namespace vost::sensitive {
namespace {

std::string text(const Bytes& b) {
  return std::string(b.view());
}

TEST(Bytes, GrowsKeepingWhatItHolds) {
  // Starts tiny, so that the 5000 single appends move the block several times; a byte lost in a
  // move would show in the comparison.
  Bytes b(1);
  std::string want;
  for (int i = 0; i < 5000; i++) {
    char c = static_cast<char>('a' + i % 26);
    b.push_back(c);
    want += c;
  }
  b.append("tail");
  EXPECT_EQ(text(b), want + "tail");
  Bytes moved = std::move(b);
  EXPECT_EQ(moved.size(), want.size() + 4);
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

TEST(Bytes, Base64AsGoWritesAndReadsIt) {
  struct Case {
    std::string data, encoded;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc\n", "YWJjCg=="},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
  };
  for (const auto& c : cases) {
    Bytes enc;
    // Text already in the buffer must survive, as the encoder appends.
    enc.append("x:");
    appendBase64(enc, c.data);
    EXPECT_EQ(text(enc), "x:" + c.encoded);
    Bytes dec;
    appendBase64Decoded(dec, c.encoded);
    EXPECT_EQ(text(dec), c.data) << c.encoded;
  }
  Bytes split;
  // Line breaks between quanta and after the padding are skipped.
  appendBase64Decoded(split, "YW55IGNh\r\ncm5hbCBw\nbGVhc3VyZS4=\n");
  EXPECT_EQ(text(split), "any carnal pleasure.");
}

TEST(Bytes, URLSafeBase64WithoutPadding) {
  struct Case {
    std::string data, encoded;
  } cases[] = {
      {"", ""},
      {"a", "YQ"},
      {"ab", "YWI"},
      {std::string("\0\xff\xfe", 3), "AP_-"},
      {std::string("\xfb\xff\xbf", 3), "-_-_"},
  };
  for (const auto& c : cases) {
    Bytes enc;
    enc.append("x:");
    appendBase64URL(enc, c.data);
    EXPECT_EQ(text(enc), "x:" + c.encoded);
  }
}

TEST(Bytes, Base64RefusesWhatGoRefuses) {
  struct Case {
    std::string text, err;
  } cases[] = {
      {"YQ", "illegal base64 data at input byte 0"},   {"YQ=", "illegal base64 data at input byte 3"},
      {"Y===", "illegal base64 data at input byte 1"}, {"YQ==YQ==", "illegal base64 data at input byte 4"},
      {"YW-j", "illegal base64 data at input byte 2"}, {"YWI=x", "illegal base64 data at input byte 4"},
  };
  for (const auto& c : cases) {
    Bytes out;
    try {
      appendBase64Decoded(out, c.text);
      ADD_FAILURE() << c.text << " decoded";
    } catch (const go::Error& e) {
      EXPECT_EQ(e.message(), c.err) << c.text;
    }
  }
}

TEST(Bytes, JSONStringsAsGoEscapesThem) {
  Bytes b;
  // '<', '&' and '>' are escaped too, and the byte 0xff, which is not valid UTF-8, becomes U+FFFD.
  appendJSONString(b, "a\"b\\c\n<&>\x01\xff");
  EXPECT_EQ(text(b), R"("a\"b\\c\n\u003c\u0026\u003e\u0001\ufffd")");
}

TEST(Bytes, ReadsFilesUpToALimit) {
  testing::TempDir dir;
  std::string path = dir.write("v", "0123456789");
  EXPECT_EQ(text(readFile(path, 100)), "0123456789");
  EXPECT_EQ(text(readFile(path, 4)), "0123");
  // Not a regular file, so reading starts with the 4096-byte guess and grows; as it never ends,
  // only the limit stops it.
  EXPECT_EQ(readFile("/dev/zero", 70000).size(), 70000u);
  // An empty file is no error.
  EXPECT_EQ(text(readFile(dir.write("empty", ""), 10)), "");
  try {
    readFile(dir.file("missing"), 10);
    ADD_FAILURE() << "a missing file was read";
  } catch (const go::Error& e) {
    EXPECT_EQ(e.message(), "open " + dir.file("missing") + ": no such file or directory");
  }
}

}  // namespace
}  // namespace vost::sensitive
