// What the command groups' text output shares: server text made safe for a
// terminal, aligned blocks, a dash for an empty cell, local times, lists
// typed with commas, the background context and writes that can't be cut
// short.
//
// Text from a server (names, messages, reasons) is never written raw: a name
// holding ESC ]52 would write the user's clipboard, ESC [2J would clear the
// screen. Tables (table.h) escape every cell themselves; for other text:
//   out << go::sprintf("Phase: %s\n", escapeText(status.message));  // a detail view
//   err << "Warning: " << escapeLine(reason) << "\n";                  // one line
// Standard output also escapes by default (stdout.h), as a safety net.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/escape.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/gocompat/time.h"
#include "internal/httpx/context.h"

namespace vost::cli {

// Server text in a detail view or a message of several lines: control
// characters escaped as Go's %q escapes them, without the quotes; tab and
// newline kept.
inline std::string escapeText(std::string_view s) {
  return go::escapeControls(s, "\t\n");
}
// Server text in one line (a status line, a warning): newline escaped too.
inline std::string escapeLine(std::string_view s) {
  return go::escapeControls(s, "\t");
}
// Server text in a table cell: tab and newline escaped too, so that a cell
// can't make columns or rows of its own.
inline std::string escapeCell(std::string_view s) {
  return go::escapeControls(s, "");
}

// Cells filled with blanks, at least two between columns, no minimum width.
// Tables of rows are written with Table (table.h), which also escapes cells
// and checks the writes; this is for aligned blocks of our own text.
inline go::TabWriter aligned(std::ostream& out) {
  return go::TabWriter(out, {.minwidth = 0, .padding = 2, .padchar = ' '});
}

// Throws once out has refused text: "writing standard output: <reason>" for
// the process's standard output, else "write: output failed".
void checkWritten(std::ostream& out);

inline std::string orDash(std::string_view s) {
  return s.empty() ? "-" : std::string(s);
}

// A time in the local zone (TZ), RFC 3339 with seconds and the zone offset.
inline std::string localRFC3339(const go::Time& t) {
  return t.Local().Format(go::kRFC3339);
}

// The background context of a command's requests: it never ends by itself
// (Ctrl-C and time limits are Wait's, wait.h).
const httpx::Context& bg();

// The parts of a list typed as one value ("a, b,,c"): split at sep, each
// trimmed of white space, the empty ones dropped.
std::vector<std::string> splitList(std::string_view text, char sep = ',');

// Writes all of data to fd, again after a signal or a short write. Throws
// "write PATH: <reason>"; for standard output, "writing standard output:
// <reason>".
void writeAll(int fd, std::string_view data, const std::string& path);

}  // namespace vost::cli
