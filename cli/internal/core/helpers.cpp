#include "cli/internal/core/helpers.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {
using go::pathError;

bool stdoutIsTerminal(const command::Command& cmd) {
  return &cmd.outOrStdout() == &std::cout && isatty(STDOUT_FILENO) == 1;
}

std::string firstNonEmptyStr(std::initializer_list<std::string_view> texts) {
  for (auto t : texts)
    if (!t.empty()) return std::string(t);
  return {};
}

void wipeSecret(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

sensitive::Bytes readSecretReply(sdk::Client& client, std::string_view method, const std::string& path,
                                 const sdk::Body& body, size_t limit, std::string_view tooBig) {
  auto resp = client.RawContext(httpx::Context::background(), method, path, body);
  if (resp->status >= 300) throw sdk::NewAPIError(*resp, method, path);
  sensitive::Bytes answer(std::min<size_t>(16 * 1024, limit + 1));
  try {
    while (true) {
      if (answer.size() == answer.capacity()) {
        if (answer.size() > limit) throw go::Error(std::string(tooBig));
        answer.reserveMore(std::min(answer.capacity(), limit + 1 - answer.size()));
      }
      size_t at = answer.size();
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
  if (answer.size() > limit) throw go::Error(std::string(tooBig));
  return answer;
}

void writeSecretFile(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw pathError("open", path, errno);
  int failure = 0;
  const char* op = "write";
  // The text and its line end go out in turn: no copy of the secret is made.
  for (std::string_view part : {text, std::string_view("\n")}) {
    const char* p = part.data();
    size_t left = part.size();
    while (left > 0 && !failure) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno != EINTR) failure = errno;
        continue;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (!failure && ::fsync(fd) != 0 && errno != EINVAL) {
    failure = errno;
    op = "sync";
  }
  if (::close(fd) != 0 && !failure) {
    failure = errno;
    op = "close";
  }
  if (failure) {
    // We made this file: take it away rather than leave part of a secret in it.
    ::unlink(path.c_str());
    throw pathError(op, path, failure);
  }
}

void checkRecoveryFile(const std::string& path) {
  if (path.empty()) return;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
  throw go::errorf("%s exists; choose a new file for the recovery copy", path);
}

void showRecoveryKey(const command::Command& cmd, const std::string& path, std::string_view keyID,
                     std::string_view recovery) {
  if (recovery.empty()) return;
  if (!path.empty()) {
    try {
      writeSecretFile(path, recovery);
    } catch (const go::Error& e) {
      cmd.errOrStderr() << go::sprintf("could not write %s (%v); the recovery copy of location key %s:\n\n  %s\n\n",
                                       path, e, keyID, recovery);
      throw;
    }
    cmd.outOrStdout() << go::sprintf(
        "Wrote the recovery copy of location key %s to %s. Keep it offline: it is shown only this once.\n", keyID,
        path);
    return;
  }
  cmd.outOrStdout() << go::sprintf(
      "\nRecovery copy of location key %s (shown only this once):\n\n  %s\n\nKeep it offline, e.g. in a password "
      "manager. It restores the location's secrets when the\ncontrol-plane node's disk or TPM is lost (nodeagent "
      "location-key restore); whoever holds\nit can decrypt them.\n",
      keyID, recovery);
}

void showConsoleCode(const command::Command& cmd, const std::string& path, int64_t number, std::string_view code) {
  if (code.empty()) return;
  if (!path.empty()) {
    try {
      writeSecretFile(path, code);
    } catch (const go::Error& e) {
      cmd.errOrStderr() << go::sprintf("could not write %s (%v); console recovery code %d:\n\n  %s\n\n", path, e,
                                       number, code);
      throw;
    }
    cmd.outOrStdout() << go::sprintf(
        "Wrote console recovery code %d to %s. Keep it with the recovery copy: it is shown only this once.\n", number,
        path);
    return;
  }
  cmd.outOrStdout() << go::sprintf(
      "\nConsole recovery code %d (shown only this once):\n\n  %s\n\nIt opens the recovery menu on the nodes' local "
      "and serial consoles (reset networking to\nthe last known good configuration, or DHCP on one interface), also "
      "with the control plane\ndown. Keep it offline with the location key's recovery copy; rotate it after every "
      "use.\n",
      number, go::trimSpace(code));
}

}  // namespace vost::cli
