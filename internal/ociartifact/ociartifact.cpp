#include "internal/ociartifact/ociartifact.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/path.h"

namespace vost::ociartifact {
namespace {

// Reads and writes go through a buffer of this size: big enough that the
// system calls cost nothing next to the hashing.
constexpr size_t kBufferSize = 1 << 20;
// WriteBlob hands what it wrote to the disk in pieces of this size.
constexpr int64_t kWritebackChunk = 8 << 20;

// One more than n, without overflow: the read that shows content is longer.
int64_t plusOne(int64_t n) {
  return n < INT64_MAX ? n + 1 : n;
}

class File {
 public:
  File(const std::string& path, int flags, mode_t perm = 0) : path_(path) {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, perm);
    if (fd_ < 0) throw go::pathError("open", path, errno);
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  size_t read(char* buf, size_t n) {
    for (;;) {
      ssize_t k = ::read(fd_, buf, n);
      if (k >= 0) return static_cast<size_t>(k);
      if (errno != EINTR) throw go::pathError("read", path_, errno);
    }
  }
  void writeAll(const char* p, size_t n) {
    while (n > 0) {
      ssize_t k = ::write(fd_, p, n);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) throw go::pathError("write", path_, errno);
      p += k;
      n -= static_cast<size_t>(k);
    }
  }
  // Starts writing a range to the disk without waiting: the flush at the
  // end then finds little left to do, and the disk works while data arrives.
  void startWriteback(int64_t offset, int64_t n) { ::sync_file_range(fd_, offset, n, SYNC_FILE_RANGE_WRITE); }
  void sync() {
    if (::fsync(fd_) != 0) throw go::pathError("sync", path_, errno);
  }
  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw go::pathError("close", path_, errno);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

class FileReader : public httpx::BodyReader {
 public:
  explicit FileReader(const std::string& path) : f_(path, O_RDONLY) {}
  size_t read(char* buf, size_t n) override { return f_.read(buf, n); }

 private:
  File f_;
};

// A layer to upload: its digest and size, known before the upload, and an
// opener that gives the content from the start (a file is opened again).
struct blobLayer {
  std::string digest;
  int64_t size = 0;
  std::string mediaType;
  std::function<std::unique_ptr<httpx::BodyReader>()> open;

  ociclient::BlobUpload upload() const { return {digest, size, open, nullptr}; }
};

// A manifest to put: the exact bytes and their media type.
struct rawManifest {
  std::string bytes;
  std::string mediaType;
};

std::string digestOf(std::string_view bytes) {
  return ociclient::sha256Digest(bytes);
}

blobLayer newFileLayer(const std::string& path, const std::string& mediaType) {
  File f(path, O_RDONLY);
  ociclient::Hasher h;
  std::string buf(kBufferSize, '\0');
  int64_t size = 0;
  while (size_t n = f.read(buf.data(), buf.size())) {
    h.update(buf.data(), n);
    size += static_cast<int64_t>(n);
  }
  return blobLayer{h.digest(), size, mediaType, [path] { return std::make_unique<FileReader>(path); }};
}

blobLayer newBytesLayer(std::string bytes, const std::string& mediaType) {
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  return blobLayer{digestOf(*shared), static_cast<int64_t>(shared->size()), mediaType,
                   [shared] { return std::make_unique<httpx::StringReader>(shared); }};
}

// Uploads the layers and the config; gives the manifest's bytes.
std::string upload(const ociref::Repository& repo, std::string_view artifactType,
                   const std::map<std::string, std::string>& annotations, const std::vector<ArtifactFile>& files,
                   const ociclient::Options& opts) {
  Manifest m;
  m.schemaVersion = 2;
  m.mediaType = std::string(ociclient::kOCIManifest);
  for (const auto& file : files) {
    std::string title = file.Title;
    if (title.empty() && !file.Path.empty()) title = go::basePath(file.Path);
    blobLayer layer = file.Data ? newBytesLayer(*file.Data, file.MediaType) : newFileLayer(file.Path, file.MediaType);
    try {
      ociclient::uploadBlob(repo, layer.upload(), opts);
    } catch (const std::exception& e) {
      throw go::errorf("push %s: %w", title, e);
    }
    Descriptor d;
    d.mediaType = layer.mediaType;
    d.size = layer.size;
    d.digest = layer.digest;
    if (!title.empty()) d.annotations[std::string(kTitleAnnotation)] = title;
    m.layers.push_back(std::move(d));
  }
  blobLayer config = newBytesLayer("{}", std::string(kEmptyConfigMediaType));
  try {
    ociclient::uploadBlob(repo, config.upload(), opts);
  } catch (const std::exception& e) {
    throw go::errorf("push config: %w", e);
  }
  m.config.mediaType = config.mediaType;
  m.config.size = config.size;
  m.config.digest = config.digest;
  m.annotations = annotations;
  m.artifactType = std::string(artifactType);
  return rec::encodeCompact(m);
}

// Copies at most limit bytes of the blob into sink, hashing them; gives
// the digest of what was read and its count.
template <class Sink>
std::pair<std::string, int64_t> copyBlob(ociclient::Blob& blob, int64_t limit, Sink sink) {
  ociclient::Hasher h;
  std::string buf(kBufferSize, '\0');
  int64_t count = 0;
  while (count < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), limit - count));
    size_t n = blob.read(buf.data(), want);
    if (n == 0) break;
    h.update(buf.data(), n);
    sink(buf.data(), n);
    count += static_cast<int64_t>(n);
  }
  return {h.digest(), count};
}

}  // namespace

std::string Push(const httpx::Context& ctx, const ociref::Reference& ref, std::string_view artifactType,
                 const std::vector<ArtifactFile>& files, const std::map<std::string, std::string>& annotations,
                 const std::vector<std::string>& tags, const ociclient::Options& opts) {
  ociclient::Options o = opts.withContext(ctx);
  rawManifest manifest{upload(ref.repository, artifactType, annotations, files, o),
                       std::string(ociclient::kOCIManifest)};
  try {
    ociclient::putManifest(ref, manifest.bytes, manifest.mediaType, o);
  } catch (const std::exception& e) {
    throw go::errorf("push manifest: %w", e);
  }
  for (const auto& tag : tags) {
    try {
      if (!ociref::validTag(tag)) throw go::errorf("%q is not a tag", tag);
      ociclient::putManifest(ociref::Reference{ref.repository, tag, ""}, manifest.bytes, manifest.mediaType, o);
    } catch (const std::exception& e) {
      throw go::errorf("tag %s: %w", tag, e);
    }
  }
  return digestOf(manifest.bytes);
}

Artifact Get(const httpx::Context& ctx, const ociref::Reference& ref, const ociclient::Options& opts) {
  Artifact a;
  a.Opts = opts.withContext(ctx);
  a.Ref = ref;
  // The client checks the bytes against a digest reference ("%s: the
  // registry returned manifest %s") before anything else looks at them.
  ociclient::RemoteManifest m = ociclient::getManifest(ref, a.Opts);
  if (m.descriptor.mediaType != ociclient::kOCIManifest)
    throw go::errorf("%s is a %s, not an OCI artifact manifest", ref.String(), m.descriptor.mediaType);
  try {
    a.Manifest = rec::decodeLenient<Manifest>(m.bytes);
  } catch (const std::exception& e) {
    throw go::errorf("%s: %w", ref.String(), e);
  }
  a.Digest = m.descriptor.digest;
  return a;
}

std::string Artifact::Type() const {
  return Manifest.artifactType.empty() ? Manifest.config.mediaType : Manifest.artifactType;
}

std::optional<Descriptor> Artifact::Layer(std::string_view mediaType) const {
  for (const auto& l : Manifest.layers)
    if (l.mediaType == mediaType) return l;
  return std::nullopt;
}

std::string Artifact::ReadBlob(int64_t limit, const Descriptor& d) const {
  if (d.size > limit) throw go::errorf("blob %s is %d bytes, more than %d", d.digest, d.size, limit);
  ociclient::Blob blob = ociclient::openBlob(Ref.repository, d.digest, Opts);
  std::string out;
  out.reserve(static_cast<size_t>(std::max<int64_t>(d.size, 0)));
  auto [digest, count] = copyBlob(blob, plusOne(limit), [&](const char* p, size_t n) { out.append(p, n); });
  if (digest != d.digest || count != d.size) throw go::errorf("blob %s: got %s (%d bytes)", d.digest, digest, count);
  return out;
}

void Artifact::WriteBlob(const std::string& path, mode_t perm, const Descriptor& d) const {
  ociclient::Blob blob = ociclient::openBlob(Ref.repository, d.digest, Opts);
  std::string part = path + ".part";
  // A ".part" left from an earlier run is replaced, not reused: its owner
  // and mode would pass to the final file, whatever permission was asked.
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) throw go::pathError("remove", part, errno);
  File f(part, O_WRONLY | O_CREAT | O_EXCL, perm);
  // The ".part" file goes on every way out; after a rename there is none.
  struct Remove {
    const std::string& p;
    ~Remove() { ::unlink(p.c_str()); }
  } remove{part};
  int64_t written = 0, flushed = 0;
  auto [digest, count] = copyBlob(blob, plusOne(d.size), [&](const char* p, size_t n) {
    f.writeAll(p, n);
    written += static_cast<int64_t>(n);
    if (written - flushed >= kWritebackChunk) {
      f.startWriteback(flushed, written - flushed);
      flushed = written;
    }
  });
  f.sync();
  f.close();
  if (digest != d.digest || count != d.size) throw go::errorf("blob %s: got %s (%d bytes)", d.digest, digest, count);
  if (::rename(part.c_str(), path.c_str()) != 0) {
    throw go::errorf("rename %s %s: %s", part, path, go::errnoText(errno));
  }
}

}  // namespace vost::ociartifact
