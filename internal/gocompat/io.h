// Go's io.ReaderAt, io.WriterAt and os errors: reading a file or a buffer and
// writing a file at byte offsets, and the "read PATH: input/output error"
// texts of failed system calls.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/gocompat/errors.h"

namespace vost::go {

// "unexpected EOF": the data ended before a read of a known size was whole.
extern const Sentinel ErrUnexpectedEOF;

// The system's text for an error number as Go prints it ("no such file or directory").
std::string errnoText(int e);
// Go's *PathError text: "open PATH: no such file or directory".
Error pathError(std::string_view op, std::string_view path, int e);

// Random access to an image, a file or a buffer.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads into buf from the byte offset off and returns the count read, which
  // is less than buf.size() only where the data ends. Throws on failure.
  virtual size_t readAt(std::span<uint8_t> buf, uint64_t off) = 0;
};

// Reads exactly buf.size() bytes at off: ErrUnexpectedEOF when the data ends first.
void readFullAt(ReaderAt& r, std::span<uint8_t> buf, uint64_t off);

// Reads from bytes held in memory (not copied: they must outlive the reader).
class BytesReaderAt : public ReaderAt {
 public:
  explicit BytesReaderAt(std::span<const uint8_t> data) : data_(data) {}
  size_t readAt(std::span<uint8_t> buf, uint64_t off) override;

 private:
  std::span<const uint8_t> data_;
};

// Reads from an open file descriptor with pread (the descriptor stays the
// caller's); name is the path that messages show.
class FileReaderAt : public ReaderAt {
 public:
  FileReaderAt(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  size_t readAt(std::span<uint8_t> buf, uint64_t off) override;

 private:
  int fd_;
  std::string name_;
};

// Go's io.WriterAt: writing an image, a file or a device at byte offsets.
class WriterAt {
 public:
  virtual ~WriterAt() = default;
  // Writes all of buf at the byte offset off. Throws on failure.
  virtual void writeAt(std::span<const uint8_t> buf, uint64_t off) = 0;
};

// Writes to an open file descriptor with pwrite (the descriptor stays the
// caller's); name is the path that messages show.
class FileWriterAt : public WriterAt {
 public:
  FileWriterAt(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  void writeAt(std::span<const uint8_t> buf, uint64_t off) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace vost::go
