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

// Confirmations. A change that asks first goes through one of these two.
//
// A y/N question: the question ends in "[y/N] "; only "y" or "yes" (white
// space trimmed, any case) goes on, anything else (the end of input
// included) throws the declined text. What happens when standard input is
// no console is the command's to say; where its description only says that
// a line is read, the line is read all the same (NoTerminal::Read), so that
// piped input can answer.
//   if (!f->yes) confirmYes(out, {.question = "Add it? [y/N] ", .declined = "not added; nothing was changed"});
//
// A typed word, for a change that can't be taken back: without a console on
// standard input it always refuses (piped input can't have read the warning
// printed before the question); only the exact word (trimmed, case counts)
// confirms.
//   if (!f->yes) confirmWord(out, {.prompt = go::sprintf("Type %q to wipe it: ", "wipe"), .word = "wipe"});
enum class NoTerminal {
  Read,     // read the line anyway
  Refuse,   // throw the refused text; nothing is read
  Proceed,  // go on without asking
};
struct YesNo {
  std::string_view question;
  std::string_view declined;
  NoTerminal noTerminal = NoTerminal::Read;
  std::string_view refused = {};  // NoTerminal::Refuse
};
void confirmYes(std::ostream& out, const YesNo& q);

struct TypedWord {
  std::string prompt;
  std::string_view word;
  // Without a console; empty: "not a terminal: pass --yes to WORD".
  std::string_view notTerminal = {};
  std::string_view declined = "not confirmed; nothing was changed";
};
void confirmWord(std::ostream& out, const TypedWord& t);
// The same with the default texts.
void confirmWord(std::ostream& out, std::string_view word, std::string_view prompt);

// The readers under the two: a yes-or-no question written to out as given,
// then one line read; true only for "y" or "yes", white space trimmed, in
// any case; the end of input is a no. A failed read throws.
bool askYes(std::ostream& out, std::string_view question);
// A typed word: true only when the line, white space trimmed, is word
// exactly (case counts); an empty line or the end of input is a no.
bool askWord(std::ostream& out, std::string_view prompt, std::string_view word);

// Whether standard input is a console.
bool stdinIsTerminal();

}  // namespace vost::cli
