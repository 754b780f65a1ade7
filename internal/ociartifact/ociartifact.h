// OCI artifacts: files published to a registry as one OCI image manifest
// whose artifactType says what they are, whose config is the empty config
// ("{}") and whose layers are the files' bytes unchanged (no tar, no
// compression). Kits, disks, release manifests and installer images are
// artifacts.
//
//   std::string digest = ociartifact::Push(ctx, ref, "application/vnd.vostrel.kit.v1",
//       {{.Data = yaml, .MediaType = "application/vnd.vostrel.kit.v1+yaml", .Title = "kit.yaml"}},
//       {}, {"latest"}, opts);
//   ociartifact::Artifact a = ociartifact::Get(ctx, ref, opts);
//   if (auto layer = a.Layer("application/vnd.vostrel.release.v1+json"))
//     std::string bytes = a.ReadBlob(1 << 20, *layer);     // checked against the descriptor
//   a.WriteBlob(path, 0644, *other);                       // streamed; PATH.part until checked
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpx/context.h"
#include "internal/ociclient/ociclient.h"
#include "internal/ociref/ociref.h"
#include "internal/record/record.h"

namespace vost::ociartifact {

inline constexpr std::string_view kTitleAnnotation = "org.opencontainers.image.title";
// The empty config every artifact carries: the two bytes "{}".
inline constexpr std::string_view kEmptyConfigMediaType = "application/vnd.oci.empty.v1+json";
inline constexpr std::string_view kEmptyConfigDigest =
    "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";

// One file to push as a layer.
struct ArtifactFile {
  // A file on disk whose content becomes the layer; read twice when Push
  // runs (to hash it, then to upload it), never held in memory.
  std::string Path;
  // The content in memory; when present (even empty), Path is not read.
  std::optional<std::string> Data;
  std::string MediaType;
  // The layer's "org.opencontainers.image.title"; when empty, the last
  // element of Path ("dir/" gives "dir"); without either, no annotations.
  std::string Title;
};

struct Platform {
  std::string architecture, os, osVersion;
  std::vector<std::string> osFeatures;
  std::string variant;
  std::vector<std::string> features;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("architecture", s.architecture);
    v("os", s.os);
    v("os.version", s.osVersion, rec::Omit::Empty);
    v("os.features", s.osFeatures, rec::Omit::Empty);
    v("variant", s.variant, rec::Omit::Empty);
    v("features", s.features, rec::Omit::Empty);
  }
};

// An OCI content descriptor, in the order this package writes it.
struct Descriptor {
  std::string mediaType;
  int64_t size = 0;
  std::string digest;
  std::string data;  // base64, as written
  std::vector<std::string> urls;
  std::map<std::string, std::string> annotations;
  std::optional<Platform> platform;
  std::string artifactType;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("mediaType", s.mediaType);
    v("size", s.size);
    v("digest", s.digest);
    v("data", s.data, rec::Omit::Empty);
    v("urls", s.urls, rec::Omit::Empty);
    v("annotations", s.annotations, rec::Omit::Empty);
    v("platform", s.platform, rec::Omit::Empty);
    v("artifactType", s.artifactType, rec::Omit::Empty);
  }
};

// An OCI image manifest. Encoded compactly it is, byte for byte, the
// manifest Push writes (layers always an array, the rest left out when empty).
struct Manifest {
  int64_t schemaVersion = 0;
  std::string mediaType;
  Descriptor config;
  std::vector<Descriptor> layers;
  std::map<std::string, std::string> annotations;
  std::optional<Descriptor> subject;
  std::string artifactType;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("schemaVersion", s.schemaVersion);
    v("mediaType", s.mediaType, rec::Omit::Empty);
    v("config", s.config);
    v("layers", s.layers);
    v("annotations", s.annotations, rec::Omit::Empty);
    v("subject", s.subject, rec::Omit::Empty);
    v("artifactType", s.artifactType, rec::Omit::Empty);
  }
};

// An artifact fetched by Get. Its blob reads go to the repository of the
// reference it was fetched by, with the options (context included) it was
// fetched with.
struct Artifact {
  // The SHA-256 of the manifest bytes received (checked against the
  // reference's digest when it names one), not the registry's word.
  std::string Digest;
  ociartifact::Manifest Manifest;
  ociref::Reference Ref;
  ociclient::Options Opts;

  // artifactType, or the config's media type when that is empty.
  std::string Type() const;
  // The first layer, in manifest order, of the media type.
  std::optional<Descriptor> Layer(std::string_view mediaType) const;
  // The whole blob in memory, verified against the descriptor; a descriptor
  // larger than limit is refused before any request.
  std::string ReadBlob(int64_t limit, const Descriptor& d) const;
  // The blob streamed to path, verified: written as path + ".part", flushed,
  // checked and renamed; on failure neither the path nor a ".part" file is
  // left changed.
  void WriteBlob(const std::string& path, mode_t perm, const Descriptor& d) const;
};

// Uploads the files as layers, the empty config and the manifest, puts the
// manifest at the reference (tag or digest) and at each extra tag; gives the
// manifest's digest. Errors: "push TITLE: ...", "push config: ...",
// "push manifest: ...", "tag TAG: ..." (manifests already put stay).
std::string Push(const httpx::Context& ctx, const ociref::Reference& ref, std::string_view artifactType,
                 const std::vector<ArtifactFile>& files, const std::map<std::string, std::string>& annotations,
                 const std::vector<std::string>& tags, const ociclient::Options& opts);

// The artifact the reference names; anything but an OCI image manifest
// (an index, a Docker manifest) is refused: "REF is a TYPE, not an OCI
// artifact manifest".
Artifact Get(const httpx::Context& ctx, const ociref::Reference& ref, const ociclient::Options& opts);

}  // namespace vost::ociartifact
