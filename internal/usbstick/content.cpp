// What a stick of a release carries: the release artifact and its components
// (manifests listed, blobs left for Write to stream), and the installer's boot
// image fetched and decompressed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <set>

#include "internal/gocompat/format.h"
#include "internal/ociartifact/ociartifact.h"
#include "internal/usbstick/usbstick.h"
#include "vost_constants.h"

namespace vost::usbstick {

namespace {

// Turns a pinned release into the Content that Write streams onto a stick. FromRelease runs its
// add step for the release and then for each component that leftOutTable doesn't name: add reads
// the root manifest, walks the tree below it, and records an index entry, the blobs' descriptors
// and, in Sources, the remote that serves each digest. Layer data stays in the registry until it
// is opened through Content.Source. fetchInstaller runs last and does download: it takes the
// expected size and hash from the artifact's manifest, then unpacks the image into a nameless file
// and verifies it on the way.
constexpr std::string_view kInstallerType = "application/vnd.vostrel.installer.v1";
constexpr std::string_view kOvellManifestType = "application/vnd.vostrel.installer.manifest+json";
constexpr std::string_view kImageType = "application/vnd.vostrel.installer.image+zstd";
constexpr std::string_view kQcow2Type = "application/vnd.vostrel.disk.qcow2";
constexpr std::string_view kRefNameAnnotation = "org.opencontainers.image.ref.name";
// 4 MiB (4194304 bytes), passed to ReadBlob as the limit because the manifest is held in memory as
// a string.
constexpr int64_t kMaxOvellManifest = 4 << 20;

// The image builder's manifest.
struct ovellArtifact {
  std::string Format, File;
  int64_t Size = 0;
  // Bare hex; fetchInstaller puts "sha256:" in front before it verifies.
  std::string SHA256;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("format", s.Format);
    v("file", s.File);
    v("size", s.Size);
    v("sha256", s.SHA256);
  }
};
struct ovellImage {
  std::string Image;
  int64_t Size = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("image", s.Image);
    v("size", s.Size);
  }
};
struct ovellUSB {
  // Optional, so that a manifest without a usb build is told apart from one whose fields are
  // empty; fetchInstaller refuses the former.
  std::optional<ovellImage> USB;
  std::vector<ovellArtifact> Artifacts;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("usb", s.USB);
    v("artifacts", s.Artifacts);
  }
};

// The component annotation's key: the API domain's labels reversed, then
// ".release.component" ("io.vostrel.release.component").
std::string componentAnnotation() {
  std::string_view domain = build::kAPIDomain;
  std::string out;
  // Labels are taken from the right end. For "vostrel.io" the first pass appends "io" and leaves
  // "vostrel"; the second appends ".vostrel", finds no further dot and empties domain, which ends
  // the loop.
  while (!domain.empty()) {
    size_t dot = domain.rfind('.');
    std::string_view label = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (!out.empty()) out += '.';
    out += label;
    domain = dot == std::string_view::npos ? std::string_view() : domain.substr(0, dot);
  }
  return out + ".release.component";
}

// A repository whose root manifest is already read: the walk starts there
// without asking the registry for it again.
class RootCached : public ocistore::ManifestSource {
 public:
  // Keeps a reference to r, so the remote has to outlive this object. bytes must be the manifest
  // that digest names, because OpenManifest hands them out under it.
  RootCached(ocistore::Remote& r, std::string digest, std::string bytes)
      : r_(r), digest_(std::move(digest)), bytes_(std::move(bytes)) {}
  ocistore::Opened Open(const std::string& digest) override { return r_.Open(digest); }
  std::string OpenManifest(const std::string& digest) override {
    return digest == digest_ ? bytes_ : r_.OpenManifest(digest);
  }

 private:
  ocistore::Remote& r_;
  std::string digest_, bytes_;
};

// A file descriptor that is closed with its last owner, read at offsets.
class OwnedFile : public go::ReaderAt {
 public:
  // Takes ownership of fd, so the caller must not close it. r_ reads through the same descriptor.
  OwnedFile(int fd, std::string name) : fd_(fd), r_(fd, std::move(name)) {}
  ~OwnedFile() override { ::close(fd_); }
  // A copy would close the same descriptor number a second time, when it may already belong to
  // another file.
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  size_t readAt(std::span<uint8_t> buf, uint64_t off) override { return r_.readAt(buf, off); }
  int fd() const { return fd_; }

 private:
  int fd_;
  go::FileReaderAt r_;
};

// Decompresses a file of zstd frames (skippable frames pass unseen).
class ZstdReader : public httpx::BodyReader {
 public:
  // Borrows fd and reads on from its current offset; closing it stays with the caller, in
  // fetchInstaller with inFile.
  ZstdReader(int fd, std::string name) : fd_(fd), name_(std::move(name)), in_(ZSTD_DStreamInSize()) {
    d_ = ZSTD_createDStream();
    if (!d_) throw go::Error("zstd: out of memory");
    ZSTD_initDStream(d_);
  }
  ~ZstdReader() override { ZSTD_freeDStream(d_); }
  ZstdReader(const ZstdReader&) = delete;
  ZstdReader& operator=(const ZstdReader&) = delete;

  size_t read(char* buf, size_t n) override {
    ZSTD_outBuffer out{buf, n, 0};
    // Callers take 0 as the end, so the loop goes on until there is output: a pass over a frame
    // header or a skippable frame consumes input and yields nothing.
    while (out.pos == 0 && n > 0) {
      // Refilled only when the decoder has taken the whole buffer; earlier, compressed bytes still
      // waiting would be overwritten.
      if (pos_ == len_ && !eof_) {
        ssize_t got;
        do got = ::read(fd_, in_.data(), in_.size());
        while (got < 0 && errno == EINTR);
        if (got < 0) throw go::pathError("read", name_, errno);
        len_ = static_cast<size_t>(got);
        pos_ = 0;
        eof_ = got == 0;
      }
      if (pos_ == len_ && eof_) {
        // Input ended: cleanly only between frames.
        if (inFrame_) throw go::ErrUnexpectedEOF.error();
        return 0;
      }
      ZSTD_inBuffer in{in_.data(), len_, pos_};
      size_t r = ZSTD_decompressStream(d_, &out, &in);
      // The output may fill up before the input is used, so the position is kept and the next call
      // goes on in mid-buffer.
      pos_ = in.pos;
      if (ZSTD_isError(r)) throw go::errorf("zstd: %s", ZSTD_getErrorName(r));
      // 0: a frame has just ended and nothing of the next is read yet.
      inFrame_ = r != 0;
    }
    return out.pos;
  }

 private:
  int fd_;
  std::string name_;
  ZSTD_DStream* d_ = nullptr;
  std::vector<char> in_;
  size_t len_ = 0, pos_ = 0;
  bool eof_ = false;
  // Starts false, so an empty file ends without an error and without data.
  bool inFrame_ = false;
};

// Reads at most n bytes of r, then ends (Go's io.LimitReader).
class LimitReader : public httpx::BodyReader {
 public:
  LimitReader(httpx::BodyReader& r, int64_t n) : r_(r), left_(n) {}
  size_t read(char* buf, size_t n) override {
    if (left_ <= 0) return 0;
    // With left_ at 10 and n at 4096, the inner reader is asked for 10 bytes; once they have come,
    // the next call returns 0.
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_));
    size_t got = r_.read(buf, n);
    left_ -= static_cast<int64_t>(got);
    return got;
  }

 private:
  httpx::BodyReader& r_;
  int64_t left_;
};

// Removes a path when it goes out of scope.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() { ::unlink(path.c_str()); }
};

bool isQcow2Layer(const ocistore::Descriptor& d) {
  return d.MediaType == kQcow2Type;
}

}  // namespace

// Passes the call to the remote under which add first recorded the digest. A digest that no walk
// listed gives ErrNotFound without a registry request.
ocistore::Opened Sources::Open(const std::string& digest) {
  auto it = sources.find(digest);
  if (it == sources.end()) throw ocistore::ErrNotFound.error();
  return it->second->Open(digest);
}

// A source need not offer manifests, hence the cast; an unknown digest and a source without
// manifests both end in ErrNotFound.
std::string Sources::OpenManifest(const std::string& digest) {
  auto it = sources.find(digest);
  auto* ms = it == sources.end() ? nullptr : dynamic_cast<ocistore::ManifestSource*>(it->second.get());
  if (!ms) throw ocistore::ErrNotFound.error();
  return ms->OpenManifest(digest);
}

// Component names with the reason that FromRelease copies to Info.LeftOut. A name the release
// doesn't have leaves no trace there. The installer is listed too, since it is fetched separately
// and not as a component.
const std::vector<std::pair<std::string, std::string>>& leftOutTable() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"node", "the node OS as a container image: installs and deploys write node-disk"},
      {"sandbox", "the sandbox VM image: nodes run sandbox-disk"},
      {"node-root", "what A/B updates write: a stick installs the release it carries"},
      {"installer", "the stick boots it"},
      {"ceph", "Ceph's image (700 MB): storage nodes pull it when the location turns Ceph on"},
  };
  return table;
}

// Only manifests that state a platform can be dropped; layers and configs pass whatever they
// state. The variant isn't compared, so linux/amd64 v2 and v3 both stay.
bool keepManifest(const ocistore::Descriptor& d) {
  if (!d.Platform || !ocistore::IsManifest(d.MediaType)) return true;
  return d.Platform->OS == "linux" && d.Platform->Architecture == "amd64";
}

// Type, manifest and expected hash are settled before the image is downloaded, so a wrong artifact
// fails early. workDir needs room for the compressed and the raw image at the same time.
std::pair<std::shared_ptr<go::ReaderAt>, int64_t> fetchInstaller(const httpx::Context& ctx, const std::string& ref,
                                                                 const Resolver& resolve,
                                                                 const ociclient::Options& opts,
                                                                 const std::string& workDir) {
  ociref::Repository repo = resolve(ref);
  ociref::Reference parsed = ociref::parseReference(ref);
  // A tag can move to other content; a digest can't.
  if (parsed.digest.empty()) throw go::Error("not a reference by digest");
  ociartifact::Artifact a = ociartifact::Get(ctx, {repo, "", parsed.digest}, opts);
  if (std::string t = a.Type(); t != kInstallerType) throw go::errorf("a %q, not an installer (%s)", t, kInstallerType);

  auto ml = a.Layer(kOvellManifestType);
  if (!ml) throw go::Error("no ovell manifest");
  std::string bytes = a.ReadBlob(kMaxOvellManifest, *ml);
  ovellUSB m;
  try {
    m = rec::decodeLenient<ovellUSB>(bytes);
  } catch (const std::exception& e) {
    throw go::errorf("ovell's manifest: %w", e);
  }
  if (!m.USB) throw go::Error("ovell's manifest has no usb build");
  // An entry must agree with the usb section in file and size. The loop has no break, so the last
  // match wins: with hashes A and then B, sha ends as B.
  std::string sha;
  for (const auto& x : m.Artifacts)
    if (x.Format == "usb" && x.File == m.USB->Image && x.Size == m.USB->Size) sha = x.SHA256;
  if (sha.empty()) throw go::Error("ovell's manifest lists no usb image");
  const int64_t size = m.USB->Size;

  auto il = a.Layer(kImageType);
  if (!il) throw go::Error("no image");
  const std::string zst = workDir + "/installer.img.zst";
  a.WriteBlob(zst, 0600, *il);
  // Declared before inFile and z, so it is destroyed after them; from here on the download is
  // removed on a throw as well as on return.
  RemoveOnExit removeZst{zst};

  int in = ::open(zst.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw go::pathError("open", zst, errno);
  OwnedFile inFile(in, zst);
  ZstdReader z(in, zst);

  // mkostemps fills in the six X in place and keeps the last 4 characters, ".img". Afterwards tmpl
  // holds the real name, which unlink and the error messages use.
  std::string tmpl = workDir + "/installer-XXXXXX.img";
  int out = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
  if (out < 0) throw go::pathError("open", tmpl, errno);
  // Unnamed at once: the space goes back when the file is closed, whatever happens.
  ::unlink(tmpl.c_str());
  auto file = std::make_shared<OwnedFile>(out, tmpl);
  try {
    // One byte past the size is read, so that a longer image fails its check.
    LimitReader limited(z, size + 1);
    ocistore::verifier v = ocistore::Verify(limited, "sha256:" + sha, size);
    std::vector<char> buf(4 << 20);
    go::FileWriterAt w(out, tmpl);
    uint64_t off = 0;
    // Has to run until read returns 0: that the image is too short, or its hash wrong, can be
    // known only at the end of the data.
    while (size_t n = v.read(buf.data(), buf.size())) {
      w.writeAt({reinterpret_cast<const uint8_t*>(buf.data()), n}, off);
      off += n;
    }
  } catch (const std::exception& e) {
    throw go::errorf("the image: %w", e);
  }
  return {file, size};
}

Content FromRelease(const httpx::Context& ctx, const release::Pinned& rel, const Resolver& resolve,
                    const ociclient::Options& opts, const std::string& workDir) {
  // Looked up first, so that a release without an installer fails before any registry is asked.
  const std::string installerRef = rel.Manifest.Ref("installer");
  if (installerRef.empty())
    throw go::errorf("release %s has no %s (releases from before the USB installer have none)", rel.Manifest.Version,
                     "installer");
  const ociclient::Options o = opts.withContext(ctx);
  const std::string annotation = componentAnnotation();

  Content c;
  c.Info.Format = kFormat;
  c.Info.Release = rel.PinnedRef();
  c.Info.Version = rel.Manifest.Version;
  c.Index.SchemaVersion = 2;
  c.Index.MediaType = "application/vnd.oci.image.index.v1+json";
  auto sources = std::make_shared<Sources>();

  auto add = [&](const std::string& ref, const std::string& component) {
    ociref::Reference parsed = ociref::parseReference(ref);
    if (parsed.digest.empty()) throw go::errorf("%s: not a reference by digest", ref);
    auto remote = std::make_shared<ocistore::Remote>(resolve(ref), o);
    std::string bytes;
    try {
      bytes = remote->OpenManifest(parsed.digest);
    } catch (const std::exception& e) {
      throw go::errorf("%s: %w", ref, e);
    }
    // A root has no parent manifest to describe it, so type and size are derived from the bytes
    // just read.
    ocistore::Descriptor entry;
    entry.MediaType = ocistore::ManifestMediaType(bytes);
    entry.Digest = parsed.digest;
    entry.Size = static_cast<int64_t>(bytes.size());
    entry.Annotations = {{annotation, component}, {std::string(kRefNameAnnotation), ref}};

    RootCached src(*remote, parsed.digest, std::move(bytes));
    std::vector<ocistore::Descriptor> all;
    try {
      all = ocistore::Walk(src, entry, [&](const ocistore::Descriptor&, const ocistore::Descriptor& child) {
        // Decided before keepManifest, which lets layers through: sandbox-disk keeps its qcow2
        // layer, while node-disk goes along without one.
        if (isQcow2Layer(child)) return component == "sandbox-disk";
        return keepManifest(child);
      });
    } catch (const std::exception& e) {
      throw go::errorf("%s: %w", ref, e);
    }
    for (auto& d : all) {
      // A digest already known keeps its first source and is listed once. A layer shared by etcd
      // and patroni is thus read from etcd's repository, as etcd is added first.
      if (!sources->sources.emplace(d.Digest, remote).second) continue;
      c.Blobs.push_back(std::move(d));
    }
    // Pushed even when the root manifest's digest was already in Blobs, so each carried component
    // has its own index entry.
    c.Index.Manifests.push_back(std::move(entry));
  };

  // Comes first, so the release manifest heads both the index and Blobs.
  add(rel.PinnedRef(), "release");
  std::map<std::string, std::string, std::less<>> leftOut(leftOutTable().begin(), leftOutTable().end());
  for (const auto& [name, comp] : rel.Manifest.Components) {
    if (auto it = leftOut.find(name); it != leftOut.end()) {
      c.Info.LeftOut[name] = it->second;
      continue;
    }
    try {
      add(rel.Manifest.Ref(name), name);
    } catch (const std::exception& e) {
      throw go::errorf("component %s: %w", name, e);
    }
    // Stays in step with the index: Components[i] belongs to Index.Manifests[i + 1], as entry 0 is
    // the release.
    c.Info.Components.push_back(name);
  }
  c.Source = sources;

  // Left until the component walks have succeeded, so a missing component is reported before the
  // large download begins.
  try {
    auto [file, size] = fetchInstaller(ctx, installerRef, resolve, o, workDir);
    c.Installer = std::move(file);
    c.InstallerSize = size;
  } catch (const std::exception& e) {
    throw go::errorf("the installer %s: %w", installerRef, e);
  }
  return c;
}

}  // namespace vost::usbstick
