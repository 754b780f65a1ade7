/*
 * Tests runProgram with small shell scripts, VostRunner with /usr/bin/env in place of the real
 * binary, and TempDir on its own. The sh helper carries most of the runner tests, each of which
 * checks one way a child can use its streams or end. The VostRunner test changes variables of the
 * test process itself, so it puts VOST_BIN back at the end.
 */
#include "testing/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace vost::testing {
namespace {

RunResult sh(const std::string& script, std::vector<std::string> args = {},
             std::optional<std::string> stdinText = std::nullopt, std::map<std::string, std::string> env = {},
             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  // After -c and the script, the shell takes the next word as $0; the "sh" fills that place so
  // that args begin at $1.
  args.insert(args.begin(), {"-c", script, "sh"});
  env["PATH"] = "/usr/bin:/bin";
  return runProgram({.program = "/bin/sh", .args = args, .env = env, .stdinText = stdinText, .timeout = timeout});
}

TEST(Runner, ArgumentsEnvironmentInputAndStatus) {
  // printf repeats its format for each argument, so "a", "b c" and "" give "a|b c||": the space
  // and the empty argument both survive.
  auto r = sh(R"(printf '%s|' "$@"; echo "$FOO"; cat; echo oops >&2; exit 3)", {"a", "b c", ""}, "in\n",
              {{"FOO", "bar"}});
  EXPECT_EQ(r.out, "a|b c||bar\nin\n");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timedOut);
}

TEST(Runner, NoInputReadsEndOfFile) {
  auto r = sh("cat; echo done");
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.exitCode, 0);
  // Input "" goes through a pipe closed at once, unlike the nullopt above, which opens /dev/null.
  EXPECT_EQ(sh("cat", {}, "").out, "");
}

TEST(Runner, LargeStreamsBothWaysDoNotDeadlock) {
  // 3145728 bytes, far more than a pipe holds: cat stops reading unless its output is drained
  // while the input is still being written.
  std::string input(3 << 20, 'x');
  auto r = sh("cat; head -c 2000000 /dev/zero >&2", {}, input);
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_EQ(r.err.size(), 2000000u);
  EXPECT_EQ(r.exitCode, 0);
}

TEST(Runner, ChildThatIgnoresInputDoesNotBreakTheRun) {
  // The input does not fit in the pipe, so the runner is left with bytes to write when the child
  // has gone.
  auto r = sh("exit 0", {}, std::string(1 << 20, 'x'));
  EXPECT_EQ(r.exitCode, 0);
}

TEST(Runner, TimeOutKillsTheChildAndWhatItStarted) {
  auto start = std::chrono::steady_clock::now();
  // The shell waits for a sleep of 30 s; the bound of 10 s below shows that the run ended by the
  // time-out of 200 ms.
  auto r = sh("sleep 30 & wait", {}, std::nullopt, {}, std::chrono::milliseconds(200));
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Runner, SignalIsReported) {
  auto r = sh("kill -TERM $$");
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.exitCode, -1);
}

TEST(Runner, MissingProgramThrows) {
  EXPECT_THROW(runProgram({.program = "/nonexistent/vost"}), std::runtime_error);
}

// The environment env printed, less the sanitizers' settings, which the
// runner passes on so that a sanitizer build's vost reports where its tests do.
std::string withoutSanitizerOptions(const std::string& env) {
  std::string out;
  std::istringstream in(env);
  for (std::string line; std::getline(in, line);) {
    // Only the name before '=' is tested, so a value that ends in SAN_OPTIONS does not drop its
    // line.
    if (!line.substr(0, line.find('=')).ends_with("SAN_OPTIONS")) out += line + "\n";
  }
  return out;
}

TEST(VostRunner, CleanEnvironmentInsideTheFolder) {
  TempDir dir;
  const char* old = std::getenv("VOST_BIN");
  // Copied, because setenv may invalidate the pointer getenv gave.
  std::string saved = old ? old : "";
  setenv("VOST_BIN", "/usr/bin/env", 1);
  // Set in this process only; the exact comparison below fails if the child inherits it.
  setenv("VOST_LEAK_CHECK", "1", 1);
  VostRunner vost(dir);
  vost.idempotencyKey = "key-1";
  vost.env["VOST_TOKEN"] = "t";
  auto r = vost.run({});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string d = dir.path().string();
  // The names come in alphabetical order because the environment is built from a std::map.
  EXPECT_EQ(withoutSanitizerOptions(r.out),
            "HOME=" + d + "/home\nPATH=/usr/bin:/bin\nTZ=UTC\nVOST_CONFIG=" + d +
                "/config.yaml\nVOST_IDEMPOTENCY_KEY=key-1\nVOST_TOKEN=t\nXDG_CONFIG_HOME=" + d + "/home/.config\n");
  EXPECT_TRUE(dir.exists("home/.config"));

  vost.tz.reset();
  vost.config.reset();
  vost.env["TZ"] = "Europe/Paris";
  // env's own -u option removes the variable, which shows that the arguments reach the program.
  r = vost.run({"-u", "VOST_TOKEN"});
  EXPECT_EQ(r.out.find("VOST_CONFIG="), std::string::npos);
  EXPECT_EQ(r.out.find("VOST_TOKEN="), std::string::npos);
  EXPECT_NE(r.out.find("TZ=Europe/Paris\n"), std::string::npos);

  unsetenv("VOST_LEAK_CHECK");
  if (old)
    setenv("VOST_BIN", saved.c_str(), 1);
  else
    unsetenv("VOST_BIN");
}

TEST(TempDir, FilesAndCleanUp) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    dir.write("a/b.txt", "hello", 0600);
    EXPECT_EQ(dir.read("a/b.txt"), "hello");
    EXPECT_EQ(dir.mode("a/b.txt"), 0600u);
    EXPECT_TRUE(dir.exists("a"));
    EXPECT_FALSE(dir.exists("c"));
    // The folder made read-only below has content, so clean-up works only if the destructor
    // restores write permission first.
    dir.mkdir("locked/inner");
    dir.write("locked/inner/f", "x");
    ::chmod(dir.file("locked").c_str(), 0500);
    EXPECT_THROW(dir.read("missing"), std::runtime_error);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace vost::testing
