// A release made at test time in a real docker-registry (components pushed as
// artifacts and, for a multi-platform image, by skopeo copy --all), gathered
// into a stick's content, written to an image file and read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/gocompat/format.h"
#include "internal/ociartifact/ociartifact.h"
#include "internal/usbstick/usbstick.h"
#include "testing/errors.h"
#include "testing/registry.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::usbstick {
namespace {

using testing::errorOf;
using testing::TempDir;

// Pushes a small release to a test registry and checks what FromRelease gathers from it, whether
// that survives Write and Open, and which errors bad input gives. The Release fixture's SetUp
// pushes the carried components and an installer built around a real GPT image, and fills rel_
// with their digests. The tests call gather on rel_ as it is or change it first; setInstaller
// swaps the installer, which is how Failures steps through its cases. dir_ also serves as
// FromRelease's work folder, so listing it shows whether installer files were left behind. The
// shell commands need sfdisk, zstd, dd and tar, and skopeo is run as well.
const std::string kQcow2 = "application/vnd.vostrel.disk.qcow2";
// Spelled out here, so the check doesn't depend on how componentAnnotation derives the key.
const std::string kComponentKey = "io.vostrel.release.component";

// Paths are pasted into cmd without quoting and so must hold no spaces or shell characters. The
// PATH includes the sbin folders, where sfdisk usually lives. A failing command doesn't throw;
// callers look at exitCode.
testing::RunResult sh(const std::string& cmd) {
  return testing::runProgram(
      {.program = "/bin/sh", .args = {"-c", cmd}, .env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LC_ALL", "C"}}});
}

// A file that can't be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A small installer image as a builder makes one: a GPT disk (sfdisk) with an
// EFI system partition, and its zstd form in several frames with a skippable
// frame between them.
struct InstallerImage {
  std::string raw;  // the disk image
  std::string zst;  // compressed

  // Makes a sparse 4 MiB file with one partition from sector 2048, 4096 sectors long, so it ends
  // at 3 MiB and leaves room for the backup GPT. dd writes its text at 2048 * 512 = 1048576, the
  // partition's first byte; conv=notrunc keeps the rest of the file. The two 2 MiB halves are
  // compressed separately, which gives two frames.
  explicit InstallerImage(const TempDir& dir) {
    std::string img = dir.file("usb.img");
    auto r = sh("truncate -s 4M " + img + " && printf 'label: gpt\\nstart=2048, size=4096, type=U\\n' | sfdisk -q " +
                img + " && printf 'boot loader' | dd of=" + img + " bs=512 seek=2048 conv=notrunc status=none" +
                " && head -c 2M " + img + " | zstd -q -c > " + img + ".1.zst" + " && tail -c 2M " + img +
                " | zstd -q -c > " + img + ".2.zst");
    if (r.exitCode != 0) throw std::runtime_error(r.out + r.err);
    raw = readFile(img);
    // A skippable frame: magic 0x184D2A5? (little-endian), length, bytes.
    std::string skip = std::string("\x50\x2a\x4d\x18\x03\0\0\0abc", 11);
    zst = readFile(img + ".1.zst") + skip + readFile(img + ".2.zst");
  }
};

// The usb section comes from image and size, the artifact list from entries, which must already be
// JSON. Being separate, the two can be made to disagree, as some cases in Failures do.
std::string ovell(const std::string& image, int64_t size, const std::vector<std::string>& entries) {
  std::string out = go::sprintf(R"({"usb":{"image":%q,"size":%d},"artifacts":[)", image, size);
  for (size_t i = 0; i < entries.size(); i++) out += (i ? "," : "") + entries[i];
  return out + "]}";
}

// sha is bare hex, the form fetchInstaller expects; callers cut the 7 characters of "sha256:" off
// with substr(7).
std::string usbEntry(const std::string& file, int64_t size, const std::string& sha) {
  return go::sprintf(R"({"format":"usb","file":%q,"size":%d,"sha256":%q})", file, size, sha);
}

class Release : public ::testing::Test {
 protected:
  // One registry serves several tests, so each keeps to its own repositories under prefix_.
  testing::Registry* reg_ = &testing::sharedRegistry();
  TempDir dir_;
  httpx::Context ctx_;
  ociclient::Options opts_;
  std::string prefix_;
  // Has to stay below dir_: members are built in the order of declaration, and this one writes its
  // files into that folder.
  InstallerImage image_{dir_};
  release::Pinned rel_;
  // These digests are computed from the same texts that SetUp pushes as layers; a text changed in
  // one place must be changed in the other.
  std::string shared_ = ocistore::sum("shared by etcd and patroni");
  std::string nodeQcow2_ = ocistore::sum("node disk"), sandboxQcow2_ = ocistore::sum("sandbox disk");
  std::map<std::string, std::string> digests_;  // by what they are

  void SetUp() override {
    prefix_ = reg_->host() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Repository names allow no capitals, so GathersWritesAndReadsBack becomes
    // gatherswritesandreadsback.
    for (auto& c : prefix_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Gives back the digest of the pushed manifest. The tag v1 is needed only for the push, as the
    // components are recorded by digest.
    auto push = [&](const std::string& repo, const std::string& type, std::vector<ociartifact::ArtifactFile> files) {
      return ociartifact::Push(ctx_, ociref::parseReference(prefix_ + "/" + repo + ":v1"), type, files, {}, {}, opts_);
    };
    auto file = [](const std::string& data, const std::string& type = "application/octet-stream") {
      return ociartifact::ArtifactFile{.Data = data, .MediaType = type, .Title = ""};
    };
    rel_.Manifest.Version = "1.4.0";
    auto component = [&](const std::string& name, const std::string& repo, const std::string& digest) {
      rel_.Manifest.Components[name] = {prefix_ + "/" + repo, digest, "image"};
    };
    // etcd and patroni have one layer text in common. etcd sorts first, so its repository is the
    // one expected to serve that layer.
    component("etcd", "etcd",
              push("etcd", "application/vnd.test.v1", {file("shared by etcd and patroni"), file("etcd only")}));
    component("patroni", "patroni",
              push("patroni", "application/vnd.test.v1", {file("patroni only"), file("shared by etcd and patroni")}));
    component("deploy-ramdisk", "ramdisk", push("ramdisk", "application/vnd.test.v1", {file("ramdisk")}));
    // Both disk components carry a qcow2 layer, but only the one under sandbox-disk is expected on
    // the stick.
    component("node-disk", "node-disk",
              push("node-disk", "application/vnd.vostrel.disk.v1", {file("node disk", kQcow2), file("notes")}));
    component("sandbox-disk", "sandbox-disk",
              push("sandbox-disk", "application/vnd.vostrel.disk.v1", {file("sandbox disk", kQcow2)}));
    component("locald", "locald", pushLocald());
    // Never read: left out.
    for (std::string name : {"ceph", "node", "node-root", "sandbox"})
      component(name, name, "sha256:" + std::string(64, 'e'));
    // An installer without contradictions: the usb section and its single entry agree on name and
    // size, and the hash is that of the raw image, not of the zstd data.
    setInstaller(
        ovell("usb.img", static_cast<int64_t>(image_.raw.size()),
              {usbEntry("usb.img", static_cast<int64_t>(image_.raw.size()), ocistore::sum(image_.raw).substr(7))}),
        image_.zst);
    // Ref holds a tag here, while PinnedRef is expected to give the repository with "@" and the
    // digest in its place.
    rel_.Ref = prefix_ + "/release:1.4.0";
    rel_.Digest =
        push("release", "application/vnd.vostrel.release.v1", {file("{}", "application/vnd.vostrel.release.v1+json")});
  }

  // May be called repeatedly: the tag is pushed over, and rel_ takes the new digest, so the next
  // gather fetches the new installer.
  void setInstaller(const std::string& ovellJSON, const std::string& zst) {
    std::string d = ociartifact::Push(
        ctx_, ociref::parseReference(prefix_ + "/installer:v1"), "application/vnd.vostrel.installer.v1",
        {{.Data = ovellJSON, .MediaType = "application/vnd.vostrel.installer.manifest+json"},
         {.Data = zst, .MediaType = "application/vnd.vostrel.installer.image+zstd"}},
        {}, {}, opts_);
    rel_.Manifest.Components["installer"] = {prefix_ + "/installer", d, "installer"};
  }

  // An index of linux/amd64, linux/arm64 and windows/amd64 manifests and one
  // without a platform, pushed by skopeo.
  std::string pushLocald() {
    testing::OCILayout layout(dir_.mkdir("locald"));
    auto config = layout.blob(R"({"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":[]}})",
                              "application/vnd.oci.image.config.v1+json");
    // The four manifests share one config; their differing layer texts give each its own digest.
    auto amd = layout.manifest(config, {layout.gzipLayer("amd64")});
    auto arm = layout.manifest(config, {layout.gzipLayer("arm64")});
    auto win = layout.manifest(config, {layout.gzipLayer("windows")});
    auto any = layout.manifest(config, {layout.gzipLayer("no platform")});
    // extra is JSON for the manifest's entry in the index, set after the manifest was made, so the
    // digest doesn't change. As the shared config says linux/amd64 for all four, these entries
    // alone tell the platforms apart.
    amd.extra = R"("platform":{"architecture":"amd64","os":"linux","variant":"v3"})";
    arm.extra = R"("platform":{"architecture":"arm64","os":"linux"})";
    win.extra = R"("platform":{"architecture":"amd64","os":"windows"})";
    auto index = layout.index({arm, amd, win, any});
    layout.tag("v1", index);
    // Without --all, skopeo would copy just the image for the platform it runs on, and there would
    // be no index to filter.
    auto r = testing::skopeo({"copy", "--all", "--dest-tls-verify=false", "oci:" + layout.dir() + ":v1",
                              "docker://" + prefix_ + "/locald:v1"});
    if (r.exitCode != 0) throw std::runtime_error(r.err);
    digests_["amd"] = amd.digest;
    digests_["arm"] = arm.digest;
    digests_["win"] = win.digest;
    digests_["any"] = any.digest;
    digests_["config"] = config.digest;
    // Computed from the local layout; FromRelease finds the index under it because the copy leaves
    // the index bytes as they are.
    return index.digest;
  }

  // Maps a ref to the repository it names. If calls is given, each lookup is counted there, so the
  // counter must outlive the returned function.
  Resolver resolver(int* calls = nullptr) {
    return [calls](const std::string& ref) {
      if (calls) ++*calls;
      return ociref::parseReference(ref).repository;
    };
  }
  // Works on rel_ as it stands at the call and passes on what FromRelease throws.
  Content gather() { return FromRelease(ctx_, rel_, resolver(), opts_, dir_.path().string()); }
};

TEST_F(Release, GathersWritesAndReadsBack) {
  Content c = gather();
  EXPECT_EQ(c.Info.Format, 1);
  EXPECT_EQ(c.Info.Release, prefix_ + "/release@" + rel_.Digest);
  EXPECT_EQ(c.Info.Version, "1.4.0");
  // Sorted by name, not in the order in which SetUp added them.
  EXPECT_EQ(c.Info.Components,
            (std::vector<std::string>{"deploy-ramdisk", "etcd", "locald", "node-disk", "patroni", "sandbox-disk"}));
  std::vector<std::string> left;
  for (const auto& [k, v] : c.Info.LeftOut) left.push_back(k);
  EXPECT_EQ(left, (std::vector<std::string>{"ceph", "installer", "node", "node-root", "sandbox"}));
  EXPECT_EQ(c.Info.LeftOut["installer"], "the stick boots it");

  // The index: the release, then the carried components in order.
  ASSERT_EQ(c.Index.Manifests.size(), 7u);
  EXPECT_EQ(c.Index.SchemaVersion, 2);
  EXPECT_EQ(c.Index.MediaType, "application/vnd.oci.image.index.v1+json");
  std::vector<std::string> order;
  for (const auto& m : c.Index.Manifests) {
    order.push_back(m.Annotations.at(kComponentKey));
    EXPECT_FALSE(m.Platform);
    EXPECT_EQ(m.ArtifactType, "");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"release", "deploy-ramdisk", "etcd", "locald", "node-disk", "patroni",
                                             "sandbox-disk"}));
  // Entry 3: the release is 0, deploy-ramdisk 1, etcd 2.
  const auto& locald = c.Index.Manifests[3];
  EXPECT_EQ(locald.MediaType, "application/vnd.oci.image.index.v1+json");
  EXPECT_EQ(locald.Digest, rel_.Manifest.Components["locald"].Digest);
  EXPECT_EQ(locald.Annotations.at("org.opencontainers.image.ref.name"), rel_.Manifest.Ref("locald"));
  EXPECT_EQ(c.Index.Manifests[0].MediaType, "application/vnd.oci.image.manifest.v1+json");
  EXPECT_EQ(c.Index.Manifests[0].Annotations.at("org.opencontainers.image.ref.name"), rel_.PinnedRef());

  // Blobs: each once; the first component's source for a shared one; only linux/amd64 and
  // the platform-less manifest of locald; the qcow2 layer only under sandbox-disk.
  std::map<std::string, int> count;
  for (const auto& b : c.Blobs) count[b.Digest]++;
  for (const auto& [d, n] : count) EXPECT_EQ(n, 1) << d;
  EXPECT_EQ(count.count(shared_), 1u);
  // The casts look behind the interfaces at the concrete types FromRelease uses; with another type
  // they would throw std::bad_cast and fail the test.
  auto& sources = dynamic_cast<Sources&>(*c.Source).sources;
  // prefix_ is the registry host, a slash and the test's name; the part after the slash with
  // "/etcd" added is the repository path.
  EXPECT_EQ(dynamic_cast<ocistore::Remote&>(*sources.at(shared_)).Repo.path,
            prefix_.substr(prefix_.find('/') + 1) + "/etcd");
  EXPECT_EQ(count.count(digests_["amd"]), 1u);
  EXPECT_EQ(count.count(digests_["any"]), 1u);
  EXPECT_EQ(count.count(digests_["arm"]), 0u);
  EXPECT_EQ(count.count(digests_["win"]), 0u);
  EXPECT_EQ(count.count(sandboxQcow2_), 1u);
  EXPECT_EQ(count.count(nodeQcow2_), 0u);
  // The manifest of node-disk is carried although its qcow2 layer is not.
  EXPECT_EQ(count.count(rel_.Manifest.Components["node-disk"].Digest), 1u);
  EXPECT_EQ(c.Blobs[0].Digest, rel_.Digest);

  // The installer: the decompressed image, its file already unnamed; the download gone.
  EXPECT_EQ(c.InstallerSize, static_cast<int64_t>(image_.raw.size()));
  std::string got(image_.raw.size(), '\0');
  go::readFullAt(*c.Installer, {reinterpret_cast<uint8_t*>(got.data()), got.size()}, 0);
  // EXPECT_TRUE rather than EXPECT_EQ, which would print both 4 MiB images on a mismatch.
  EXPECT_TRUE(got == image_.raw);
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("installer")) << e.path();

  // Onto a medium and back.
  c.Info.Written = go::parse(go::kRFC3339, "2026-12-17T10:00:00Z");
  Layout l = Plan(c);
  std::string path = dir_.file("stick.img");
  // Opened for reading and writing, because the same descriptor serves Write and afterwards Open.
  // The file is exactly MinSize long, so content that needed more room than Plan worked out would
  // show here.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, l.MinSize), 0);
  go::FileWriterAt w(fd, path);
  Write(ctx_, w, l.MinSize, c);
  go::FileReaderAt r(fd, path);
  Stick s = Open(r, l.MinSize);
  // Comparing the encoded JSON covers the nested descriptors and their annotations in one check.
  EXPECT_EQ(rec::encodeJSON(s.Index), rec::encodeJSON(c.Index));
  EXPECT_EQ(s.Info.Components, c.Info.Components);
  s.Verify(ctx_);
  // skopeo reads the stick's layout as an OCI layout, by the names the index gives.
  std::string layout = dir_.mkdir("layout");
  // Start and size are in bytes, and the shift by 20 turns them into the MiB that bs=1M counts: an
  // offset of 3145728 becomes skip=3. This is exact only while both are multiples of 1 MiB.
  auto x = sh(go::sprintf("dd if=%s bs=1M skip=%d count=%d status=none | tar -xf - -C %s", path, l.ReleaseStart >> 20,
                          l.ReleaseSize >> 20, layout));
  ASSERT_EQ(x.exitCode, 0) << x.err;
  auto insp = testing::skopeo({"inspect", "--raw", "oci:" + layout + ":" + rel_.Manifest.Ref("etcd")});
  EXPECT_EQ(insp.exitCode, 0) << insp.err;
  ::close(fd);
}

// The first two blocks change copies of rel_. The later ones change rel_ itself, and the last
// leaves etcd's artifact in the installer's place, so a case added after it has to call
// setInstaller first.
TEST_F(Release, Failures) {
  // No installer: refused before anything is asked of a registry.
  {
    release::Pinned old = rel_;
    old.Manifest.Components.erase("installer");
    int calls = 0;
    EXPECT_EQ(errorOf([&] { FromRelease(ctx_, old, resolver(&calls), opts_, dir_.path().string()); }),
              "release 1.4.0 has no installer (releases from before the USB installer have none)");
    EXPECT_EQ(calls, 0);
  }
  // A component not named by digest; one the registry doesn't have.
  {
    release::Pinned bad = rel_;
    // Well formed but absent from the registry, so the failure comes from reading the manifest and
    // not from parsing the ref.
    bad.Manifest.Components["etcd"].Digest = "sha256:" + std::string(64, '0');
    std::string err = errorOf([&] { FromRelease(ctx_, bad, resolver(), opts_, dir_.path().string()); });
    // Only the beginning is compared: component, then ref, the order in which FromRelease and add
    // put their prefixes on. What follows is the registry client's wording.
    EXPECT_EQ(err.rfind("component etcd: " + bad.Manifest.Ref("etcd") + ": ", 0), 0u) << err;
  }

  const auto size = static_cast<int64_t>(image_.raw.size());
  const std::string sha = ocistore::sum(image_.raw).substr(7);
  // A valid hash of different content, so it can fail only at the comparison.
  const std::string other = ocistore::sum("other").substr(7);
  struct Case {
    std::string name, ovell, err;
  } cases[] = {
      {"two usb entries: the later counts",
       ovell("usb.img", size, {usbEntry("usb.img", size, other), usbEntry("usb.img", size, sha)}), ""},
      {"the image one byte longer than said", ovell("usb.img", size - 1, {usbEntry("usb.img", size - 1, sha)}),
       "the image: content doesn't match its digest"},
      {"the image one byte shorter than said", ovell("usb.img", size + 1, {usbEntry("usb.img", size + 1, sha)}),
       "the image: content doesn't match its digest"},
      {"another digest", ovell("usb.img", size, {usbEntry("usb.img", size, sha), usbEntry("usb.img", size, other)}),
       "the image: content doesn't match its digest"},
      {"no usb build", R"({"artifacts":[]})", "ovell's manifest has no usb build"},
      {"no matching entry", ovell("usb.img", size, {usbEntry("other.img", size, sha)}),
       "ovell's manifest lists no usb image"},
      {"not JSON", "[", "ovell's manifest: "},
  };
  // In the two cases with a wrong length the manifest agrees with itself, so they fail only while
  // unpacking. The raw image has 4194304 bytes: if 4194303 are stated, LimitReader lets 4194304
  // through, one too many; if 4194305 are stated, the data ends one byte early.
  for (const auto& tc : cases) {
    setInstaller(tc.ovell, image_.zst);
    std::string want = "the installer " + rel_.Manifest.Ref("installer") + ": " + tc.err;
    std::string err = errorOf([&] { gather(); });
    if (tc.err.empty()) {
      EXPECT_EQ(err, "") << tc.name;
    } else {
      // Compared as a prefix, so the "not JSON" case leaves the parser's own message open.
      EXPECT_EQ(err.substr(0, want.size()), want) << tc.name;
    }
    // Nothing of the installer is left in the work folder.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with("installer")) << tc.name << " " << e.path();
  }

  // A cut-off compressed image.
  setInstaller(ovell("usb.img", size, {usbEntry("usb.img", size, sha)}), image_.zst.substr(0, image_.zst.size() - 5));
  // Five bytes are missing from the last frame, so ZstdReader meets the end of the file with
  // inFrame_ set. That error comes through in place of a digest mismatch.
  EXPECT_EQ(errorOf([&] { gather(); }),
            "the installer " + rel_.Manifest.Ref("installer") + ": the image: unexpected EOF");

  // Not an installer artifact.
  rel_.Manifest.Components["installer"] = rel_.Manifest.Components["etcd"];
  // etcd's artifact exists and is named by digest, so it gets as far as the type check in
  // fetchInstaller.
  EXPECT_EQ(errorOf([&] { gather(); }), "the installer " + rel_.Manifest.Ref("installer") +
                                            ": a \"application/vnd.test.v1\", not an installer "
                                            "(application/vnd.vostrel.installer.v1)");
}

TEST(KeepManifest, PlatformsOfAStick) {
  auto d = [](std::string type, std::optional<ocistore::Platform> p) {
    return ocistore::Descriptor{type, "sha256:" + std::string(64, '1'), 1, "", p, {}};
  };
  const std::string m = "application/vnd.oci.image.manifest.v1+json";
  // Platform lists the architecture before the OS, so "amd64", "windows" is windows/amd64. The
  // last row has a foreign platform and still stays, because its media type isn't a manifest's.
  struct {
    ocistore::Descriptor d;
    bool keep;
  } cases[] = {
      {d(m, std::nullopt), true},
      {d(m, ocistore::Platform{"amd64", "linux", "v2"}), true},
      {d("application/vnd.docker.distribution.manifest.list.v2+json", ocistore::Platform{"amd64", "linux", ""}), true},
      {d(m, ocistore::Platform{"arm64", "linux", ""}), false},
      {d(m, ocistore::Platform{"amd64", "windows", ""}), false},
      {d("application/octet-stream", ocistore::Platform{"arm64", "linux", ""}), true},
  };
  // The encoded descriptor is printed on failure, as the rows have no names.
  for (const auto& tc : cases) EXPECT_EQ(keepManifest(tc.d), tc.keep) << rec::encodeCompact(tc.d);
}

}  // namespace
}  // namespace vost::usbstick
