// Runs a program as a subprocess for end-to-end tests: arguments, a clean
// environment, optional standard input; gives back stdout, stderr and the exit
// status. Both outputs are read as they come (no deadlock on large output) and
// a child that outlives the time-out is killed.
//
//   testing::TempDir dir;
//   testing::VostRunner vost(dir);          // HOME, XDG_CONFIG_HOME, VOST_CONFIG inside dir; TZ=UTC
//   vost.env["VOST_TOKEN"] = "t";
//   auto r = vost.run({"volume", "list"});
//   EXPECT_EQ(r.exitCode, 0) << r.err;
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace vost::testing {

// How many times longer a sanitizer build takes: the time bounds of tests
// that show a refusal comes soon (not after gigabytes or a network time-out)
// are multiplied by it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSlowBuild = 10;
#else
inline constexpr int kSlowBuild = 1;
#endif

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // the exit status, or -1 when a signal ended the child
  int signal = 0;     // the signal that ended it, 0 when it exited
  bool timedOut = false;
};

struct RunSpec {
  std::string program;            // absolute path
  std::vector<std::string> args;  // without the program name
  // The whole environment of the child; nothing is inherited.
  std::map<std::string, std::string> env;
  std::optional<std::string> stdinText;  // nullopt: stdin is /dev/null
  std::string cwd;                       // "" keeps the current folder
  std::chrono::milliseconds timeout{120000};
  // Called with all of standard output so far each time more of it arrives
  // (to act while the child still runs, e.g. end a stream it follows).
  std::function<void(const std::string& out)> onOutput;
};

RunResult runProgram(const RunSpec& spec);

// A child's environment as NAME=value strings: env, plus the sanitizer
// options of this process (ASAN_OPTIONS and the like, which only the
// sanitizer builds set), so that a child built with a sanitizer reports as
// the test itself does instead of with its defaults.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& env);

// The vost binary under test: $VOST_BIN (CTest sets it), else the build's.
std::string vostBinary();

class VostRunner {
 public:
  // HOME is dir/home, XDG_CONFIG_HOME dir/home/.config, VOST_CONFIG
  // dir/config.yaml (not created), TZ UTC, PATH /usr/bin:/bin.
  explicit VostRunner(const TempDir& dir);

  // nullopt leaves the variable out of the child's environment.
  std::optional<std::string> home, xdgConfigHome, config, tz, idempotencyKey;
  // More variables; they win over the ones above.
  std::map<std::string, std::string> env;
  std::string cwd;
  std::chrono::milliseconds timeout{120000};
  std::function<void(const std::string& out)> onOutput;  // as RunSpec's

  RunResult run(const std::vector<std::string>& args, std::optional<std::string> stdinText = std::nullopt) const;
  // The environment run() gives the child.
  std::map<std::string, std::string> environment() const;
};

}  // namespace vost::testing
