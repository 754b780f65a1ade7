#include "cli/internal/core/staged.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include "cli/internal/core/text.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"

namespace vost::cli {
namespace {

// Once in the file, staged bytes are written to it in pieces of this size.
constexpr size_t kFileChunk = 1 << 20;

// Texts shorter than this are staged as they are: packing them saves little.
constexpr size_t kPackFrom = 16 << 10;

// zstd's fastest levels compress indented JSON and YAML several times over at
// hundreds of MB/s a thread, about what writing the text to a file costs.
constexpr int kPackLevel = 1;

struct FreeCCtx {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct FreeDCtx {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

[[noreturn]] void damaged(std::string_view why) {
  throw go::errorf("reading the staged output back: %s", why);
}

std::string tempDir() {
  const char* d = std::getenv("TMPDIR");
  return d && *d ? d : "/tmp";
}

// An unnamed file in dir, readable and writable by this process only: with
// O_TMPFILE where the file system has it, else a new file unlinked at once.
int unnamedFile(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string tmpl = dir + "/.vost-output-XXXXXX";
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  ::unlink(tmpl.c_str());
  return fd;
}

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw go::errorf("staging the output in %s: %s", tempDir(), std::strerror(errno));
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// A write straight to file descriptor 1 failed with errno.
[[noreturn]] void outputFailed() {
  throw go::errorf("writing standard output: %s", go::errnoText(errno));
}

// Copies n bytes of fd from offset 0 to standard output. The kernel moves
// them (copy_file_range into a file, sendfile into anything else) where it
// can; a plain read and write loop does the rest.
void copyToStdout(int fd, size_t n) {
  off_t off = 0;
  struct stat st {};
  bool regular = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
  bool kernel = true;
  while (kernel && static_cast<size_t>(off) < n) {
    size_t want = n - static_cast<size_t>(off);
    ssize_t w = regular ? ::copy_file_range(fd, &off, STDOUT_FILENO, nullptr, want, 0)
                        : ::sendfile(STDOUT_FILENO, fd, &off, want);
    if (w > 0) continue;  // both advance off
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && regular &&
        (errno == EXDEV || errno == EINVAL || errno == EBADF || errno == EOPNOTSUPP || errno == ENOSYS)) {
      regular = false;  // another file system, or O_APPEND: try sendfile
      continue;
    }
    if (w < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      kernel = false;
      break;
    }
    outputFailed();  // a closed or full output
  }
  std::string chunk(kFileChunk, '\0');
  while (static_cast<size_t>(off) < n) {
    ssize_t r = ::pread(fd, chunk.data(), std::min(chunk.size(), n - static_cast<size_t>(off)), off);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw go::errorf("reading the staged output back: %s", r < 0 ? std::strerror(errno) : "short file");
    const char* p = chunk.data();
    size_t left = static_cast<size_t>(r);
    while (left > 0) {
      ssize_t w = ::write(STDOUT_FILENO, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) outputFailed();
      p += w;
      left -= static_cast<size_t>(w);
    }
    off += r;
  }
}

}  // namespace

OutputStage::OutputStage(size_t memoryLimit) : limit_(memoryLimit) {}

OutputStage::~OutputStage() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputStage::spill() {
  fd_ = unnamedFile(tempDir());
  if (fd_ < 0) {
    // No temporary file to be had (a read-only or missing TMPDIR): staying
    // in memory costs memory but keeps the output whole and the command
    // working.
    inMemoryOnly_ = true;
    return;
  }
  drain();
  std::string().swap(buf_);
  buf_.reserve(kFileChunk);
}

void OutputStage::drain() {
  writeAll(fd_, buf_.data(), buf_.size());
  buf_.clear();
}

PackedText OutputStage::pack(std::string_view text) {
  PackedText p;
  p.size = text.size();
  if (text.size() >= kPackFrom) {
    // One context a thread, kept: making one costs more than packing a page.
    thread_local std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
    size_t bound = ZSTD_compressBound(text.size());
    // Left uninitialized: only the pages zstd writes are ever touched.
    std::unique_ptr<char[]> dst(new char[bound]);
    size_t n = cctx ? ZSTD_compressCCtx(cctx.get(), dst.get(), bound, text.data(), text.size(), kPackLevel) : 0;
    if (cctx && !ZSTD_isError(n) && n < text.size()) {
      p.bytes.assign(dst.get(), n);
      p.packed = true;
      return p;
    }
  }
  p.bytes.assign(text);
  return p;
}

void OutputStage::append(PackedText&& p) {
  if (!p.packed) return append(std::string_view(p.bytes));
  if (segments_.empty() && stored_ > 0) segments_.push_back({stored_, size_, false});
  segments_.push_back({p.bytes.size(), p.size, true});
  size_ += p.size;
  store(p.bytes);
  std::string().swap(p.bytes);
}

void OutputStage::append(std::string_view s) {
  if (s.empty()) return;
  size_ += s.size();
  if (!segments_.empty()) {
    if (segments_.back().packed) segments_.push_back({});
    segments_.back().stored += s.size();
    segments_.back().size += s.size();
  }
  store(s);
}

void OutputStage::store(std::string_view s) {
  stored_ += s.size();
  if (fd_ < 0) {
    buf_.append(s);
    if (!inMemoryOnly_ && buf_.size() > limit_) spill();
    return;
  }
  if (buf_.size() + s.size() > kFileChunk && !buf_.empty()) drain();
  if (s.size() >= kFileChunk)
    writeAll(fd_, s.data(), s.size());
  else
    buf_.append(s);
}

void OutputStage::commit(std::ostream& out) {
  if (!segments_.empty()) {
    commitPacked(out);
  } else if (fd_ < 0) {
    out.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    out.flush();
    checkWritten(out);
  } else {
    drain();
    if (&out == &std::cout) {
      out.flush();  // what was written before goes first
      checkWritten(out);
      copyToStdout(fd_, stored_);
    } else {
      std::string chunk(kFileChunk, '\0');
      for (off_t off = 0; static_cast<size_t>(off) < stored_;) {
        ssize_t r = ::pread(fd_, chunk.data(), chunk.size(), off);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) damaged(r < 0 ? std::strerror(errno) : "short file");
        out.write(chunk.data(), r);
        checkWritten(out);
        off += r;
      }
      out.flush();
      checkWritten(out);
    }
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::string().swap(buf_);
  std::vector<Segment>().swap(segments_);
  size_ = 0;
  stored_ = 0;
}

void OutputStage::commitPacked(std::ostream& out) {
  if (fd_ >= 0) drain();
  std::unique_ptr<ZSTD_DCtx, FreeDCtx> dctx(ZSTD_createDCtx());
  if (!dctx) damaged("out of memory");
  std::string chunk;  // a piece of the file
  std::string plain;  // unpacked text
  auto write = [&](const char* p, size_t n) {
    out.write(p, static_cast<std::streamsize>(n));
    checkWritten(out);
  };
  // The n stored bytes at off: from memory, or read from the file (a
  // packed frame whole, plain text in pieces).
  auto stored = [&](size_t off, size_t n, size_t piece) -> std::string_view {
    if (fd_ < 0) return std::string_view(buf_).substr(off, n);
    n = std::min(n, piece);
    chunk.resize(n);
    for (size_t got = 0; got < n;) {
      ssize_t r = ::pread(fd_, chunk.data() + got, n - got, static_cast<off_t>(off + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) damaged(r < 0 ? std::strerror(errno) : "short file");
      got += static_cast<size_t>(r);
    }
    return chunk;
  };
  size_t off = 0;
  for (const Segment& sg : segments_) {
    if (!sg.packed) {
      for (size_t done = 0; done < sg.stored;) {
        std::string_view p = stored(off + done, sg.stored - done, kFileChunk);
        write(p.data(), p.size());
        done += p.size();
      }
    } else {
      std::string_view frame = stored(off, sg.stored, sg.stored);
      ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only);
      plain.resize(std::min(sg.size, kFileChunk));
      ZSTD_inBuffer in{frame.data(), frame.size(), 0};
      size_t made = 0;
      for (;;) {
        ZSTD_outBuffer o{plain.data(), plain.size(), 0};
        size_t r = ZSTD_decompressStream(dctx.get(), &o, &in);
        if (ZSTD_isError(r)) damaged(ZSTD_getErrorName(r));
        write(plain.data(), o.pos);
        made += o.pos;
        if (r == 0) break;
        if (in.pos == in.size && o.pos < o.size) damaged("a packed piece is cut short");
      }
      if (in.pos != in.size || made != sg.size) damaged("a packed piece does not match its length");
    }
    off += sg.stored;
  }
  out.flush();
  checkWritten(out);
}

StagedOutput::Buf::Buf(OutputStage& stage) : stage_(stage) {
  setp(area_, area_ + sizeof area_);
}

void StagedOutput::Buf::push() {
  stage_.append(std::string_view(pbase(), static_cast<size_t>(pptr() - pbase())));
  setp(area_, area_ + sizeof area_);
}

StagedOutput::Buf::int_type StagedOutput::Buf::overflow(int_type c) {
  push();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize StagedOutput::Buf::xsputn(const char* s, std::streamsize n) {
  if (n <= epptr() - pptr()) {
    std::memcpy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  push();
  stage_.append(std::string_view(s, static_cast<size_t>(n)));
  return n;
}

int StagedOutput::Buf::sync() {
  push();
  return 0;
}

StagedOutput::StagedOutput(std::ostream& out, size_t memoryLimit)
    : std::ostream(nullptr), out_(out), stage_(memoryLimit), buf_(stage_) {
  rdbuf(&buf_);
  // A staging failure (a full disk) is thrown to the writer, not turned into
  // a silent bad stream.
  exceptions(std::ios::badbit);
}

StagedOutput::~StagedOutput() = default;

void StagedOutput::commit() {
  buf_.push();
  stage_.commit(out_);
}

}  // namespace vost::cli
