// The program's console prompts. They read standard input through one
// buffered reader made once per process, so that several prompts of one run
// read consecutive lines of piped input.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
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

// A secret value typed at the console, which must come from nowhere else:
// the prompt on standard error, one line read without echo (the terminal is
// put back on every way out, Ctrl-C included) into buf, its line end dropped,
// then a line end on standard error. Returns the value's length; more than
// buf.size() when the line did not fit (the rest was read and dropped). The
// reader's own copy of the line is wiped. Ctrl-D on an empty line throws errEOF.
size_t readHiddenLine(std::string_view prompt, std::span<char> buf);

// Standard input as it is, up to its end or until buf is full; returns the
// bytes read. The reader's own copy is wiped. Throws the read's failure.
size_t readStdin(std::span<char> buf);

// One line, trimmed; a last line without a line end is accepted. An empty
// answer throws "no %s given" (the prompt without ": ", lower case).
std::string readLine(std::string_view prompt);

// A yes-or-no question: writes it to out as given (it ends in "[y/N] "), then
// reads one line. True only for "y" or "yes", white space trimmed, in any
// case; the end of input is a no. A failed read throws.
bool askYes(std::ostream& out, std::string_view question);

// A confirmation by a typed word: writes the prompt to out as given, then
// reads one line. True only when the line, white space trimmed, is word
// exactly (case counts); an empty line or the end of input is a no. A failed
// read throws.
bool askWord(std::ostream& out, std::string_view prompt, std::string_view word);

// A typed word that confirms a change that can't be taken back (wipe,
// restore, acknowledge). Without a console on standard input it fails with
// "not a terminal: pass --yes to WORD"; otherwise it writes prompt to out as
// given, reads one line and trims it. Only the exact word confirms: anything
// else, the end of input included, fails with "not confirmed; nothing was
// changed". A failed read throws "reading the answer: ...".
void confirmWord(std::ostream& out, std::string_view word, std::string_view prompt);

// Whether standard input is a console.
bool stdinIsTerminal();

}  // namespace vost::cli
