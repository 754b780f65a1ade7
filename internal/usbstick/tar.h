// The release archive's USTAR headers: written in one fixed form, so that the
// same content gives the same bytes on every medium; read back from media of
// any writer, within the bounds of the release partition.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/gocompat/io.h"

namespace vost::usbstick {

// A regular file's header: mode 0644, owner and group 0 without names,
// modification time 0, numbers in zero-filled octal ended by NUL. The name
// must fit the name field (100 bytes) and the size stay below 2^33.
std::array<char, 512> tarHeader(std::string_view name, int64_t size);

// Walks an archive that lies in [start, end) of r, header by header.
class TarReader {
 public:
  TarReader(go::ReaderAt& r, int64_t start, int64_t end) : r_(r), pos_(start), end_(end) {}

  struct Entry {
    std::string name;  // as stored (PAX and GNU long names applied)
    char type = 0;
    int64_t offset = 0;  // of the data on the medium
    int64_t size = 0;
  };
  // The next entry, false at the end of the archive. Errors are Go's
  // archive/tar texts or "unexpected EOF" where the archive runs past end.
  bool next(Entry& e);

 private:
  std::array<char, 512> block();
  std::string data(int64_t size);

  go::ReaderAt& r_;
  int64_t pos_;
  int64_t end_;
};

}  // namespace vost::usbstick
