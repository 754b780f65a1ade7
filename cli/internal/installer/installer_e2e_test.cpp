// installer write run as the built binary: a release made at test time in a
// real docker-registry, written to image files and to loop devices and read
// back; targets and inputs refused before any registry is asked.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/ociartifact/ociartifact.h"
#include "internal/ocistore/ocistore.h"
#include "internal/usbstick/usbstick.h"
#include "testing/fake_server.h"
#include "testing/hostile_text.h"
#include "testing/registry.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

testing::RunResult sh(const std::string& script) {
  return testing::runProgram({.program = "/bin/sh",
                              .args = {"-c", script},
                              .env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LC_ALL", "C"}}});
}

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A release in the shared registry: the required components as small
// artifacts, a left-out node, and an installer whose USB image is a 4 MiB GPT
// disk (sfdisk) with an EFI system partition, zstd-compressed. The manifest
// names its repositories under `named` (the registry itself by default), so
// that a mirror can stand in for another registry. With `extra` (a JSON
// string's text) it also names a component this program doesn't know, which
// carries etcd's artifact.
class ReleaseFixture {
 public:
  explicit ReleaseFixture(const testing::TempDir& dir, const std::string& repo, std::string named = "",
                          const std::string& extra = "") {
    testing::Registry& reg = testing::sharedRegistry();
    std::string at = reg.host() + "/" + repo;
    if (named.empty()) named = reg.host();
    named += "/" + repo;
    ociclient::Options opts;
    httpx::Context ctx;
    auto push = [&](const std::string& name, const std::string& type, std::vector<ociartifact::ArtifactFile> files) {
      return ociartifact::Push(ctx, ociref::parseReference(at + "/" + name + ":v1"), type, files, {}, {}, opts);
    };
    auto file = [](const std::string& data, const std::string& type = "application/octet-stream") {
      return ociartifact::ArtifactFile{.Data = data, .MediaType = type, .Title = ""};
    };
    std::string img = dir.file("usb.img");
    auto r = sh("truncate -s 4M " + img + " && printf 'label: gpt\\nstart=2048, size=4096, type=U\\n' | sfdisk -q " +
                img + " && printf 'boot loader' | dd of=" + img + " bs=512 seek=2048 conv=notrunc status=none" +
                " && zstd -q -c " + img + " > " + img + ".zst");
    if (r.exitCode != 0) throw std::runtime_error(r.out + r.err);
    std::string raw = readAll(img);
    std::string ovell = go::sprintf(R"({"usb":{"image":"usb.img","size":%d},"artifacts":[)"
                                    R"({"format":"usb","file":"usb.img","size":%d,"sha256":%q}]})",
                                    raw.size(), raw.size(), ocistore::sum(raw).substr(7));
    std::map<std::string, std::pair<std::string, std::string>> components;  // name -> type, digest
    components["installer"] = {"installer",
                               push("installer", "application/vnd.vostrel.installer.v1",
                                    {file(ovell, "application/vnd.vostrel.installer.manifest+json"),
                                     file(readAll(img + ".zst"), "application/vnd.vostrel.installer.image+zstd")})};
    components["etcd"] = {"image", push("etcd", "application/vnd.test.v1", {file("shared"), file("etcd")})};
    components["patroni"] = {"image", push("patroni", "application/vnd.test.v1", {file("patroni"), file("shared")})};
    components["locald"] = {"image", push("locald", "application/vnd.test.v1", {file(std::string(3 << 20, 'l'))})};
    components["deploy-ramdisk"] = {"netboot", push("ramdisk", "application/vnd.test.v1", {file("ramdisk")})};
    components["node"] = {"image", "sha256:" + std::string(64, 'e')};  // left out: never read
    std::string manifest = R"({"schemaVersion":1,"version":"1.4.0","created":"2026-12-01T10:00:00.5Z","components":{)";
    bool first = true;
    for (const auto& [name, td] : components) {
      std::string path = name == "deploy-ramdisk" ? "ramdisk" : name;
      manifest += go::sprintf(R"(%s%q:{"repository":%q,"digest":%q,"type":%q})", first ? "" : ",", name,
                              named + "/" + path, td.second, td.first);
      first = false;
    }
    if (!extra.empty())
      manifest += go::sprintf(R"(,"%s":{"repository":%q,"digest":%q,"type":"image"})", extra, named + "/etcd",
                              components["etcd"].second);
    manifest += "}}";
    digest = ociartifact::Push(ctx, ociref::parseReference(at + "/releases/r:1"), "application/vnd.vostrel.release.v1",
                               {file(manifest, "application/vnd.vostrel.release.v1+json")}, {}, {}, opts);
    reference = at + "/releases/r:1";
  }
  std::string reference;  // where it is: HOST/REPO/releases/r:1
  std::string digest;
};

// The medium's info record, network file and blob count, as a stick reader sees them.
struct Medium {
  usbstick::Info info;
  usbstick::Layout layout;
  ocistore::Index index;
  std::string networkYAML;
  size_t blobs = 0;
};

Medium readMedium(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("open " + path);
  go::FileReaderAt r(fd, path);
  Medium m;
  try {
    usbstick::Stick s = usbstick::Open(r, ::lseek(fd, 0, SEEK_END));
    m.info = s.Info;
    m.layout = s.Layout;
    m.index = s.Index;
    if (s.files().contains("network.yaml")) m.networkYAML = s.File("network.yaml", 1 << 20);
    for (const auto& [name, e] : s.files()) m.blobs += name.starts_with("blobs/sha256/");
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return m;
}

std::string diskGUID(const std::string& path) {
  auto r = sh("sgdisk -p " + path);
  std::smatch m;
  std::regex re("Disk identifier \\(GUID\\): ([0-9A-F-]+)");
  return std::regex_search(r.out, m, re) ? m[1].str() : "";
}

// A loop device over a file of the temporary folder, detached at the end.
// Skips the test where loop devices can't be made (no root, no losetup).
class LoopDevice {
 public:
  LoopDevice(const testing::TempDir& dir, int mib, bool partitioned = false) {
    std::string file = dir.file("disk.img");
    std::filesystem::resize_file(dir.write("disk.img", ""), static_cast<uintmax_t>(mib) << 20);
    if (partitioned && sh("printf 'label: gpt\\n,4M\\n' | sfdisk -q " + file).exitCode != 0) return;
    auto r = sh(std::string("losetup -f --show ") + (partitioned ? "-P " : "") + file);
    if (r.exitCode != 0) return;
    path_ = r.out.substr(0, r.out.find('\n'));
    // Without udev the partitions' nodes may come late, or only when asked.
    if (partitioned && !std::filesystem::exists(path_ + "p1")) sh("partx -a " + path_);
  }
  ~LoopDevice() {
    if (!path_.empty()) sh("losetup -d " + path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool canLoop() {
  return ::geteuid() == 0 && std::filesystem::exists("/usr/sbin/losetup");
}

// A TCP relay to the shared registry that stops passing an answer on once it
// sees a GET of the stalled blob: the answer's head and a few bytes of its
// body come through, then nothing, as from a registry gone slow.
class StallingRelay {
 public:
  StallingRelay(int upstreamPort, std::string stalledDigest)
      : upstream_(upstreamPort), stalled_(std::move(stalledDigest)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("relay: listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~StallingRelay() {
    {
      std::lock_guard<std::mutex> l(m_);
      stopping_ = true;
      ::shutdown(listener_, SHUT_RDWR);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    acceptor_.join();  // no connection is added after this
    for (auto& t : threads_) t.join();
    ::close(listener_);
    for (int fd : fds_) ::close(fd);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Waits until a download of the stalled blob has begun and stopped.
  bool waitStalled(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, limit, [this] { return stalling_; });
  }

 private:
  struct Conn {
    int client, server;
    std::atomic<bool> stallNext{false};
  };

  void acceptLoop() {
    for (;;) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      int u = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(upstream_));
      std::lock_guard<std::mutex> l(m_);
      fds_.push_back(c);
      fds_.push_back(u);
      if (stopping_ || ::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::shutdown(c, SHUT_RDWR);
        continue;
      }
      auto conn = std::make_shared<Conn>(c, u);
      threads_.emplace_back([this, conn] { toServer(*conn); });
      threads_.emplace_back([this, conn] { toClient(*conn); });
    }
  }
  // Requests pass as they are; one for the stalled blob marks the answer
  // that follows on this connection (HTTP/1.1 sends one request at a time).
  void toServer(Conn& c) {
    char buf[16384];
    for (ssize_t n; (n = ::read(c.client, buf, sizeof buf)) > 0;) {
      std::string_view got(buf, static_cast<size_t>(n));
      if (got.starts_with("GET ") && got.find(stalled_) != std::string_view::npos) c.stallNext = true;
      if (::send(c.server, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(c.server, SHUT_WR);
  }
  void toClient(Conn& c) {
    char buf[16384];
    std::string head;
    for (ssize_t n; (n = ::read(c.server, buf, sizeof buf)) > 0;) {
      std::string_view got(buf, static_cast<size_t>(n));
      if (c.stallNext) {
        // The head and 16 bytes of the body go on; the rest never does.
        head.append(got);
        size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos || head.size() < end + 4 + 16) continue;
        ::send(c.client, head.data(), end + 4 + 16, MSG_NOSIGNAL);
        {
          std::lock_guard<std::mutex> l(m_);
          stalling_ = true;
        }
        cv_.notify_all();
        while (::read(c.server, buf, sizeof buf) > 0) {
        }
        return;
      }
      if (::send(c.client, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(c.client, SHUT_WR);
  }

  int upstream_;
  std::string stalled_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false, stalling_ = false;
  std::vector<int> fds_;
  std::thread acceptor_;
  std::vector<std::thread> threads_;  // the connections' (guarded by m_ while acceptor_ runs)
};

// The installer's work folders in the temporary folder tmp, by name.
std::set<std::string> workFolders(const std::string& tmp) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp))
    if (e.path().filename().string().starts_with("vost-installer-")) names.insert(e.path().filename());
  return names;
}

class InstallerWrite : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::VostRunner vost{dir};
  // Stands where a registry would: it must never be asked anything.
  testing::FakeServer registry;
  std::string release() const {
    std::string host = registry.url().substr(registry.url().find("://") + 3);
    return host + "/releases/r:1";
  }
  testing::RunResult write(std::vector<std::string> args) {
    args.insert(args.begin(), {"installer", "write"});
    return vost.run(args);
  }
};

TEST_F(InstallerWrite, RefusedBeforeAnyRegistryRequest) {
  std::string folder = dir.mkdir("folder");
  dir.write("bad.yaml", "apiVersion: infra.vostrel.io/v1\nkind: Widget\nmetadata:\n  name: w\n");
  const std::string windows = "is a device: vost writes USB sticks on Linux only. On Windows, write a prebuilt image";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{release(), "/dev/null"},
       "error: /dev/null is not a disk: give a whole disk such as /dev/sdb, or an image file\n"},
      {{release(), folder}, "error: " + folder + " is neither a device nor a file\n"},
      // A stick that isn't plugged in is no image file to make in /dev.
      {{release(), "/dev/sdzz"}, "error: /dev/sdzz: no such device\n"},
      {{release(), "/dev/disk/by-id/usb-none"}, "error: /dev/disk/by-id/usb-none: no such device\n"},
      {{release(), "E:"}, "error: E: " + windows},
      {{release(), "\\\\.\\PhysicalDrive1"}, "error: \\\\.\\PhysicalDrive1 " + windows},
      {{release(), dir.file("out.img"), "--network-yaml", dir.file("bad.yaml")},
       "error: " + dir.file("bad.yaml") +
           ": kind Widget doesn't belong in a node's network.yaml (NodeNetworkConfig, Network, Subnet)\n"},
      {{release(), dir.file("out.img"), "--network-yaml", dir.file("missing.yaml")},
       "error: open " + dir.file("missing.yaml") + ": no such file or directory\n"},
      {{release(), dir.file("out.img"), "--mirror", "nothing"}, "error: --mirror \"nothing\": FROM=TO\n"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args.back());
    auto r = write(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
  }
  // The same name given from inside /dev.
  testing::VostRunner inDev = vost;
  inDev.cwd = "/dev";
  auto r = inDev.run({"installer", "write", release(), "sdzz"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: sdzz: no such device\n");
  EXPECT_TRUE(registry.requests().empty());
  EXPECT_FALSE(dir.exists("out.img"));
  EXPECT_FALSE(std::filesystem::exists("/dev/sdzz"));
}

TEST_F(InstallerWrite, BareGroupPrintsHelp) {
  auto r = vost.run({"installer"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("USB sticks that install Vostrel"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("write       Write a release's USB installer"), std::string::npos) << r.out;
}

TEST_F(InstallerWrite, LoopDisksRefused) {
  if (!canLoop()) GTEST_SKIP() << "needs root and losetup";
  {
    LoopDevice disk(dir, 8);
    if (disk.path().empty()) GTEST_SKIP() << "no loop device";
    auto r = write({release(), disk.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "error: " + disk.path() + " isn't a removable or USB disk: pass --force to write it anyway\n");
  }
  testing::TempDir other;
  LoopDevice parted(other, 8, true);
  if (parted.path().empty() || !std::filesystem::exists(parted.path() + "p1")) GTEST_SKIP() << "no loop partitions";
  auto r = write({release(), parted.path() + "p1", "--force"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: " + parted.path() + "p1 is a partition: write the whole disk (" + parted.path() + ")\n");
  EXPECT_TRUE(registry.requests().empty());
}

TEST_F(InstallerWrite, WritesAnImageFileTwiceTheSame) {
  ReleaseFixture rel(dir, "installer-image");
  std::string img = dir.file("out.img");
  auto r = write({rel.reference, img, "--insecure"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string host = testing::sharedRegistry().host();
  std::string pinned = host + "/installer-image/releases/r@" + rel.digest;
  EXPECT_NE(r.err.find("Release 1.4.0 (" + pinned + ")\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Carries: deploy-ramdisk, etcd, locald, patroni (3 MiB)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Leaves out: installer (the stick boots it)\nLeaves out: node (the node OS as a container "
                       "image: installs and deploys write node-disk)\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("\rwriting: 100% \\([0-9]+ of [0-9]+ MiB\\)\nwritten in [0-9]+s; reading it back\n")))
      << r.err;
  auto size = std::filesystem::file_size(img);
  EXPECT_EQ(size % (1 << 20), 0u);
  EXPECT_NE(r.err.find(go::sprintf("Done: %s (%d MiB, for a stick of at least 1 GB) installs release 1.4.0 (verified).",
                                   img, size >> 20)),
            std::string::npos)
      << r.err;
  auto v = sh("sgdisk -v " + img);
  EXPECT_NE(v.out.find("No problems found"), std::string::npos) << v.out << v.err;
  Medium m = readMedium(img);
  EXPECT_EQ(m.info.Release, pinned);
  // Exactly the smallest medium: the release partition, then 1 MiB for the backup table.
  EXPECT_EQ(static_cast<int64_t>(size), m.layout.ReleaseStart + m.layout.ReleaseSize + (1 << 20));
  EXPECT_EQ(m.info.Written.Format(go::kRFC3339Nano), "2026-12-01T10:00:00.5Z");
  EXPECT_EQ(m.networkYAML, "");

  // The same release, program and options: the same bytes.
  std::string again = dir.file("again.img");
  r = write({rel.reference, again, "--insecure"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(sh("cmp " + img + " " + again).exitCode, 0);
}

TEST_F(InstallerWrite, ReleaseTextIsEscaped) {
  // A component's name from the release manifest holds ESC ]52 (writes the
  // clipboard) and ESC [2J (clears the screen).
  ReleaseFixture rel(dir, "installer-hostile", "", std::string("x") + testing::kClipboard + testing::kClear);
  auto r = write({rel.reference, dir.file("out.img"), "--insecure"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(std::string("Carries: deploy-ramdisk, etcd, locald, patroni, x") + testing::kClipboardShown +
                       testing::kClearShown + " (3 MiB)\n"),
            std::string::npos)
      << r.err;
  // The progress line's own carriage returns are the only other control.
  std::erase(r.err, '\r');
  EXPECT_FALSE(testing::hasControls(r.err)) << r.err;
}

TEST_F(InstallerWrite, NetworkFileAsUTF8AndMirrors) {
  std::string host = testing::sharedRegistry().host();
  ReleaseFixture rel(dir, "installer-mirror", "reg-x:5000");
  // UTF-16LE with a byte-order mark, as some editors save it.
  std::string yaml =
      "apiVersion: infra.vostrel.io/v1\nkind: NodeNetworkConfig\nmetadata:\n  name: day0\nspec:\n"
      "  links: [{name: uplink, interface: {name: eno1}}]\n  physicalNetworks: {phys0: uplink}\n"
      "  hostNetworks: [{network: lan, ipv4: static, addresses: [192.168.110.11/24]}]\n";
  std::string utf16 = "\xff\xfe";
  for (char c : yaml) utf16 += std::string{c, '\0'};
  dir.write("network.yaml", utf16);
  std::string img = dir.file("mirrored.img");
  auto r = write({"reg-x:5000/installer-mirror/releases/r:1", img, "--mirror", "other=nowhere", "--mirror",
                  "reg-x:5000=" + host, "--network-yaml", dir.file("network.yaml")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string pinned = "reg-x:5000/installer-mirror/releases/r@" + rel.digest;
  EXPECT_NE(r.err.find("Release 1.4.0 (" + pinned + ")"), std::string::npos) << r.err;
  Medium m = readMedium(img);
  EXPECT_EQ(m.info.Release, pinned);
  EXPECT_EQ(m.networkYAML, yaml);
  ASSERT_EQ(m.index.Manifests.size(), 5u);
  for (const auto& d : m.index.Manifests)
    EXPECT_TRUE(d.Annotations.at("org.opencontainers.image.ref.name").starts_with("reg-x:5000/installer-mirror/"))
        << d.Annotations.at("org.opencontainers.image.ref.name");

  // A release named without a registry, read from the mirror of the public one.
  ReleaseFixture plain(dir, "installer-hub");
  r = write({"installer-hub/releases/r:1", dir.file("hub.img"), "--mirror", "docker.io=" + host});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Release 1.4.0 (index.docker.io/installer-hub/releases/r@" + plain.digest + ")"),
            std::string::npos)
      << r.err;
}

TEST_F(InstallerWrite, ASignalDuringTheDownloadLeavesNoWorkFolder) {
  ReleaseFixture rel(dir, "installer-signal", "reg-s:5000");
  std::string installerImage = testing::sha256Of(readAll(dir.file("usb.img.zst")));
  std::string tmp = dir.mkdir("tmp");
  // Left by runs ended outright: the one that no live run holds goes, the
  // one held stays.
  dir.mkdir("tmp/vost-installer-abc123");
  dir.write("tmp/vost-installer-abc123/installer.img.zst.part", "part");
  std::string held = dir.mkdir("tmp/vost-installer-def456");
  int heldFd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(heldFd, LOCK_EX), 0);
  testing::VostRunner v = vost;
  v.env["TMPDIR"] = tmp;
  std::string interrupted;
  // Ctrl-C, a service stop or `timeout`, and a terminal gone: the same end.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    StallingRelay registry(testing::sharedRegistry().port(), installerImage);
    std::string pidFile = dir.file("pid");
    testing::RunSpec spec{.program = "/bin/sh",
                          .args = {"-c", "echo $$ > \"$0\" && exec \"$@\"", pidFile, testing::vostBinary(), "installer",
                                   "write", "reg-s:5000/installer-signal/releases/r:1", dir.file("out.img"), "--mirror",
                                   "reg-s:5000=" + registry.host()},
                          .env = v.environment()};
    auto running = std::async(std::launch::async, [&spec] { return testing::runProgram(spec); });
    ASSERT_TRUE(registry.waitStalled(std::chrono::seconds(60)));
    EXPECT_EQ(workFolders(tmp).size(), 2u);  // the held one and this run's own
    ASSERT_EQ(::kill(std::stoi(dir.read("pid")), sig), 0);
    testing::RunResult r = running.get();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.signal, 0);
    std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    if (interrupted.empty()) interrupted = last;
    EXPECT_EQ(last, interrupted);
    EXPECT_TRUE(last.starts_with("error: the installer ") && last.ends_with(": context canceled\n")) << r.err;
    EXPECT_EQ(workFolders(tmp), std::set<std::string>{"vost-installer-def456"});
    EXPECT_FALSE(dir.exists("out.img"));
  }
  ::close(heldFd);
}

TEST_F(InstallerWrite, LoopDisks) {
  if (!canLoop()) GTEST_SKIP() << "needs root and losetup";
  LoopDevice disk(dir, 16);
  if (disk.path().empty()) GTEST_SKIP() << "no loop device";
  ReleaseFixture rel(dir, "installer-loop");

  // Without a console nothing is asked, and nothing is written.
  auto r = write({rel.reference, disk.path(), "--force"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(
      r.err.find("Device " + disk.path() + ": " + disk.path().substr(5) + ", 16 MiB. EVERYTHING ON IT IS ERASED.\n"),
      std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with("error: not a terminal: pass --yes to erase the device\n")) << r.err;
  EXPECT_EQ(readAll(dir.file("disk.img")), std::string(16 << 20, '\0'));

  // Held by another opener: the exclusive open fails.
  {
    int held = ::open(disk.path().c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(held, 0);
    r = write({rel.reference, disk.path(), "--force", "--yes"});
    ::close(held);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.ends_with("error: " + disk.path() + ": open " + disk.path() +
                                ": device or resource busy (is it mounted, or in use?)\n"))
        << r.err;
  }

  r = write({rel.reference, disk.path(), "--force", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Done: " + disk.path() + " installs release 1.4.0 (verified). Boot a machine from it ("),
            std::string::npos)
      << r.err;
  auto v = sh("sgdisk -v " + disk.path());
  EXPECT_NE(v.out.find("No problems found"), std::string::npos) << v.out << v.err;
  std::string first = diskGUID(disk.path());
  EXPECT_NE(first, "");
  r = write({rel.reference, disk.path(), "--force", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(diskGUID(disk.path()), first);
}

}  // namespace
}  // namespace vost::cli
