/*
 * Checks the parsing of recovery copies and the passphrases derived from them against values
 * computed by system tools. Each test makes a fresh random key in its own temporary directory, so
 * the expected values come from the vector. Edits to the text rely on its layout: 5 prefix
 * characters, then 58 base32 digits.
 */
#include "location/locationkey/locationkey.h"

#include <gtest/gtest.h>

#include <regex>

#include "internal/gocompat/errors.h"
#include "location/locationkey/locationkey_testing.h"
#include "testing/tempdir.h"

namespace vost::locationkey {
namespace {

using testing::makeVector;
using testing::opensslPassphrase;
using testing::Vector;

// Written out again because the constant in the implementation is local to its file; a new wording
// has to go into both.
constexpr const char* kBadCopy = "not a location key recovery copy (VSTK1-...), or it has a typo";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string refusal(std::string_view text) {
  try {
    Parse(text);
  } catch (const go::Error& e) {
    return e.what();
  }
  return "accepted";
}

TEST(LocationKey, TheFormsPeopleTypeGiveTheSameKey) {
  testing::TempDir dir;
  Vector v = makeVector(dir);
  std::string lower = v.copy;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Puts sep after the prefix and then between groups of the given length: with "-" and 5, the 58
  // digits become eleven full groups and one of 3.
  auto brokenUp = [&](std::string_view sep, size_t every) {
    std::string s = "VSTK1" + std::string(sep);
    std::string body = v.copy.substr(5);
    for (size_t i = 0; i < body.size(); ++i) {
      if (i > 0 && i % every == 0) s += sep;
      s += body[i];
    }
    return s;
  };
  const std::vector<std::string> forms = {
      v.copy,
      lower,
      brokenUp("-", 5),
      brokenUp(" ", 4),
      brokenUp("\r\n", 16),
      brokenUp("\t-\n", 3),
      "  \n" + v.copy + "\n",
      "v-s-t-k-1" + lower.substr(5),
  };
  std::string want = opensslPassphrase(dir, v.keyHex, "node-1");
  for (const auto& text : forms) {
    SCOPED_TRACE(text);
    Key k = Parse(text);
    EXPECT_EQ(k.ID(), v.id);
    EXPECT_EQ(k.DataRecovery("node-1"), want);
  }
  EXPECT_TRUE(std::regex_match(v.id, std::regex("lk-[0-9a-f]{12}")));
}

TEST(LocationKey, MalformedCopiesAreRefusedWithOneMessage) {
  testing::TempDir dir;
  Vector v = makeVector(dir);
  // 57 or 59 digits leave a last group of 1 or 3, which base32 can't have. 35 and 37 bytes decode
  // properly, from 56 and 60 digits, and fail only because the size must be 36.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"blanks only", " \n\t- "},
      {"prefix alone", "VSTK1"},
      {"no prefix", v.copy.substr(5)},
      {"padding kept", v.padded},
      {"one padding character", v.copy + "="},
      {"35 bytes", v.body35},
      {"37 bytes", v.body37},
      {"a character short", v.copy.substr(0, 62)},
      {"a character more", v.copy + "A"},
      {"not base32", v.copy.substr(0, 10) + "1" + v.copy.substr(11)},
      {"not base32 (8)", v.copy.substr(0, 10) + "8" + v.copy.substr(11)},
  };
  for (size_t i = 0; i < 5; ++i) {
    std::string s = v.copy;
    s[i] = s[i] == '1' ? '2' : 'X';
    cases.push_back({"prefix character " + std::to_string(i), s});
  }
  // Every one of the first 57 body characters is guarded by the check bytes.
  for (size_t i = 0; i < 57; ++i) {
    std::string s = v.copy;
    char& c = s[5 + i];
    // The shift 1 + i % 31 runs from 1 to 31, so modulo 32 the digit always changes and stays in
    // the alphabet.
    c = kAlphabet[(kAlphabet.find(c) + 1 + i % 31) % 32];
    cases.push_back({"body character " + std::to_string(i), s});
  }
  for (const auto& [name, text] : cases) EXPECT_EQ(refusal(text), kBadCopy) << name << ": " << text;
}

TEST(LocationKey, TheLastCharactersSpareBitsAreNotChecked) {
  testing::TempDir dir;
  Vector v = makeVector(dir);
  // 58 digits carry 290 bits for 288: the last digit's low two bits are spare.
  std::string s = v.copy;
  // XOR with 3 flips just those two bits and stays in the alphabet: A (0) would become D (3).
  s[62] = kAlphabet[kAlphabet.find(s[62]) ^ 3];
  EXPECT_EQ(Parse(s).ID(), v.id);
}

TEST(LocationKey, DataRecoveryIsHKDFOfTheNodeIDInModhex) {
  testing::TempDir dir;
  // The second makeVector at the end overwrites the key files in dir, but v holds its values as
  // strings and stays usable.
  Vector v = makeVector(dir);
  Key k = Parse(v.copy);
  const std::regex form("([cbdefghijklnrtuv]{4}-){7}[cbdefghijklnrtuv]{4}");
  std::set<std::string> seen;
  for (std::string node : {"node-1", "node-2", "", "0f6c1e0a-4b1d-4c57-9a59-4b2bd2d2f7d1", "nœud 7"}) {
    SCOPED_TRACE(node);
    std::string p = k.DataRecovery(node);
    EXPECT_EQ(p, opensslPassphrase(dir, v.keyHex, node));
    EXPECT_EQ(k.DataRecovery(node), p);
    EXPECT_TRUE(std::regex_match(p, form)) << p;
    EXPECT_TRUE(seen.insert(p).second) << "another node ID, the same passphrase";
  }
  // Another key, another passphrase for the same node.
  EXPECT_NE(Parse(makeVector(dir).copy).DataRecovery("node-1"), k.DataRecovery("node-1"));
}

}  // namespace
}  // namespace vost::locationkey
