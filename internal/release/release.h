// Release manifests: the JSON document that names every component of one
// release of the location software (images, disks, the root partition, the
// netboot ramdisk, binaries, the API schema, the console, the installer),
// each pinned by repository and digest. A release is published as an OCI
// artifact of type kArtifactType whose kManifestMediaType layer is the
// manifest; Pull fetches it, validates it and pins it to the artifact's
// digest.
//
//   release::Pinned p = release::Pull(ctx, "registry.example/vostrel/release:1.4",
//                                      {.Keychain = ociclient::defaultKeychain()});
//   p.PinnedRef();                                // "registry.example/vostrel/release@sha256:..."
//   p.Manifest.Ref("locald");                     // "registry.example/vostrel/locald@sha256:..."
//   p.Manifest.NodeDeployImage();                 // node-disk with a node-root, else node
//   for (auto& name : p.Manifest.Unknown()) ...   // components this build doesn't know
//
// The location's release and upgrade commands decode Pinned and Change from
// the location's replies (rec::decodeLenient<release::Pinned>(bytes)) and
// show releases by PinnedRef; their JSON keys are the location's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/gocompat/time.h"
#include "internal/httpx/context.h"
#include "internal/httpx/http.h"
#include "internal/ociclient/ociclient.h"
#include "internal/ociref/ociref.h"
#include "internal/record/record.h"

namespace vost::release {

inline constexpr std::string_view kArtifactType = "application/vnd.vostrel.release.v1";
inline constexpr std::string_view kManifestMediaType = "application/vnd.vostrel.release.v1+json";
// The manifest layer is read whole: a larger one is refused before it is fetched.
inline constexpr int64_t kMaxManifestBytes = 1 << 20;
inline constexpr int64_t kSchemaVersion = 1;

// One part of a release.
struct Component {
  // The OCI repository that holds it, normally with its registry host; no
  // tag, no digest.
  std::string Repository;
  // "sha256:" and 64 lower-case hex digits.
  std::string Digest;
  // What kind of artifact it is ("image", "disk", "netboot" ...).
  std::string Type;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("repository", s.Repository);
    v("digest", s.Digest);
    v("type", s.Type);
  }

  // Repository "@" Digest.
  std::string Ref() const { return Repository + "@" + Digest; }
};

struct Manifest {
  int64_t SchemaVersion = 0;
  std::string Version;
  std::string Commit;
  // The zero time when the manifest has none (written 0001-01-01T00:00:00Z).
  go::Time Created;
  std::map<std::string, Component> Components;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("schemaVersion", s.SchemaVersion);
    v("version", s.Version);
    v("commit", s.Commit, rec::Omit::Empty);
    v("created", s.Created);
    v("components", s.Components);
  }

  // Throws the first problem: the schema version, the version's form, the
  // required components (locald, etcd, patroni, node, deploy-ramdisk, in that
  // order), then each component in byte order of the names (repository,
  // digest, type, the type a known component must have).
  void Validate() const;
  // The components this build doesn't know, in byte order; they pass Validate.
  std::vector<std::string> Unknown() const;
  // The component's Repository "@" Digest; "" when there is no such component.
  std::string Ref(std::string_view component) const;
  // The image a node is deployed from: node-disk when the release also has a
  // node-root partition, else node ("" when that is missing too).
  std::string NodeDeployImage() const;
};

// A release fixed to one manifest.
struct Pinned {
  // The reference it was pulled by, as the caller wrote it (tag or digest).
  std::string Ref;
  // The digest of the release artifact's manifest.
  std::string Digest;
  release::Manifest Manifest;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ref", s.Ref);
    v("digest", s.Digest);
    v("manifest", s.Manifest);
  }

  // The repository of Ref by its full name (registry host and path, defaults
  // filled in: "nginx" is "index.docker.io/library/nginx"), "@" and Digest;
  // Ref unchanged when it doesn't parse as a reference.
  std::string PinnedRef() const;
};

// One component's change between two releases, as the location reports it in
// upgrade plans.
struct Change {
  std::string Component;
  std::string From;  // a reference; "" when the component is new
  std::string To;    // "" when the component goes away

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("component", s.Component);
    v("from", s.From, rec::Omit::Empty);
    v("to", s.To, rec::Omit::Empty);
  }
};

// How Pull reaches the registry.
struct Options {
  // The registry may be reached over plain HTTP (loopback registries always may).
  bool Insecure = false;
  // Registry credentials (the installer passes the container tools' logins); null: anonymous.
  std::shared_ptr<const ociclient::Keychain> Keychain;
  // The HTTP transport for registry requests; null: the registry client's own.
  std::shared_ptr<httpx::RoundTripper> Transport;

  // The reference parsed (its error unchanged) and the registry options.
  std::pair<ociref::Reference, ociclient::Options> parse(std::string_view ref) const;
};

// Fetches the release artifact the reference names, reads its manifest layer
// (at most kMaxManifestBytes, checked against its descriptor), decodes it
// (unknown keys ignored), validates it and pins it to the artifact's digest.
// Errors: "REF is a \"TYPE\", not a release manifest (...)", "REF: the artifact
// has no ... layer", "REF: <blob or decoding error>", Validate's, and the
// registry client's unchanged.
Pinned Pull(const httpx::Context& ctx, std::string_view ref, const Options& opts);

// The type each known component must have.
const std::map<std::string, std::string, std::less<>>& knownComponents();

}  // namespace vost::release
