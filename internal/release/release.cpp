/*
 * Turns a reference to a release artifact into a checked manifest tied to the artifact's digest.
 * Pull parses the reference, fetches the artifact, checks its type, reads the manifest layer under
 * a size limit, decodes it and validates it before returning. The lookups on the manifest then
 * give component references, and PinnedRef names the same artifact by digest even if its tag moves
 * later.
 */
#include "internal/release/release.h"

#include "internal/gocompat/format.h"
#include "internal/gocompat/regexp.h"
#include "internal/ociartifact/ociartifact.h"

namespace vost::release {
namespace {

constexpr const char* kRequired[] = {"locald", "etcd", "patroni", "node", "deploy-ramdisk"};

const go::Regexp kVersion("[0-9A-Za-z][0-9A-Za-z._+-]{0,127}");
const go::Regexp kDigest("sha256:[0-9a-f]{64}");
const go::Regexp kType("[a-z][a-z0-9-]{0,31}");

}  // namespace

// Built once on first use and shared by reference. Validate takes the expected type from it, and
// Unknown reports the names it lacks.
const std::map<std::string, std::string, std::less<>>& knownComponents() {
  static const std::map<std::string, std::string, std::less<>> known = {
      {"locald", "image"},         {"etcd", "image"},          {"patroni", "image"},
      {"node", "image"},           {"node-disk", "disk"},      {"node-root", "partition"},
      {"sandbox", "image"},        {"sandbox-disk", "disk"},   {"deploy-ramdisk", "netboot"},
      {"agent", "binary"},         {"ovn-central", "image"},   {"api-schema", "schema"},
      {"console", "console"},      {"lb-haproxy", "image"},    {"installer", "installer"},
      {"vost-identity", "binary"}, {"observability", "image"}, {"ceph", "image"},
  };
  return known;
}

void Manifest::Validate() const {
  if (SchemaVersion != kSchemaVersion)
    throw go::errorf("release manifest schema version %d is not supported (want %d)", SchemaVersion, kSchemaVersion);
  if (!kVersion.match(Version)) throw go::errorf("release version %q is not valid", Version);
  for (const char* name : kRequired)
    if (!Components.contains(name)) throw go::errorf("release %s has no %s", Version, name);
  const auto& known = knownComponents();
  // std::map orders its keys byte by byte: the first bad name is reported.
  for (const auto& [name, c] : Components) {
    // Adds the release and component to the parser's error, which knows only the repository text.
    try {
      ociref::parseRepository(c.Repository);
    } catch (const std::exception& e) {
      throw go::errorf("release %s, %s: repository %q: %w", Version, name, c.Repository, e);
    }
    if (!kDigest.match(c.Digest))
      throw go::errorf("release %s, %s: %q is not a sha256 digest", Version, name, c.Digest);
    if (!kType.match(c.Type)) throw go::errorf("release %s, %s: type %q is not valid", Version, name, c.Type);
    // A name outside the known table passes with any well-formed type, so a release may carry new
    // components. A known one must match: node with type disk gives: type "disk", want "image".
    if (auto it = known.find(name); it != known.end() && c.Type != it->second)
      throw go::errorf("release %s, %s: type %q, want %q", Version, name, c.Type, it->second);
  }
}

std::vector<std::string> Manifest::Unknown() const {
  std::vector<std::string> out;
  const auto& known = knownComponents();
  for (const auto& [name, c] : Components)
    if (!known.contains(name)) out.push_back(name);
  return out;
}

// Gives an empty string, not an error, for a component the release lacks.
std::string Manifest::Ref(std::string_view component) const {
  auto it = Components.find(std::string(component));
  return it == Components.end() ? "" : it->second.Ref();
}

// Needs both node-root and node-disk to choose the disk; with just one of them it falls back to
// node, which Validate guarantees.
std::string Manifest::NodeDeployImage() const {
  if (Components.contains("node-root") && Components.contains("node-disk")) return Ref("node-disk");
  return Ref("node");
}

std::string Pinned::PinnedRef() const {
  try {
    return ociref::parseReference(Ref).Name() + "@" + Digest;
  } catch (const go::Error&) {
    // A Ref that does not parse is returned as it stands, without the digest.
    return Ref;
  }
}

std::pair<ociref::Reference, ociclient::Options> Options::parse(std::string_view ref) const {
  std::pair<ociref::Reference, ociclient::Options> out{ociref::parseReference(ref), {}};
  out.second.insecure = Insecure;
  // Left unset, the keychain and transport keep the client's own defaults.
  if (Keychain) out.second.keychain = Keychain;
  if (Transport) out.second.transport = Transport;
  return out;
}

Pinned Pull(const httpx::Context& ctx, std::string_view ref, const Options& opts) {
  auto [parsed, registryOpts] = opts.parse(ref);
  ociartifact::Artifact a = ociartifact::Get(ctx, parsed, registryOpts);
  if (a.Type() != kArtifactType)
    throw go::errorf("%s is a %q, not a release manifest (%s)", ref, a.Type(), kArtifactType);
  auto layer = a.Layer(kManifestMediaType);
  if (!layer) throw go::errorf("%s: the artifact has no %s layer", ref, kManifestMediaType);
  Pinned p;
  // Only reading and decoding errors gain the reference as a prefix; Validate runs after the
  // block, so its messages stay as they are.
  try {
    std::string bytes = a.ReadBlob(kMaxManifestBytes, *layer);
    // Lenient, so keys this code does not know are ignored.
    p.Manifest = rec::decodeLenient<Manifest>(bytes);
  } catch (const std::exception& e) {
    throw go::errorf("%s: %w", ref, e);
  }
  p.Manifest.Validate();
  p.Ref = std::string(ref);
  p.Digest = a.Digest;
  return p;
}

}  // namespace vost::release
