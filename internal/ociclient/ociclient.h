// The OCI registry client: the only code in the program that speaks the
// registry API (the OCI distribution protocol, as Docker's registry and every
// registry after it serve it). Manifests by tag or digest, blobs streamed both
// ways, the registry's Basic and Bearer logins with the container tools'
// credentials, and plain HTTP where it is allowed.
//
//   auto ref = ociref::parseReference("registry.example/team/kit:1.0");
//   ociclient::Options opts;
//   opts.ctx = ctx;                                   // Ctrl-C stops every request
//   opts.keychain = ociclient::defaultKeychain();     // docker/podman logins, read-only
//   auto m = ociclient::getManifest(ref, opts);       // bytes checked, at most 4 MiB
//   ociclient::Blob b = ociclient::openBlob(ref.repository, digest, opts);
//   while (size_t n = b.read(buf, sizeof buf)) ...    // streamed; the caller checks the digest
//   ociclient::uploadBlob(ref.repository, {digest, size, [&] { return openFile(); }}, opts);
//   ociclient::putManifest(ref, bytes, ociclient::kOCIManifest, opts);
//
// How registries are reached:
//   - HTTPS always, except that a loopback registry (localhost, 127.0.0.0/8,
//     ::1), or any registry when Options::insecure is set, is tried over HTTPS
//     first and reached over plain HTTP when it doesn't speak TLS. A refused
//     certificate is an error, never a reason to fall back. The answer is kept
//     per registry in the options' session.
//   - A 401 is answered once: with a Bearer token for the repository's scope
//     ("repository:NAME:pull", "pull,push" for writes) fetched from the
//     challenge's realm with the keychain's credential (Basic, or an identity
//     token through grant_type=refresh_token), or with Basic credentials;
//     anonymous when the keychain has none. Tokens are kept per registry and
//     scope in the session; a kept token that is refused gets one new
//     challenge.
//   - Credentials never go in clear to a host that isn't loopback, nor to
//     another host than the registry (a redirect, an upload location or a
//     token realm over plain HTTP).
//   - Blob GETs follow redirects (at most 10); every other 3xx is an error.
//
// Errors: a reply of status 300 or more is a RegistryError (status, method,
// URL without its query, the registry's error codes); transport failures are
// Go-style `Get "URL": cause` errors whose chain holds httpx's DialError or
// TransportError. No error text ever holds a credential, a token or a query.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/errors.h"
#include "internal/httpx/context.h"
#include "internal/httpx/http.h"
#include "internal/ociref/ociref.h"

namespace vost::ociclient {

// The four manifest media types; every other media type is a plain blob.
inline constexpr std::string_view kOCIManifest = "application/vnd.oci.image.manifest.v1+json";
inline constexpr std::string_view kOCIIndex = "application/vnd.oci.image.index.v1+json";
inline constexpr std::string_view kDockerManifest = "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr std::string_view kDockerManifestList = "application/vnd.docker.distribution.manifest.list.v2+json";

// The four above, as sent in Accept (a registry that isn't told about the OCI
// types answers 404 for OCI content).
const std::vector<std::string>& manifestTypes();
// True for one of the four.
bool isManifestType(std::string_view mediaType);

// Manifests are read whole; a longer one (by Content-Length, or as it
// arrives) is refused unread.
inline constexpr int64_t kMaxManifestBytes = 4 << 20;

// ---- Digests ----

// A running SHA-256 (or SHA-512) over streamed bytes.
class Hasher {
 public:
  // "sha256" or "sha512"; another algorithm throws.
  explicit Hasher(std::string_view algorithm = "sha256");
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(const void* data, size_t n);
  void update(std::string_view s) { update(s.data(), s.size()); }
  // "sha256:" and the lower-case hex of what was hashed; ends the hash.
  std::string digest();

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::string algorithm_;
};

// "sha256:" and the lower-case hex of the SHA-256 of the bytes.
std::string sha256Digest(std::string_view bytes);
// The same with the algorithm of `like` ("sha512:..." hashes with SHA-512).
std::string digestLike(std::string_view like, std::string_view bytes);
// "sha256:" and 64 lower-case hex digits, or "sha512:" and 128.
bool validDigest(std::string_view digest);

// ---- Credentials ----

// What a registry login gives. At most one of the three forms is set.
struct Credential {
  std::string username, password;
  // An identity (refresh) token: exchanged at the token realm for access
  // tokens (a credential helper answers it with the user name "<token>").
  std::string identityToken;
  // A bearer token sent to the registry as it is.
  std::string registryToken;

  bool empty() const { return username.empty() && password.empty() && identityToken.empty() && registryToken.empty(); }
  // Overwrites the secrets with zeros before they are dropped.
  void wipe();
};

// A source of credentials per registry host[:port] (ociref's registry text:
// "index.docker.io" for the public registry). An empty Credential means
// anonymous; a source that can't be read throws.
class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual Credential resolve(const std::string& registry) const = 0;
};

// Where the container tools keep their logins.
struct KeychainSources {
  // Credential files in the order they are asked (docker's config.json form:
  // "auths", "credHelpers", "credsStore"); missing files are skipped.
  std::vector<std::string> files;
  // Folders searched for docker-credential-NAME helpers.
  std::string path;
  // A helper that runs longer is killed.
  go::Duration helperTimeout = 10 * go::kSecond;
};

// From the environment: $REGISTRY_AUTH_FILE, $XDG_RUNTIME_DIR/containers/auth.json,
// $HOME/.docker/config.json; helpers from $PATH.
KeychainSources containerToolSources();
// Reads the files (never writes them) when a registry asks for a login. In a
// file, a registry's credHelpers entry wins, then its credsStore, then its
// auths entry (keys "host[:port]", or a URL such as "https://host/v1/"; the
// public registry is also found under its legacy index URL and "docker.io").
// The first file that gives a login for the registry wins; a helper that
// says "not found" leaves the next file to ask.
std::shared_ptr<const Keychain> fileKeychain(KeychainSources sources);
// fileKeychain(containerToolSources()), the environment read at each login.
std::shared_ptr<const Keychain> defaultKeychain();
// A keychain of fixed credentials (tests, and callers that hold a login).
std::shared_ptr<const Keychain> staticKeychain(std::vector<std::pair<std::string, Credential>> byRegistry);

// ---- Options ----

// Tokens, the scheme each registry answered on and the default transport;
// shared by copies of one Options, so one operation logs in once.
struct Session;
std::shared_ptr<Session> newSession();

struct Options {
  // Ends every request of the operation (Ctrl-C, deadlines).
  httpx::Context ctx;
  // Credentials; null: anonymous.
  std::shared_ptr<const Keychain> keychain;
  // The HTTP transport; null: one of the session's own.
  std::shared_ptr<httpx::RoundTripper> transport;
  // Any registry may be reached over plain HTTP when it doesn't speak TLS
  // (loopback registries always may).
  bool insecure = false;
  // "" sends "vost/" and the build's version.
  std::string userAgent;
  std::shared_ptr<Session> session = newSession();

  // A copy whose requests end with ctx (the session is shared).
  Options withContext(httpx::Context c) const {
    Options o = *this;
    o.ctx = std::move(c);
    return o;
  }
};

// ---- Errors ----

struct ErrorCode {
  std::string code;  // "MANIFEST_UNKNOWN", "BLOB_UNKNOWN", "UNAUTHORIZED" ...
  std::string message;
};

// A reply of status 300 or more from a registry (or its token realm):
//   "GET https://HOST/v2/NAME/manifests/TAG: 404 Not Found: MANIFEST_UNKNOWN: manifest unknown"
class RegistryError : public go::ErrorBase<RegistryError> {
 public:
  RegistryError(int status, std::string method, std::string url, std::vector<ErrorCode> codes, std::string hint = "");
  int status;
  std::string method;
  std::string url;  // without its query
  std::vector<ErrorCode> codes;
  bool hasCode(std::string_view code) const;
};

// ---- Manifests ----

struct Descriptor {
  std::string mediaType;
  std::string digest;  // "sha256:..." of the bytes
  int64_t size = 0;
};

struct RemoteManifest {
  // The media type the registry sent (Content-Type, else the document's
  // mediaType); the digest of the bytes received (the algorithm of the
  // reference's digest when it names one), never the registry's word.
  Descriptor descriptor;
  std::string bytes;
};

// GET the manifest a tag or digest names, accepting the given media types.
// By digest, the bytes must hash to it; a Docker-Content-Digest header that
// disagrees with the bytes is refused.
RemoteManifest getManifest(const ociref::Reference& ref, const Options& opts,
                           const std::vector<std::string>& accept = manifestTypes());
// HEAD: the descriptor the registry reports (Docker-Content-Digest,
// Content-Length, Content-Type), unchecked.
Descriptor headManifest(const ociref::Reference& ref, const Options& opts,
                        const std::vector<std::string>& accept = manifestTypes());
// PUT the bytes at the reference's tag or digest; gives their descriptor.
Descriptor putManifest(const ociref::Reference& ref, std::string_view bytes, std::string_view mediaType,
                       const Options& opts);

// ---- Blobs ----

// A blob being read, straight from the connection. Closing (or dropping) it
// before its end gives the connection up.
class Blob {
 public:
  Blob(Blob&&) noexcept;
  Blob& operator=(Blob&&) noexcept;
  ~Blob();
  // Up to n bytes; 0 at the end. Throws on a failed transfer or an ended context.
  size_t read(char* buf, size_t n);
  // Content-Length of the reply; -1 when the registry didn't say.
  int64_t size() const { return size_; }
  void close();

 private:
  friend Blob openBlob(const ociref::Repository&, std::string_view, const Options&);
  explicit Blob(httpx::ResponsePtr r, int64_t size);
  httpx::ResponsePtr resp_;
  int64_t size_ = -1;
};

// HEAD: the blob's size; a RegistryError of status 404 when it is absent.
int64_t statBlob(const ociref::Repository& repo, std::string_view digest, const Options& opts);
// GET, following redirects (credentials only to the registry itself).
Blob openBlob(const ociref::Repository& repo, std::string_view digest, const Options& opts);

// Content to upload: its digest and size (known before the upload, so that
// a blob the registry has is skipped) and an opener that gives the bytes
// from the start each time it is called.
struct BlobUpload {
  std::string digest;
  int64_t size = 0;
  std::function<std::unique_ptr<httpx::BodyReader>()> open;
  // Called with the bytes sent so far while the content goes out (progress).
  std::function<void(int64_t sent)> progress;
};

// Uploads unless the registry has the blob already (HEAD): POST an upload
// session, PATCH the bytes streamed, PUT with the digest. Gives true when the
// bytes were sent.
bool uploadBlob(const ociref::Repository& repo, const BlobUpload& blob, const Options& opts);

}  // namespace vost::ociclient
