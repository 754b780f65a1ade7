// The program's two console prompts. Both write on standard error and read
// standard input through one buffered reader made once per process, so that
// several prompts of one run read consecutive lines of piped input.
#pragma once

#include <string>
#include <string_view>

#include "internal/gocompat/errors.h"

namespace vost::cli {

// The end of standard input before a line was complete ("EOF").
extern const go::Sentinel errEOF;

// A password or other secret. $VOST_PASSWORD, when set and not empty, is the
// answer and nothing is printed. Piped input: one line, trimmed; a last line
// without a line end throws errEOF. On a console: read without echo (the
// terminal is put back on every way out, Ctrl-C included), not trimmed.
std::string readPassword(std::string_view prompt);

// One line, trimmed; a last line without a line end is accepted. An empty
// answer throws "no %s given" (the prompt without ": ", lower case).
std::string readLine(std::string_view prompt);

// Whether standard input is a console.
bool stdinIsTerminal();

}  // namespace vost::cli
