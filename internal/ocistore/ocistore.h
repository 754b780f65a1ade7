// OCI content addressed by SHA-256 digest: manifests, indexes and blobs read
// from a source (a registry repository, or an installer stick's OCI image
// layout), the walk of the manifest graph below a root, and streams checked
// against their digest and size as they pass.
//
//   ocistore::Remote src(ociref::parseRepository("registry.example/vostrel/node"), opts);
//   auto all = ocistore::Walk(src, root, [](const Descriptor& parent, const Descriptor& child) {
//     return !child.Platform || child.Platform->Architecture == "amd64";   // what goes on a stick
//   });
//   for (const auto& d : all) {
//     ocistore::Opened o = ocistore::OpenBlob(src, d);           // manifests through OpenManifest
//     ocistore::verifier v = ocistore::Verify(*o.stream, d.Digest, d.Size);
//     while (size_t n = v.read(buf, sizeof buf)) out.write(buf, n);   // throws on a mismatch
//   }
//
// A stick's sources implement Source (and ManifestSource where manifests are
// served apart from blobs). Unknown content is ErrNotFound, or wraps it;
// content of the wrong length or digest is ErrDigestMismatch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/errors.h"
#include "internal/httpx/http.h"
#include "internal/ociclient/ociclient.h"
#include "internal/ociref/ociref.h"
#include "internal/record/record.h"

namespace vost::ocistore {

// "blob not found": the source has no content of that digest.
extern const go::Sentinel ErrNotFound;
// "content doesn't match its digest": a verifying reader saw content of the
// wrong length or digest.
extern const go::Sentinel ErrDigestMismatch;

// The manifest types (OCI index and manifest, Docker manifest and manifest
// list); content of any other media type is a plain blob.
using ociclient::kDockerManifest;
using ociclient::kDockerManifestList;
using ociclient::kOCIIndex;
using ociclient::kOCIManifest;

// A manifest from a plain source is read whole, and refused unread past this.
// (A registry's manifests are held to the same bound by the registry client.)
inline constexpr int64_t kMaxManifestBytes = 4 << 20;

struct Platform {
  std::string Architecture;
  std::string OS;
  std::string Variant;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("architecture", s.Architecture);
    v("os", s.OS);
    v("variant", s.Variant, rec::Omit::Empty);
  }
};

// A content descriptor as an image layout's index.json holds it.
struct Descriptor {
  std::string MediaType;
  std::string Digest;  // "sha256:" and hex
  int64_t Size = 0;
  std::string ArtifactType;
  std::optional<ocistore::Platform> Platform;
  std::map<std::string, std::string> Annotations;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mediaType", s.MediaType);
    v("digest", s.Digest);
    v("size", s.Size);
    v("artifactType", s.ArtifactType, rec::Omit::Empty);
    v("platform", s.Platform, rec::Omit::Empty);
    v("annotations", s.Annotations, rec::Omit::Empty);
  }
};

// An image index, as written into an image layout's index.json.
struct Index {
  int64_t SchemaVersion = 0;
  std::string MediaType;
  std::vector<Descriptor> Manifests;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("schemaVersion", s.SchemaVersion);
    v("mediaType", s.MediaType, rec::Omit::Empty);
    v("manifests", s.Manifests);
  }
};

// A stream of content. Dropping it closes it.
class ReadCloser : public httpx::BodyReader {
 public:
  virtual void close() = 0;
};

// Content opened by digest: the stream and its size as the source reports it.
struct Opened {
  std::unique_ptr<ReadCloser> stream;
  int64_t size = 0;
};

// Anything that opens content by digest. An unknown digest throws an error
// that is, or wraps, ErrNotFound.
class Source {
 public:
  virtual ~Source() = default;
  virtual Opened Open(const std::string& digest) = 0;
};

// A source that serves manifests apart from blobs (a registry does, at
// another endpoint). ReadManifest and OpenBlob use OpenManifest for manifests
// when their source is one.
class ManifestSource : public Source {
 public:
  // The manifest's bytes as the source has them.
  virtual std::string OpenManifest(const std::string& digest) = 0;
};

// "sha256:" and 64 lower-case hex digits, nothing else.
bool ValidDigest(std::string_view digest);
// One of the four manifest types.
bool IsManifest(std::string_view mediaType);
// "sha256:" and the lower-case hex of the bytes' SHA-256.
std::string sum(std::string_view bytes);

// A manifest's bytes, checked against the digest: "manifest D: content has
// digest X". From a plain source at most kMaxManifestBytes ("manifest D is N
// bytes", refused before it is read).
std::string ReadManifest(Source& src, const std::string& digest);

// The document's own mediaType; else the OCI index type when it has a
// manifests array (an empty one too, not null); else the OCI manifest type.
// "" when the bytes aren't a JSON manifest.
std::string ManifestMediaType(std::string_view bytes);

// Whether a child of a manifest (its config, a layer, an entry of an index)
// is walked and collected.
using Keep = std::function<bool(const Descriptor& parent, const Descriptor& child)>;

// Everything below root, root first, in pre-order (a manifest before its
// config, layers and manifests, in that order), each digest once (the first
// descriptor seen for it). Each distinct manifest is read once. A digest that
// isn't lower-case SHA-256 fails the walk: "digest \"D\": only sha256 digests";
// the first error ends it.
std::vector<Descriptor> Walk(Source& src, const Descriptor& root, const Keep& keep = nullptr);

// The content of a descriptor, unverified: a manifest through OpenManifest
// when the source is a ManifestSource, anything else through Open.
Opened OpenBlob(Source& src, const Descriptor& d);

// A reader that passes the bytes through and fails the read that reveals a
// mismatch: the read that overruns the size (so an over-long stream is never
// read to its end), or the end of a stream that is short or of another
// digest. The underlying reader's errors pass unchanged. It hashes the
// caller's buffer in place. r must outlive it; it belongs to one reader.
class verifier : public httpx::BodyReader {
 public:
  verifier(httpx::BodyReader& r, std::string digest, int64_t size);
  size_t read(char* buf, size_t n) override;

 private:
  httpx::BodyReader* r_;
  std::unique_ptr<ociclient::Hasher> hash_;
  std::string digest_;
  int64_t left_;
  bool ended_ = false;
  std::shared_ptr<const go::Error> failed_;
};

verifier Verify(httpx::BodyReader& r, std::string digest, int64_t size);

// A registry repository as a source. Whether it may be reached over plain
// HTTP is in Opts (insecure; loopback registries always may). A small value,
// copied freely; it keeps nothing between requests.
class Remote : public ManifestSource {
 public:
  Remote() = default;
  Remote(ociref::Repository repo, ociclient::Options opts) : Repo(std::move(repo)), Opts(std::move(opts)) {}

  ociref::Repository Repo;
  ociclient::Options Opts;

  // A malformed digest is ErrNotFound itself, sent nowhere; a registry 404
  // goes through notFound.
  Opened Open(const std::string& digest) override;
  std::string OpenManifest(const std::string& digest) override;
};

// A registry error of status 404 as "blob not found: <registry error>",
// unwrapping to both ErrNotFound and the ociclient::RegistryError; nothing
// for any other error (the caller rethrows it unchanged).
std::optional<go::Error> notFound(const std::exception& err);

}  // namespace vost::ocistore
