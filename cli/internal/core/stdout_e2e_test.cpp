// Standard output that can't be written: whatever the command, the run ends
// with the reason and exit status 1, and a secret shown only once says that
// it was lost and what brings a new one.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

constexpr const char* kFull = "error: writing standard output: no space left on device\n";

class StdoutE2E : public testing::FakeLocationTest {
 protected:
  // vost with its standard output on /dev/full, where every write fails.
  testing::RunResult runFull(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"-c", "exec \"$0\" \"$@\" >/dev/full", testing::vostBinary()};
    a.insert(a.end(), args.begin(), args.end());
    return testing::runProgram({.program = "/bin/sh",
                                .args = std::move(a),
                                .env = vost.environment(),
                                .cwd = vost.cwd,
                                .timeout = std::chrono::seconds(20)});
  }
};

TEST_F(StdoutE2E, AFullOutputFailsEveryKindOfCommand) {
  server.on("GET", "/v1/projects/acme/default/virtualmachines")
      .json(200, R"({"items":[{"kind":"VirtualMachine","metadata":{"name":"web"},"spec":{"profile":"s"}}]})");
  server.on("GET", "/v1/projects/acme/default/virtualmachines/web")
      .json(200, R"({"kind":"VirtualMachine","metadata":{"name":"web"},"spec":{"profile":"s"}})");
  const std::vector<std::vector<std::string>> commands = {
      {"version"},
      {"--help"},
      {"docs"},
      {"context", "list"},
      {"context", "show"},
      {"get", "vms"},
      {"get", "vm", "web", "-o", "json"},
      {"get", "vms", "-o", "yaml"},
  };
  for (const auto& args : commands) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    auto r = runFull(args);
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_EQ(r.err, kFull) << line;
  }
}

TEST_F(StdoutE2E, AWatchedTableEndsWhenNobodyReads) {
  // The list, then a watch stream that never ends: only the failed output can end the command.
  server.on("GET", "/v1/projects/acme/default/virtualmachines").handle([](const testing::RecordedRequest& q) {
    testing::Reply r;
    if (q.query.find("watch=true") != std::string::npos) {
      r.headers = {{"Content-Type", "text/event-stream"}};
      r.chunked = true;
      r.holdOpen = true;
      return r;
    }
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"({"metadata":{"resourceVersion":5},"items":[{"kind":"VirtualMachine","metadata":{"name":"web"}}]})";
    return r;
  });
  auto r = runFull({"get", "vms", "-w"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kFull);
}

TEST_F(StdoutE2E, ASecretShownOnceThatWasLost) {
  server.on("POST", "/v1/location/key:rotate")
      .json(200, R"({"keyID":"lk-2","previousKeyID":"lk-1","sealedValues":14,"recoveryKey":"VSTK1-abc"})");
  server.on("POST", "/v1/location/consolecode:rotate").json(200, R"({"generation":3,"code":"CODE-3"})");
  server.on("POST", "/v1/location/join-tokens")
      .json(200, R"({"token":"jt.abc.def","expiresAt":"2024-05-07T14:00:00Z","uses":1})");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"location", "key", "rotate"},
       "error: the location key was rotated but its recovery copy could not be written (writing standard output: no "
       "space left on device): rotate again and keep the new copy\n"},
      {{"location", "console-code", "rotate"},
       "error: the console recovery code was rotated but the new code could not be written (writing standard "
       "output: no space left on device): rotate again and keep the new code\n"},
      {{"node", "join-token"},
       "error: the join token was made but could not be written (writing standard output: no space left on "
       "device): make another with vost node join-token\n"},
  };
  for (const Case& c : cases) {
    auto r = runFull(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[1];
    // What goes to standard error before the secret (join-token's how-to) stays.
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    EXPECT_EQ(r.err.find("error:"), r.err.size() - c.err.size()) << r.err;
  }
}

}  // namespace
}  // namespace vost::cli
