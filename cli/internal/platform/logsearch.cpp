// logs --search: the location's logs store, searched once (newest lines
// first from the store, printed oldest first) or followed as the location
// streams new lines. A follow ends when the location ends the stream, or on
// Ctrl-C, which ends the process at once: nothing is left to clean up.
#include <memory>

#include "cli/internal/core/helpers.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/text.h"
#include "cli/internal/platform/metrics.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/scanner.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/utf8.h"
#include "sdk/apierror.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

// The tail's line buffer: most lines fit the first size; none may pass the bound.
constexpr size_t kTailBuffer = 64 * 1024;
constexpr size_t kTailLineMax = 128 * 1024;

void appendEscaped(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

// The line of one entry, without escaping: the hot path of a followed tail.
void appendEntry(std::string& line, const LogEntry& e, bool escape) {
  std::string name = e.name.empty() ? e.unit : e.name;
  if (e.kind == "Node" && !e.unit.empty()) name = e.node + "/" + e.unit;
  line += e.time.Local().Format("2006-01-02T15:04:05.000");
  line += ' ';
  line += name;
  line += ' ';
  line += escape ? escapeControls(e.message) : e.message;
  line += '\n';
}

// One tail line as an entry; false for a line that isn't one (blank lines too).
bool decodeEntry(std::string_view line, LogEntry& e) {
  // JSON's own white space only: this runs for every line of a tail.
  std::string_view t = line;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r')) t.remove_prefix(1);
  if (t.empty() || t.front() != '{') return false;
  try {
    e = LogEntry{};
    return !rec::decodePartial(t, e).has_value();
  } catch (const rec::SyntaxError&) {
    return false;
  }
}

void followTail(std::ostream& out, sdk::Client& client, const go::Values& q, bool escape) {
  const std::string path = "/v1/logs/tail";
  httpx::ResponsePtr resp = client.RawContext(bg(), "GET", path + "?" + q.Encode());
  if (resp->status >= 300) {
    sdk::APIError e = sdk::NewAPIError(*resp, "GET", path);
    resp->body().close();
    throw e;
  }
  try {
    // Whatever was printed goes out before the next wait for the location, so
    // each line shows as it arrives, and lines that came together are written
    // together.
    go::LineScanner lines(
        [&](char* buf, size_t n) {
          out.flush();
          checkWritten(out);
          return resp->body().read(buf, n);
        },
        kTailBuffer, kTailLineMax);
    std::string_view line;
    std::string text;
    LogEntry e;
    while (lines.next(line)) {
      if (!decodeEntry(line, e)) continue;
      text.clear();
      appendEntry(text, e, escape);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    out.flush();
    checkWritten(out);
  } catch (...) {
    resp->body().close();
    throw;
  }
  resp->body().close();
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto b = static_cast<unsigned char>(text.front());
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t') || b == 0x7f)
        appendEscaped(out, text.substr(0, 1));
      else
        out += static_cast<char>(b);
      text.remove_prefix(1);
      continue;
    }
    go::DecodedRune r = go::decodeRune(text);
    std::string_view bytes = text.substr(0, r.width);
    // Bytes that aren't UTF-8 and the C1 controls (U+0080 to U+009F) are
    // escape sequences to some terminals.
    if ((r.rune == go::kRuneError && r.width == 1) || (r.rune >= 0x80 && r.rune < 0xa0))
      appendEscaped(out, bytes);
    else
      out += bytes;
    text.remove_prefix(r.width);
  }
  return out;
}

void printLogEntry(std::ostream& out, const LogEntry& entry, bool escape) {
  std::string line;
  appendEntry(line, entry, escape);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

std::string logsQuery(std::string_view query, const std::string& name) {
  std::string q(go::trimSpace(query));
  if (q.empty()) q = "*";
  if (!name.empty()) q = "name:=" + go::quote(name) + " (" + q + ")";
  return q;
}

void searchLogs(command::Command& cmd, globals& g, const std::string& name, const std::string& query,
                const std::string& since, int64_t limit, bool follow) {
  Resolved r = g.resolve();
  go::Values q;
  q.Set("query", logsQuery(query, name));
  if (!g.account.empty()) q.Set("account", g.account);
  if (!g.project.empty()) q.Set("project", g.project);
  std::ostream& out = cmd.outOrStdout();
  bool escape = stdoutIsTerminal(cmd);
  if (follow) return followTail(out, *r.client, q, escape);
  q.Set("since", since);
  q.Set("limit", go::itoa(limit));
  LogsQueryResult result;
  r.client->DoContext(bg(), "GET", "/v1/logs/query?" + q.Encode(), {}, &result);
  for (auto it = result.items.rbegin(); it != result.items.rend(); ++it) printLogEntry(out, *it, escape);
  out.flush();
  checkWritten(out);
  if (result.truncated)
    cmd.errOrStderr() << go::sprintf("note: only the newest %d lines; narrow the search, or raise --limit\n", limit);
}

}  // namespace vost::cli
