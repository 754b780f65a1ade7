#include "cli/internal/core/stdout.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"

namespace vost::cli {
namespace {

// File descriptor 1 behind a buffer of our own. The first failed write is
// kept (its errno); from then on every write fails, and what is written is
// dropped rather than held.
class StdoutBuf : public std::streambuf {
 public:
  StdoutBuf() { setp(area_, area_ + sizeof area_); }

  int failure() const { return failure_; }

 protected:
  int_type overflow(int_type c) override {
    if (drain() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= epptr() - pptr()) {
      std::memcpy(pptr(), s, static_cast<size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    // A large write goes out at once instead of through the buffer.
    if (drain() != 0 || !send(s, static_cast<size_t>(n))) return 0;
    return n;
  }

  int sync() override { return drain(); }

 private:
  int drain() {
    size_t n = static_cast<size_t>(pptr() - pbase());
    setp(area_, area_ + sizeof area_);
    return send(area_, n) ? 0 : -1;
  }

  bool send(const char* p, size_t n) {
    if (failure_) return false;
    while (n > 0) {
      ssize_t w = ::write(STDOUT_FILENO, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failure_ = w < 0 ? errno : EIO;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  char area_[64 * 1024];
  int failure_ = 0;
};

// Made once and never destroyed: std::cout is flushed at exit, after the
// destructors of static objects.
StdoutBuf*& installed() {
  static StdoutBuf* buf = nullptr;
  return buf;
}

}  // namespace

void installCheckedStdout() {
  if (installed()) return;
  installed() = new StdoutBuf();
  std::cout.rdbuf(installed());
}

bool isCheckedStdout(const std::ostream& out) {
  return installed() && out.rdbuf() == installed();
}

go::Error stdoutError() {
  int e = installed() ? installed()->failure() : 0;
  if (!e) return go::Error();
  return go::errorf("writing standard output: %s", go::errnoText(e));
}

void checkWritten(std::ostream& out) {
  if (out) return;
  if (isCheckedStdout(out) && installed()->failure()) throw stdoutError();
  throw go::errorf("write: output failed");
}

void checkShownOnce(std::ostream& out, std::string_view lost, std::string_view remedy) {
  out.flush();
  try {
    checkWritten(out);
  } catch (const go::Error& e) {
    throw go::errorf("%s (%s): %s", lost, e.what(), remedy);
  }
}

int closeStdout(int status, std::ostream& err) {
  std::cout.flush();
  std::string reason;
  if (!std::cout && isCheckedStdout(std::cout)) reason = stdoutError().what();
  // A file system that reports a failed write only when the file is closed
  // (NFS, a full quota) reports it here. Closed twice or never open is no news.
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR && errno != EBADF && reason.empty())
    reason = go::sprintf("writing standard output: %s", go::errnoText(errno));
  if (status != 0 || reason.empty()) return status;
  err << "error: " << reason << "\n";
  err.flush();
  return 1;
}

}  // namespace vost::cli
