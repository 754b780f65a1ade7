// The program's console prompts. They read standard input through one
// buffered reader made once per process, so that several prompts of one run
// read consecutive lines of piped input.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "internal/gocompat/errors.h"

namespace vost::cli {

// The end of standard input before a line was complete ("EOF").
extern const go::Sentinel errEOF;

// These two write their prompt on standard error.
// A password or other secret. $VOST_PASSWORD, when set and not empty, is the
// answer and nothing is printed. Piped input: one line, trimmed; a last line
// without a line end throws errEOF. On a console: read without echo (the
// terminal is put back on every way out, Ctrl-C included), not trimmed.
std::string readPassword(std::string_view prompt);

// One line, trimmed; a last line without a line end is accepted. An empty
// answer throws "no %s given" (the prompt without ": ", lower case).
std::string readLine(std::string_view prompt);

// A yes-or-no question: writes it to out as given (it ends in "[y/N] "), then
// reads one line. True only for "y" or "yes", white space trimmed, in any
// case; the end of input is a no. A failed read throws.
bool askYes(std::ostream& out, std::string_view question);

// Whether standard input is a console.
bool stdinIsTerminal();

}  // namespace vost::cli
