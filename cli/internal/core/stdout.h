// The program's standard output, checked in one place. main puts one buffer
// of ours under std::cout: it writes to file descriptor 1 in full (again
// after a signal or a short write) and keeps the first failure, after which
// the stream refuses everything. Run flushes it at the end of every command
// and turns a failure into "error: writing standard output: <reason>" and
// exit status 1 (`vost version > /dev/full`); main then closes it and checks
// that too. Commands need nothing for this; a loop that keeps writing
// (a watch) calls checkWritten (text.h) to stop once nobody reads.
//
// A secret the location shows only once (a recovery copy, a join token) is
// lost when standard output can't take it, so its command says so:
//   out << recovery << "\n";
//   checkShownOnce(out, "the location key was rotated but its recovery copy could not be written",
//                  "rotate again and keep the new copy");
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "internal/gocompat/errors.h"

namespace vost::cli {

// Makes std::cout write through the checked buffer. main calls it first.
void installCheckedStdout();

// Whether out is the process's standard output through the checked buffer.
bool isCheckedStdout(const std::ostream& out);

// "writing standard output: <reason>" for the failure kept so far (none: an
// empty error).
go::Error stdoutError();

// Flushes out; when it could not take everything that was written to it,
// throws "LOST (writing standard output: <reason>): REMEDY" ("write: output
// failed" in place of the parenthesis for a stream that isn't standard
// output).
void checkShownOnce(std::ostream& out, std::string_view lost, std::string_view remedy);

// The end of a run (main): flushes and closes standard output. A failure
// after a run that succeeded is written to err as "error: writing standard
// output: <reason>" and makes the status 1; the status is returned.
int closeStdout(int status, std::ostream& err);

}  // namespace vost::cli
