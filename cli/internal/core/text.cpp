/*
 * Small helpers for text and typed lists, and a write loop that goes straight to a descriptor,
 * past any stream's buffer.
 */
#include "cli/internal/core/text.h"

#include <unistd.h>

#include <cerrno>

#include "internal/gocompat/io.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {

const httpx::Context& bg() {
  static const httpx::Context ctx = httpx::Context::background();
  return ctx;
}

std::vector<std::string> splitList(std::string_view text, char sep) {
  std::vector<std::string> parts;
  for (;;) {
    size_t at = text.find(sep);
    // After the last separator at is npos, so substr takes the whole rest; empty text gives an
    // empty list.
    std::string_view part = go::trimSpace(text.substr(0, at));
    if (!part.empty()) parts.emplace_back(part);
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string joinOrDash(const std::vector<std::string>& items) {
  if (items.empty()) return "-";
  std::string out = items.front();
  for (size_t i = 1; i < items.size(); ++i) out += "," + items[i];
  return out;
}

void writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (fd == STDOUT_FILENO) throw go::errorf("writing standard output: %s", go::errnoText(errno));
      throw go::pathError("write", path, errno);
    }
    // A short write leaves a tail: with 4 of 10 bytes taken, the next round offers the other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace vost::cli
