// OCI image references: "[registry/]repository[:tag][@digest]", read once for
// every caller (image checks, kit and release artifacts), so that every part
// of the program agrees on what a reference names.
//
// Choices where registries differ:
//   - A first path part is the registry host when the name has more than one
//     part and that first part holds ".", ":" or "[", or is "localhost".
//   - Without a host the registry is kDefaultRegistry ("index.docker.io", the
//     name under which the public hub serves its API; "docker.io" is read as
//     the same registry), and a one-part repository there gets "library/" in
//     front, as that registry names its official images.
//   - Without tag and digest the tag is "latest".
#pragma once

#include <string>
#include <string_view>

namespace vost::ociref {

inline constexpr std::string_view kDefaultRegistry = "index.docker.io";
// The public registry's short host name, read as kDefaultRegistry.
inline constexpr std::string_view kDefaultRegistryShort = "docker.io";
inline constexpr std::string_view kDefaultTag = "latest";

struct Repository {
  std::string registry;  // host[:port], or kDefaultRegistry
  std::string path;      // "library/nginx", "team/app"
  // registry "/" path
  std::string String() const { return registry + "/" + path; }
};

struct Reference {
  Repository repository;
  std::string tag;     // empty when the reference names a digest only
  std::string digest;  // "sha256:..." or empty
  // The canonical form: registry/path[:tag][@digest].
  std::string String() const;
  // registry/path, without tag or digest.
  std::string Name() const { return repository.String(); }
  // The tag or the digest that names the content ("latest" by default).
  std::string Identifier() const { return digest.empty() ? tag : digest; }
};

// Reads a reference; throws go::Error with a one-line reason for anything that
// is not one.
Reference parseReference(std::string_view text);
// Reads a repository (no tag, no digest).
Repository parseRepository(std::string_view text);
// Whether text is a tag: a letter, digit or "_", then up to 127 of those, "."
// and "-".
bool validTag(std::string_view text);

}  // namespace vost::ociref
