// `vost installer write`: a release pulled from its registry, gathered with
// everything an offline install needs, written to a stick or an image file
// and read back to prove it. Only OCI registries are talked to: no context of
// the configuration file is needed.
#include "cli/internal/installer/installer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/installer/target.h"
#include "client/nodenet/nodenet.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/time.h"
#include "internal/httpx/context.h"
#include "internal/ociclient/ociclient.h"
#include "internal/ociref/ociref.h"
#include "internal/release/release.h"
#include "internal/usbstick/usbstick.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

using command::Command;
namespace fs = std::filesystem;

constexpr int64_t kMiB = 1 << 20;

struct installerWrite {
  bool force = false;
  bool insecure = false;
  bool yes = false;
  std::vector<std::string> mirrors;
  std::string networkYAML;
};

std::string writeLong() {
  return go::sprintf(
      "Write a release's USB installer and the whole release to a stick, or to an image file.\n\n"
      "The stick carries the release's installer, which boots on any UEFI machine, and the release\n"
      "itself (the node OS, the control plane, the agent, the sandbox disk, the deploy ramdisk and\n"
      "the web console), so that the install needs no registry or internet. Everything is read by\n"
      "digest from the release manifest and verified, as it is written and as it is read back. The\n"
      "registry credentials used to read it (your container tool's login) are never written to the\n"
      "stick.\n\n"
      "DEVICE is a whole USB disk, which is erased; any other disk needs --force. A path that isn't\n"
      "a device is written as an image file, to put on a stick later with dd, balenaEtcher or Rufus.\n"
      "vost writes devices on Linux only; on macOS and Windows it writes image files.\n\n"
      "The installer asks on the machine's console (monitor and keyboard, or a serial console) for\n"
      "a new location's name, or for a location's address, join token and CA fingerprint to join\n"
      "it. See %s.",
      kUSBGuideURL);
}

constexpr const char* kWorkPrefix = "vost-installer-";

// Removes the work directories of earlier runs that no live run holds: what
// a run ended outright (kill -9, a power cut) left in the temporary folder.
void removeStaleWorkDirs(const fs::path& tmp) {
  std::error_code ec;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& dir = it->path();
    if (!dir.filename().string().starts_with(kWorkPrefix)) continue;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code removing;
      fs::remove_all(dir, removing);
    }
    ::close(fd);
  }
}

// A directory of our own for the installer download, removed with all it
// holds however the command ends. It is locked while the run lives, so that
// a later run can tell it from one that was left behind.
class WorkDir {
 public:
  WorkDir() {
    fs::path tmp = fs::temp_directory_path();
    removeStaleWorkDirs(tmp);
    for (int attempt = 0;; attempt++) {
      std::string tmpl = (tmp / (std::string(kWorkPrefix) + "XXXXXX")).string();
      if (!::mkdtemp(tmpl.data())) throw go::pathError("mkdirtemp", tmpl, errno);
      int fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && (errno != ENOENT || attempt >= 3)) throw go::pathError("open", tmpl, errno);
      if (fd < 0) continue;
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      // Another run may have taken it for a stale one before it was locked
      // and removed it: then a new one is made.
      struct stat st;
      if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
        path_ = tmpl;
        lock_ = fd;
        return;
      }
      ::close(fd);
      if (attempt >= 3) throw go::pathError("mkdirtemp", tmpl, ENOENT);
    }
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    ::close(lock_);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_ = -1;
};

// An open file descriptor, closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, so that the error of the close is seen.
  int close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

// The progress line: the first report, then at most every 2 seconds, and
// always the last, so that it ends at 100%.
class ProgressLine {
 public:
  void operator()(int64_t done, int64_t total) {
    auto now = std::chrono::steady_clock::now();
    if (printed_ && done != total && now - last_ < std::chrono::seconds(2)) return;
    printed_ = true;
    last_ = now;
    double pct = static_cast<double>(done) * 100 / static_cast<double>(std::max<int64_t>(total, 1));
    std::cerr << go::sprintf("\rwriting: %3.0f%% (%d of %d MiB)", pct, done / kMiB, total / kMiB) << std::flush;
  }

 private:
  bool printed_ = false;
  std::chrono::steady_clock::time_point last_;
};

std::string sha256Range(go::ReaderAt& r, int64_t off, int64_t n) {
  ociclient::Hasher h;
  std::vector<uint8_t> buf(4 * kMiB);
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(buf.size())));
    go::readFullAt(r, std::span<uint8_t>(buf.data(), want), static_cast<uint64_t>(off));
    h.update(buf.data(), want);
    off += static_cast<int64_t>(want);
    n -= static_cast<int64_t>(want);
  }
  return h.digest();
}

// Reads the release's blobs back from the medium while the write goes on, on
// a thread of its own: each piece as soon as the write has passed it, pushed
// to the disk first (and, on a device, dropped from the page cache, so that
// what is read is what the disk holds). The write no longer waits for the
// disk, and most of the reading back is done when the write ends. What it
// finds good is not read again at the end; a blob it could not read, or
// found wrong, is read again there, which reports it.
class ReadBack {
 public:
  ReadBack(const std::string& path, bool device, std::vector<usbstick::BlobPlace> places, int64_t start)
      : device_(device), places_(std::move(places)), mark_(start), start_(start), watched_(*this) {
    // Without a descriptor nothing is read now: the end reads everything.
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd_.get() < 0) return;
    medium_ = go::FileReaderAt(fd_.get(), path);
    thread_ = std::thread([this] { run(); });
  }
  ~ReadBack() { stop(); }
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;

  // The medium's writer, watched: every write goes on to w, and the release
  // archive's writes (in order from its start) tell how far it has come.
  go::WriterAt& watch(go::WriterAt& w) {
    watched_.w = &w;
    return watched_;
  }

  // Stops reading (what is not read yet is read at the end) and tells
  // whether a blob's bytes at that extent were read back and found good.
  std::function<bool(const std::string&, const usbstick::Stick::Extent&)> stop() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return [this](const std::string& digest, const usbstick::Stick::Extent& x) {
      for (const usbstick::BlobPlace& p : good_)
        if (p.digest == digest && p.extent == x) return true;
      return false;
    };
  }

 private:
  struct Watched : go::WriterAt {
    explicit Watched(ReadBack& rb) : rb(rb) {}
    void writeAt(std::span<const uint8_t> buf, uint64_t off) override {
      w->writeAt(buf, off);
      rb.written(static_cast<int64_t>(off), static_cast<int64_t>(buf.size()));
    }
    ReadBack& rb;
    go::WriterAt* w = nullptr;
  };

  // The bytes from off to off + n of the medium, once written.
  class Piece : public httpx::BodyReader {
   public:
    Piece(ReadBack& rb, int64_t off, int64_t n) : rb_(rb), off_(off), left_(n) {}
    size_t read(char* buf, size_t n) override {
      if (left_ <= 0 || n == 0) return 0;
      n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_));
      rb_.await(off_, static_cast<int64_t>(n));
      size_t got = rb_.medium_.readAt({reinterpret_cast<uint8_t*>(buf), n}, static_cast<uint64_t>(off_));
      if (got == 0) throw go::ErrUnexpectedEOF.error();
      off_ += static_cast<int64_t>(got);
      left_ -= static_cast<int64_t>(got);
      return got;
    }

   private:
    ReadBack& rb_;
    int64_t off_, left_;
  };

  void written(int64_t off, int64_t n) {
    if (off < start_) return;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (off > mark_ || off + n <= mark_) return;
      mark_ = off + n;
    }
    cv_.notify_all();
  }

  // Waits until the write has passed off + n (or reading stops), then puts
  // those bytes on the disk.
  void await(int64_t off, int64_t n) {
    {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait(l, [&] { return stopped_ || mark_ >= off + n; });
      if (mark_ < off + n) throw go::Error("stopped");
    }
    ::sync_file_range(fd_.get(), off, n,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    if (device_) ::posix_fadvise(fd_.get(), off, n, POSIX_FADV_DONTNEED);
  }

  void run() {
    std::vector<char> buf(4 * kMiB);
    for (const usbstick::BlobPlace& p : places_) {
      try {
        Piece piece(*this, p.extent.offset, p.extent.size);
        ocistore::verifier v = ocistore::Verify(piece, p.digest, p.extent.size);
        while (v.read(buf.data(), buf.size()) > 0) {
        }
        good_.push_back(p);
      } catch (const std::exception&) {
        // Not proven here: the read-back at the end reads this blob again and reports what is wrong.
        std::lock_guard<std::mutex> l(mu_);
        if (stopped_) return;
      }
    }
  }

  bool device_;
  std::vector<usbstick::BlobPlace> places_;
  Fd fd_;
  go::FileReaderAt medium_{-1, ""};
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t mark_;  // the archive is written up to here
  int64_t start_;
  bool stopped_ = false;
  std::vector<usbstick::BlobPlace> good_;  // the reading thread's until it is joined
  Watched watched_;
  std::thread thread_;
};

size_t distinctBlobs(const std::vector<ocistore::Descriptor>& blobs) {
  std::set<std::string> seen;
  for (const auto& d : blobs) seen.insert(d.Digest);
  return seen.size();
}

// Reads the written medium back: the ESP against the installer's, then every
// blob against its digest.
void verifyStick(const httpx::Context& ctx, const std::string& path, bool device, const usbstick::Content& content,
                 const usbstick::Layout& layout,
                 const std::function<bool(const std::string&, const usbstick::Stick::Extent&)>& readAlready) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw go::pathError("open", path, errno);
  off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) throw go::pathError("seek", path, errno);
  // What was just written may still sit in the page cache: read the disk.
  if (device) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  go::FileReaderAt medium(fd.get(), path);

  int64_t espOff = static_cast<int64_t>(layout.ESP.First) * 512;
  int64_t espLen = static_cast<int64_t>(layout.ESP.Last - layout.ESP.First + 1) * 512;
  if (sha256Range(*content.Installer, espOff, espLen) != sha256Range(medium, espOff, espLen))
    throw go::errorf("the ESP differs from the installer image's");

  usbstick::Stick stick = usbstick::Open(medium, end);
  size_t onStick = 0;
  for (const auto& [name, extent] : stick.files())
    if (name.starts_with("blobs/sha256/")) ++onStick;
  size_t want = distinctBlobs(content.Blobs);
  if (stick.Info.Release != content.Info.Release || onStick != want)
    throw go::errorf("it carries %s with %d blobs, not %s with %d", stick.Info.Release, onStick, content.Info.Release,
                     want);
  stick.Verify(ctx, nullptr, readAlready);
}

std::pair<std::string, std::string> splitMirror(const std::string& value) {
  auto eq = value.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) throw go::errorf("--mirror %q: FROM=TO", value);
  std::string from = value.substr(0, eq);
  // The public registry answers to two names; the reference knows it by one.
  if (from == ociref::kDefaultRegistryShort) from = ociref::kDefaultRegistry;
  return {from, value.substr(eq + 1)};
}

void run(const installerWrite& o, const std::string& releaseArg, const std::string& target) {
  httpx::Context ctx = bg().withCancel();
  httpx::InterruptScope interrupt(ctx);

  // 1. The network file first: a bad one costs nothing.
  std::string networkYAML;
  if (!o.networkYAML.empty()) {
    // A node's network file is a few KiB; the bound is far past any.
    networkYAML = readText(o.networkYAML, {1 << 20, "a network file"});
    try {
      nodenet::ParseDay0(networkYAML);
    } catch (const go::Error& e) {
      throw go::errorf("%s: %w", o.networkYAML, e);
    }
  }

  // 2. The target, before any registry is asked.
  std::optional<Device> device = checkTarget(target, o.force);

  // 3. The release, read through the mirrors but named by its own repository.
  auto keychain = ociclient::defaultKeychain();
  std::string source = mirrorReference(o.mirrors, releaseArg);
  release::Options pull;
  pull.Insecure = o.insecure;
  pull.Keychain = keychain;
  release::Pinned pinned = release::Pull(ctx, source, pull);
  pinned.Ref = ociref::parseReference(releaseArg).Name() + "@" + pinned.Digest;

  // 4.
  std::cerr << go::sprintf("Release %s (%s)\n", pinned.Manifest.Version, pinned.PinnedRef());

  // 5, 6. The content; the installer image closes before the directory goes.
  WorkDir work;
  ociclient::Options opts;
  opts.keychain = keychain;
  opts.insecure = o.insecure;
  auto resolve = [&o](const std::string& ref) {
    return ociref::parseReference(mirrorReference(o.mirrors, ref)).repository;
  };
  usbstick::Content content = usbstick::FromRelease(ctx, pinned, resolve, opts, work.path());

  // 7. An image file is the same bytes for the same release and program.
  content.Info.Written = go::now().UTC();
  content.Info.Writer = build::kVersion;
  if (!device) {
    content.Seed = pinned.Digest;
    content.Info.Written = pinned.Manifest.Created.UTC();
  }
  content.NetworkYAML = networkYAML;

  // 8, 9.
  usbstick::Layout layout = usbstick::Plan(content);
  int64_t blobBytes = 0;
  for (const auto& d : content.Blobs) blobBytes += d.Size;
  std::cerr << linef("Carries: %s (%d MiB)\n", join(content.Info.Components, ", "), blobBytes / kMiB);
  for (const auto& [name, reason] : content.Info.LeftOut)
    std::cerr << go::sprintf("Leaves out: %s (%s)\n", name, reason);

  // 10, 11. The medium.
  Fd fd;
  int64_t size = 0;
  if (device) {
    if (device->size < layout.MinSize)
      throw go::errorf("%s has %d MiB; the stick needs %d MiB", target, device->size / kMiB, layout.MinSize / kMiB);
    std::cerr << go::sprintf("Device %s: %s, %d MiB. EVERYTHING ON IT IS ERASED.\n", target, device->description,
                             device->size / kMiB);
    if (!o.yes) confirmDevice(device->shortName);
    // Exclusive: the kernel refuses while a partition is mounted or the disk is held.
    fd.reset(::open(device->path.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC));
    if (fd.get() < 0)
      throw go::errorf("%s: %w (is it mounted, or in use?)", target, go::pathError("open", target, errno));
    size = device->size;
  } else {
    fd.reset(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw go::pathError("open", target, errno);
    if (::ftruncate(fd.get(), layout.MinSize) != 0) throw go::pathError("truncate", target, errno);
    size = layout.MinSize;
  }

  // 12, 13.
  auto started = std::chrono::steady_clock::now();
  go::FileWriterAt medium(fd.get(), target);
  ReadBack readBack(device ? device->path : target, device.has_value(), usbstick::BlobPlaces(content, layout),
                    layout.ReleaseStart);
  ProgressLine progress;
  std::exception_ptr failed;
  try {
    usbstick::Write(ctx, readBack.watch(medium), size, content,
                    [&progress](int64_t done, int64_t total) { progress(done, total); });
  } catch (...) {
    failed = std::current_exception();
  }
  std::cerr << "\n";
  if (failed) std::rethrow_exception(failed);
  if (::fsync(fd.get()) != 0) throw go::pathError("sync", target, errno);
  if (fd.close() != 0) throw go::pathError("close", target, errno);
  auto took = go::Duration(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
  std::cerr << go::sprintf("written in %s; reading it back\n", took.Round(go::kSecond).String());

  // 14, 15.
  try {
    verifyStick(ctx, device ? device->path : target, device.has_value(), content, layout, readBack.stop());
  } catch (const go::Error& e) {
    throw go::errorf("the stick doesn't read back as written: %w", e);
  }
  if (device)
    std::cerr << go::sprintf("Done: %s installs release %s (verified). Boot a machine from it (%s).\n", target,
                             pinned.Manifest.Version, kUSBGuidePath);
  else
    std::cerr << go::sprintf(
        "Done: %s (%d MiB, for a stick of at least %s) installs release %s (verified). Write it to a stick as it is "
        "(%s).\n",
        target, size / kMiB, usbstick::StickSize(size), pinned.Manifest.Version, kUSBGuidePath);
}

CommandPtr installerWriteCmd() {
  auto o = std::make_shared<installerWrite>();
  auto cmd = std::make_unique<Command>(
      "write RELEASE DEVICE", "Write a release's USB installer and the whole release to a stick (or an image file)");
  cmd->longHelp = writeLong();
  cmd->example =
      "  vost installer write registry.example.com/vostrel/release:1.4.0 /dev/sdb\n"
      "  vost installer write registry.example.com/vostrel/release@sha256:4f1c... /dev/sdb --network-yaml site.yaml\n"
      "  vost installer write registry.example.com/vostrel/release:1.4.0 vostrel-usb.img";
  cmd->args = command::exactArgs(2);
  auto& f = cmd->flags();
  f.boolVar(&o->force, "force", "", false, "write a block device that isn't a removable or USB disk");
  f.boolVar(&o->yes, "yes", "", false, "don't ask before erasing the device");
  f.boolVar(&o->insecure, "insecure", "", false, "reach the registries over plain HTTP");
  f.stringArrayVar(&o->mirrors, "mirror", "", {},
                   "read registry FROM's repositories from TO instead (FROM=TO, repeatable); the stick keeps the "
                   "release's references");
  f.stringVar(&o->networkYAML, "network-yaml", "", "",
              "a day-0 network configuration (a network.yaml file) the installer offers");
  cmd->run = [o](Command&, const std::vector<std::string>& args) { run(*o, args[0], args[1]); };
  return cmd;
}

}  // namespace

std::string mirrorReference(const std::vector<std::string>& mirrors, std::string_view reference) {
  ociref::Reference ref = ociref::parseReference(reference);
  const std::string& registry = ref.repository.registry;
  for (const auto& value : mirrors) {
    auto [from, to] = splitMirror(value);
    if (from != registry) continue;
    if (reference.starts_with(registry + "/")) return to + std::string(reference.substr(registry.size()));
    // The reference names its registry by another name, or not at all:
    // the mirror takes the repository path and what names the content.
    std::string out = to + "/" + ref.repository.path;
    if (!ref.tag.empty()) out += ":" + ref.tag;
    if (!ref.digest.empty()) out += "@" + ref.digest;
    return out;
  }
  return std::string(reference);
}

CommandPtr installerCmd() {
  auto cmd = std::make_unique<Command>("installer",
                                       "USB sticks that install Vostrel (a new location, or a machine that joins one)");
  cmd->addCommand(installerWriteCmd());
  return cmd;
}

}  // namespace vost::cli
