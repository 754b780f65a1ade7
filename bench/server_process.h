// A fake server in a child process, so that its work and memory stay apart
// from those of what a benchmark measures.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace vost::bench {

// Called by the child once it serves, with the line its parent is to read
// (its URL and whatever else the parent needs); it never returns: the child
// serves until stop ends it.
using Ready = std::function<void(const std::string& line)>;

class ServerProcess {
 public:
  // Forks a child that runs serve, and returns the line it passes to ready.
  std::string start(const std::function<void(const Ready& ready)>& serve) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      close(fds[0]);
      serve([&](const std::string& line) {
        std::string text = line + "\n";
        if (write(fds[1], text.data(), text.size()) < 0) _exit(1);
        close(fds[1]);
        pause();  // until the parent ends us
        _exit(0);
      });
      _exit(1);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    if (line.empty()) std::abort();
    return line;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace vost::bench
