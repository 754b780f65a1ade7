#include "internal/gocompat/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "internal/gocompat/format.h"

namespace vost::go {

const Sentinel ErrUnexpectedEOF("unexpected EOF");

std::string errnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Error pathError(std::string_view op, std::string_view path, int e) {
  return errorf("%s %s: %s", op, path, errnoText(e));
}

void readFullAt(ReaderAt& r, std::span<uint8_t> buf, uint64_t off) {
  if (r.readAt(buf, off) < buf.size()) throw ErrUnexpectedEOF.error();
}

size_t BytesReaderAt::readAt(std::span<uint8_t> buf, uint64_t off) {
  if (off >= data_.size()) return 0;
  size_t n = std::min<uint64_t>(buf.size(), data_.size() - off);
  // An empty buffer may have no storage, and memcpy's pointers must be valid even for no bytes.
  if (n > 0) std::memcpy(buf.data(), data_.data() + off, n);
  return n;
}

size_t FileReaderAt::readAt(std::span<uint8_t> buf, uint64_t off) {
  size_t done = 0;
  while (done < buf.size()) {
    // pread takes a signed offset: past its range there is nothing to read.
    if (off + done > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
    ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(off + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw pathError("read", name_, errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void FileWriterAt::writeAt(std::span<const uint8_t> buf, uint64_t off) {
  size_t done = 0;
  while (done < buf.size()) {
    if (off + done > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) throw pathError("write", name_, EFBIG);
    ssize_t n = ::pwrite(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(off + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw pathError("write", name_, errno);
    }
    // A device that takes nothing is full; pwrite says so with zero only for an empty buffer.
    if (n == 0) throw pathError("write", name_, ENOSPC);
    done += static_cast<size_t>(n);
  }
}

}  // namespace vost::go
