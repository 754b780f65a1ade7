#include "cli/internal/core/termmode.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>

namespace vost::cli {

namespace {

// What the signal handler puts back. Read by the handler, so plain data only.
struct termios savedTerm;
int savedFd = -1;
const char* savedMessage = "";
volatile sig_atomic_t termSaved = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous[std::size(kEndingSignals)];

extern "C" void restoreTermAndDie(int sig) {
  if (termSaved) {
    ::tcsetattr(savedFd, TCSANOW, &savedTerm);
    if (*savedMessage) {
      ssize_t ignored = ::write(STDERR_FILENO, savedMessage, std::strlen(savedMessage));
      (void)ignored;
    }
  }
  // SA_RESETHAND put the default action back: the process ends by this signal
  // as it would have without us.
  ::raise(sig);
}

}  // namespace

TerminalMode::TerminalMode(int fd, const std::function<void(struct termios&)>& change, const char* afterSignal) {
  struct termios current;
  if (::tcgetattr(fd, &current) != 0) return;
  savedTerm = current;
  savedFd = fd;
  savedMessage = afterSignal ? afterSignal : "";
  struct termios t = current;
  change(t);
  struct sigaction sa {};
  sa.sa_handler = restoreTermAndDie;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (size_t i = 0; i < std::size(kEndingSignals); i++) ::sigaction(kEndingSignals[i], &sa, &previous[i]);
  termSaved = 1;
  active_ = true;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) restore();
  active_ = termSaved;
}

TerminalMode::~TerminalMode() {
  restore();
}

void TerminalMode::restore() {
  if (!active_) return;
  active_ = false;
  ::tcsetattr(savedFd, TCSANOW, &savedTerm);
  termSaved = 0;
  for (size_t i = 0; i < std::size(kEndingSignals); i++) ::sigaction(kEndingSignals[i], &previous[i], nullptr);
}

}  // namespace vost::cli
