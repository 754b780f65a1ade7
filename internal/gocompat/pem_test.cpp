#include "internal/gocompat/pem.h"

#include <gtest/gtest.h>

#include <random>

#include "testing/mutate.h"

namespace vost::go {
namespace {

TEST(PemDecode, FirstBlock) {
  std::string_view rest;
  auto b = pemDecode("text before\n-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\nafter\n", &rest);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, "CERTIFICATE");
  EXPECT_EQ(b->bytes, "ABC");
  EXPECT_EQ(rest, "after\n");

  b = pemDecode(
      "-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: X , Y\r\n\r\nQUJD\r\nREVG\r\n"
      "-----END RSA PRIVATE KEY-----\r\n");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, "RSA PRIVATE KEY");
  EXPECT_EQ(b->headers, (std::map<std::string, std::string>{{"DEK-Info", "X , Y"}, {"Proc-Type", "4,ENCRYPTED"}}));
  EXPECT_EQ(b->bytes, "ABCDEF");

  b = pemDecode("-----BEGIN X-----\n-----END X-----");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, "X");
  EXPECT_EQ(b->bytes, "");

  // A malformed block is passed over for the next good one.
  b = pemDecode("-----BEGIN A-----\nQ!JD\n-----END A-----\n-----BEGIN B-----\nQU JD\tQQ==\n-----END B-----\n");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, "B");
  EXPECT_EQ(b->bytes, "ABCA");
}

TEST(PemEncode, AsGoWritesIt) {
  struct Case {
    std::string bytes;
    std::string base64;
  };
  for (const Case& c :
       std::vector<Case>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe", "//4="}})
    EXPECT_EQ(base64Encode(c.bytes), c.base64) << c.bytes;

  // 49 bytes are 68 characters: one full line of 64, then the rest.
  std::string bytes(49, '\0');
  std::string text = pemEncode({.type = "CERTIFICATE", .headers = {}, .bytes = bytes});
  EXPECT_EQ(text, "-----BEGIN CERTIFICATE-----\n" + std::string(64, 'A') + "\nAA==\n-----END CERTIFICATE-----\n");
  auto back = pemDecode(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, bytes);

  EXPECT_EQ(pemEncode({.type = "X", .headers = {{"A", "1"}, {"Proc-Type", "4,ENCRYPTED"}}, .bytes = "ABC"}),
            "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nA: 1\n\nQUJD\n-----END X-----\n");
}

TEST(PemDecode, NoBlock) {
  const char* cases[] = {
      "",
      "hello",
      "-----BEGIN CERTIFICATE-----\nQUJD\n-----END KEY-----\n",
      "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE----- trailing\n",
      "-----BEGIN CERTIFICATE-----\nQUJD\n",
      "-----BEGIN CERTIFICATE-----\nQUJ\n-----END CERTIFICATE-----\n",
      "-----BEGIN CERTIFICATE-----\nQ===\n-----END CERTIFICATE-----\n",
      "-----BEGIN CERTIFICATE----\nQUJD\n-----END CERTIFICATE----\n",
      "x-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n",
      "-----BEGIN CERTIFICATE-----\nK: v",
      "-----BEGIN X-----\nQUJD=\n-----END X-----\n",
      "-----BEGIN X-----\nQQ==QUJD\n-----END X-----\n",
      "-----BEGIN X-----\nQQ=\n-----END X-----\n",
  };
  for (const char* in : cases) {
    std::string_view rest;
    EXPECT_FALSE(pemDecode(in, &rest)) << in;
    EXPECT_EQ(rest, in);
  }
}

// Many start lines before one end line, or none at all, are read in one pass
// (a decoder that searched again from every start line would take minutes).
TEST(PemDecode, ManyBrokenBlocks) {
  std::string starts;
  for (int i = 0; i < 100000; i++) starts += "-----BEGIN X-----\n";
  EXPECT_FALSE(pemDecode(starts));
  EXPECT_FALSE(pemDecode(starts + "-----END Z-----\n"));
  EXPECT_FALSE(pemDecode(starts + "!!\n-----END X-----\n"));
  auto b = pemDecode(starts + "-----END Z-----\n-----BEGIN Y-----\nQUJD\n-----END Y-----\n");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, "Y");
  b = pemDecode(starts + "QUJD\n-----END X-----\n");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->bytes, "ABC");
}

// Random edits of a well-formed file never crash or hang the decoder; what
// is not decoded leaves the input whole as the rest.
TEST(PemFuzz, RandomEdits) {
  std::mt19937 rng(3);
  const std::string pieces[] = {"-----", "BEGIN ", "END ", "X", "CERTIFICATE", "\n", "\r\n", " ", ":", "=", "QUJD"};
  int blocks = 0;
  const std::string pem =
      "text\n-----BEGIN X-----\nK: v\n\nQUJD\nQQ==\n-----END X-----\n-----BEGIN CERTIFICATE-----\nQUJD\n"
      "-----END CERTIFICATE-----\n";
  for (int n = 0; n < 50000; n++) {
    std::string s = testing::mutate(rng, pem, pieces);
    std::string_view rest;
    auto b = pemDecode(s, &rest);
    ASSERT_LE(rest.size(), s.size());
    ASSERT_TRUE(b || rest.size() == s.size());
    blocks += bool(b);
  }
  EXPECT_GT(blocks, 1000);
}

}  // namespace
}  // namespace vost::go
