/*
 * Starts a child with posix_spawn, feeds its standard input and collects both outputs in a single
 * poll loop, then reaps it and reports how it ended. Three pipes join parent and child, and each
 * side must drop the ends it does not use, or end of file would not be seen. VostRunner sits on
 * top: it builds the variables for a folder, hands them to runProgram and adds no process handling
 * of its own. Failures to start or to wait are thrown; a time-out or a signal is reported in the
 * result.
 */
#include "testing/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#ifndef VOST_BINARY_DIR
#define VOST_BINARY_DIR "."
#endif

namespace vost::testing {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Owns both ends. A closed end is set to -1, so closing twice does nothing, and runProgram reads
// -1 as "this stream is finished". O_CLOEXEC keeps the ends out of the child, except for the
// copies dup2 makes as its descriptors 0 to 2.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) fail("pipe2");
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (fd[0] >= 0) ::close(fd[0]);
    fd[0] = -1;
  }
  void closeWrite() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
};

}  // namespace

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all = env;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    // A value the caller gave in env wins over the one of this process.
    if (const char* v = std::getenv(name); v && !all.contains(name)) all[name] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

RunResult runProgram(const RunSpec& spec) {
  // A child that exits before reading its input must not kill the test.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.stdinText) posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a time-out kills whatever it started; and
  // default signal handling, whatever the test process set.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argStore{spec.program};
  argStore.insert(argStore.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  // argv points into argStore, which must not change from here until the spawn; the same goes for
  // envp and envStore.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = childEnvironment(spec.env);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawn returns its error instead of setting errno, where fail looks for it.
    errno = rc;
    fail("spawn " + spec.program);
  }
  // Without these the parent would hold the outputs open itself and never read end of file, and a
  // write to a child that has gone would not fail.
  in.closeRead();
  out.closeWrite();
  err.closeWrite();

  RunResult res;
  std::string_view input = spec.stdinText ? std::string_view(*spec.stdinText) : std::string_view();
  // Non-blocking, because a large write could otherwise block here while the child blocks on an
  // output nobody reads. Empty input is closed at once, so the child reads end of file.
  if (spec.stdinText) {
    ::fcntl(in.fd[1], F_SETFL, ::fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);
    if (input.empty()) in.closeWrite();
  } else {
    in.closeWrite();
  }

  auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  char buf[65536];
  // Runs until both outputs reach end of file, not until the child exits: a background process
  // that keeps them open holds the loop until the time-out.
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (out.fd[0] >= 0) fds[outIdx = n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) fds[errIdx = n++] = {err.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) fds[inIdx = n++] = {in.fd[1], POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The negative pid names the whole process group. The loop is left without reading on, and
    // waitpid below then reports SIGKILL.
    if (left.count() <= 0) {
      res.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
    // Waits at most a second per round: with 2500 ms left it waits up to 1000, then works out the
    // rest again.
    int pr = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    auto drain = [&](int idx, Pipe& p, std::string& dst) {
      // One read per round. After a hang-up, data still in the pipe is read first; only a read of
      // 0 bytes or a real error closes the end.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = ::read(p.fd[0], buf, sizeof buf);
      if (r > 0) dst.append(buf, static_cast<size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN)) p.closeRead();
    };
    size_t before = res.out.size();
    drain(outIdx, out, res.out);
    if (spec.onOutput && res.out.size() > before) spec.onOutput(res.out);
    drain(errIdx, err, res.err);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in.fd[1], input.data(), input.size());
      if (w > 0) input.remove_prefix(static_cast<size_t>(w));
      // A child that stopped reading gives EPIPE: the rest of the input is dropped and the run
      // goes on. If 65536 of 1048576 bytes were taken, 983040 stay for later rounds.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) in.closeWrite();
    }
  }
  in.closeWrite();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  if (WIFEXITED(status)) {
    res.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.signal = WTERMSIG(status);
  }
  return res;
}

std::string vostBinary() {
  // An empty VOST_BIN counts as unset.
  if (const char* p = std::getenv("VOST_BIN"); p && *p) return p;
  return VOST_BINARY_DIR "/vost";
}

VostRunner::VostRunner(const TempDir& dir)
    : home(dir.file("home")),
      xdgConfigHome(dir.file("home/.config")),
      config(dir.file("config.yaml")),
      tz("UTC") {
  dir.mkdir("home/.config");
}

std::map<std::string, std::string> VostRunner::environment() const {
  std::map<std::string, std::string> e{{"PATH", "/usr/bin:/bin"}};
  auto put = [&](const char* name, const std::optional<std::string>& v) {
    if (v) e[name] = *v;
  };
  put("HOME", home);
  put("XDG_CONFIG_HOME", xdgConfigHome);
  put("VOST_CONFIG", config);
  put("TZ", tz);
  put("VOST_IDEMPOTENCY_KEY", idempotencyKey);
  // Comes last so that env replaces what was put before, PATH included. The map is built anew for
  // each run, so fields changed between runs take effect.
  for (const auto& [k, v] : env) e[k] = v;
  return e;
}

RunResult VostRunner::run(const std::vector<std::string>& args, std::optional<std::string> stdinText) const {
  return runProgram({.program = vostBinary(),
                     .args = args,
                     .env = environment(),
                     .stdinText = std::move(stdinText),
                     .cwd = cwd,
                     .timeout = timeout,
                     .onOutput = onOutput});
}

}  // namespace vost::testing
