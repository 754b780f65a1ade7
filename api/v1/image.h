// Disk images that VMs boot from, the location's image settings, and the
// syntax check of registry image references shared by every kind that names
// an image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/record/record.h"

namespace vost::api {

// "qcow2", "raw", "vhdx", "vmdk" or "vpc".
using ImageFormat = std::string;

inline constexpr int64_t kMaxImageBytes = int64_t{2} << 40;  // 2 TiB

struct ImageUpload {
  int64_t sizeBytes = 0;
  std::string sha256;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("sizeBytes", s.sizeBytes);
    v("sha256", s.sha256);
  }
};

struct ImageRegistry {
  std::string ref;
  int64_t sizeBytes = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ref", s.ref);
    v("sizeBytes", s.sizeBytes);
  }
};

struct ImageSource {
  std::optional<ImageUpload> upload;
  std::optional<ImageRegistry> registry;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("upload", s.upload, rec::Omit::Empty);
    v("registry", s.registry, rec::Omit::Empty);
  }
};

struct ImageSpec {
  ImageSource source;
  ImageFormat format;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("source", s.source);
    v("format", s.format);
  }
  void Validate() const;
  // The upload's size, else the registry source's, else 0.
  int64_t SourceBytes() const;
};

struct ImageStatus {
  std::string state;
  std::string message;
  std::string uploadNode;
  int64_t receivedBytes = 0;
  std::string digest;
  std::string sourceDigest;
  int64_t virtualBytes = 0;
  int64_t storedBytes = 0;
  std::vector<std::string> nodes;
  std::vector<std::string> copyTo;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("state", s.state, rec::Omit::Empty);
    v("message", s.message, rec::Omit::Empty);
    v("uploadNode", s.uploadNode, rec::Omit::Empty);
    v("receivedBytes", s.receivedBytes, rec::Omit::Empty);
    v("digest", s.digest, rec::Omit::Empty);
    v("sourceDigest", s.sourceDigest, rec::Omit::Empty);
    v("virtualBytes", s.virtualBytes, rec::Omit::Empty);
    v("storedBytes", s.storedBytes, rec::Omit::Empty);
    v("nodes", s.nodes, rec::Omit::Empty);
    v("copyTo", s.copyTo, rec::Omit::Empty);
  }
};

struct ImageSettings {
  std::vector<std::string> locationCredentialRepositories;
  int64_t maxImageVirtualGiB = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("locationCredentialRepositories", s.locationCredentialRepositories, rec::Omit::Empty);
    v("maxImageVirtualGiB", s.maxImageVirtualGiB, rec::Omit::Empty);
  }
  void Validate() const;
  // 2 TiB unless a positive maxImageVirtualGiB says otherwise.
  int64_t MaxImageVirtualBytes() const;
  // Whether the image may be pulled with the location's own registry credentials:
  // its repository is a listed one or lies below one.
  bool AllowsLocationCredentials(std::string_view image) const;
};

// The reply of the location's image-settings endpoint: the settings' own keys,
// then the registries the location holds credentials for.
struct ImageSettingsInfo {
  std::vector<std::string> locationCredentialRepositories;
  int64_t maxImageVirtualGiB = 0;
  std::vector<std::string> credentialRegistries;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("locationCredentialRepositories", s.locationCredentialRepositories, rec::Omit::Empty);
    v("maxImageVirtualGiB", s.maxImageVirtualGiB, rec::Omit::Empty);
    v("credentialRegistries", s.credentialRegistries);
  }
  ImageSettings Settings() const { return {locationCredentialRepositories, maxImageVirtualGiB}; }
  void Validate() const { Settings().Validate(); }
  bool AllowsLocationCredentials(std::string_view image) const { return Settings().AllowsLocationCredentials(image); }
};

// The syntax of a registry image reference; throws the first problem.
void ValidateImageRef(std::string_view ref);
// A repository "host/path" in its canonical form; throws when it is none.
std::string canonicalRepository(std::string_view text);

}  // namespace vost::api
