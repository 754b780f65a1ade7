/*
 * Checks image references, image specs and the location's image settings, and decides which images
 * may be pulled with the location's credentials. A reference is taken apart by hand first, for
 * precise messages, and then handed to ociref as well. Repository entries build on that check and
 * are reduced to one canonical text, which both the search for duplicates and the credentials
 * decision compare. Refusals are thrown as go::Error; the credentials decision catches them and
 * answers false or moves on to the next entry.
 */
#include "api/v1/image.h"

#include <vector>

#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/regexp.h"
#include "internal/ociref/ociref.h"

namespace vost::api {
namespace {

constexpr size_t kMaxRefLength = 512;
constexpr size_t kMaxNameLength = 255;
constexpr int64_t kMaxVirtualGiB = 2048;
constexpr std::string_view kRefExample = "registry.example.com/acme/tools/app:1.4";
constexpr std::string_view kRepositoryExample = "registry.example.com/acme/images";

[[noreturn]] void refused(std::string_view ref, const std::string& reason) {
  throw go::errorf("image %q is not an image reference: %s", ref, reason);
}

// Zero and negative sizes are refused too, so a size left out of the spec doesn't pass.
bool inImageSize(int64_t n) {
  return n >= 1 && n <= kMaxImageBytes;
}

}  // namespace

// Takes the reference apart from the outside in: digest, registry host, tag, then the path that
// remains. The order matters, because digest, port and tag are all written with a colon.
void ValidateImageRef(std::string_view ref) {
  if (ref.empty()) throw go::errorf("image is required");
  if (ref.size() > kMaxRefLength) refused(ref, go::sprintf("longer than %d characters", kMaxRefLength));
  if (ref.starts_with("-")) refused(ref, "it starts with \"-\"");
  if (ref.find("://") != std::string_view::npos)
    refused(ref, go::sprintf("a registry image is named without a scheme (%s)", kRefExample));
  if (ref.starts_with("oci-layout:") || ref.starts_with("oci-archive:") || ref.starts_with("docker-archive:"))
    refused(ref, "only registry images can be deployed");
  std::string_view name = ref;
  // The digest has to go first: in app:1.4@sha256:... the last colon belongs to the digest, and
  // the search for the tag would find that one. What is left is app:1.4.
  if (auto at = ref.find('@'); at != std::string_view::npos) {
    if (!ValidDigest(ref.substr(at + 1))) refused(ref, "the digest is not sha256:<64 hex digits>");
    name = ref.substr(0, at);
  }
  std::vector<std::string> parts;
  // Empty pieces are kept, so "acme//app" gives "acme", "" and "app", and the empty one fails the
  // component check below. At least one piece always results, which parts.back() needs.
  for (size_t start = 0;;) {
    auto slash = name.find('/', start);
    parts.emplace_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string host;
  // The first piece is a host only if more follows and it looks like one. "acme/app" therefore has
  // no host, "localhost/app" has one, and the colon in a lone "app:1.4" is left for the tag.
  if (parts.size() >= 2 && (parts[0].find_first_of(".:[") != std::string::npos || parts[0] == "localhost")) {
    static const go::Regexp hostRe(
        "(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?)*|"
        "\\[[0-9a-fA-F:.]+\\])(?::[0-9]{1,5})?");
    if (!hostRe.match(parts[0])) refused(ref, go::sprintf("%q is not a registry host", parts[0]));
    host = parts[0];
    parts.erase(parts.begin());
  }
  std::string& last = parts.back();
  // Only the last piece is searched, with the host already removed, so the port in
  // registry.example.com:5000/app isn't taken for a tag. last refers into parts, so cutting it
  // here also takes the tag out of the checks below.
  if (auto colon = last.rfind(':'); colon != std::string::npos) {
    std::string tag = last.substr(colon + 1);
    if (!ValidTag(tag)) refused(ref, go::sprintf("%q is not a tag", tag));
    last.resize(colon);
  }
  // The length limit covers host and path without tag or digest: for
  // registry.example.com/acme/tools/app:1.4 that is 35 characters.
  std::string full = host.empty() ? "" : host + "/";
  for (size_t i = 0; i < parts.size(); i++) full += (i ? "/" : "") + parts[i];
  if (full.size() > kMaxNameLength) refused(ref, "its name is longer than 255 characters");
  // Separators may stand only between letters or digits: "a__b" and "a--b" pass, "a..b", "a___b"
  // and "a-" don't.
  static const go::Regexp componentRe("[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*");
  for (const auto& p : parts)
    if (!componentRe.match(p))
      refused(ref, go::sprintf(
                       "%q is not a path component (lowercase letters and digits, separated by '.', '_' or '-')", p));
  // AllowsLocationCredentials reads images with the same parser, so a reference that it can't read
  // is refused here already.
  try {
    ociref::parseReference(ref);
  } catch (const go::Error& e) {
    refused(ref, e.message());
  }
}

std::string canonicalRepository(std::string_view text) {
  auto slash = text.find('/');
  std::string_view first = slash == std::string_view::npos ? text : text.substr(0, slash);
  // Without a registry host the entry would be ambiguous, so a bare "acme/images" is refused.
  if (slash == std::string_view::npos || (first.find_first_of(".:") == std::string_view::npos && first != "localhost"))
    throw go::errorf("%q: name the registry too (%s)", text, kRepositoryExample);
  bool valid = true;
  try {
    ValidateImageRef(text);
  } catch (const go::Error&) {
    // The message is dropped on purpose of the wording: it speaks of an image, while the error
    // below speaks of a repository.
    valid = false;
  }
  // ValidateImageRef lets tags and digests through, so they are ruled out here. Only the text
  // after the last slash is searched for a colon, which keeps a port such as
  // registry.example.com:5000/acme valid.
  if (!valid || text.find('@') != std::string_view::npos ||
      text.substr(text.rfind('/') + 1).find(':') != std::string_view::npos)
    throw go::errorf("%q is not a repository (host/path, without a tag or digest)", text);
  try {
    return ociref::parseRepository(text).String();
  } catch (const go::Error& e) {
    throw go::errorf("%q: %w", text, e);
  }
}

void ImageSpec::Validate() const {
  if (format != "qcow2" && format != "raw" && format != "vhdx" && format != "vmdk" && format != "vpc")
    throw go::errorf("format: %q is not one of qcow2, raw, vhdx, vmdk, vpc", format);
  // Exactly one source must be set. The registry branch returns early, so the checks below it are
  // for uploads alone.
  if (source.registry) {
    if (source.upload) throw go::errorf("source: upload or registry, not both");
    if (format != "qcow2") throw go::errorf("format: a disk artifact's disk is qcow2");
    try {
      ValidateImageRef(source.registry->ref);
    } catch (const go::Error& e) {
      throw go::errorf("source.registry.ref: %w", e);
    }
    if (!inImageSize(source.registry->sizeBytes))
      throw go::errorf(
          "source.registry.sizeBytes: must be between 1 and %d (vost image create --registry reads it from the "
          "artifact)",
          kMaxImageBytes);
    return;
  }
  if (!source.upload) throw go::errorf("source: upload or registry is required");
  if (!inImageSize(source.upload->sizeBytes))
    throw go::errorf("source.upload.sizeBytes: must be between 1 and %d", kMaxImageBytes);
  static const go::Regexp shaRe("[0-9a-f]{64}");
  if (!shaRe.match(source.upload->sha256)) throw go::errorf("source.upload.sha256: must be 64 lowercase hex digits");
}

// Gives 0 when no source is set, a spec that Validate refuses.
int64_t ImageSpec::SourceBytes() const {
  if (source.upload) return source.upload->sizeBytes;
  if (source.registry) return source.registry->sizeBytes;
  return 0;
}

void ImageSettings::Validate() const {
  // 0 passes and counts as not set; MaxImageVirtualBytes then falls back to kMaxImageBytes.
  if (maxImageVirtualGiB < 0 || maxImageVirtualGiB > kMaxVirtualGiB)
    throw go::errorf("maxImageVirtualGiB: must be between 1 and %d", kMaxVirtualGiB);
  std::vector<std::string> seen;
  for (const auto& entry : locationCredentialRepositories) {
    std::string canonical;
    try {
      canonical = canonicalRepository(entry);
    } catch (const go::Error& e) {
      throw go::errorf("locationCredentialRepositories: %w", e);
    }
    // The canonical forms are compared, so two spellings of one repository count as a duplicate;
    // the message quotes the entry as written.
    for (const auto& s : seen)
      if (s == canonical) throw go::errorf("locationCredentialRepositories: %q is listed twice", entry);
    seen.push_back(canonical);
  }
}

int64_t ImageSettings::MaxImageVirtualBytes() const {
  if (maxImageVirtualGiB <= 0) return kMaxImageBytes;
  // A setting of 40 GiB gives 40 * 2^30 = 42949672960 bytes.
  return mulClamped(maxImageVirtualGiB, int64_t{1} << 30);
}

// Says yes only on a match: an empty list or an image that can't be parsed gives false. The
// entries are kept as written in the settings, so each call makes them canonical again before
// comparing.
bool ImageSettings::AllowsLocationCredentials(std::string_view image) const {
  if (locationCredentialRepositories.empty()) return false;
  std::string repository;
  try {
    repository = ociref::parseReference(image).Name();
  } catch (const go::Error&) {
    return false;
  }
  for (const auto& entry : locationCredentialRepositories) {
    std::string canonical;
    try {
      canonical = canonicalRepository(entry);
    } catch (const go::Error&) {
      // An unreadable entry grants nothing, but it doesn't keep the later entries from matching.
      continue;
    }
    // The repository itself or one below it; "team" does not cover "teamx".
    if (repository == canonical || repository.starts_with(canonical + "/")) return true;
  }
  return false;
}

}  // namespace vost::api
