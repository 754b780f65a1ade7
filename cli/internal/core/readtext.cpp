// Text files as the program reads them: editors on some systems save with a
// byte-order mark or as UTF-16, and the servers read UTF-8 only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/internal/core/resourcepath.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/utf8.h"

namespace vost::cli {
namespace {

std::string fromUTF16(std::string_view units, bool bigEndian) {
  auto unit = [&](size_t i) -> uint32_t {
    auto a = static_cast<unsigned char>(units[i]), b = static_cast<unsigned char>(units[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  out.reserve(units.size() / 2 + units.size() / 8);
  const size_t n = units.size();
  for (size_t i = 0; i < n; i += 2) {
    uint32_t u = unit(i);
    if (u < 0xD800 || u > 0xDFFF) {
      go::appendRune(out, u);
    } else if (u < 0xDC00 && i + 3 < n && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      go::appendRune(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
      i += 2;
    } else {
      go::appendRune(out, 0xFFFD);
    }
  }
  return out;
}

}  // namespace

std::string plainText(std::string bytes) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    bytes.erase(0, 3);
    return bytes;
  }
  if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
    if (bytes.size() % 2 != 0) throw go::errorf("UTF-16 with an odd number of bytes");
    bool bigEndian = at(0) == 0xFE;
    std::string out = fromUTF16(std::string_view(bytes).substr(2), bigEndian);
    return out;
  }
  return bytes;
}

namespace {

// "64 MiB", "64 KiB" or "1000 bytes".
std::string sizeText(size_t n) {
  if (n >= (1 << 20) && n % (1 << 20) == 0) return go::sprintf("%d MiB", n >> 20);
  if (n >= 1024 && n % 1024 == 0) return go::sprintf("%d KiB", n >> 10);
  return go::sprintf("%d bytes", n);
}

// Reads up to limit bytes of fd into bytes (which may hold a reserve) and
// returns how many there were. Past the reserve (a pipe, a device) the bytes
// are read in pieces and joined once, and not at all when there are more than
// keep (the caller refuses them): one string grown by doubling would copy
// them over and over, and a stream past a large bound would touch three times
// the bound before it failed.
size_t readInto(int fd, const std::string& name, size_t limit, size_t keep, std::string& bytes) {
  constexpr size_t kPiece = 1 << 20;
  char buf[64 * 1024];
  std::vector<std::string> pieces;
  size_t total = bytes.size();
  while (total < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw go::pathError("read", name, errno);
    if (n == 0) break;
    auto got = static_cast<size_t>(n);
    std::string* into = &bytes;
    if (!pieces.empty() || bytes.size() + got > bytes.capacity()) {
      if (pieces.empty() || pieces.back().size() + got > kPiece) {
        pieces.emplace_back();
        pieces.back().reserve(kPiece);
      }
      into = &pieces.back();
    }
    into->append(buf, got);
    total += got;
  }
  if (pieces.empty() || total > keep) return total;
  bytes.reserve(total);
  for (const std::string& p : pieces) bytes += p;
  return total;
}

// Room for a regular file's bytes at once, and a little beyond: apply puts a
// document marker in front of a manifest without copying it.
void reserveFor(int fd, size_t limit, std::string& bytes) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(std::min(static_cast<size_t>(st.st_size), limit) + 64);
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

FileTooLarge::FileTooLarge(const std::string& name, FileBound bound)
    : go::ErrorBase<FileTooLarge>(go::sprintf("%s: more than %s; %s is at most %s", name, sizeText(bound.bytes),
                                              bound.what, sizeText(bound.bytes))) {}

std::string readFile(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw go::pathError("open", path, errno);
  FdCloser closer{fd};
  std::string bytes;
  reserveFor(fd, limit, bytes);
  readInto(fd, path, limit, limit, bytes);
  return bytes;
}

std::string readAllFrom(int fd, const std::string& name, FileBound bound) {
  std::string bytes;
  reserveFor(fd, bound.bytes, bytes);
  // One byte past the bound tells a file that is too long.
  if (readInto(fd, name, bound.bytes + 1, bound.bytes, bytes) > bound.bytes) throw FileTooLarge(name, bound);
  return bytes;
}

std::string readFile(const std::string& path, FileBound bound) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw go::pathError("open", path, errno);
  FdCloser closer{fd};
  return readAllFrom(fd, path, bound);
}

std::string readText(const std::string& path, FileBound bound) {
  return plainText(readFile(path, bound));
}

}  // namespace vost::cli
