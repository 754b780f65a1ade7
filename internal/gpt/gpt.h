// GUID partition tables (GPT, as UEFI firmware reads them) on disk images: read
// the primary table of an image, and encode a new one (protective MBR,
// primary and backup headers and entry arrays) for the caller to write.
// GUIDs are always the 16 bytes of their on-disk form; nothing here knows what
// the partitions hold.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/gocompat/io.h"

namespace vost::gpt {

// A GUID as stored on disk (the first three groups little-endian).
using GUIDBytes = std::array<uint8_t, 16>;

// The slots of the entry array that Encode writes (128 entries of 128 bytes).
inline constexpr int kMaxEntries = 128;

// One partition.
struct Entry {
  int Index = 0;  // zero-based slot in the entry array; the partition number is Index + 1
  GUIDBytes Type{};
  GUIDBytes GUID{};
  uint64_t First = 0;              // first LBA
  uint64_t Last = 0;               // last LBA, inclusive
  uint64_t Attrs = 0;              // copied through unchanged
  std::array<uint8_t, 72> Name{};  // 36 UTF-16LE code units, zero-filled (see MakeName)

  bool operator==(const Entry&) const = default;
};

struct Table {
  GUIDBytes DiskGUID{};
  // The backup header's LBA as the primary header gives it; Encode works the
  // backup's place out from the disk size instead.
  uint64_t AltLBA = 0;
  std::vector<Entry> Entries;  // ascending slots; empty slots are left out
};

// Reads the primary header and its entry array (two reads). It doesn't look at
// the protective MBR or the backup, nor check the revision, the header's own
// LBA, the usable range or overlaps.
Table Read(go::ReaderAt& r, uint32_t sectorSize);

struct Encoded {
  std::vector<uint8_t> head;  // protective MBR, primary header and array, written at byte 0
  std::vector<uint8_t> tail;  // backup array and header, written at tailOffset
  uint64_t tailOffset = 0;    // the tail ends exactly at the end of the disk
};

// Encodes t for a disk of totalSectors sectors of sectorSize (at least 512)
// bytes. Writes nothing.
Encoded Encode(const Table& t, uint32_t sectorSize, uint64_t totalSectors);

// "c12a7328-f81f-11d2-ba4b-00a0c93ec93b" in its on-disk byte order.
GUIDBytes ParseGUID(std::string_view text);

// A partition name as UTF-16LE, cut after 36 code units.
std::array<uint8_t, 72> MakeName(std::string_view text);

}  // namespace vost::gpt
