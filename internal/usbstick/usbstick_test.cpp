// Media written to sparse image files and read back: by Open and Verify, and
// by the tools that will meet them in the field (sgdisk, GNU tar, bsdtar).
#include "internal/usbstick/usbstick.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "internal/gocompat/format.h"
#include "internal/usbstick/tar.h"
#include "testing/errors.h"
#include "testing/registry.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::usbstick {
namespace {

using testing::errorOf;
using testing::TempDir;

constexpr int64_t kMiB = 1 << 20;

// The fixed locale and time zone keep dates and messages from the tools in the form the expected
// strings use, whatever the machine is set to.
testing::RunResult sh(const std::string& cmd) {
  return testing::runProgram({.program = "/bin/sh",
                              .args = {"-c", cmd},
                              .env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LC_ALL", "C"}, {"TZ", "UTC"}}});
}

// Serves blobs from memory, counting opens; a blob may report another size.
class MemSource : public ocistore::Source {
 public:
  // The map key is the digest taken when the blob was added. A test that edits the bytes in place
  // therefore gets content that no longer matches its key.
  std::map<std::string, std::string> blobs;
  std::map<std::string, int64_t> reportedSize;
  std::map<std::string, int> opens;

  ocistore::Descriptor add(std::string bytes, std::string mediaType = "application/octet-stream") {
    std::string d = ocistore::sum(bytes);
    // Digest and size are both taken before the move below empties bytes.
    auto size = static_cast<int64_t>(bytes.size());
    blobs[d] = std::move(bytes);
    return {mediaType, d, size, "", std::nullopt, {}};
  }
  ocistore::Opened Open(const std::string& digest) override {
    // Counted before the lookup, so an attempt on a missing blob counts too.
    opens[digest]++;
    auto it = blobs.find(digest);
    if (it == blobs.end()) throw ocistore::ErrNotFound.error();
    // Only the size handed back changes here; the stream still delivers the stored bytes. Write
    // compares that size with the descriptor's before it reads the stream.
    int64_t size = reportedSize.count(digest) ? reportedSize[digest] : static_cast<int64_t>(it->second.size());
    // The stream gets its own copy of the bytes, so it doesn't depend on the map entry staying as
    // it is.
    struct R : ocistore::ReadCloser {
      explicit R(std::string s) : r(std::move(s)) {}
      size_t read(char* b, size_t n) override { return r.read(b, n); }
      void close() override {}
      httpx::StringReader r;
    };
    return {std::make_unique<R>(it->second), size};
  }
};

// A file opened for reading and writing at offsets, closed at the end.
struct Image {
  // Readers and writers made from an Image borrow its descriptor without closing it, so the Image
  // has to outlive them.
  std::string path;
  int fd = -1;
  Image(std::string p, int64_t size) : path(std::move(p)) {
    // Emptying the file and then extending it leaves one hole that reads as zeros. Even the 101
    // MiB image below takes little disk space, and bytes no one wrote compare as zero.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("image " + path);
  }
  ~Image() { ::close(fd); }
  go::FileReaderAt reader() const { return {fd, path}; }
  go::FileWriterAt writer() const { return {fd, path}; }
  void put(int64_t off, std::string_view bytes) const {
    go::FileWriterAt w(fd, path);
    w.writeAt({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, static_cast<uint64_t>(off));
  }
  std::string get(int64_t off, size_t n) const {
    std::string s(n, '\0');
    go::FileReaderAt r(fd, path);
    go::readFullAt(r, {reinterpret_cast<uint8_t*>(s.data()), n}, static_cast<uint64_t>(off));
    return s;
  }
};

// An installer image of size bytes whose ESP spans [first, last], its
// sectors filled with a pattern so that a copy is seen to be exact.
std::shared_ptr<Image> installerImage(const TempDir& dir, uint64_t first, uint64_t last, int64_t size,
                                      bool fill = true) {
  // Without fill the ESP stays a hole, which is enough for a test that only plans a layout.
  auto img = std::make_shared<Image>(dir.file("installer.img"), size);
  gpt::Table t;
  gpt::Entry esp;
  esp.Index = 0;
  esp.Type = gpt::ParseGUID(kEFISystemType);
  esp.GUID = gpt::ParseGUID("01234567-89ab-cdef-0123-456789abcdef");
  esp.First = first;
  esp.Last = last;
  esp.Attrs = 1;
  esp.Name = gpt::MakeName("EFI System");
  t.Entries = {esp};
  // The GPT is sized in whole sectors; its head goes to offset 0 and its tail to the offset the
  // encoder returns.
  auto enc = gpt::Encode(t, 512, static_cast<uint64_t>(size) / 512);
  img->put(0, {reinterpret_cast<const char*>(enc.head.data()), enc.head.size()});
  img->put(static_cast<int64_t>(enc.tailOffset), {reinterpret_cast<const char*>(enc.tail.data()), enc.tail.size()});
  if (fill) {
    std::string esp(static_cast<size_t>((last - first + 1) * 512), '\0');
    // Sector k starts with byte 7k mod 256: at i = 512 the sum is 7 + 512 = 519, stored as 7.
    // Neighbouring sectors thus differ, and a copy displaced by a few sectors shows up. The
    // pattern repeats after 256 sectors.
    for (size_t i = 0; i < esp.size(); i++) esp[i] = static_cast<char>(i * 7 / 512 + i);
    img->put(static_cast<int64_t>(first * 512), esp);
  }
  return img;
}

// Content that Plan accepts as it stands; tests copy or alter c to provoke one error at a time.
// dir is declared first and so destroyed last, after the installer image has closed its file.
struct Fixture {
  TempDir dir;
  std::shared_ptr<Image> installer;
  std::shared_ptr<MemSource> src = std::make_shared<MemSource>();
  Content c;

  // An installer image of 3 MiB with its ESP at LBA 2048-4095, two blobs
  // (the first listed twice), and a network file.
  Fixture() {
    installer = installerImage(dir, 2048, 4095, 3 * kMiB);
    // This reader uses the installer's descriptor, which stays open as long as the fixture holds
    // the image.
    c.Installer = std::make_shared<go::FileReaderAt>(installer->reader());
    c.InstallerSize = 3 * kMiB;
    c.Info.Format = 1;
    c.Info.Release = "registry.example/vostrel/release@sha256:" + std::string(64, 'a');
    c.Info.Version = "1.4.0";
    c.Info.Components = {"etcd"};
    c.Info.LeftOut = {{"node", "why not"}};
    c.Info.Written = go::parse(go::kRFC3339, "2026-12-17T10:00:00.5Z");
    c.Index.SchemaVersion = 2;
    c.Index.MediaType = "application/vnd.oci.image.index.v1+json";
    auto a = src->add(std::string(1000, 'x'));
    auto b = src->add(std::string(700000, 'y'));
    // The index names a alone, while Blobs carries b as well and a for the second time. The
    // archive must still hold two blobs, which with the four small files makes six entries.
    c.Index.Manifests = {a};
    c.Blobs = {a, b, a};
    c.Source = src;
    c.NetworkYAML = "version: 1\n";
  }
};

TEST(Plan, TheExampleLayout) {
  // ESP at LBA 2048-206847; small files of 300, 31 and 900 bytes; blobs of 1,000 and 2,000,000 bytes.
  TempDir dir;
  auto img = installerImage(dir, 2048, 206847, 206848 * 512 + kMiB, false);
  Content c;
  c.Installer = std::make_shared<go::FileReaderAt>(img->reader());
  c.InstallerSize = 206848 * 512 + kMiB;
  c.Info.Format = 1;
  c.Info.Release = "r@sha256:" + std::string(64, '0');
  // The 200 characters bring the info file closer to 300 bytes; anything up to 512 takes the same
  // single data sector.
  c.Info.Version = std::string(300 - 100, 'v');
  c.Index.SchemaVersion = 2;
  c.Index.MediaType = "application/vnd.oci.image.index.v1+json";
  // Six descriptors push index.json past 512 bytes, so that it takes two data sectors.
  c.Index.Manifests.resize(6, {"m", "sha256:" + std::string(64, '1'), 1, "", std::nullopt, {}});
  c.Blobs = {{"a", "sha256:" + std::string(64, 'a'), 1000, "", std::nullopt, {}},
             {"b", "sha256:" + std::string(64, 'b'), 2000000, "", std::nullopt, {}}};
  auto files = c.files();
  ASSERT_EQ(files.size(), 3u);
  // Only the sizes rounded to 512 count: 300 and 900 bytes stand for any of 1-512 and 513-1024.
  EXPECT_GT(files[0].second.size(), 0u);
  EXPECT_LE(files[0].second.size(), 512u);
  EXPECT_EQ(files[1].second.size(), 31u);
  EXPECT_GT(files[2].second.size(), 512u);
  EXPECT_LE(files[2].second.size(), 1024u);

  Layout l = Plan(c);
  // Each entry is a 512-byte header plus data rounded up to 512. The files take 1024 + 1024 + 1536
  // = 3584, the blobs 512 + 1024 and 512 + 2000384, and the end mark 1024: together 2007040.
  EXPECT_EQ(l.ArchiveSize, 2007040);
  // The ESP ends with sector 206847, and 206848 * 512 is exactly 101 MiB. The archive rounds up to
  // 2 MiB and gets 1 MiB more, and a last MiB after the partition makes 101 + 3 + 1 = 105.
  EXPECT_EQ(l.ReleaseStart, 101 * kMiB);
  EXPECT_EQ(l.ReleaseSize, 3 * kMiB);
  EXPECT_EQ(l.MinSize, 105 * kMiB);
  EXPECT_EQ(l.ReleaseStart / 512, 206848);
  EXPECT_EQ((l.ReleaseStart + l.ReleaseSize) / 512 - 1, 212991);
  EXPECT_EQ(l.ESP.First, 2048u);
  EXPECT_EQ(l.ESP.Last, 206847u);
}

// Refusals that need no medium. The blob called big is in no source, so the case that passes also
// shows that Plan works from descriptors without opening blobs.
TEST(Plan, Refusals) {
  Fixture f;
  std::string big = "sha256:" + std::string(64, 'c');
  struct Case {
    std::string name;
    std::function<void(Content&)> change;
    std::string err;
  } cases[] = {
      {"a blob of 2^33 - 1 bytes",
       [&](Content& c) {
         // The classic tar size field holds eleven octal digits, so 8^11 - 1 = 2^33 - 1 is the
         // largest size it can state; the next case is one byte over.
         c.Blobs.push_back({"b", big, (int64_t{1} << 33) - 1});
       },
       ""},
      {"a blob of 2^33 bytes",
       [&](Content& c) {
         c.Blobs.push_back({"b", big, int64_t{1} << 33});
       },
       "blob " + big + ": 8589934592 bytes"},
      {"an image shorter than its ESP", [](Content& c) { c.InstallerSize = 4096 * 512 - 1; },
       "the installer image ends inside its EFI system partition"},
      {"an image without a GPT",
       [&](Content& c) { c.Installer = std::make_shared<go::BytesReaderAt>(std::span<const uint8_t>()); },
       "the installer image: reading the GPT header: unexpected EOF"},
  };
  // Every case changes its own copy of the content. The copies share the installer and the source,
  // so a change has to replace those pointers rather than alter what they point to.
  for (auto& tc : cases) {
    Content c = f.c;
    tc.change(c);
    EXPECT_EQ(errorOf([&] { Plan(c); }), tc.err) << tc.name;
  }

  // An image whose only partition isn't an ESP.
  TempDir dir;
  auto img = std::make_shared<Image>(dir.file("plain.img"), 2 * kMiB);
  gpt::Table t;
  gpt::Entry e;
  e.Type = gpt::ParseGUID(kBasicDataType);
  e.First = 2048;
  e.Last = 3000;
  t.Entries = {e};
  auto enc = gpt::Encode(t, 512, 4096);
  // The tail isn't written, so the backup GPT's place reads as zeros. Plan still gets far enough
  // to miss the ESP.
  img->put(0, {reinterpret_cast<const char*>(enc.head.data()), enc.head.size()});
  Content c = f.c;
  c.Installer = std::make_shared<go::FileReaderAt>(img->reader());
  EXPECT_EQ(errorOf([&] { Plan(c); }), "the installer image has no EFI system partition");
}

// The limits follow from 930,000,000 bytes per nominal GB, the limit itself included: 8 *
// 930,000,000 = 7,440,000,000 still fits 8 GB, and one byte more needs 16 GB.
TEST(StickSize, RoundsUpToSticksOnSale) {
  struct {
    int64_t bytes;
    std::string want;
  } cases[] = {{1, "1 GB"},          {930000000, "1 GB"},  {930000001, "2 GB"},
               {1860000000, "2 GB"}, {7440000000, "8 GB"}, {7440000001, "16 GB"}};
  for (auto& tc : cases) EXPECT_EQ(StickSize(tc.bytes), tc.want) << tc.bytes;
}

TEST(NewGUID, SeededOrRandom) {
  // Version 4 sits in the high half of byte 6 and the variant, binary 10, in the top two bits of
  // byte 8, as in RFC 4122.
  auto check = [](const gpt::GUIDBytes& g) {
    EXPECT_EQ(g[6] >> 4, 4);
    EXPECT_EQ(g[8] >> 6, 2);
  };
  // Seed and purpose both enter the result: repeating the pair repeats the GUID, and changing
  // either one gives another. This is what lets a seeded medium be reproduced while its disk and
  // partition GUIDs differ.
  auto d1 = newGUID("seed", "disk"), d2 = newGUID("seed", "disk"), r = newGUID("seed", "release");
  EXPECT_EQ(d1, d2);
  EXPECT_NE(d1, r);
  EXPECT_NE(d1, newGUID("seed2", "disk"));
  auto x = newGUID("", "disk"), y = newGUID("", "disk");
  EXPECT_NE(x, y);
  for (const auto& g : {d1, r, x, y}) check(g);
}

// Runs of blanks as one.
std::string squeeze(const std::string& s) {
  // A blank is dropped only when the last character kept is a blank too. Newlines stay, so column
  // padding disappears while the listing keeps its lines.
  std::string out;
  for (char c : s)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

// Lists partition 2 of a medium with a tar program: "mode owner size date name" per entry.
std::string listRelease(const std::string& tool, const std::string& image, const Layout& l) {
  // dd counts in MiB blocks, which is exact because the partition starts and ends on whole MiB.
  // Warnings of the tar program are merged into its output, where they spoil the comparison. The
  // exit code is that of the tar program, the last command of the pipe.
  auto r = sh(go::sprintf("dd if=%s bs=1M skip=%d count=%d status=none | %s -tvf - 2>&1", image, l.ReleaseStart / kMiB,
                          l.ReleaseSize / kMiB, tool));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return r.out;
}

TEST(Write, AMediumToolsAndOpenAgreeOn) {
  Fixture f;
  // A seed makes the disk and release GUIDs predictable, for the checks on the GPT and for the
  // second image at the end.
  f.c.Seed = "fixed";
  Layout l = Plan(f.c);
  // Not a whole number of sectors: the partial one stays out of the GPT.
  const int64_t size = l.MinSize + 1000;
  Image medium(f.dir.file("stick.img"), size);
  auto w = medium.writer();
  std::vector<std::pair<int64_t, int64_t>> progress;
  Layout got = Write(httpx::Context(), w, size, f.c, [&](int64_t d, int64_t t) { progress.emplace_back(d, t); });
  EXPECT_EQ(got.ArchiveSize, l.ArchiveSize);
  EXPECT_EQ(got.MinSize, 5 * kMiB);  // ESP ends at 2 MiB; archive under 1 MiB, plus 1 MiB; plus 1 MiB

  // Progress: the ESP, then each distinct blob once.
  const int64_t total = kMiB + 1000 + 700000;
  // Stops the test here when nothing was reported, since back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(total, total));
  // Strict growth holds because Write counts a piece only when it has bytes; a report without
  // advance would fail here.
  for (size_t i = 1; i < progress.size(); i++) EXPECT_GT(progress[i].first, progress[i - 1].first);
  // Blob a is listed twice but opened once, because Write skips digests it has seen.
  for (const auto& [d, n] : f.src->opens) EXPECT_EQ(n, 1) << d;

  // The GPT as sgdisk sees it.
  auto v = sh("sgdisk -v " + medium.path);
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  EXPECT_NE(v.out.find("No problems found"), std::string::npos) << v.out;
  auto p1 = sh("sgdisk -i 1 " + medium.path), p2 = sh("sgdisk -i 2 " + medium.path);
  // Write retypes the ESP as basic data but keeps its first sector, GUID and name, which the next
  // lines check. sgdisk prints GUIDs in upper case.
  EXPECT_NE(p1.out.find("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), std::string::npos) << p1.out;
  // The blank after the number is part of the match; without it 20480 would pass for 2048.
  EXPECT_NE(p1.out.find("First sector: 2048 "), std::string::npos) << p1.out;
  EXPECT_NE(p1.out.find("Partition unique GUID: 01234567-89AB-CDEF-0123-456789ABCDEF"), std::string::npos) << p1.out;
  EXPECT_NE(p1.out.find("Partition name: 'EFI System'"), std::string::npos) << p1.out;
  EXPECT_NE(p2.out.find("67E00A71-AD2C-4A78-9582-84CA4FE7EE0F"), std::string::npos) << p2.out;
  EXPECT_NE(p2.out.find("Partition name: 'vostrel-release'"), std::string::npos) << p2.out;
  EXPECT_NE(p2.out.find(go::sprintf("First sector: %d ", l.ReleaseStart / 512)), std::string::npos) << p2.out;
  EXPECT_NE(p2.out.find(go::sprintf("Last sector: %d ", (l.ReleaseStart + l.ReleaseSize) / 512 - 1)), std::string::npos)
      << p2.out;

  // The GPT covers the whole sectors only; the seed fixes its GUIDs.
  auto rd = medium.reader();
  gpt::Table t = gpt::Read(rd, 512);
  // The size is 5 MiB + 1000 = 5243880 bytes, which holds 10241 whole sectors and 488 bytes over.
  // The backup header belongs in the last whole sector, 10240.
  EXPECT_EQ(t.AltLBA, static_cast<uint64_t>(size / 512 - 1));
  EXPECT_EQ(t.DiskGUID, newGUID("fixed", "disk"));
  // The next line indexes the second entry, so a wrong count has to end the test here.
  ASSERT_EQ(t.Entries.size(), 2u);
  EXPECT_EQ(t.Entries[1].GUID, newGUID("fixed", "release"));
  // The zeroed end reaches the last byte, past the backup GPT.
  EXPECT_EQ(medium.get(size - 488, 488), std::string(488, '\0'));
  // Sector 10240 starts at 5242880, which is size - 488 - 512. The text is the signature that
  // opens a GPT header.
  EXPECT_EQ(medium.get(size - 488 - 512, 8), "EFI PART");

  // The ESP is the installer's, byte for byte.
  EXPECT_EQ(medium.get(2048 * 512, kMiB), f.installer->get(2048 * 512, kMiB));

  // Both tar programs read the archive: the entries in order, 0644, owner 0, the epoch.
  std::string blobA = f.c.Blobs[0].Digest.substr(7), blobB = f.c.Blobs[1].Digest.substr(7);
  // The indices follow the order of files(): the info file, oci-layout, index.json, then
  // network.yaml.
  auto infoSize = f.c.files()[0].second.size(), indexSize = f.c.files()[2].second.size();
  const std::string want = go::sprintf(
      "-rw-r--r-- 0/0 %d 1970-01-01 00:00 vostrel-stick.json\n"
      "-rw-r--r-- 0/0 31 1970-01-01 00:00 oci-layout\n"
      "-rw-r--r-- 0/0 %d 1970-01-01 00:00 index.json\n"
      "-rw-r--r-- 0/0 11 1970-01-01 00:00 network.yaml\n"
      "-rw-r--r-- 0/0 1000 1970-01-01 00:00 blobs/sha256/%s\n"
      "-rw-r--r-- 0/0 700000 1970-01-01 00:00 blobs/sha256/%s\n",
      infoSize, indexSize, blobA, blobB);
  EXPECT_EQ(squeeze(listRelease("tar --numeric-owner", medium.path, l)), want);
  // bsdtar lists in the manner of ls, with a link count before the two owner numbers and another
  // date form. The expected text is derived from the GNU one; both loops end because the
  // replacement doesn't contain the text searched for.
  std::string bsd = want;
  for (size_t at; (at = bsd.find(" 0/0 ")) != std::string::npos;) bsd.replace(at, 5, " 0 0 0 ");
  for (size_t at; (at = bsd.find("1970-01-01 00:00")) != std::string::npos;) bsd.replace(at, 16, "Jan 1 1970");
  EXPECT_EQ(squeeze(listRelease("bsdtar --numeric-owner", medium.path, l)), bsd);

  // Read back: the layout found, the files, every blob.
  Stick s = Open(rd, size);
  EXPECT_EQ(s.Layout.ReleaseStart, l.ReleaseStart);
  EXPECT_EQ(s.Layout.ReleaseSize, l.ReleaseSize);
  EXPECT_EQ(s.Layout.ArchiveSize, l.ArchiveSize);
  EXPECT_EQ(s.Layout.ESP.First, 2048u);
  // Open finds the ESP under the basic data type that Write gave it, not the EFI type it had in
  // the installer image.
  EXPECT_EQ(s.Layout.ESP.Type, gpt::ParseGUID(kBasicDataType));
  // Comparing the encoded JSON covers all the encoded fields at once, without a comparison
  // operator for the types.
  EXPECT_EQ(rec::encodeJSON(s.Info), rec::encodeJSON(f.c.Info));
  EXPECT_EQ(rec::encodeJSON(s.Index), rec::encodeJSON(f.c.Index));
  EXPECT_EQ(s.File("network.yaml", 100), "version: 1\n");
  EXPECT_EQ(s.File("oci-layout", 31), "{\"imageLayoutVersion\":\"1.0.0\"}\n");
  // The second argument is the largest size accepted: 31 bytes pass with 31 and are refused with
  // 30.
  EXPECT_EQ(errorOf([&] { s.File("oci-layout", 30); }), "oci-layout is 31 bytes");
  EXPECT_EQ(errorOf([&] { s.File("nothing", 30); }), "nothing: blob not found");
  // The message alone doesn't show the kind of error. Callers can still recognise ErrNotFound
  // beneath the name put in front of it.
  try {
    s.File("nothing", 30);
  } catch (const std::exception& e) {
    EXPECT_TRUE(go::is(e, ocistore::ErrNotFound));
  }
  EXPECT_EQ(s.files().size(), 6u);
  // Each blob lies where BlobPlaces says, before the medium is opened.
  std::vector<BlobPlace> places = BlobPlaces(f.c, l);
  // Two places for three listed blobs: the repeated one has a single extent.
  ASSERT_EQ(places.size(), 2u);
  for (const BlobPlace& p : places)
    EXPECT_EQ(s.files().at("blobs/sha256/" + p.digest.substr(7)), p.extent) << p.digest;
  {
    ocistore::Opened o = s.Open(f.c.Blobs[1].Digest);
    EXPECT_EQ(o.size, 700000);
    std::string all;
    char buf[65536];
    while (size_t n = o.stream->read(buf, sizeof buf)) all.append(buf, n);
    EXPECT_EQ(all, std::string(700000, 'y'));
  }
  // A digest the stick lacks, one that isn't well formed and one of another algorithm all count as
  // not found, so callers have one kind of error to handle.
  for (std::string d : {"sha256:" + std::string(64, 'f'), std::string("sha256:ABC"), std::string("md5:00")}) {
    try {
      s.Open(d);
      ADD_FAILURE() << d;
    } catch (const std::exception& e) {
      EXPECT_TRUE(go::is(e, ocistore::ErrNotFound)) << d << ": " << e.what();
    }
  }
  std::vector<std::pair<int64_t, int64_t>> vp;
  s.Verify(httpx::Context(), [&](int64_t d, int64_t t) { vp.emplace_back(d, t); });
  ASSERT_FALSE(vp.empty());
  // Verify counts the distinct blobs, 1000 + 700000 bytes, and leaves out the ESP that Write's
  // total includes.
  EXPECT_EQ(vp.back(), std::make_pair(int64_t{701000}, int64_t{701000}));

  // The written info file: keys in order, the time's trailing zeros dropped.
  EXPECT_EQ(s.File(kInfoFile, 1 << 20), R"({
  "format": 1,
  "release": "registry.example/vostrel/release@sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "version": "1.4.0",
  "components": [
    "etcd"
  ],
  "leftOut": {
    "node": "why not"
  },
  "written": "2026-12-17T10:00:00.5Z"
}
)");

  // The same content with the same seed gives the same bytes.
  Image again(f.dir.file("again.img"), size);
  auto w2 = again.writer();
  Write(httpx::Context(), w2, size, f.c);
  // cmp covers the whole images. What Write leaves untouched, such as the room behind the archive,
  // reads as zeros in both new files, so it can't cause a difference.
  EXPECT_EQ(sh("cmp " + medium.path + " " + again.path).exitCode, 0);
}

// Records where a write went, and holds nothing.
struct CountingWriter : go::WriterAt {
  int writes = 0;
  // Write may call this from the thread that flushes its buffer, but it waits for one write before
  // it starts the next, so a plain int is enough.
  void writeAt(std::span<const uint8_t>, uint64_t) override { writes++; }
};

// An image that ends at limit, whatever the one behind it holds.
struct CutReader : go::ReaderAt {
  // Used with a limit of 1.5 MiB while the ESP runs from 1 to 2 MiB: the GPT at the front stays
  // readable and Plan succeeds, then the copy asks for 1 MiB and gets half of it.
  CutReader(std::shared_ptr<go::ReaderAt> r, uint64_t limit) : r(std::move(r)), limit(limit) {}
  size_t readAt(std::span<uint8_t> buf, uint64_t off) override {
    // Zero bytes stand for the end of the image. The check also keeps limit - off below from
    // wrapping around.
    if (off >= limit) return 0;
    return r->readAt(buf.first(static_cast<size_t>(std::min<uint64_t>(buf.size(), limit - off))), off);
  }
  std::shared_ptr<go::ReaderAt> r;
  uint64_t limit;
};

TEST(Write, Refusals) {
  Fixture f;
  Layout l = Plan(f.c);
  // Taken from f but used on other fixtures: the same bytes give the same digest in each of them.
  auto blob = f.c.Blobs[1];
  // err is compared as a prefix, since an error may go on with further detail. The device one byte
  // short of 5 MiB is reported as 4 MiB because Write divides without rounding up.
  struct Case {
    std::string name;
    std::function<void(Content&, MemSource&)> change;
    int64_t size;
    std::string err;
    bool nothingWritten = false;
  } cases[] = {
      {"a medium one byte short", nullptr, l.MinSize - 1, "the stick needs 5 MiB, the device has 4 MiB", true},
      {"a source reporting another size", [&](Content&, MemSource& s) { s.reportedSize[blob.Digest] = blob.Size + 1; },
       l.MinSize, go::sprintf("writing the release: blob %s: 700001 bytes, the manifest says 700000", blob.Digest)},
      {"bytes of another digest", [&](Content&, MemSource& s) { s.blobs[blob.Digest][5] = 'z'; }, l.MinSize,
       go::sprintf("writing the release: blob %s: content doesn't match its digest", blob.Digest)},
      {"a blob the source lacks", [&](Content&, MemSource& s) { s.blobs.erase(blob.Digest); }, l.MinSize,
       go::sprintf("writing the release: blob %s: blob not found", blob.Digest)},
      {"an image that ends inside its ESP, whatever size it was given with",
       [](Content& c, MemSource&) { c.Installer = std::make_shared<CutReader>(c.Installer, 3 * kMiB / 2); }, l.MinSize,
       "writing the ESP: the installer image ends inside its EFI system partition"},
  };
  for (auto& tc : cases) {
    // Changes reach into the source itself, so each case needs a fresh fixture; a shared one would
    // carry the damage into the next case.
    Fixture g;
    if (tc.change) tc.change(g.c, *g.src);
    CountingWriter w;
    std::string err = errorOf([&] { Write(httpx::Context(), w, tc.size, g.c); });
    EXPECT_EQ(err.substr(0, tc.err.size()), tc.err) << tc.name;
    if (tc.nothingWritten) {
      // Write compares the sizes before it zeroes the start and end, so a device that is too small
      // keeps what it holds.
      EXPECT_EQ(w.writes, 0) << tc.name;
    }
  }

  // Cancelled: before the first 4 MiB of the ESP.
  httpx::Context ctx = httpx::Context().withCancel();
  // Write has zeroed both ends of the medium by the time it first looks at the context, so a
  // cancelled write is not one that left the medium untouched.
  ctx.cancel();
  CountingWriter w;
  EXPECT_EQ(errorOf([&] { Write(ctx, w, l.MinSize, f.c); }), "writing the ESP: context canceled");
}

// A written medium, changed by hand, for Open to refuse.
class Damaged : public ::testing::Test {
 protected:
  // The order of these members matters: l is planned from f, and medium needs both the directory
  // in f and the size in l.
  Fixture f;
  Layout l = Plan(f.c);
  // Kept apart from the image's own size, so that a test can tell Open of a smaller device without
  // cutting the file.
  int64_t size = l.MinSize;
  Image medium{f.dir.file("stick.img"), l.MinSize};

  // Writes f.c as it is at the time of the call, so a test that changes the content does so first.
  void write() {
    auto w = medium.writer();
    Write(httpx::Context(), w, size, f.c);
  }
  std::string open() {
    auto r = medium.reader();
    return errorOf([&] { Open(r, size); });
  }
  // The offset of the header of the archive's n-th entry.
  int64_t header(int n) {
    // Walks over headers and rounded data: blob a, with 1000 bytes, takes 512 + 1024 = 1536, so
    // header(5) is header(4) + 1536. Entries 0 to 3 are the small files, 4 and 5 the blobs. The
    // repeated a in Blobs has no entry, so 5 is the highest n.
    int64_t off = l.ReleaseStart;
    auto files = f.c.files();
    for (int i = 0; i < n; i++) {
      int64_t sz = i < static_cast<int>(files.size()) ? static_cast<int64_t>(files[i].second.size())
                                                      : f.c.Blobs[i - files.size()].Size;
      off += 512 + (sz + 511) / 512 * 512;
    }
    return off;
  }
  void putHeader(int n, std::string_view name, int64_t size) {
    // The new header is complete in itself, so Open stumbles over the name or size chosen by the
    // test and not over a broken checksum. The data behind it stays.
    auto h = tarHeader(name, size);
    medium.put(header(n), {h.data(), h.size()});
  }
};

TEST_F(Damaged, NoReleasePartition) {
  // The installer image itself: a GPT with an ESP only.
  auto r = f.installer->reader();
  EXPECT_EQ(errorOf([&] { Open(r, 3 * kMiB); }),
            "no release partition: not a Vostrel stick (write one with vost installer write)");
}

TEST_F(Damaged, LayoutVersionTwo) {
  // Write takes the number as given; the check lies with Open.
  f.c.Info.Format = 2;
  write();
  EXPECT_EQ(open(), "the stick's layout is version 2; this installer reads version 1");
}

TEST_F(Damaged, IndexTwice) {
  // The replacement header keeps the 31 bytes of oci-layout, so the entries after it are still
  // found and the real index.json becomes the second one.
  write();
  putHeader(1, "./index.json", 31);  // in place of oci-layout; the name is cleaned
  EXPECT_EQ(open(), "the release archive has index.json twice");
}

TEST_F(Damaged, TruncatedArchive) {
  write();
  // The last blob claims more than the partition holds.
  putHeader(5, "blobs/sha256/" + f.c.Blobs[1].Digest.substr(7), 3 * kMiB);
  // The release partition is 2 MiB here, so 3 MiB of data can't fit in it.
  EXPECT_EQ(open(), "the release archive: unexpected EOF");
  // A header that doesn't add up.
  medium.put(header(5) + 10, "x");
  // Offset 10 lies in the name field, where the 5 of sha256 becomes an x; the sum over the header
  // no longer agrees with the one stored in it.
  EXPECT_EQ(open(), "the release archive: archive/tar: invalid tar header");
}

TEST_F(Damaged, PartitionPastTheDevice) {
  write();
  // The release partition ends at 4 MiB, 1 MiB before the end of the smallest medium. Taking off
  // 512 bytes more leaves its last sector outside the device.
  size = l.MinSize - kMiB - 512;
  EXPECT_EQ(open(), "the release partition ends past the device");
}

TEST_F(Damaged, BlobNameNotHex) {
  write();
  // The name has the right length and the size is unchanged, so the archive still reads well and
  // Open accepts it; the bad name comes to light in Verify.
  putHeader(5, "blobs/sha256/" + std::string(64, 'Z'), 700000);
  auto r = medium.reader();
  Stick s = Open(r, size);
  try {
    s.Verify(httpx::Context());
    ADD_FAILURE() << "verified";
  } catch (const std::exception& e) {
    EXPECT_TRUE(go::is(e, ocistore::ErrNotFound)) << e.what();
  }
}

TEST_F(Damaged, BlobChanged) {
  write();
  auto r = medium.reader();
  Stick s = Open(r, size);
  // Changed after Open, at byte 100 of blob b's data, which shows that Verify reads the medium
  // again rather than relying on what Open saw.
  medium.put(header(5) + 512 + 100, "z");
  // rfind with position 0 matches at the start or not at all, so this is a prefix test; the rest
  // of the message is left open.
  EXPECT_EQ(errorOf([&] {
              s.Verify(httpx::Context());
            }).rfind(go::sprintf("blob %s: content doesn't match its digest: ", f.c.Blobs[1].Digest), 0),
            0u);
  // A blob read back already (and found good then) is not read again.
  auto readAlready = [&](const std::string& digest, const Stick::Extent&) { return digest == f.c.Blobs[1].Digest; };
  EXPECT_NO_THROW(s.Verify(httpx::Context(), nullptr, readAlready));
  // Without the callback the changed blob would be reported, so getting the cancellation instead
  // shows that the context is looked at before that blob is judged.
  httpx::Context ctx = httpx::Context().withCancel();
  ctx.cancel();
  EXPECT_EQ(errorOf([&] { s.Verify(ctx); }), "context canceled");
}

}  // namespace
}  // namespace vost::usbstick
