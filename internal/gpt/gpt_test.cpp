/*
 * Checks Read, Encode, ParseGUID and MakeName against numbers worked out by hand and against the
 * system's sfdisk and sgdisk. The tests of Read start from an image that sfdisk makes, then cut,
 * damage or resize a copy; where the target lies behind the checksums, Edit seals the copy again
 * so that both CRCs match. Encode goes the other way: its bytes are checked directly or written to
 * a sparse file, which sgdisk verifies and Read reads back. Refusals are compared by their whole
 * message, with "read" and "encoded" standing for success.
 */
#include "internal/gpt/gpt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "internal/gocompat/errors.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::gpt {
namespace {

constexpr uint32_t kSector = 512;

// Runs a program with a fixed PATH and locale, so the caller's environment can't change its
// output. The locale is a UTF-8 one because a partition name in the sfdisk script isn't ASCII.
testing::RunResult tool(const testing::TempDir& dir, const std::string& program, std::vector<std::string> args,
                        std::optional<std::string> input = std::nullopt) {
  return testing::runProgram({.program = program,
                              .args = std::move(args),
                              .env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LC_ALL", "C.UTF-8"}},
                              .stdinText = std::move(input),
                              .cwd = dir.path().string()});
}

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sparse image file of the given size with the encoded table written into it.
std::string writeImage(const testing::TempDir& dir, const std::string& name, uint64_t size, const Encoded& enc) {
  std::string path = dir.file(name);
  { std::ofstream(path, std::ios::binary); }
  // resize_file needs an existing file, hence the empty one made just before. Growing it gives
  // zeros, which is what unwritten sectors must read as.
  std::filesystem::resize_file(path, size);
  // Opening for both reading and writing keeps the size; output alone would truncate the file to
  // nothing.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.write(reinterpret_cast<const char*>(enc.head.data()), std::streamsize(enc.head.size()));
  // The size must be the one Encode was given, in bytes: only then does the tail end at the end of
  // the file, where the backup header belongs.
  f.seekp(std::streamoff(enc.tailOffset));
  f.write(reinterpret_cast<const char*>(enc.tail.data()), std::streamsize(enc.tail.size()));
  return path;
}

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
// shifted into the sign. The caller keeps at + 3 inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint64_t le64(const std::vector<uint8_t>& b, size_t at) {
  return le32(b, at) | uint64_t(le32(b, at + 4)) << 32;
}
// On a 64-bit LBA field this changes the low half only, which is enough here because the LBAs in
// the test image are small.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// zlib's crc32 started from 0 is the CRC-32 that GPT headers and arrays use. The length is
// narrowed to uInt, so it must stay below 4 GiB.
uint32_t crcOf(const uint8_t* p, size_t n) {
  return uint32_t(::crc32(0, p, uInt(n)));
}

// Turns the outcome of Read into a text that a table of cases can compare. Only go::Error is
// caught; another exception fails the test by itself.
std::string readError(go::ReaderAt& r) {
  try {
    Read(r, kSector);
  } catch (const go::Error& e) {
    return e.what();
  }
  return "read";
}
std::string readError(const std::vector<uint8_t>& image) {
  go::BytesReaderAt r(image);
  return readError(r);
}

// The same for Encode: f makes the call, so that what it throws is caught here and not while the
// cases are being built.
template <class F>
std::string encodeError(F f) {
  try {
    f();
  } catch (const go::Error& e) {
    return e.what();
  }
  return "encoded";
}

Entry entry(int index, uint64_t first, uint64_t last, std::string_view name, const char* type) {
  Entry e;
  e.Index = index;
  e.Type = ParseGUID(type);
  // The last digit comes from the slot, and the double remainder keeps it between 0 and 9 for a
  // negative one: -1 % 10 is -1, plus 10 is 9. Slots ten apart get the same GUID.
  e.GUID = ParseGUID("a1b2c3d4-0000-4000-8000-00000000000" + std::to_string((index % 10 + 10) % 10));
  e.First = first;
  e.Last = last;
  e.Name = MakeName(name);
  return e;
}

constexpr const char* kESP = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";
constexpr const char* kLinux = "0fc63daf-8483-4772-8e79-3d69d8477de4";

// An image made by sfdisk: three named partitions of three types in slots 1,
// 2 and 5, one with attribute bits.
struct SfdiskImage {
  // Must stay above path, whose initializer calls it: members are initialized in the order they
  // are declared.
  testing::TempDir dir;
  std::string path = dir.file("disk.img");
  nlohmann::json json;

  SfdiskImage() {
    { std::ofstream(path, std::ios::binary); }
    // 4 MiB are 8192 sectors of 512 bytes. Slots 3 and 4 stay empty, so a reader that numbered
    // partitions by counting would call the last one 3 instead of 5.
    std::filesystem::resize_file(path, 4 << 20);
    auto r =
        tool(dir, "/usr/sbin/sfdisk", {"-q", path},
             "label: gpt\n"
             "label-id: 0F6C1E0A-4B1D-4C57-9A59-4B2BD2D2F7D1\n" +
                 path + "1 : start=2048, size=2048, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name=\"EFI system\"\n" +
                 path +
                 "2 : start=4096, size=1024, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, "
                 "name=\"vostrel-release\", attrs=\"RequiredPartition GUID:60\"\n" +
                 path + "5 : start=6144, size=100, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"données ✓\"\n");
    // EXPECT and not ASSERT, since a constructor can't use the fatal checks. If sfdisk gave no
    // JSON, the parse below throws.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto j = tool(dir, "/usr/sbin/sfdisk", {"--json", path});
    EXPECT_EQ(j.exitCode, 0) << j.err;
    // sfdisk's own account of the table is the reference, so the GUIDs it picks for the partitions
    // needn't be known in advance.
    json = nlohmann::json::parse(j.out)["partitiontable"];
  }
  std::vector<uint8_t> bytes() const { return readFile(path); }
};

TEST(GPT, ReadGivesWhatSfdiskShows) {
  SfdiskImage img;
  int fd = ::open(img.path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  go::FileReaderAt r(fd, img.path);
  Table t = Read(r, kSector);
  ::close(fd);

  EXPECT_EQ(t.DiskGUID, ParseGUID(img.json["id"].get<std::string>()));
  // The backup header is in the last sector: 8192 - 1 = 8191.
  EXPECT_EQ(t.AltLBA, (4u << 20) / kSector - 1);
  const auto& parts = img.json["partitions"];
  // Fatal, because the loop indexes both lists by the same i.
  ASSERT_EQ(t.Entries.size(), parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    const Entry& e = t.Entries[i];
    std::string node = p["node"];
    SCOPED_TRACE(node);
    // The node is the image path followed by the partition number, so what remains after the path
    // is the number alone.
    EXPECT_EQ(std::to_string(e.Index + 1), node.substr(img.path.size()));
    EXPECT_EQ(e.Type, ParseGUID(p["type"].get<std::string>()));
    EXPECT_EQ(e.GUID, ParseGUID(p["uuid"].get<std::string>()));
    EXPECT_EQ(e.First, p["start"].get<uint64_t>());
    // sfdisk gives a size and Entry an inclusive end: partition 1 covers 2048 + 2048 - 1 = 4095.
    EXPECT_EQ(e.Last, p["start"].get<uint64_t>() + p["size"].get<uint64_t>() - 1);
    EXPECT_EQ(e.Name, MakeName(p["name"].get<std::string>()));
    // RequiredPartition is bit 0 and GUID:60 is bit 60, together 0x1000000000000001.
    EXPECT_EQ(e.Attrs, p.contains("attrs") ? 0x1000000000000001u : 0u);
  }
}

// A reader that counts its reads, or fails with a cause of its own.
struct ProbeReader : go::ReaderAt {
  std::vector<uint8_t> data;
  int reads = 0;
  // Not owned: the sentinel must outlive the reads. While it is set, a call is still counted but
  // gives no data.
  const go::Sentinel* failure = nullptr;
  size_t readAt(std::span<uint8_t> buf, uint64_t off) override {
    ++reads;
    if (failure) throw failure->error();
    return go::BytesReaderAt(data).readAt(buf, off);
  }
};

TEST(GPT, ReadReadsTwoRangesAndWrapsReadErrors) {
  SfdiskImage img;
  ProbeReader r;
  r.data = img.bytes();
  Read(r, kSector);
  EXPECT_EQ(r.reads, 2);

  static const go::Sentinel broken("input/output error");
  r.failure = &broken;
  try {
    Read(r, kSector);
    FAIL() << "read";
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "reading the GPT header: input/output error");
    // The message gains a prefix, yet the cause must still be found in the chain, so callers can
    // test for it.
    EXPECT_TRUE(go::is(e, broken));
  }

  std::vector<uint8_t> bytes = img.bytes();
  // The header sector is bytes 512-1023, so 600 bytes cut it short. With 2048 bytes it is whole,
  // but the array, bytes 1024-17407, isn't.
  EXPECT_EQ(readError(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 600)),
            "reading the GPT header: unexpected EOF");
  EXPECT_EQ(readError(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2048)),
            "reading the GPT entries: unexpected EOF");
}

// The primary header of an image, changed and sealed again with valid checksums.
struct Edit {
  std::vector<uint8_t> image;
  size_t header = kSector;
  void set32(size_t field, uint32_t v) { put32(image, header + field, v); }
  void sealArray() {
    uint64_t at = le64(image, header + 72) * kSector;
    // Widened before multiplying: 16 entries of 0x80000000 bytes make 2^35, which would wrap to 0
    // in 32 bits and slip past the limit below.
    size_t n = size_t(le32(image, header + 80)) * le32(image, header + 84);
    if (n > (8u << 20)) return;  // Read refuses it before reading
    // An array longer than the image grows it with zeros, that is, with empty slots. For 4096 x
    // 1024 that gives 1024 bytes more than 4 MiB.
    if (image.size() < at + n) image.resize(at + n);
    put32(image, header + 88, crcOf(&image[at], n));
  }
  void sealHeader() {
    // The header's CRC is defined over the header with this field zero, so the old value must go
    // before the sum is taken.
    put32(image, header + 16, 0);
    put32(image, header + 16, crcOf(&image[header], le32(image, header + 12)));
  }
  std::string read() {
    // The array comes first: its CRC is stored at offset 88 of the header, inside the 92 bytes
    // that the header's CRC covers.
    sealArray();
    sealHeader();
    return readError(image);
  }
};

TEST(GPT, ReadRefusesDamagedTables) {
  SfdiskImage img;
  const std::vector<uint8_t> good = img.bytes();
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string want;
  };
  // Nothing is sealed again here. The changed signature and header sizes spoil the checksum as
  // well, so "no GPT" also shows that they are looked at before it. The sizes are one below the
  // 92-byte minimum and one above the 512-byte sector. The empty slot's byte shows that the
  // array's CRC covers unused slots too.
  const std::vector<Case> cases = {
      {"a disk-GUID byte", [](auto& b) { b[kSector + 60] ^= 1; }, "GPT header checksum mismatch"},
      {"the header checksum", [](auto& b) { b[kSector + 16] ^= 1; }, "GPT header checksum mismatch"},
      {"an array byte", [](auto& b) { b[2 * kSector + 128 + 40] ^= 0x80; }, "GPT entries checksum mismatch"},
      {"an empty slot's byte", [](auto& b) { b[2 * kSector + 127 * 128] = 1; }, "GPT entries checksum mismatch"},
      {"the signature", [](auto& b) { b[kSector + 7] = 'S'; }, "no GPT"},
      {"header size 91", [](auto& b) { put32(b, kSector + 12, 91); }, "no GPT"},
      {"header size 513", [](auto& b) { put32(b, kSector + 12, 513); }, "no GPT"},
      {"no table at all", [](auto& b) { std::fill(b.begin(), b.end(), 0); }, "no GPT"},
  };
  for (const auto& c : cases) {
    auto b = good;
    c.damage(b);
    EXPECT_EQ(readError(b), c.want) << c.name;
  }
}

TEST(GPT, ReadChecksTheEntryArraysShape) {
  SfdiskImage img;
  const std::vector<uint8_t> good = img.bytes();
  // Entry counts and sizes, with checksums that match.
  struct Case {
    uint32_t count, size;
    std::string want;
  };
  // The limits are tried from both sides. 4096 x 1032 is 4227072 bytes, just over the 4194304 of 4
  // MiB, though the count by itself is allowed. A count of 0 reads as a table without partitions.
  const std::vector<Case> cases = {
      {128, 128, "read"},
      {0, 128, "read"},
      {4096, 128, "read"},
      {4096, 1024, "read"},  // 4 MiB, the most Read holds
      {4097, 128, "GPT with 4097 entries of 128 bytes"},
      {128, 120, "GPT with 128 entries of 120 bytes"},
      {128, 132, "GPT with 128 entries of 132 bytes"},
      {128, 0, "GPT with 128 entries of 0 bytes"},
      {4096, 1032, "GPT with 4096 entries of 1032 bytes"},
      {16, 0x80000000, "GPT with 16 entries of 2147483648 bytes"},
  };
  for (const auto& c : cases) {
    Edit e{good};
    // Nothing but the primary table: larger arrays reach over zeros only.
    std::fill(e.image.begin() + 2 * kSector + 128 * 128, e.image.end(), 0);
    e.set32(80, c.count);
    e.set32(84, c.size);
    EXPECT_EQ(e.read(), c.want) << c.count << " x " << c.size;
  }

  // Entries of 136 bytes: the same partitions, 8 bytes of padding after each.
  Edit wide{good};
  std::vector<uint8_t> array(128 * 136);
  // Each entry moves to its new stride: slot 4 goes from byte 512 of the array to byte 544. A
  // reader that stepped by a fixed 128 would find its partitions torn apart.
  for (int i = 0; i < 128; ++i) std::copy_n(&good[2 * kSector + i * 128], 128, &array[size_t(i) * 136]);
  wide.image.resize(2 * kSector + array.size());
  std::copy(array.begin(), array.end(), &wide.image[2 * kSector]);
  wide.set32(84, 136);
  // Besides checking, this call seals wide.image; without it the Read below would fail on the
  // checksums.
  ASSERT_EQ(wide.read(), "read");
  go::BytesReaderAt wr(wide.image), gr(good);
  Table a = Read(wr, kSector), b = Read(gr, kSector);
  EXPECT_EQ(a.Entries, b.Entries);
  EXPECT_EQ(a.Entries.size(), 3u);
}

TEST(GPT, ReadRefusesImpossibleEntries) {
  SfdiskImage img;
  const std::vector<uint8_t> good = img.bytes();
  // The byte offset of a field in the primary array, which starts at LBA 2. Field 32 is the first
  // LBA and 40 the last: at(1, 32) is 1024 + 128 + 32 = 1184.
  auto at = [](size_t slot, size_t field) { return 2 * kSector + slot * 128 + field; };
  struct Case {
    const char* name;
    uint32_t count;
    std::function<void(std::vector<uint8_t>&)> edit;
    std::string want;
  };
  // Partition 2 ends at LBA 5119, so a start of 5121 is backwards. Slots from 128 on are refused
  // only when used, and an entry that is also backwards is reported as backwards.
  const std::vector<Case> cases = {
      {"first after last", 128, [&](auto& b) { put32(b, at(1, 32), 5121); }, "partition 2 ends before it starts"},
      {"a used slot past 128", 130, [&](auto& b) { std::copy_n(&b[at(0, 0)], 128, &b[at(129, 0)]); },
       "partition 130: more than 128 partitions"},
      {"past 128 and backwards", 131,
       [&](auto& b) {
         std::copy_n(&b[at(0, 0)], 128, &b[at(130, 0)]);
         // The copied partition starts at 2048, so ending at 1 breaks both rules at once and shows
         // which is tested first.
         put32(b, at(130, 40), 1);
       },
       "partition 131 ends before it starts"},
      {"an empty slot past 128", 130, [&](auto&) {}, "read"},
  };
  for (const auto& c : cases) {
    Edit e{good};
    // Cuts the image right after the array and before the edit, which writes as far as the last
    // slot. For 131 entries that is 1024 + 131 * 128 = 17792 bytes.
    e.image.resize(at(c.count, 0));
    e.set32(80, c.count);
    c.edit(e.image);
    EXPECT_EQ(e.read(), c.want) << c.name;
  }
}

TEST(GPT, EncodeLaysOutAnEmptyTable) {
  GUIDBytes disk = ParseGUID("0f6c1e0a-4b1d-4c57-9a59-4b2bd2d2f7d1");
  Encoded enc = Encode(Table{.DiskGUID = disk}, kSector, 2048);
  // The head is MBR, header and 32 array sectors, 34 * 512. The tail is 33 sectors, so it starts
  // at sector 2048 - 33 = 2015, byte 1031680.
  EXPECT_EQ(enc.head.size(), 17408u);
  EXPECT_EQ(enc.tail.size(), 16896u);
  EXPECT_EQ(enc.tailOffset, 1031680u);
  const auto& h = enc.head;
  // The first MBR record starts at byte 446, with its type at +4 and its sector count at +12. The
  // count leaves out the MBR itself: 2048 - 1.
  EXPECT_EQ(le32(h, 458), 2047u);
  EXPECT_EQ(h[450], 0xEE);
  EXPECT_EQ(h[510], 0x55);
  EXPECT_EQ(h[511], 0xAA);
  const std::vector<uint8_t> backup(enc.tail.end() - kSector, enc.tail.end());
  for (const auto* hdr : {&h, &backup}) {
    // In the head the header follows the MBR sector; the backup was cut out of the tail and starts
    // at 0.
    size_t o = hdr == &h ? kSector : 0;
    EXPECT_EQ(le32(*hdr, o + 12), 92u);
    EXPECT_EQ(le64(*hdr, o + 40), 34u);
    // Both headers give the same usable range, 34-2014: what lies between the primary array and
    // the backup array at 2015.
    EXPECT_EQ(le64(*hdr, o + 48), 2014u);
    EXPECT_TRUE(std::equal(disk.begin(), disk.end(), hdr->begin() + o + 56));
  }
  // From here the headers differ: each gives its own LBA, the other's, and the start of its own
  // array.
  EXPECT_EQ(le64(h, kSector + 24), 1u);
  EXPECT_EQ(le64(h, kSector + 32), 2047u);
  EXPECT_EQ(le64(h, kSector + 72), 2u);
  EXPECT_EQ(le64(backup, 24), 2047u);
  EXPECT_EQ(le64(backup, 32), 1u);
  EXPECT_EQ(le64(backup, 72), 2015u);
}

TEST(GPT, EncodedTablesPassSgdiskAndReadBack) {
  // The two partitions fill the usable range without a gap, 34-1033 and 1034-2014, so an
  // off-by-one at either end shows up in sgdisk or on reading back.
  Table named{.DiskGUID = ParseGUID("0f6c1e0a-4b1d-4c57-9a59-4b2bd2d2f7d1"),
              .Entries = {entry(0, 34, 1033, "EFI system", kESP), entry(1, 1034, 2014, "vostrel-release", kLinux)}};
  named.Entries[1].Attrs = 0x8000000000000001;
  Table lone{.DiskGUID = ParseGUID("11111111-2222-3333-4444-555555555555"),
             .Entries = {entry(5, 100, 199, "slot five", kLinux)}};
  Table empty;
  for (const Table* t : {&empty, &named, &lone}) {
    testing::TempDir dir;
    std::string path = writeImage(dir, "disk.img", 1 << 20, Encode(*t, kSector, 2048));
    auto v = tool(dir, "/usr/sbin/sgdisk", {"-v", path});
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    // The text is checked as well as the exit code, so the test doesn't depend on sgdisk reporting
    // a problem through its code.
    EXPECT_NE(v.out.find("No problems found."), std::string::npos) << v.out;

    std::vector<uint8_t> bytes = readFile(path);
    go::BytesReaderAt r(bytes);
    Table back = Read(r, kSector);
    EXPECT_EQ(back.DiskGUID, t->DiskGUID);
    EXPECT_EQ(back.AltLBA, 2047u);
    // Comparing whole entries covers slots, attributes and names; the lone entry must come back in
    // slot 5, not 0.
    EXPECT_EQ(back.Entries, t->Entries);
  }
  // sfdisk numbers the lone entry as partition 6.
  testing::TempDir dir;
  std::string path = writeImage(dir, "disk.img", 1 << 20, Encode(lone, kSector, 2048));
  auto j = tool(dir, "/usr/sbin/sfdisk", {"--json", path});
  auto parts = nlohmann::json::parse(j.out)["partitiontable"]["partitions"];
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]["node"], path + "6");
  EXPECT_EQ(parts[0]["name"], "slot five");
}

TEST(GPT, EncodeSizesTheProtectiveMBR) {
  struct Case {
    uint64_t sectors;
    uint32_t want;
  };
  // The count field has 32 bits and holds sectors - 1, capped. 2^32 sectors still fit exactly as
  // 0xFFFFFFFF; one more would wrap to 0 without the cap.
  for (auto [sectors, want] : std::vector<Case>{{2048, 2047},
                                                {0xFFFFFFFFull, 0xFFFFFFFE},
                                                {0x100000000ull, 0xFFFFFFFF},
                                                {0x100000001ull, 0xFFFFFFFF},
                                                {uint64_t(1) << 40, 0xFFFFFFFF}}) {
    Encoded enc = Encode(Table{}, kSector, sectors);
    EXPECT_EQ(le32(enc.head, 458), want) << sectors;
    EXPECT_EQ(enc.tailOffset, kSector * (sectors - 33)) << sectors;
  }
}

TEST(GPT, EncodeRefusesWhatDoesNotFit) {
  // The inner lambda holds its own copy of the entry, because it runs long after this call has
  // returned.
  auto one = [](Entry e) { return [e] { Encode(Table{.Entries = {e}}, kSector, 2048); }; };
  struct Case {
    const char* name;
    std::function<void()> f;
    std::string want;
  };
  // The array ends at LBA 33, and the tail starts at 2015, which sets the range 34-2014. 68
  // sectors are 34 for the head, 33 for the tail and one usable. 2^55 sectors of 512 bytes are
  // 2^64 bytes, one more than 64 bits can count. Slot 300 at LBA 10 breaks two rules and shows
  // that the range is tested before the slot.
  const std::vector<Case> cases = {
      {"first usable and last usable", one(entry(0, 34, 2014, "", kLinux)), "encoded"},
      {"from LBA 33", one(entry(0, 33, 100, "", kLinux)),
       "partition 1 (LBA 33-100) doesn't fit on the disk (LBA 34-2014)"},
      {"one past the end", one(entry(2, 100, 2015, "", kLinux)),
       "partition 3 (LBA 100-2015) doesn't fit on the disk (LBA 34-2014)"},
      {"a first LBA past 2^63", one(entry(0, 0x8000000000000000, 100, "", kLinux)),
       "partition 1 (LBA 9223372036854775808-100) doesn't fit on the disk (LBA 34-2014)"},
      {"a last LBA of 2^64-1", one(entry(0, 34, ~uint64_t(0), "", kLinux)),
       "partition 1 (LBA 34-18446744073709551615) doesn't fit on the disk (LBA 34-2014)"},
      {"slot 128", one(entry(128, 34, 100, "", kLinux)), "partition number 129: 1-128"},
      {"slot -1", one(entry(-1, 34, 100, "", kLinux)), "partition number 0: 1-128"},
      {"the usable range first", one(entry(300, 10, 100, "", kLinux)),
       "partition 301 (LBA 10-100) doesn't fit on the disk (LBA 34-2014)"},
      {"sectors of 256 bytes", [] { Encode(Table{}, 256, 2048); }, "GPT sector size 256: at least 512 bytes"},
      {"a disk of 67 sectors", [] { Encode(Table{}, kSector, 67); },
       "a disk of 67 sectors is too small for a GPT (68 at least)"},
      {"a disk of 68 sectors", [] { Encode(Table{}, kSector, 68); }, "encoded"},
      {"a disk of 0 sectors", [] { Encode(Table{}, kSector, 0); },
       "a disk of 0 sectors is too small for a GPT (68 at least)"},
      {"a disk of 2^55 sectors", [] { Encode(Table{}, kSector, uint64_t(1) << 55); },
       "a disk of 36028797018963968 sectors of 512 bytes is too large for a GPT"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeError(c.f), c.want) << c.name;

  // Sectors of 4 KiB: an array of 4 sectors.
  Encoded big = Encode(Table{}, 4096, 1000);
  // 128 * 128 = 16384 bytes take 4 sectors: 1 + 1 + 4 in the head, 4 + 1 in the tail, which starts
  // at 1000 - 5.
  EXPECT_EQ(big.head.size(), 6u * 4096);
  EXPECT_EQ(big.tail.size(), 5u * 4096);
  EXPECT_EQ(big.tailOffset, 4096u * 995);
}

TEST(GPT, ParseGUIDPutsBytesInDiskOrder) {
  // The first three groups are reversed byte by byte, c12a7328 to 28 73 2A C1; the last two keep
  // their written order.
  const GUIDBytes esp = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                         0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
  EXPECT_EQ(ParseGUID("c12a7328-f81f-11d2-ba4b-00a0c93ec93b"), esp);
  EXPECT_EQ(ParseGUID("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), esp);
  // No dashes, a digit that isn't hex, one character too few and one too many, nothing, a wrong
  // separator, and a space among the digits at the right length.
  for (std::string bad : {"c12a7328f81f11d2ba4b00a0c93ec93b", "c12a7328-f81f-11d2-ba4b-00a0c93ec93g",
                          "c12a7328-f81f-11d2-ba4b-00a0c93ec93", "c12a7328-f81f-11d2-ba4b-00a0c93ec93bb", "",
                          "c12a7328-f81f-11d2-ba4b+00a0c93ec93b", "c12a7328-f81f-11d2-ba4b-00a0c93ec9 b"}) {
    try {
      ParseGUID(bad);
      ADD_FAILURE() << bad;
    } catch (const go::Error& e) {
      EXPECT_EQ(std::string(e.what()), "\"" + bad + "\" is not a GUID");
    }
  }
}

TEST(GPT, MakeNameIsUTF16LE) {
  // Builds the expected field from code units, low byte first, with the rest left zero.
  auto units = [](std::initializer_list<uint16_t> us) {
    std::array<uint8_t, 72> n{};
    size_t i = 0;
    for (uint16_t u : us) {
      n[i++] = uint8_t(u);
      n[i++] = uint8_t(u >> 8);
    }
    return n;
  };
  EXPECT_EQ(MakeName(""), units({}));
  EXPECT_EQ(MakeName("EFI"), units({'E', 'F', 'I'}));
  EXPECT_EQ(MakeName("é✓"), units({0xE9, 0x2713}));
  // U+1F600 lies beyond 16 bits and takes two units: 0xF600 above 0x10000 splits into 0xD800 +
  // 0x3D and 0xDC00 + 0x200.
  EXPECT_EQ(MakeName("a😀"), units({'a', 0xD83D, 0xDE00}));
  // A byte that isn't valid UTF-8 becomes the replacement character instead of an error.
  EXPECT_EQ(MakeName("\xff"), units({0xFFFD}));

  std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  auto cut = MakeName(forty);
  EXPECT_EQ(cut, MakeName(forty.substr(0, 36)));
  EXPECT_EQ(cut[70], '9');  // the 36th unit fills the field: no terminating zero
  // A pair that doesn't fit whole keeps its first unit.
  auto edge = MakeName(std::string(35, 'x') + "😀");
  // The 36th unit is bytes 70 and 71, here 0xD83D with its low byte first.
  EXPECT_EQ(edge[70], 0x3D);
  EXPECT_EQ(edge[71], 0xD8);
}

}  // namespace
}  // namespace vost::gpt
