#include "location/locationkey/locationkey.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <memory>
#include <optional>
#include <vector>

#include "internal/gocompat/errors.h"
#include "vost_constants.h"

namespace vost::locationkey {

namespace {

constexpr std::string_view kPrefix = "VSTK1";
constexpr size_t kKeySize = 32;
constexpr size_t kCheckSize = 4;
constexpr const char* kBadCopy = "not a location key recovery copy (VSTK1-...), or it has a typo";
// The salt of every node's data-recovery derivation; the location uses the same.
constexpr std::string_view kRecoverySalt = "kelpo-wuzzim";
// Modhex: letters that sit in the same place on most keyboard layouts.
constexpr std::string_view kModhex = "cbdefghijklnrtuv";

constexpr bool asciiLabel(std::string_view s) {
  for (char c : s)
    if (c <= 0 || c >= 0x7f) return false;
  return s.size() == 26;
}
static_assert(asciiLabel(build::kLocationKeyIDLabel), "the key ID label is 26 ASCII characters");

// Wipes a buffer that held key material when it goes out of scope.
template <class T>
struct Wipe {
  T& buf;
  ~Wipe() { OPENSSL_cleanse(buf.data(), buf.size()); }
};

// RFC 4648 base32, standard alphabet, without padding ("=" is not a digit).
constexpr std::array<int8_t, 256> kBase32Digits = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

// Decodes unpadded base32 as Go's decoder does: a last group of 1, 3 or 6
// digits is invalid, and the spare low bits of the last digit are not looked at.
bool decodeBase32(std::string_view text, std::vector<uint8_t>& out) {
  size_t rest = text.size() % 8;
  if (rest == 1 || rest == 3 || rest == 6) return false;
  out.assign(text.size() * 5 / 8, 0);
  uint64_t bits = 0;
  int have = 0;
  size_t n = 0;
  for (char c : text) {
    int8_t d = kBase32Digits[static_cast<uint8_t>(c)];
    if (d < 0) return false;
    bits = (bits << 5) | static_cast<uint64_t>(d);
    have += 5;
    if (have >= 8) {
      have -= 8;
      out[n++] = static_cast<uint8_t>(bits >> have);
    }
  }
  OPENSSL_cleanse(&bits, sizeof bits);
  return n == out.size();
}

}  // namespace

Key fromBytes(std::span<const uint8_t, 32> bytes) {
  Key k;
  std::copy(bytes.begin(), bytes.end(), k.bytes_.begin());
  // The label, its terminating zero byte, then the key: this use of SHA-256
  // stays apart from every other hash of the key.
  std::string_view label(build::kLocationKeyIDLabel);
  std::array<uint8_t, 27 + 32> in{};
  Wipe<decltype(in)> wipeIn{in};
  std::copy(label.begin(), label.end(), in.begin());  // in[26] stays the zero byte
  std::copy(bytes.begin(), bytes.end(), in.begin() + 27);
  uint8_t md[SHA256_DIGEST_LENGTH];
  SHA256(in.data(), in.size(), md);
  static constexpr char hex[] = "0123456789abcdef";
  k.id_ = "lk-";
  for (int i = 0; i < 6; ++i) {
    k.id_ += hex[md[i] >> 4];
    k.id_ += hex[md[i] & 15];
  }
  return k;
}

Key::~Key() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

Key Parse(std::string_view text) {
  std::string plain;
  Wipe<std::string> wipePlain{plain};
  plain.reserve(text.size());
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
    plain += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (!std::string_view(plain).starts_with(kPrefix)) throw go::Error(kBadCopy);
  std::vector<uint8_t> raw;
  Wipe<std::vector<uint8_t>> wipeRaw{raw};
  if (!decodeBase32(std::string_view(plain).substr(kPrefix.size()), raw) || raw.size() != kKeySize + kCheckSize)
    throw go::Error(kBadCopy);
  uint8_t md[SHA256_DIGEST_LENGTH];
  SHA256(raw.data(), kKeySize, md);
  // Compared in constant time: the check bytes derive from the key.
  bool ok = CRYPTO_memcmp(md, raw.data() + kKeySize, kCheckSize) == 0;
  OPENSSL_cleanse(md, sizeof md);
  if (!ok) throw go::Error(kBadCopy);
  return fromBytes(std::span<const uint8_t, 32>(raw.data(), kKeySize));
}

std::string Key::DataRecovery(std::string_view nodeID) const {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr),
                                                        EVP_KDF_free);
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr,
                                                                EVP_KDF_CTX_free);
  if (!ctx) throw go::Error("deriving the data-recovery passphrase: HKDF is not available");
  // OSSL_PARAM wants non-const pointers; OpenSSL only reads these buffers.
  char digest[] = "SHA256";
  std::string salt(kRecoverySalt), info(nodeID);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(bytes_.data()), bytes_.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::array<uint8_t, 16> out{};
  Wipe<std::array<uint8_t, 16>> wipeOut{out};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
    throw go::Error("deriving the data-recovery passphrase failed");
  std::string text;
  text.reserve(39);
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0 && i % 2 == 0) text += '-';
    text += kModhex[out[i] >> 4];
    text += kModhex[out[i] & 15];
  }
  return text;
}

}  // namespace vost::locationkey
