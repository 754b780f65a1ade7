// What the command groups' text output shares: server text made safe for a
// terminal, aligned blocks, a dash for an empty cell, local times, lists
// typed with commas, the background context and writes that can't be cut
// short.
//
// Text from a server (names, messages, reasons) is never written raw: a name
// holding ESC ]52 would write the user's clipboard, ESC [2J would clear the
// screen. Tables (table.h) escape every cell themselves, error lines
// (printError) and warnings are escaped where they are printed; for other
// text, format with textf (a detail view) or linef (a one-line message),
// which escape every text argument and keep the format, which is ours:
//   out << textf("Phase: %s\nMessage: %s\n", st.phase, st.message);
//   err << linef("Warning: %s\n", reason);
// Streams are not escaped as a whole: -o json and -o yaml escape by
// themselves, and pass-through output (logs, a console) and our own escape
// sequences (the redraw's clear-screen) must stay as they are.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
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

// A text argument escaped with escape; anything else (a number, a
// duration) as it is.
template <class T, class E>
decltype(auto) escapedArg(const T& a, E escape) {
  if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>)
    return escape(std::string_view(a));
  else
    return (a);
}
// go::sprintf with every text argument escaped as in a detail view
// (escapeText: tab and newline kept). Quote with %s and go::quote, not %q,
// which would show the escapes' backslashes doubled.
template <class... A>
std::string textf(std::string_view format, const A&... args) {
  return go::sprintf(format, escapedArg(args, escapeText)...);
}
// go::sprintf with every text argument escaped as one line (escapeLine:
// newline escaped too).
template <class... A>
std::string linef(std::string_view format, const A&... args) {
  return go::sprintf(format, escapedArg(args, escapeLine)...);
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

// A list's items with commas between them ("a,b"), or "-" for an empty list.
std::string joinOrDash(const std::vector<std::string>& items);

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
