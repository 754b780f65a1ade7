// Runs a program with a pseudo-terminal as its standard input and standard
// error (its controlling terminal), so that tests can answer prompts as a
// user at a console does, send Ctrl-C or other signals, and look at the
// terminal's settings afterwards. Standard output is kept apart: a pipe, or
// a second terminal.
//
//   testing::PtyProcess p({.program = testing::vostBinary(), .args = {"login", ...}, .env = vost.environment()});
//   ASSERT_TRUE(p.expect("Password: ")) << p.screen();
//   p.write("secret\n");
//   auto r = p.wait();     // r.out: standard output; r.err: everything the terminal showed
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "testing/runner.h"

namespace vost::testing {

// Where the child's standard output goes: a pipe, or a terminal of its own
// (kept apart from the one of standard input and error, with line ends
// passed as they are) for commands that act differently on a console.
enum class PtyOutput { pipe, terminal };

class PtyProcess {
 public:
  // Starts spec.program (spec.stdinText is ignored: the terminal is the input).
  explicit PtyProcess(const RunSpec& spec, PtyOutput output = PtyOutput::pipe);
  ~PtyProcess();  // kills the child if it still runs
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Waits until the terminal has shown text (since the start); false on time-out or end.
  bool expect(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The same for standard output (where some commands put their questions).
  bool expectOut(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Types text at the terminal.
  void write(std::string_view text);
  // Types the terminal's interrupt character (Ctrl-C).
  void interrupt();
  // Sends the child a signal (SIGTERM, SIGHUP ...).
  void signal(int sig);
  // Everything the terminal showed so far (the terminal turns "\n" into "\r\n").
  const std::string& screen() const { return screen_; }
  // Waits for the end (killing the child after the limit): out is standard
  // output, err what the terminal showed.
  RunResult wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Whether the terminal echoes typed text now (also after the child ended).
  bool echoOn() const;

 private:
  // Reads what is available within the limit; false when nothing more can come.
  bool pump(std::chrono::milliseconds limit);
  // Pumps until seen holds text; false on time-out or once its stream is closed.
  bool waitFor(const std::string& seen, const bool& open, std::string_view text, std::chrono::milliseconds limit);

  int master_ = -1;
  int outPipe_ = -1;  // the pipe's read end, or the second terminal's master
  pid_t pid_ = -1;
  std::string screen_;
  std::string out_;
  bool masterOpen_ = true;
  bool outOpen_ = true;
};

}  // namespace vost::testing
