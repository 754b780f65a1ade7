// A registry repository as a content source: every request goes through the
// registry client.
#include "internal/gocompat/format.h"
#include "internal/ocistore/ocistore.h"

namespace vost::ocistore {
namespace {

class BlobStream : public ReadCloser {
 public:
  explicit BlobStream(ociclient::Blob b) : b_(std::move(b)) {}
  size_t read(char* buf, size_t n) override { return b_.read(buf, n); }
  void close() override { b_.close(); }

 private:
  ociclient::Blob b_;  // closes when dropped
};

}  // namespace

std::optional<go::Error> notFound(const std::exception& err) {
  auto* re = go::as<ociclient::RegistryError>(err);
  if (!re || re->status != 404) return std::nullopt;
  return go::errorf("%w: %w", ErrNotFound.error(), err);
}

Opened Remote::Open(const std::string& digest) {
  if (!ValidDigest(digest)) throw ErrNotFound.error();
  try {
    int64_t size = ociclient::statBlob(Repo, digest, Opts);
    ociclient::Blob blob = ociclient::openBlob(Repo, digest, Opts);
    // A registry that doesn't say the size on HEAD says it on GET.
    if (size < 0) size = blob.size();
    return {std::make_unique<BlobStream>(std::move(blob)), size};
  } catch (const std::exception& e) {
    if (auto nf = notFound(e)) throw *nf;
    throw;
  }
}

std::string Remote::OpenManifest(const std::string& digest) {
  if (!ValidDigest(digest)) throw ErrNotFound.error();
  ociref::Reference ref{Repo, "", digest};
  ociclient::RemoteManifest m;
  try {
    // At most the client's 4 MiB, like a manifest of a plain source: a
    // registry can't make us hold an unbounded reply.
    m = ociclient::getManifest(ref, Opts);
  } catch (const std::exception& e) {
    if (auto nf = notFound(e)) throw *nf;
    throw;
  }
  // The client hashes what it received and refuses other bytes already; the
  // check stays here so that no other manifest is ever passed on.
  if (m.descriptor.digest != digest)
    throw go::errorf("%s: the registry returned manifest %s", ref.String(), m.descriptor.digest);
  return std::move(m.bytes);
}

}  // namespace vost::ocistore
