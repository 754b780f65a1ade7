/*
 * Forks a child onto the slave side of a pseudo-terminal and, from the master side, types to it
 * and collects what it prints. Reading happens in pump alone, which appends to screen_ or out_ and
 * clears masterOpen_ or outOpen_ when that stream ends. The expect calls and wait run pump in a
 * loop, so output gathers only while one of them is active. Once wait has reaped the child it sets
 * pid_ to -1, and signal and the destructor then send nothing.
 */
#include "testing/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vost::testing {

namespace {

// Reads errno, so it has to be called straight after the failing call.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

int openMaster() {
  int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail("posix_openpt");
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) fail("grantpt");
  return fd;
}

}  // namespace

PtyProcess::PtyProcess(const RunSpec& spec, PtyOutput output) {
  master_ = openMaster();
  // ptsname returns a static buffer that the second call below overwrites, hence the copy into a
  // string.
  std::string slaveName = ::ptsname(master_);
  int pipeFds[2] = {-1, -1};
  std::string outName;
  if (output == PtyOutput::terminal) {
    outPipe_ = openMaster();
    outName = ::ptsname(outPipe_);
  } else if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    fail("pipe");
  }

  // The argument and environment arrays are built before the fork, so the child allocates nothing
  // before execve. They point into argStore and envStore, which must not change from here on.
  std::vector<std::string> argStore{spec.program};
  argStore.insert(argStore.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = childEnvironment(spec.env);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // A session of its own whose controlling terminal is the slave, so that
    // Ctrl-C typed at the master reaches the child as SIGINT.
    ::setsid();
    int slave = ::open(slaveName.c_str(), O_RDWR);
    if (slave < 0) ::_exit(127);
    ::ioctl(slave, TIOCSCTTY, 0);
    int out = pipeFds[1];
    if (!outName.empty()) {
      // Not the controlling terminal; output passes without "\n" becoming "\r\n".
      out = ::open(outName.c_str(), O_RDWR | O_NOCTTY);
      if (out < 0) ::_exit(127);
      struct termios t;
      if (::tcgetattr(out, &t) == 0) {
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(out, TCSANOW, &t);
      }
    }
    ::dup2(slave, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    // The slave was opened without O_CLOEXEC, so the extra descriptor is closed by hand; the
    // pipe's ends close themselves at execve.
    if (slave > STDERR_FILENO) ::close(slave);
    if (!outName.empty() && out > STDERR_FILENO) ::close(out);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) ::_exit(127);
    ::execve(spec.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent must give up its copy of the write end, or the pipe would never report its end
  // after the child exits.
  if (outName.empty()) {
    ::close(pipeFds[1]);
    outPipe_ = pipeFds[0];
  }
}

PtyProcess::~PtyProcess() {
  // The test for a positive pid matters: kill with -1 would signal every process the user may
  // signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (outPipe_ >= 0) ::close(outPipe_);
  if (master_ >= 0) ::close(master_);
}

bool PtyProcess::pump(std::chrono::milliseconds limit) {
  if (!masterOpen_ && !outOpen_) return false;
  // poll skips an entry whose descriptor is -1 and leaves its revents 0, so a stream that has
  // ended is not read again.
  pollfd fds[2] = {{masterOpen_ ? master_ : -1, POLLIN, 0}, {outOpen_ ? outPipe_ : -1, POLLIN, 0}};
  int n = ::poll(fds, 2, static_cast<int>(limit.count()));
  if (n < 0 && errno != EINTR) fail("poll");
  char buf[4096];
  if (fds[0].revents) {
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got > 0)
      screen_.append(buf, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR)
      masterOpen_ = false;  // EIO: every slave end is closed
  }
  if (fds[1].revents) {
    ssize_t got = ::read(outPipe_, buf, sizeof buf);
    if (got > 0)
      out_.append(buf, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR)
      outOpen_ = false;
  }
  // True means only that a stream was open on entry: it is also the result of a time-out with
  // nothing read.
  return true;
}

// seen and open are references to members that pump changes, so each round sees the new state. The
// text is looked for before open is tested, so text that came just before the stream closed still
// counts.
bool PtyProcess::waitFor(const std::string& seen, const bool& open, std::string_view text,
                         std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (seen.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !open) return false;
    pump(left);
  }
  return true;
}

bool PtyProcess::expect(std::string_view text, std::chrono::milliseconds limit) {
  return waitFor(screen_, masterOpen_, text, limit);
}

bool PtyProcess::expectOut(std::string_view text, std::chrono::milliseconds limit) {
  return waitFor(out_, outOpen_, text, limit);
}

void PtyProcess::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(master_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write to the terminal");
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void PtyProcess::interrupt() {
  struct termios t;
  char intr = 0x03;
  // Without a usable setting the usual Ctrl-C byte, 3, is typed. The terminal turns the character
  // into SIGINT only while its ISIG mode is on; otherwise the child reads it as input.
  if (::tcgetattr(master_, &t) == 0 && t.c_cc[VINTR] != _POSIX_VDISABLE) intr = static_cast<char>(t.c_cc[VINTR]);
  write(std::string_view(&intr, 1));
}

void PtyProcess::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

RunResult PtyProcess::wait(std::chrono::milliseconds limit) {
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      r.timedOut = true;
      break;
    }
    // Slices of at most 50 ms let the loop notice the child's end even when no output comes. With
    // both streams closed pump returns at once, and the short sleep keeps the loop from spinning.
    if (!pump(std::min(left, std::chrono::milliseconds(50)))) ::usleep(1000);
  }
  pid_ = -1;
  // What the child wrote before it ended.
  while ((masterOpen_ || outOpen_) && pump(std::chrono::milliseconds(100))) {
    // Stops as soon as nothing is ready, since a process the child left behind may hold a stream
    // open with no end in sight.
    pollfd fds[2] = {{masterOpen_ ? master_ : -1, POLLIN, 0}, {outOpen_ ? outPipe_ : -1, POLLIN, 0}};
    if (::poll(fds, 2, 0) <= 0) break;
  }
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = out_;
  r.err = screen_;
  return r;
}

bool PtyProcess::echoOn() const {
  struct termios t;
  if (::tcgetattr(master_, &t) != 0) return false;
  return (t.c_lflag & ECHO) != 0;
}

}  // namespace vost::testing
