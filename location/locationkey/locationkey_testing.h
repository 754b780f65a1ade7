// Recovery copies for tests (header only, tests only), made by the system's
// own tools rather than by the code under test: the copy of 32 random bytes,
// its key ID, and the passphrase that openssl's HKDF gives for a node ID.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "testing/runner.h"
#include "testing/tempdir.h"
#include "vost_constants.h"

namespace vost::locationkey::testing {

using vost::testing::TempDir;

// Runs a shell script in dir with the tools of the system; returns its output.
inline std::string sh(const TempDir& dir, const std::string& script) {
  auto r = vost::testing::runProgram({.program = "/bin/sh",
                                      .args = {"-c", "set -e\n" + script},
                                      .env = {{"PATH", "/usr/bin:/bin"}, {"LABEL", build::kLocationKeyIDLabel}},
                                      .cwd = dir.path().string()});
  EXPECT_EQ(r.exitCode, 0) << script << "\n" << r.err;
  return r.out;
}

// A recovery copy made by the system's tools from 32 random bytes, as a
// location writes it: "VSTK1", then unpadded base32 of the key and the first
// 4 bytes of its SHA-256.
struct Vector {
  std::string copy;    // canonical text
  std::string keyHex;  // the key bytes in hex
  std::string id;      // "lk-" + SHA-256 of label, zero byte, key (first 6 bytes)
  std::string padded;  // the copy with base32's "=" padding kept
  std::string body35;  // the copy of the key and 3 check bytes
  std::string body37;  // the copy of the key, 4 check bytes and one more byte
};

inline Vector makeVector(const TempDir& dir) {
  Vector v;
  sh(dir, "head -c 32 /dev/urandom > key; openssl dgst -sha256 -binary key > sum");
  auto b32 = [&](const std::string& bytes) { return sh(dir, "{ " + bytes + "; } | base32 -w0"); };
  v.padded = "VSTK1" + b32("cat key; head -c 4 sum");
  v.copy = "VSTK1" + sh(dir, "{ cat key; head -c 4 sum; } | base32 -w0 | tr -d =");
  v.body35 = "VSTK1" + sh(dir, "{ cat key; head -c 3 sum; } | base32 -w0 | tr -d =");
  v.body37 = "VSTK1" + sh(dir, "{ cat key; head -c 5 sum; } | base32 -w0 | tr -d =");
  v.keyHex = sh(dir, "od -An -tx1 -v key | tr -d ' \\n'");
  v.id = "lk-" + sh(dir,
                    "{ printf '%s\\0' \"$LABEL\"; cat key; } | openssl dgst -sha256 -binary | head -c 6 |"
                    " od -An -tx1 | tr -d ' \\n'");
  EXPECT_EQ(v.copy.size(), 63u);
  EXPECT_NE(v.padded.find('='), std::string::npos);
  return v;
}

// The passphrase that openssl's HKDF gives, its hex digits mapped to modhex.
inline std::string opensslPassphrase(const TempDir& dir, const std::string& keyHex, const std::string& nodeID) {
  auto r = vost::testing::runProgram(
      {.program = "/usr/bin/openssl",
       .args = {"kdf", "-keylen", "16", "-kdfopt", "digest:SHA256", "-kdfopt", "hexkey:" + keyHex, "-kdfopt",
                "salt:kelpo-wuzzim", "-kdfopt", "info:" + nodeID, "HKDF"},
       .env = {{"PATH", "/usr/bin:/bin"}},
       .cwd = dir.path().string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string out;
  int digits = 0;
  for (char c : r.out) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    if (digits > 0 && digits % 4 == 0) out += '-';
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    out += "cbdefghijklnrtuv"[v];
    ++digits;
  }
  EXPECT_EQ(digits, 32) << r.out;
  return out;
}

}  // namespace vost::locationkey::testing
