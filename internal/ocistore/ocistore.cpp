#include "internal/ocistore/ocistore.h"

#include <algorithm>
#include <set>

#include "internal/gocompat/format.h"
#include "internal/gocompat/regexp.h"

namespace vost::ocistore {

const go::Sentinel ErrNotFound("blob not found");
const go::Sentinel ErrDigestMismatch("content doesn't match its digest");

namespace {

// The shape every manifest and index is read into while walking: whichever
// lists are present count.
struct manifest {
  std::string MediaType;
  std::optional<Descriptor> Config;
  std::vector<Descriptor> Layers;
  // Absent or null stays empty; an empty array is an index's.
  std::optional<std::vector<Descriptor>> Manifests;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mediaType", s.MediaType);
    v("config", s.Config);
    v("layers", s.Layers);
    v("manifests", s.Manifests);
  }
};

// A stream over bytes held in memory (a manifest served apart from blobs).
class BytesStream : public ReadCloser {
 public:
  explicit BytesStream(std::string bytes) : r_(std::move(bytes)) {}
  size_t read(char* buf, size_t n) override { return r_.read(buf, n); }
  void close() override {}

 private:
  httpx::StringReader r_;
};

}  // namespace

bool ValidDigest(std::string_view digest) {
  static const go::Regexp re("sha256:[0-9a-f]{64}");
  return re.match(digest);
}

bool IsManifest(std::string_view mediaType) {
  return ociclient::isManifestType(mediaType);
}

std::string sum(std::string_view bytes) {
  return ociclient::sha256Digest(bytes);
}

std::string ReadManifest(Source& src, const std::string& digest) {
  std::string bytes;
  if (auto* ms = dynamic_cast<ManifestSource*>(&src)) {
    bytes = ms->OpenManifest(digest);
  } else {
    Opened o = src.Open(digest);
    if (o.size > kMaxManifestBytes) throw go::errorf("manifest %s is %d bytes", digest, o.size);
    // One byte past the bound shows a source that said less than it has;
    // such bytes can't hash to the digest. Room is made for what the source
    // reports, not for the bound: a walk reads many small manifests.
    const size_t limit = static_cast<size_t>(kMaxManifestBytes) + 1;
    bytes.reserve(static_cast<size_t>(std::clamp<int64_t>(o.size, 0, kMaxManifestBytes)) + 1);
    char buf[64 << 10];
    while (bytes.size() < limit) {
      size_t n = o.stream->read(buf, std::min(sizeof buf, limit - bytes.size()));
      if (n == 0) break;
      bytes.append(buf, n);
    }
    o.stream->close();
  }
  if (std::string s = sum(bytes); s != digest) throw go::errorf("manifest %s: content has digest %s", digest, s);
  return bytes;
}

std::string ManifestMediaType(std::string_view bytes) {
  manifest m;
  try {
    m = rec::decodeLenient<manifest>(bytes);
  } catch (const go::Error&) {
    return "";
  }
  if (!m.MediaType.empty()) return m.MediaType;
  return std::string(m.Manifests ? kOCIIndex : kOCIManifest);
}

std::vector<Descriptor> Walk(Source& src, const Descriptor& root, const Keep& keep) {
  std::vector<Descriptor> out;
  std::set<std::string> seen;
  // Pre-order without recursion, so that a registry's deep chain of indexes
  // can't exhaust the stack: each entry is a child still to be offered to
  // keep (its parent beside it), and children are pushed in reverse so that
  // they are offered and visited in the recursive order.
  struct Pending {
    std::shared_ptr<const Descriptor> parent;  // null for the root
    Descriptor child;
  };
  std::vector<Pending> stack;
  stack.push_back({nullptr, root});
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    if (p.parent && keep && !keep(*p.parent, p.child)) continue;
    const Descriptor& d = p.child;
    if (!ValidDigest(d.Digest)) throw go::errorf("digest %q: only sha256 digests", d.Digest);
    if (!seen.insert(d.Digest).second) continue;
    out.push_back(d);
    if (!IsManifest(d.MediaType)) continue;
    std::string bytes = ReadManifest(src, d.Digest);
    manifest m;
    try {
      m = rec::decodeLenient<manifest>(bytes);
    } catch (const std::exception& e) {
      throw go::errorf("manifest %s: %w", d.Digest, e);
    }
    auto parent = std::make_shared<const Descriptor>(d);
    std::vector<Descriptor> children;
    if (m.Config) children.push_back(std::move(*m.Config));
    for (auto& l : m.Layers) children.push_back(std::move(l));
    if (m.Manifests)
      for (auto& c : *m.Manifests) children.push_back(std::move(c));
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({parent, std::move(*it)});
  }
  return out;
}

Opened OpenBlob(Source& src, const Descriptor& d) {
  if (auto* ms = dynamic_cast<ManifestSource*>(&src); ms && IsManifest(d.MediaType)) {
    std::string bytes = ms->OpenManifest(d.Digest);
    auto size = static_cast<int64_t>(bytes.size());
    return {std::make_unique<BytesStream>(std::move(bytes)), size};
  }
  return src.Open(d.Digest);
}

verifier::verifier(httpx::BodyReader& r, std::string digest, int64_t size)
    : r_(&r), hash_(std::make_unique<ociclient::Hasher>()), digest_(std::move(digest)), left_(size) {}

size_t verifier::read(char* buf, size_t n) {
  if (failed_) throw *failed_;
  if (ended_) return 0;
  size_t got = r_->read(buf, n);
  hash_->update(buf, got);
  left_ -= static_cast<int64_t>(got);
  try {
    if (left_ < 0) throw go::errorf("%w: %s is longer than its size", ErrDigestMismatch.error(), digest_);
    if (got > 0) return got;
    if (left_ > 0) throw go::errorf("%w: %s is %d bytes short", ErrDigestMismatch.error(), digest_, left_);
    if (std::string d = hash_->digest(); d != digest_)
      throw go::errorf("%w: %s has digest %s", ErrDigestMismatch.error(), digest_, d);
  } catch (const go::Error& e) {
    // A reader that is read again after its failure fails again.
    failed_ = e.clone();
    throw;
  }
  ended_ = true;
  return 0;
}

verifier Verify(httpx::BodyReader& r, std::string digest, int64_t size) {
  return verifier(r, std::move(digest), size);
}

}  // namespace vost::ocistore
