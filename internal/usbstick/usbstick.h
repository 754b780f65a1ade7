// The installer medium of a release: a USB stick, or an image file of the same
// bytes to copy onto one later. It is a GPT disk of two partitions: the first
// is the EFI system partition of the installer's own boot image, copied byte
// for byte to the same sectors, so machines boot the installer from it; the
// second holds one USTAR archive: the stick's info file, an OCI image layout
// of the whole release and, optionally, a day-0 network file.
//
//   usbstick::Content c = usbstick::FromRelease(ctx, pinned, resolve, opts, workDir);
//   c.Info.Written = go::now().UTC();                      // the command completes the info
//   usbstick::Layout l = usbstick::Plan(c);                // sizes, nothing written
//   usbstick::StickSize(l.MinSize);                        // "2 GB"
//   usbstick::Write(ctx, device, deviceSize, c, progress); // zeros, ESP, archive, GPT last
//   usbstick::Stick s = usbstick::Open(device, deviceSize);
//   s.Verify(ctx, progress);                               // every blob against its digest
//
// A write that stops early leaves no valid GPT (the tables go last), so a
// half-written medium is never taken for a stick.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/gocompat/io.h"
#include "internal/gocompat/time.h"
#include "internal/gpt/gpt.h"
#include "internal/httpx/context.h"
#include "internal/ociclient/ociclient.h"
#include "internal/ocistore/ocistore.h"
#include "internal/record/record.h"
#include "internal/release/release.h"

namespace vost::usbstick {

// The layout version a medium's info file states; the only one read.
inline constexpr int64_t kFormat = 1;
inline constexpr std::string_view kInfoFile = "vostrel-stick.json";
inline constexpr std::string_view kReleasePartitionName = "vostrel-release";
// The release partition's GPT type and the type partition 1 gets on a stick
// (firmware boots from it all the same; desktops then don't hide it).
inline constexpr std::string_view kReleaseType = "67e00a71-ad2c-4a78-9582-84ca4fe7ee0f";
inline constexpr std::string_view kBasicDataType = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";
inline constexpr std::string_view kEFISystemType = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";
// A USTAR header holds sizes below this (eleven octal digits).
inline constexpr int64_t kMaxBlobSize = int64_t{1} << 33;

// The info file of a medium.
struct Info {
  int64_t Format = 0;
  std::string Release;  // the release's pinned reference, repository@digest
  std::string Version;
  std::vector<std::string> Components;         // carried, in the order they were added
  std::map<std::string, std::string> LeftOut;  // component → why it isn't carried
  go::Time Written;                            // given in UTC
  std::string Writer;                          // the writing program's version

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("format", s.Format);
    v("release", s.Release);
    v("version", s.Version);
    v("components", s.Components);
    v("leftOut", s.LeftOut, rec::Omit::Empty);
    v("written", s.Written);
    v("writer", s.Writer, rec::Omit::Empty);
  }
};

// What goes on a medium.
struct Content {
  // The installer's disk image (a GPT disk with an EFI system partition).
  std::shared_ptr<go::ReaderAt> Installer;
  int64_t InstallerSize = 0;
  usbstick::Info Info;
  // The layout's index.json.
  ocistore::Index Index;
  // Every manifest and blob of the layout, in the order they are written; a
  // digest that comes again later is ignored.
  std::vector<ocistore::Descriptor> Blobs;
  // Serves every blob of Blobs.
  std::shared_ptr<ocistore::Source> Source;
  // A day-0 network file; empty for none.
  std::string NetworkYAML;
  // Not empty: the disk's and the release partition's GUIDs are derived from
  // it (the same seed, the same GUIDs); empty: they are random.
  std::string Seed;

  // The archive's first entries, whole: the info file, oci-layout,
  // index.json and the network file when there is one.
  std::vector<std::pair<std::string, std::string>> files() const;
};

// The places on a medium, in bytes (ESP in sectors, as its table gives it).
struct Layout {
  gpt::Entry ESP;
  int64_t ReleaseStart = 0;
  int64_t ReleaseSize = 0;
  int64_t ArchiveSize = 0;
  int64_t MinSize = 0;  // the smallest medium that holds it all; unset on an opened medium
};

// (bytes done, bytes in total).
using Progress = std::function<void(int64_t done, int64_t total)>;

// Sizes and places of the content on a medium; reads the installer image's
// GPT, writes nothing.
Layout Plan(const Content& c);

// The size of stick to buy for that many bytes: "%d GB" (sticks hold about
// 93% of what their label says).
std::string StickSize(int64_t bytes);

// Writes the content onto a medium of size bytes, in one pass: zeros over the
// first MiB and the last 64 KiB, the ESP, the release archive (every blob
// streamed from the content's Source and checked against its descriptor),
// then the backup and the primary GPT. The rest of the release partition is
// never written, so an image file stays sparse. Cancelled before each 4 MiB
// of the ESP and before each blob.
Layout Write(const httpx::Context& ctx, go::WriterAt& w, int64_t size, const Content& c,
             const Progress& progress = nullptr);

// The 16 GUID bytes Write gives the disk ("disk") and the release partition
// ("release"): from the seed when there is one, else random; with the
// version-4 and variant bits of RFC 4122 set.
gpt::GUIDBytes newGUID(std::string_view seed, std::string_view label);

class Stick;
Stick Open(go::ReaderAt& r, int64_t size);

// An opened medium. It reads through the reader it was opened on, which the
// caller keeps open for as long as it uses the Stick. It serves its blobs by
// digest as an OCI content source.
class Stick : public ocistore::Source {
 public:
  // MinSize unset.
  usbstick::Layout Layout;
  usbstick::Info Info;
  ocistore::Index Index;

  // A file of the release archive, whole: "NAME: blob not found" (wrapping
  // ocistore::ErrNotFound) when absent, "NAME is N bytes" past limit.
  std::string File(std::string_view name, int64_t limit) const;
  // The blob of that digest, exactly its bytes on the medium; ErrNotFound
  // for a digest that isn't valid SHA-256 or isn't on the medium.
  ocistore::Opened Open(const std::string& digest) override;
  struct Extent {
    int64_t offset = 0;  // on the medium
    int64_t size = 0;
    bool operator==(const Extent&) const = default;
  };

  // Reads every blob of the medium back through its digest check, but those
  // for which readAlready answers true (their bytes at that extent were read
  // back and found good while the medium was written).
  void Verify(const httpx::Context& ctx, const Progress& progress = nullptr,
              const std::function<bool(const std::string& digest, const Extent& extent)>& readAlready = nullptr);
  // The archive's regular files by cleaned name.
  const std::map<std::string, Extent, std::less<>>& files() const { return files_; }

 private:
  friend Stick usbstick::Open(go::ReaderAt& r, int64_t size);
  go::ReaderAt* r_ = nullptr;
  std::map<std::string, Extent, std::less<>> files_;
};

// Where Write puts each distinct blob of the content: the extent of its
// bytes on the medium (after its tar header), in the order they are written.
struct BlobPlace {
  std::string digest;
  Stick::Extent extent;
};
std::vector<BlobPlace> BlobPlaces(const Content& c, const Layout& l);

// Recognises a medium of size bytes written by Write and indexes its release
// archive. Media it didn't write are read too: every header and file of the
// archive must lie inside the release partition.
// (Declared above Stick.)

// ---- the release's content ----

// A reference (repository@digest, as the release names it) to the repository
// to read it from (a mirror, plain HTTP...).
using Resolver = std::function<ociref::Repository(const std::string& ref)>;

// What a stick of the release carries: the release artifact and every
// component but those of leftOutTable(), each with its manifests and blobs
// (qcow2 disk layers only for sandbox-disk, platform manifests only
// linux/amd64), and the installer's boot image decompressed into an unnamed
// file of workDir. Reads manifests only; the blobs are read while Write
// streams them. workDir must exist and stay until the Content is done with.
Content FromRelease(const httpx::Context& ctx, const release::Pinned& rel, const Resolver& resolve,
                    const ociclient::Options& opts, const std::string& workDir);

// Content by digest, each from the source it was found in (a release's
// repositories). A digest it doesn't map, or a manifest asked of a source
// that serves none apart, is ErrNotFound.
class Sources : public ocistore::ManifestSource {
 public:
  std::map<std::string, std::shared_ptr<ocistore::Source>> sources;

  ocistore::Opened Open(const std::string& digest) override;
  std::string OpenManifest(const std::string& digest) override;
};

// Components a stick never carries, with the reason the info file gives.
const std::vector<std::pair<std::string, std::string>>& leftOutTable();

// Whether a manifest's child is walked into: a manifest or index with a
// platform only when it is linux/amd64.
bool keepManifest(const ocistore::Descriptor& d);

// The installer artifact's USB image decompressed into an unnamed temporary
// file of workDir, checked against the size and digest its builder's
// manifest gives: the file and that size.
std::pair<std::shared_ptr<go::ReaderAt>, int64_t> fetchInstaller(const httpx::Context& ctx, const std::string& ref,
                                                                 const Resolver& resolve,
                                                                 const ociclient::Options& opts,
                                                                 const std::string& workDir);

}  // namespace vost::usbstick
