// Runs a program in a fresh process with its standard output thrown away:
// wall time, CPU time, peak memory (its maximum resident set, from wait4)
// and exit status.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace vost::bench {

struct ChildResult {
  double seconds = 0;
  double cpu = 0;  // user and system seconds
  double peakMiB = 0;
  int status = -1;
};

// With showErrors the program's standard error stays the caller's (to see why it failed).
inline ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                            bool showErrors = false) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (!showErrors) dup2(null, STDERR_FILENO);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  ChildResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakMiB = ru.ru_maxrss / 1024.0;
  r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace vost::bench
