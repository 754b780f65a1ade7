/*
 * Runs one set of read checks against both an in-memory reader and a file reader, so the two must
 * agree at the end of the data and beyond it. A final read through a closed descriptor checks the
 * error text.
 */
#include "internal/gocompat/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace vost::go {
namespace {

// What a reader gives for reads of 4 bytes at several offsets of "0123456789".
void expectReads(ReaderAt& r) {
  struct Case {
    uint64_t off;
    std::string want;
  };
  // Offset 7 leaves three bytes, so the read comes back short. Offset 10 is exactly the end, and
  // the largest 64-bit offset is past what pread can take.
  for (const auto& [off, want] : std::vector<Case>{{0, "0123"}, {7, "789"}, {10, ""}, {11, ""}, {~uint64_t(0), ""}}) {
    std::vector<uint8_t> buf(4);
    size_t n = r.readAt(buf, off);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + n), want) << off;
  }
  // An empty read (a table of no entries): its buffer may have no storage at all.
  EXPECT_EQ(r.readAt(std::span<uint8_t>(), 0), 0u);
  EXPECT_NO_THROW(readFullAt(r, std::span<uint8_t>(), 3));
  std::vector<uint8_t> buf(4);
  // Offset 6 is the last one at which four of the ten bytes remain. At 7 the read falls one short.
  EXPECT_NO_THROW(readFullAt(r, buf, 6));
  try {
    readFullAt(r, buf, 7);
    ADD_FAILURE() << "a short read passed";
  } catch (const Error& e) {
    EXPECT_TRUE(is(e, ErrUnexpectedEOF));
    EXPECT_STREQ(e.what(), "unexpected EOF");
  }
}

TEST(ReaderAt, BytesAndFilesReadAtOffsets) {
  const std::string text = "0123456789";
  BytesReaderAt bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  expectReads(bytes);

  // The process id keeps test runs going on at the same time from sharing a file.
  std::string path = std::filesystem::temp_directory_path() / ("vost-io-test-" + std::to_string(::getpid()));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(path) << text;
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FileReaderAt file(fd, path);
  expectReads(file);
  ::close(fd);
  std::remove(path.c_str());

  // The descriptor number was closed above, so pread fails with EBADF. The path is never opened
  // and only appears in the message.
  FileReaderAt closed(fd, "/some/image");
  std::vector<uint8_t> buf(4);
  try {
    closed.readAt(buf, 0);
    ADD_FAILURE() << "read from a closed descriptor";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "read /some/image: bad file descriptor");
  }
}

}  // namespace
}  // namespace vost::go
