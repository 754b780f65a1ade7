// `image upload`: a local disk file becomes an Image, sent in chunks that the
// location counts. The file is hashed first (the location checks the whole
// file against it), the image is made or found with the same spec, and the
// upload goes on from the location's count, so a run cut off by a failure or
// Ctrl-C is continued by the same command. Also what `create` shares: making
// the image and the wait until the location has it ready.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

#include "api/v1/kinds.h"
#include "cli/internal/apps/image.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/wait.h"
#include "internal/gocompat/format.h"
#include "internal/ociclient/ociclient.h"

namespace vost::cli {
namespace {

using command::Command;

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kMaxChunkMiB = 256;
// Retries of one chunk after a failure of the location or the connection.
constexpr int kMaxAttempts = 5;
// Hashing reads this much at a time: few calls, and a buffer that stays in
// the processor's cache (bigger reads into colder memory cost more).
constexpr size_t kHashRead = 1 << 20;

constexpr const char* kUploadLong =
    "Create an image from a local disk file and upload it. The file's format is given, never guessed:\n"
    "qcow2, raw, vhdx, vmdk, or vpc for a .vhd file. The file is hashed first, then sent in chunks; the\n"
    "location checks it against the hash, tests it and converts it to qcow2.\n"
    "\n"
    "An upload that was cut off (a failure, Ctrl-C) continues where the location's count stops when the\n"
    "same command runs again: the same name, file and format. Another file under the same name is refused\n"
    "until the image is deleted.";

// The part of an upload_offset refusal that says where the location wants the next chunk.
struct UploadOffset {
  std::string reason;
  int64_t receivedBytes = 0;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("reason", s.reason);
    v("receivedBytes", s.receivedBytes);
  }
};

bool sameSpec(const api::ImageSpec& a, const api::ImageSpec& b) {
  const auto &au = a.source.upload, &bu = b.source.upload;
  const auto &ar = a.source.registry, &br = b.source.registry;
  if (au.has_value() != bu.has_value() || ar.has_value() != br.has_value()) return false;
  if (au && (au->sizeBytes != bu->sizeBytes || au->sha256 != bu->sha256)) return false;
  if (ar && (ar->sizeBytes != br->sizeBytes || ar->ref != br->ref)) return false;
  return a.format == b.format;
}

// The location counts the bytes it has; a count outside the file is no place
// to go on from (a read at a negative offset, or success for bytes never sent).
int64_t checkedCount(int64_t received, int64_t size) {
  if (received < 0 || received > size)
    throw go::errorf("the location counts %d bytes received of a %d-byte file: it can't go on from there", received,
                     size);
  return received;
}

// The SHA-256 of the whole file, read from its start in big pieces.
std::string sha256File(int fd, const std::string& name, const httpx::Context& ctx) {
  ociclient::Hasher hasher;
  std::unique_ptr<char[]> buf(new char[kHashRead]);
  int64_t offset = 0;
  for (;;) {
    if (ctx.done()) throw go::errorf("stopped while hashing %s: nothing was sent", name);
    ssize_t n = ::pread(fd, buf.get(), kHashRead, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw go::pathError("read", name, errno);
    }
    if (n == 0) break;
    hasher.update(buf.get(), static_cast<size_t>(n));
    offset += n;
  }
  return hasher.digest().substr(std::string_view("sha256:").size());
}

// A chunk of the file, read as the request sends it: straight into the
// transport's own buffer, so that memory doesn't grow with the chunk size.
// A file that ends before the chunk does has changed since it was hashed:
// that is said, and shrank is set, so that the chunk isn't sent again.
class ChunkReader : public httpx::BodyReader {
 public:
  ChunkReader(go::ReaderAt& file, int64_t start, int64_t n, bool& shrank)
      : file_(file), off_(start), end_(start + n), shrank_(shrank) {}
  size_t read(char* buf, size_t n) override {
    if (off_ >= end_ || n == 0) return 0;
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - off_));
    size_t got = file_.readAt({reinterpret_cast<uint8_t*>(buf), n}, static_cast<uint64_t>(off_));
    if (got == 0) {
      shrank_ = true;
      throw shrankError(end_);
    }
    off_ += static_cast<int64_t>(got);
    return got;
  }
  static go::Error shrankError(int64_t end) {
    return go::errorf("the file ends before byte %d: it changed since it was hashed", end);
  }

 private:
  go::ReaderAt& file_;
  int64_t off_, end_;
  bool& shrank_;
};

class File {
 public:
  explicit File(const std::string& name) : name_(name) {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw go::pathError("open", name, errno);
  }
  ~File() { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }
  int64_t size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw go::pathError("stat", name_, errno);
    return st.st_size;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

// Ctrl-C while the location is being talked to: nothing is lost.
go::Error uploadStopped() {
  return go::Error("stopped: the location keeps what it received, and the same vost image upload continues from there");
}

}  // namespace

ImageTiming& imageTiming() {
  static ImageTiming timing;
  return timing;
}

api::Object ensureImage(sdk::Client& client, const std::string& path, const std::string& name,
                        const api::ImageSpec& spec) {
  api::Object found;
  try {
    client.DoContext(bg(), "GET", path, {}, &found);
  } catch (const sdk::APIError& e) {
    if (e.Status != 404) throw;
    api::Object image;
    image.apiVersion = api::GroupAPIVersion("compute");
    image.kind = "Image";
    image.metadata.name = name;
    image.spec = rec::toRaw(spec);
    // The reply is the image as made; what it leaves out stays as sent.
    api::Object made = image;
    client.Keyed().DoContext(bg(), "PUT", path, image, &made);
    return made;
  }
  if (!sameSpec(readImagePart<api::ImageSpec>(found.spec), spec))
    throw go::errorf("image %s exists with another file or format; delete it first (vost delete image %s)", name, name);
  return found;
}

void uploadImage(sdk::Client& client, const std::string& path, go::ReaderAt& file, const api::Object& image,
                 int64_t chunkBytes, const UploadProgress& report, const httpx::Context& ctx) {
  const ImageTiming& timing = imageTiming();
  api::ImageSpec spec = readImagePart<api::ImageSpec>(image.spec);
  if (!spec.source.upload) throw go::errorf("image %s has no upload source", image.metadata.name);
  const int64_t size = spec.source.upload->sizeBytes;
  api::ImageStatus st = readImagePart<api::ImageStatus>(image.status);
  if (st.state == "Ready" || st.state == "Converting") {
    report(size);
    return;
  }
  if (st.state == "Failed") throw go::errorf("the image failed: %s", st.message);
  int64_t start = checkedCount(st.receivedBytes, size);
  int attempts = 0;
  while (start < size) {
    report(start);
    const int64_t n = std::min(size - start, chunkBytes);
    // The chunk is read from the file as it is sent; its last byte is looked
    // for first, so that a file that shrank stops the upload before the request.
    uint8_t last;
    if (file.readAt({&last, 1}, static_cast<uint64_t>(start + n - 1)) == 0) throw ChunkReader::shrankError(start + n);
    bool shrank = false;
    sdk::OctetStreamFrom chunk{
        n, [&file, start, n, &shrank] { return std::make_shared<ChunkReader>(file, start, n, shrank); }};
    // What went wrong with this chunk when it is to be sent again.
    std::exception_ptr failure;
    std::optional<api::Object> reply;
    try {
      api::Object accepted;
      client.DoContext(ctx, "PUT", sdk::WithQuery(path + "/upload", "offset", std::to_string(start)), chunk, &accepted);
      reply = std::move(accepted);
    } catch (const sdk::APIError& e) {
      if (e.Reason() == "upload_offset") {
        int64_t next = checkedCount(readImagePart<UploadOffset>(e.Details).receivedBytes, size);
        if (next != start) {
          start = next;
          continue;
        }
        // It wants the very chunk it refused: a retry like any failure, not a loop.
        failure = std::current_exception();
      } else if (e.Status < 500) {
        throw;
      } else {
        failure = std::current_exception();
      }
    } catch (const go::Error&) {
      if (shrank) throw ChunkReader::shrankError(start + n);
      if (ctx.done()) throw;
      // A connection that failed, or a reply cut short or unreadable: the chunk goes again.
      failure = std::current_exception();
    }
    if (reply) {
      api::ImageStatus now;
      std::optional<go::Error> unread;
      try {
        if (!reply->status.empty()) rec::decodeInto(reply->status.bytes(), now);
      } catch (const go::Error& e) {
        unread = e;
      }
      if (unread) {
        failure = std::make_exception_ptr(go::errorf("the location's reply to the chunk at %d: %w", start, *unread));
      } else {
        if (now.state == "Ready" || now.state == "Converting") break;
        if (now.state == "Failed") throw go::errorf("the image failed: %s", now.message);
        int64_t next = checkedCount(now.receivedBytes, size);
        if (next > start) {
          start = next;
          attempts = 0;
          continue;
        }
        // Taken but not counted: sending it again as it is could go on forever.
        failure = std::make_exception_ptr(
            go::errorf("the location took the chunk at %d but counts %d bytes received", start, next));
      }
    }
    if (++attempts > kMaxAttempts) std::rethrow_exception(failure);
    timing.sleep(ctx, 2 * attempts * go::kSecond);
  }
  report(size);
}

api::ImageStatus waitImage(sdk::Client& client, const std::string& path, const std::string& name) {
  // Ctrl-C ends the wait, not the work: the location goes on with the image.
  Wait wait(kImageWaitLimit,
            go::sprintf("stopped waiting: the location goes on with image %s (vost get images %s)", name, name));
  api::ImageStatus st;
  wait.until(
      2 * go::kSecond,
      [&](const httpx::Context& ctx) {
        api::Object obj;
        client.DoContext(ctx, "GET", path, {}, &obj);
        st = readImagePart<api::ImageStatus>(obj.status);
        if (st.state == "Failed") throw go::errorf("the location refused the image: %s", st.message);
        return st.state == "Ready";
      },
      [&] {
        return go::errorf("image %s isn't ready after %s (%s): the location goes on (vost get images %s)", name,
                          kImageWaitLimit, st.state.empty() ? "Uploading" : st.state, name);
      },
      Wait::Deadline::Reached);
  return st;
}

CommandPtr imageUploadCmd(globals& g) {
  struct Flags {
    std::string file, format;
    int64_t chunkMiB = 64;
    bool noWait = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "upload NAME --file FILE --format FORMAT",
      "Create an image from a local file and upload it (continues an upload that was cut off)");
  cmd->longHelp = kUploadLong;
  cmd->example =
      "  vost image upload noble --file noble-server-cloudimg-amd64.img --format qcow2\n"
      "  vost image upload win2022 --file win2022.vhdx --format vhdx";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(&f->file, "file", "f", "", "the disk file");
  cmd->flags().stringVar(&f->format, "format", "", "", "the file's format: qcow2, raw, vhdx, vmdk or vpc (a .vhd)");
  cmd->flags().intVar(&f->chunkMiB, "chunk-mib", "", 64, "the size of each request");
  cmd->flags().boolVar(&f->noWait, "no-wait", "", false, "don't wait for the location's checks and conversion");
  cmd->markFlagRequired("file");
  cmd->markFlagRequired("format");
  cmd->run = [&g, f](Command& c, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    checkImageName(name);
    static constexpr std::string_view kFormats[] = {"qcow2", "raw", "vhdx", "vmdk", "vpc"};
    if (std::find(std::begin(kFormats), std::end(kFormats), f->format) == std::end(kFormats))
      throw go::errorf(
          "--format: one of qcow2, raw, vhdx, vmdk, vpc (a .vhd file), as the file is: it is never guessed");
    if (f->chunkMiB < 1 || f->chunkMiB > kMaxChunkMiB) throw go::errorf("--chunk-mib: between 1 and %d", kMaxChunkMiB);
    Resolved r = g.resolve();
    std::ostream& err = c.errOrStderr();
    // Ctrl-C ends the hashing, the upload or the wait, never half a request's
    // bookkeeping: the location keeps what it counted.
    httpx::Context ctx = bg().withCancel();
    httpx::InterruptScope interrupt(ctx);
    File file(f->file);
    const int64_t size = file.size();
    err << go::sprintf("Hashing %s (%s)...\n", f->file, byteSize(size));
    err.flush();
    api::ImageSpec spec;
    spec.source.upload = api::ImageUpload{.sizeBytes = size, .sha256 = sha256File(file.fd(), f->file, ctx)};
    spec.format = f->format;
    spec.Validate();
    std::string path = imagePath(r.account, r.project, name);
    api::Object image = ensureImage(*r.client, path, name, spec);
    // The progress line is written wherever standard error goes (a log of a
    // cut-off upload shows how far it came), and ended whatever the outcome.
    auto report = [&](int64_t received) {
      err << go::sprintf("\rUploaded %s of %s", byteSize(received), byteSize(size));
      err.flush();
    };
    go::FileReaderAt reader(file.fd(), f->file);
    try {
      uploadImage(*r.client, path, reader, image, f->chunkMiB * kMiB, report, ctx);
    } catch (const std::exception&) {
      err << "\n";
      if (ctx.done()) throw uploadStopped();
      throw;
    }
    err << "\n";
    std::ostream& out = c.outOrStdout();
    if (f->noWait) {
      out << go::sprintf("image %s uploaded; the location checks and converts it (vost get images %s)\n", name, name);
      return;
    }
    err << "Checking and converting on the location...\n";
    err.flush();
    api::ImageStatus st = waitImage(*r.client, path, name);
    out << linef("image %s is Ready: %s, a %s disk (%s stored)\n", name, st.digest, byteSize(st.virtualBytes),
                 byteSize(st.storedBytes));
    out.flush();
    constexpr int64_t kGiB = int64_t{1} << 30;
    err << go::sprintf(
        "A VM boots from it with diskImage: %s in its spec (vost apply), with a disk of at least %d GiB.\n", name,
        (st.virtualBytes + kGiB - 1) / kGiB);
  };
  return cmd;
}

}  // namespace vost::cli
