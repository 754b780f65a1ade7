#include "internal/gpt/gpt.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "internal/gocompat/format.h"
#include "internal/gocompat/utf8.h"

namespace vost::gpt {

namespace {

constexpr size_t kHeaderSize = 92;
constexpr size_t kEntrySize = 128;
constexpr size_t kArrayBytes = kMaxEntries * kEntrySize;  // 16,384
// Read refuses entry arrays above this (4,096 entries of 1 KiB): a corrupt
// header must not make it read and hold gigabytes.
constexpr uint64_t kMaxArrayBytes = 4 << 20;
constexpr uint32_t kMaxReadEntries = 4096;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) {
  return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The IEEE 802.3 CRC-32 that UEFI prescribes.
uint32_t crc(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(::crc32(0, p, static_cast<uInt>(n)));
}

void readAt(go::ReaderAt& r, std::span<uint8_t> buf, uint64_t off, const char* what) {
  try {
    go::readFullAt(r, buf, off);
  } catch (const std::exception& e) {
    throw go::errorf("reading the GPT %s: %w", what, e);
  }
}

// One header: primary (myLBA 1) or backup (myLBA T - 1).
void putHeader(uint8_t* h, uint64_t myLBA, uint64_t otherLBA, uint64_t firstUsable, uint64_t lastUsable,
               const GUIDBytes& disk, uint64_t arrayLBA, uint32_t arrayCRC) {
  std::memcpy(h, "EFI PART", 8);
  put32(h + 8, 0x00010000);
  put32(h + 12, kHeaderSize);
  put64(h + 24, myLBA);
  put64(h + 32, otherLBA);
  put64(h + 40, firstUsable);
  put64(h + 48, lastUsable);
  std::copy(disk.begin(), disk.end(), h + 56);
  put64(h + 72, arrayLBA);
  put32(h + 80, kMaxEntries);
  put32(h + 84, kEntrySize);
  put32(h + 88, arrayCRC);
  put32(h + 16, crc(h, kHeaderSize));
}

}  // namespace

Table Read(go::ReaderAt& r, uint32_t sectorSize) {
  std::vector<uint8_t> h(sectorSize);
  readAt(r, h, sectorSize, "header");
  if (sectorSize < kHeaderSize || std::memcmp(h.data(), "EFI PART", 8) != 0) throw go::Error("no GPT");
  uint32_t headerSize = le32(&h[12]);
  if (headerSize < kHeaderSize || headerSize > sectorSize) throw go::Error("no GPT");
  uint32_t headerCRC = le32(&h[16]);
  std::fill(&h[16], &h[20], 0);
  if (crc(h.data(), headerSize) != headerCRC) throw go::Error("GPT header checksum mismatch");

  uint32_t count = le32(&h[80]), size = le32(&h[84]);
  if (size < kEntrySize || size % 8 != 0 || count > kMaxReadEntries || uint64_t(count) * size > kMaxArrayBytes)
    throw go::errorf("GPT with %d entries of %d bytes", count, size);
  std::vector<uint8_t> array(size_t(count) * size);
  uint64_t arrayLBA = le64(&h[72]);
  // An offset past 2^64 lies beyond the end of any image.
  if (arrayLBA > std::numeric_limits<uint64_t>::max() / sectorSize)
    throw go::errorf("reading the GPT entries: %w", go::ErrUnexpectedEOF.error());
  readAt(r, array, arrayLBA * sectorSize, "entries");
  if (crc(array.data(), array.size()) != le32(&h[88])) throw go::Error("GPT entries checksum mismatch");

  Table t;
  t.AltLBA = le64(&h[32]);
  std::copy(&h[56], &h[72], t.DiskGUID.begin());
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = &array[size_t(i) * size];
    if (std::all_of(p, p + 16, [](uint8_t b) { return b == 0; })) continue;
    Entry e;
    e.Index = static_cast<int>(i);
    std::copy(p, p + 16, e.Type.begin());
    std::copy(p + 16, p + 32, e.GUID.begin());
    e.First = le64(p + 32);
    e.Last = le64(p + 40);
    e.Attrs = le64(p + 48);
    std::copy(p + 56, p + 128, e.Name.begin());
    if (e.First > e.Last) throw go::errorf("partition %d ends before it starts", i + 1);
    if (i >= kMaxEntries) throw go::errorf("partition %d: more than %d partitions", i + 1, kMaxEntries);
    t.Entries.push_back(e);
  }
  return t;
}

Encoded Encode(const Table& t, uint32_t sectorSize, uint64_t totalSectors) {
  // The MBR's signature sits at bytes 510 and 511 of sector 0.
  if (sectorSize < 512) throw go::errorf("GPT sector size %d: at least 512 bytes", sectorSize);
  const uint64_t S = sectorSize, T = totalSectors;
  const uint64_t E = (kArrayBytes + S - 1) / S;
  // Both copies and at least one usable sector must fit, or the backup would
  // land on the primary; LBAs and byte offsets must fit in 63 bits.
  if (T < 2 * E + 4) throw go::errorf("a disk of %d sectors is too small for a GPT (%d at least)", T, 2 * E + 4);
  if (T > uint64_t(std::numeric_limits<int64_t>::max()) / S)
    throw go::errorf("a disk of %d sectors of %d bytes is too large for a GPT", T, S);
  const int64_t firstUsable = int64_t(2 + E), lastUsable = int64_t(T - 2 - E);

  std::vector<uint8_t> array(E * S);
  for (const Entry& e : t.Entries) {
    // First is compared as a signed number, so one past 2^63 is refused too;
    // Last unsigned, so that no entry reaches past the disk's end.
    if (int64_t(e.First) < firstUsable || e.Last > uint64_t(lastUsable))
      throw go::errorf("partition %d (LBA %d-%d) doesn't fit on the disk (LBA %d-%d)", int64_t(e.Index) + 1, e.First,
                       e.Last, firstUsable, lastUsable);
    if (e.Index < 0 || e.Index >= kMaxEntries)
      throw go::errorf("partition number %d: 1-%d", int64_t(e.Index) + 1, kMaxEntries);
    uint8_t* p = &array[size_t(e.Index) * kEntrySize];
    std::copy(e.Type.begin(), e.Type.end(), p);
    std::copy(e.GUID.begin(), e.GUID.end(), p + 16);
    put64(p + 32, e.First);
    put64(p + 40, e.Last);
    put64(p + 48, e.Attrs);
    std::copy(e.Name.begin(), e.Name.end(), p + 56);
  }
  const uint32_t arrayCRC = crc(array.data(), kArrayBytes);

  Encoded out;
  out.head.assign((2 + E) * S, 0);
  uint8_t* mbr = out.head.data();
  const uint8_t record[8] = {0x00, 0x00, 0x02, 0x00, 0xEE, 0xFF, 0xFF, 0xFF};  // boot flag, CHS, type, CHS
  std::copy(record, record + 8, mbr + 446);
  put32(mbr + 454, 1);
  put32(mbr + 458, static_cast<uint32_t>(std::min<uint64_t>(T - 1, 0xFFFFFFFF)));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  putHeader(mbr + S, 1, T - 1, firstUsable, lastUsable, t.DiskGUID, 2, arrayCRC);
  std::copy(array.begin(), array.end(), mbr + 2 * S);

  out.tail.assign((E + 1) * S, 0);
  std::copy(array.begin(), array.end(), out.tail.begin());
  putHeader(out.tail.data() + E * S, T - 1, 1, firstUsable, lastUsable, t.DiskGUID, T - 1 - E, arrayCRC);
  out.tailOffset = S * (T - 1 - E);
  return out;
}

GUIDBytes ParseGUID(std::string_view text) {
  auto fail = [&] { return go::errorf("%q is not a GUID", text); };
  if (text.size() != 36) throw fail();
  std::string digits;
  for (char c : text)
    if (c != '-') digits += c;
  if (digits.size() != 32) throw fail();
  auto nibble = [&](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw fail();
  };
  GUIDBytes b;
  for (size_t i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
  // The first three groups are little-endian on disk; the last 8 bytes stay as written.
  std::reverse(b.begin(), b.begin() + 4);
  std::swap(b[4], b[5]);
  std::swap(b[6], b[7]);
  return b;
}

std::array<uint8_t, 72> MakeName(std::string_view text) {
  std::array<uint8_t, 72> name{};
  size_t units = 0;
  auto put = [&](char32_t u) {
    if (units == name.size() / 2) return;
    name[2 * units] = static_cast<uint8_t>(u);
    name[2 * units + 1] = static_cast<uint8_t>(u >> 8);
    ++units;
  };
  while (!text.empty() && units < name.size() / 2) {
    auto [r, width] = go::decodeRune(text);
    text.remove_prefix(width);
    if (r >= 0x10000) {
      r -= 0x10000;
      put(0xD800 + (r >> 10));
      put(0xDC00 + (r & 0x3FF));
    } else {
      put(r);
    }
  }
  return name;
}

}  // namespace vost::gpt
