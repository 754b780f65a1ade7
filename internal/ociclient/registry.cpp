// The registry operations: manifests and blobs, read and written.
#include <nlohmann/json.hpp>

#include "internal/gocompat/format.h"
#include "internal/gocompat/urlescape.h"
#include "internal/ociclient/ociclient.h"
#include "internal/ociclient/session.h"

namespace vost::ociclient {
namespace {

// Reads and writes share this path; the tag or digest is escaped so that it stays one path
// segment.
std::string manifestPath(const Conn& c, const ociref::Reference& ref) {
  return c.repoPath() + "/manifests/" + go::pathEscape(ref.Identifier());
}

void checkDigestArg(std::string_view digest) {
  if (!validDigest(digest)) throw go::errorf("%q is not a digest", digest);
}

std::string blobPath(const Conn& c, std::string_view digest) {
  // Checked before the text becomes part of a URL, so a malformed digest throws without a request
  // being sent.
  checkDigestArg(digest);
  return c.repoPath() + "/blobs/" + go::pathEscape(digest);
}

std::string joinAccept(const std::vector<std::string>& accept) {
  std::string out;
  for (const auto& a : accept) out += (out.empty() ? "" : ", ") + a;
  return out;
}

// Content-Type without parameters.
std::string mediaTypeOf(const httpx::Response& r) {
  std::string t = r.header.get("Content-Type");
  // Without a ';' find gives npos and the whole value is kept. "application/json ; charset=utf-8"
  // is cut to "application/json " and the loop below drops the blank.
  t = t.substr(0, t.find(';'));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  return t;
}

// The media type a manifest names for itself ("" when it names none).
std::string documentMediaType(const std::string& bytes) {
  // The false turns exceptions off: bytes that aren't JSON give a discarded value, and the caller
  // sees "" rather than a parse error.
  auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return "";
  auto it = doc.find("mediaType");
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

int64_t contentLength(const httpx::Response& r) {
  std::string v = r.header.get("Content-Length");
  // Eighteen digits always fit in an int64_t, whose largest value has nineteen, so stoll can't
  // overflow. A missing, signed or longer value gives -1, meaning unknown.
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(v);
}

// The reader of an upload: counts what goes out, never sends more than the
// size announced, and fails when the content ends before it.
class UploadReader : public httpx::BodyReader {
 public:
  // Keeps a reference to the BlobUpload, which must outlive the reader.
  UploadReader(std::unique_ptr<httpx::BodyReader> r, const BlobUpload& b) : r_(std::move(r)), b_(b) {}
  size_t read(char* buf, size_t n) override {
    // With 10 bytes announced and 8 sent, a 4096-byte buffer asks for 2. Once all are sent this is
    // 0, which ends the body even if the source has more.
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), b_.size - sent_));
    if (want == 0) return 0;
    size_t k = r_->read(buf, want);
    // A 0 from here would read as a normal end of the body, so content shorter than announced has
    // to throw.
    if (k == 0) throw go::errorf("blob %s: the content ended after %d of %d bytes", b_.digest, sent_, b_.size);
    sent_ += static_cast<int64_t>(k);
    // Progress gets the running total, not the size of this piece. Each new reader counts from 0
    // again, so the total can drop if the body is opened a second time.
    if (b_.progress) b_.progress(sent_);
    return k;
  }

 private:
  std::unique_ptr<httpx::BodyReader> r_;
  const BlobUpload& b_;
  int64_t sent_ = 0;
};

std::string uploadLocation(const Reply& r, const Conn& c) {
  std::string loc = r.resp->header.get("Location");
  if (loc.empty()) throw go::errorf("registry %s gave no upload location", c.repo().registry);
  // Location may be relative, so it is resolved against the URL that gave the reply.
  return resolveLocation(r.url, loc);
}

}  // namespace

const std::vector<std::string>& manifestTypes() {
  static const std::vector<std::string> types = {std::string(kOCIManifest), std::string(kOCIIndex),
                                                 std::string(kDockerManifest), std::string(kDockerManifestList)};
  return types;
}

bool isManifestType(std::string_view mediaType) {
  for (const auto& t : manifestTypes())
    if (t == mediaType) return true;
  return false;
}

RemoteManifest getManifest(const ociref::Reference& ref, const Options& opts, const std::vector<std::string>& accept) {
  Conn conn(ref.repository, opts);
  Call c;
  c.target = manifestPath(conn, ref);
  c.header.set("Accept", joinAccept(accept));
  Reply r = conn.send(c);
  conn.expect(r, c, {200});
  int64_t announced = contentLength(*r.resp);
  // An unknown length is -1 and passes here; the check after the read catches a long manifest that
  // wasn't announced.
  if (announced > kMaxManifestBytes) {
    r.resp->body().close();
    throw go::errorf("%s: the manifest is %d bytes, more than %d", ref.String(), announced, kMaxManifestBytes);
  }
  RemoteManifest m;
  // The bound is one byte over the limit, 4194305, so that a manifest of exactly 4194304 bytes can
  // be told from a longer one.
  m.bytes = r.resp->body().readAll(static_cast<size_t>(kMaxManifestBytes) + 1);
  r.resp->body().close();
  if (static_cast<int64_t>(m.bytes.size()) > kMaxManifestBytes)
    throw go::errorf("%s: the manifest is more than %d bytes", ref.String(), kMaxManifestBytes);
  m.descriptor.size = static_cast<int64_t>(m.bytes.size());
  // A bare "sha256:" is enough for a tag, as digestLike takes only the algorithm from it.
  m.descriptor.digest = digestLike(ref.digest.empty() ? "sha256:" : ref.digest, m.bytes);
  if (!ref.digest.empty() && m.descriptor.digest != ref.digest)
    throw go::errorf("%s: the registry returned manifest %s", ref.String(), m.descriptor.digest);
  std::string said = r.resp->header.get("Docker-Content-Digest");
  // Hashed anew rather than compared with the descriptor, whose digest is SHA-512 when the
  // reference names one. The message quotes at most 71 characters of the header, the length of
  // "sha256:" and 64 hex digits.
  if (!said.empty() && said.rfind("sha256:", 0) == 0 && said != sha256Digest(m.bytes))
    throw go::errorf("%s: the registry returned manifest %s as %s", ref.String(), sha256Digest(m.bytes),
                     said.substr(0, 71));
  m.descriptor.mediaType = mediaTypeOf(*r.resp);
  // A header naming one of the four types wins over the document; the document's own type counts
  // only when the header is empty or names something else.
  if (m.descriptor.mediaType.empty() || !isManifestType(m.descriptor.mediaType)) {
    // Some registries send application/json: the document says what it is.
    if (std::string own = documentMediaType(m.bytes); !own.empty()) m.descriptor.mediaType = own;
  }
  return m;
}

Descriptor headManifest(const ociref::Reference& ref, const Options& opts, const std::vector<std::string>& accept) {
  Conn conn(ref.repository, opts);
  Call c;
  c.method = "HEAD";
  c.target = manifestPath(conn, ref);
  c.header.set("Accept", joinAccept(accept));
  Reply r = conn.send(c);
  conn.expect(r, c, {200});
  Descriptor d;
  d.mediaType = mediaTypeOf(*r.resp);
  d.digest = r.resp->header.get("Docker-Content-Digest");
  d.size = contentLength(*r.resp);
  r.resp->body().close();
  // Without a valid digest and a length in the headers, the manifest is fetched whole and its
  // descriptor computed from the bytes.
  if (!validDigest(d.digest) || d.size < 0) return getManifest(ref, opts, accept).descriptor;
  return d;
}

Descriptor putManifest(const ociref::Reference& ref, std::string_view bytes, std::string_view mediaType,
                       const Options& opts) {
  Conn conn(ref.repository, opts);
  Call c;
  c.method = "PUT";
  c.scope = "pull,push";
  c.target = manifestPath(conn, ref);
  c.header.set("Content-Type", std::string(mediaType));
  // The copy is shared by each reader made from it, so the request can be sent again from the
  // first byte, as after a 401.
  auto body = std::make_shared<const std::string>(bytes);
  c.body = [body] { return std::make_shared<httpx::StringReader>(body); };
  c.contentLength = static_cast<int64_t>(body->size());
  Reply r = conn.send(c);
  conn.expect(r, c, {200, 201});
  r.resp->body().drain();
  // Computed here from the bytes sent, with SHA-256, not taken from the reply.
  return Descriptor{std::string(mediaType), sha256Digest(bytes), static_cast<int64_t>(bytes.size())};
}

// ---- Blobs ----

Blob::Blob(httpx::ResponsePtr r, int64_t size) : resp_(std::move(r)), size_(size) {}
Blob::Blob(Blob&&) noexcept = default;
Blob& Blob::operator=(Blob&&) noexcept = default;
Blob::~Blob() {
  close();
}

size_t Blob::read(char* buf, size_t n) {
  if (!resp_) return 0;
  return resp_->body().read(buf, n);
}

void Blob::close() {
  // resp_ is kept after closing, so an explicit close() is followed by a second one from the
  // destructor, and the body must accept that. read() returns 0 only when there is no response at
  // all.
  if (resp_) resp_->body().close();
}

namespace {

// The scope is the caller's choice: uploadBlob passes "pull,push", the same scope as its later
// requests, so a token obtained for this HEAD serves them too.
int64_t headBlob(Conn& conn, std::string_view digest, const std::string& scope) {
  Call c;
  c.method = "HEAD";
  c.scope = scope;
  c.target = blobPath(conn, digest);
  c.redirects = true;
  Reply r = conn.send(c);
  conn.expect(r, c, {200});
  r.resp->body().close();
  return contentLength(*r.resp);
}

}  // namespace

int64_t statBlob(const ociref::Repository& repo, std::string_view digest, const Options& opts) {
  Conn conn(repo, opts);
  return headBlob(conn, digest, "pull");
}

Blob openBlob(const ociref::Repository& repo, std::string_view digest, const Options& opts) {
  Conn conn(repo, opts);
  Call c;
  c.target = blobPath(conn, digest);
  c.redirects = true;
  Reply r = conn.send(c);
  conn.expect(r, c, {200});
  // Taken before the response moves into the Blob, which then owns the open body.
  int64_t size = contentLength(*r.resp);
  return Blob(std::move(r.resp), size);
}

bool uploadBlob(const ociref::Repository& repo, const BlobUpload& blob, const Options& opts) {
  Conn conn(repo, opts);
  checkDigestArg(blob.digest);
  if (blob.size < 0) throw go::errorf("blob %s: size %d", blob.digest, blob.size);
  try {
    headBlob(conn, blob.digest, "pull,push");
    return false;
  } catch (const RegistryError& e) {
    // Only a 404 means the blob is absent. Other statuses are thrown on, and transport failures
    // aren't RegistryErrors, so they pass this handler by.
    if (e.status != 404) throw;
  }

  // Registries drop the body of a one-request upload (POST with the digest):
  // open a session, send the bytes, then close it with the digest.
  Call start;
  start.method = "POST";
  start.scope = "pull,push";
  start.target = conn.repoPath() + "/blobs/uploads/";
  Reply r = conn.send(start);
  conn.expect(r, start, {202});
  // Each step must use the location given by the reply before it: the POST's serves the PATCH, and
  // the PATCH's replaces it for the PUT.
  std::string loc = uploadLocation(r, conn);
  r.resp->body().drain();

  // An empty blob skips the PATCH, so its opener is never called and the PUT closes the session
  // with no bytes sent.
  if (blob.size > 0) {
    Call patch;
    patch.method = "PATCH";
    patch.scope = "pull,push";
    patch.target = loc;
    patch.header.set("Content-Type", "application/octet-stream");
    // Capturing by reference works because the request is finished before this function returns.
    // The opener runs at each call and must give the content from its start.
    patch.body = [&blob]() -> std::shared_ptr<httpx::BodyReader> {
      return std::make_shared<UploadReader>(blob.open(), blob);
    };
    patch.contentLength = blob.size;
    Reply p = conn.send(patch);
    conn.expect(p, patch, {202});
    loc = uploadLocation(p, conn);
    p.resp->body().drain();
  }

  Call put;
  put.method = "PUT";
  put.scope = "pull,push";
  // The location may already carry a query: ".../uploads/1?state=x" gets "&digest=sha256%3A...",
  // while one without a query gets "?digest=".
  put.target = loc + (loc.find('?') == std::string::npos ? "?" : "&") + "digest=" + go::queryEscape(blob.digest);
  Reply done = conn.send(put);
  conn.expect(done, put, {201});
  done.resp->body().drain();
  return true;
}

}  // namespace vost::ociclient
