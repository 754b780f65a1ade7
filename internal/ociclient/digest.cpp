/*
 * Computes sha256 and sha512 digests in the "algorithm:hex" form with OpenSSL, piece by piece or
 * in one call, and checks whether a text has that form.
 */
#include <openssl/evp.h>

#include "internal/gocompat/format.h"
#include "internal/gocompat/regexp.h"
#include "internal/ociclient/ociclient.h"

namespace vost::ociclient {

struct Hasher::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(std::string_view algorithm) : s_(std::make_unique<State>()), algorithm_(algorithm) {
  const EVP_MD* md = algorithm == "sha256" ? EVP_sha256() : algorithm == "sha512" ? EVP_sha512() : nullptr;
  if (!md) throw go::errorf("digest algorithm %q is not supported", algorithm);
  s_->ctx = EVP_MD_CTX_new();
  // If this throws, s_ is already built, so its State still frees the context.
  if (!s_->ctx || EVP_DigestInit_ex(s_->ctx, md, nullptr) != 1) throw go::Error("cannot start a hash");
}

Hasher::~Hasher() = default;

void Hasher::update(const void* data, size_t n) {
  if (n) EVP_DigestUpdate(s_->ctx, data, n);
}

// Finishes the hash: the context takes no more data afterwards, so call this once, after the last
// update.
std::string Hasher::digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(s_->ctx, md, &len);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = algorithm_ + ":";
  for (unsigned i = 0; i < len; i++) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string sha256Digest(std::string_view bytes) {
  Hasher h;
  h.update(bytes);
  return h.digest();
}

// Uses sha512 when the digest to compare with starts with "sha512:"; any other text, even an empty
// one, gets sha256.
std::string digestLike(std::string_view like, std::string_view bytes) {
  Hasher h(like.substr(0, 7) == "sha512:" ? "sha512" : "sha256");
  h.update(bytes);
  return h.digest();
}

bool validDigest(std::string_view digest) {
  static const go::Regexp re("sha256:[a-f0-9]{64}|sha512:[a-f0-9]{128}");
  return re.match(digest);
}

}  // namespace vost::ociclient
