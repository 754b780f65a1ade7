// A terminal's mode changed for the time of a scope (echo off for a secret,
// raw mode for an attached console) and put back as it was on every way out:
// when the scope ends, by return or exception, and when a signal that ends
// the process arrives meanwhile (SIGINT, SIGTERM, SIGHUP, SIGQUIT): its
// handler puts the mode back, then the process ends by that same signal.
#pragma once

#include <functional>

struct termios;

namespace vost::cli {

class TerminalMode {
 public:
  // change edits a copy of fd's current settings, which then take effect.
  // Nothing changes (active() is false) when fd is no terminal or the
  // settings can't be set. afterSignal is written to standard error once the
  // mode is back, when a signal ends the process. One at a time per process.
  TerminalMode(int fd, const std::function<void(struct termios&)>& change, const char* afterSignal = "");
  ~TerminalMode();
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  bool active() const { return active_; }
  // Puts the mode back now; later calls (and the destructor) do nothing.
  void restore();

 private:
  bool active_ = false;
};

}  // namespace vost::cli
