/*
 * Opens files for secrets, reads secret replies from the server and shows a secret a single time,
 * in a file or on standard output. The show functions hand a path down through writeSecretFile and
 * writeOutputFile to openOutputFile, which decides whether what stands there may be written.
 * notOwnRegularFile holds the rule for that, and checkOutputFile applies the same rule in advance
 * without touching anything. When a new file can't be written, the show functions print the secret
 * to the error output and pass the error on.
 */
#include "cli/internal/core/helpers.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "cli/internal/core/stdout.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/path.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {
using go::pathError;

// The stream is compared by address, so a command whose output was redirected to another stream
// counts as no terminal, even when descriptor 1 is one.
bool stdoutIsTerminal(const command::Command& cmd) {
  return &cmd.outOrStdout() == &std::cout && isatty(STDOUT_FILENO) == 1;
}

std::string firstNonEmptyStr(std::initializer_list<std::string_view> texts) {
  for (auto t : texts)
    if (!t.empty()) return std::string(t);
  return {};
}

void wipeSecret(std::string& s) {
  // Must come before clear, which only sets the length and leaves the bytes in memory.
  // OPENSSL_cleanse is used because a plain memset before the end of a buffer's use may be
  // optimized away.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

sensitive::Bytes readSecretReply(sdk::Client& client, std::string_view method, const std::string& path,
                                 const sdk::Body& body, size_t limit, std::string_view tooBig) {
  auto resp = client.RawContext(httpx::Context::background(), method, path, body);
  if (resp->status >= 300) throw sdk::NewAPIError(*resp, method, path);
  // Room for one byte more than limit is enough to tell a reply of exactly limit bytes from one
  // that is too long.
  sensitive::Bytes answer(std::min<size_t>(16 * 1024, limit + 1));
  try {
    while (true) {
      if (answer.size() == answer.capacity()) {
        if (answer.size() > limit) throw go::Error(std::string(tooBig));
        // Doubles the buffer, but asks for no more than limit + 1 bytes in total. With a limit of
        // 20000 it starts at 16384 and then asks for 3617 more, 20001 in all.
        answer.reserveMore(std::min(answer.capacity(), limit + 1 - answer.size()));
      }
      size_t at = answer.size();
      // The buffer is stretched to its full capacity so that read can fill the free part directly,
      // then cut back to the bytes that really arrived. A read of 0 bytes ends the reply.
      answer.resize(answer.capacity());
      size_t n = resp->body().read(answer.data() + at, answer.size() - at);
      answer.resize(at + n);
      if (n == 0) break;
    }
  } catch (...) {
    resp->body().close();
    throw;
  }
  resp->body().close();
  // Catches a reply that passed limit but ended before the buffer was full, which the check in the
  // loop doesn't see.
  if (answer.size() > limit) throw go::Error(std::string(tooBig));
  return answer;
}

namespace {

// What stands at path instead of a regular file of the user, in words; empty
// for a regular file of the user.
std::string notOwnRegularFile(const struct stat& st) {
  // A link can show up only when the caller used lstat; fstat on an open descriptor describes the
  // file itself. The owner is compared last, so another user's directory is reported as a
  // directory.
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "another user's file";
  return "";
}

go::Error refused(const std::string& path, const std::string& what) {
  return go::errorf("%s is %s: give a new file, or a regular file of yours", path, what);
}

}  // namespace

OutputFile openOutputFile(const std::string& path, bool exclusive) {
  // Non-blocking: a pipe without a reader fails at once instead of hanging.
  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // O_EXCL makes creation and the test for an existing entry one step, so created is true only for
  // a file this call made. It also fails on a symbolic link, even a dangling one.
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) return {fd, true};
  int err = errno;
  // No O_CREAT here: if the entry vanished in between, the open fails with ENOENT instead of
  // making a file that would be reported as not created.
  if (err == EEXIST && !exclusive) fd = ::open(path.c_str(), kFlags);
  if (fd < 0) {
    if (err == EEXIST && !exclusive) err = errno;
    // A link, a pipe without a reader or a device without a driver fails to
    // open; say what stands there rather than the system's error for it.
    struct stat st;
    // With exclusive the plain system error stands, e.g. "file exists", whatever kind of entry is
    // there.
    if (!exclusive && ::lstat(path.c_str(), &st) == 0)
      if (std::string what = notOwnRegularFile(st); !what.empty()) throw refused(path, what);
    throw pathError("open", path, err);
  }
  try {
    struct stat st;
    // Asks the descriptor and not the path, so the checks apply to the file that was opened even
    // if the path has been replaced since.
    if (::fstat(fd, &st) != 0) throw pathError("stat", path, errno);
    if (std::string what = notOwnRegularFile(st); !what.empty()) throw refused(path, what);
    // Tightened before it is emptied and before the first byte is written.
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) throw pathError("chmod", path, errno);
    // Emptied here and not with O_TRUNC at open, so that a file refused above keeps its content.
    if (::ftruncate(fd, 0) != 0) throw pathError("truncate", path, errno);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return {fd, false};
}

void checkOutputFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (std::string what = notOwnRegularFile(st); !what.empty()) throw refused(path, what);
    // AT_EACCESS tests with the effective user and group, the ones open itself goes by; plain
    // access would use the real ones.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) throw pathError("open", path, errno);
    return;
  }
  int err = errno;
  if (err != ENOENT) throw pathError("open", path, err);
  // Nothing there yet: the file is made in its folder, which must take it.
  std::string dir = go::dirPath(path);
  // Making an entry in a folder takes both write and search permission on it.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) throw pathError("open", path, errno);
}

void writeOutputFile(const std::string& path, std::initializer_list<std::string_view> parts, bool exclusive) {
  OutputFile f = openOutputFile(path, exclusive);
  int failure = 0;
  const char* op = "write";
  // The parts go out in turn: no copy of the secret is made.
  for (std::string_view part : parts) {
    const char* p = part.data();
    size_t left = part.size();
    while (left > 0 && !failure) {
      ssize_t n = ::write(f.fd, p, left);
      if (n < 0) {
        // An interrupted write is tried again from the same position; any other error ends this
        // loop and, through failure, skips the remaining parts.
        if (errno != EINTR) failure = errno;
        continue;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // EINVAL means the file doesn't support syncing, which is not counted as a failed write.
  if (!failure && ::fsync(f.fd) != 0 && errno != EINVAL) {
    failure = errno;
    op = "sync";
  }
  // Closed on every path, but its error counts only when nothing failed earlier, so the first
  // cause is the one reported.
  if (::close(f.fd) != 0 && !failure) {
    failure = errno;
    op = "close";
  }
  if (failure) {
    // We made this file: take it away rather than leave part of a secret in it.
    if (f.created) ::unlink(path.c_str());
    throw pathError(op, path, failure);
  }
}

void writeSecretFile(const std::string& path, std::string_view text) {
  writeOutputFile(path, {text, "\n"}, true);
}

void checkRecoveryFile(const std::string& path) {
  if (path.empty()) return;
  struct stat st;
  // lstat doesn't follow links, so a dangling link at path counts as existing too.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
  throw go::errorf("%s exists; choose a new file for the recovery copy", path);
}

void showRecoveryKey(const command::Command& cmd, const std::string& path, std::string_view keyID,
                     std::string_view recovery, const ShownOnce& once) {
  if (recovery.empty()) return;
  if (!path.empty()) {
    try {
      writeSecretFile(path, recovery);
    } catch (const go::Error& e) {
      // The secret can't be fetched again, so it goes to the error output before the failure is
      // passed on; otherwise it would be lost with the file.
      cmd.errOrStderr() << textf("could not write %s (%v); the recovery copy of location key %s:\n\n  %s\n\n", path, e,
                                 keyID, recovery);
      throw;
    }
    cmd.outOrStdout() << textf(
        "Wrote the recovery copy of location key %s to %s. Keep it offline: it is shown only this once.\n", keyID,
        path);
    return;
  }
  cmd.outOrStdout() << textf(
      "\nRecovery copy of location key %s (shown only this once):\n\n  %s\n\nKeep it offline, e.g. in a password "
      "manager. It restores the location's secrets when the\ncontrol-plane node's disk or TPM is lost (nodeagent "
      "location-key restore); whoever holds\nit can decrypt them.\n",
      keyID, recovery);
  checkShownOnce(cmd.outOrStdout(), once.lost, once.remedy);
}

void showConsoleCode(const command::Command& cmd, const std::string& path, int64_t number, std::string_view code,
                     const ShownOnce& once) {
  if (code.empty()) return;
  if (!path.empty()) {
    try {
      writeSecretFile(path, code);
    } catch (const go::Error& e) {
      cmd.errOrStderr() << textf("could not write %s (%v); console recovery code %d:\n\n  %s\n\n", path, e, number,
                                 code);
      throw;
    }
    cmd.outOrStdout() << go::sprintf(
        "Wrote console recovery code %d to %s. Keep it with the recovery copy: it is shown only this once.\n", number,
        path);
    return;
  }
  cmd.outOrStdout() << textf(
      "\nConsole recovery code %d (shown only this once):\n\n  %s\n\nIt opens the recovery menu on the nodes' local "
      "and serial consoles (reset networking to\nthe last known good configuration, or DHCP on one interface), also "
      "with the control plane\ndown. Keep it offline with the location key's recovery copy; rotate it after every "
      "use.\n",
      number, go::trimSpace(code));
  // Printing is the only delivery on this path, so the stream is checked afterwards and a failed
  // write is reported with the caller's lost and remedy texts.
  checkShownOnce(cmd.outOrStdout(), once.lost, once.remedy);
}

}  // namespace vost::cli
