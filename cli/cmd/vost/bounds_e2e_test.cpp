// What the program reads has a bound, end to end through the binary: every
// file it is given (a device that never ends fails at once, in bounded
// memory), YAML whose aliases would expand without end, and the servers'
// replies.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/internal/platform/platform_testing.h"

namespace vost::cli {
namespace {

class Bounds : public testsupport::PlatformCommandTest {
 protected:
  void SetUp() override {
    PlatformCommandTest::SetUp();
    writeConfig("lab", R"("cred":{"kind":"location","server":")" + location.url() +
                           R"(","token":"","localCredential":"c1","keyFile":"/dev/zero"})");
    vost.timeout = std::chrono::seconds(60);
    dir.write("cert.pem", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
  }

  // A run of the binary through the shell, which limits its address space
  // to 1 GiB first (not under AddressSanitizer, whose shadow memory alone is
  // far more) and may feed its standard input from a command.
  testing::RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                         std::map<std::string, std::string> env = {}) const {
#ifdef __SANITIZE_ADDRESS__
    std::string script = "";
#else
    std::string script = "ulimit -v 1048576 && ";
#endif
    script += input.empty() ? R"(exec "$0" "$@")" : input + R"( | "$0" "$@")";
    std::vector<std::string> all = {"-c", script, testing::vostBinary()};
    all.insert(all.end(), args.begin(), args.end());
    auto environment = vost.environment();
    for (auto& [k, v] : env) environment[k] = v;
    return testing::runProgram(
        {.program = "/bin/sh", .args = all, .env = environment, .cwd = dir.path().string(), .timeout = vost.timeout});
  }
};

// Each file input, given a device that never ends: the bound's message, in
// well under a second of reading, nothing sent and nothing printed.
TEST_F(Bounds, EveryFileInputStopsAtItsBound) {
  const std::string pem = ": more than 64 KiB; a PEM file is at most 64 KiB\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string input = "";  // a command whose output is the standard input
    std::map<std::string, std::string> env = {};
  } cases[] = {
      {{"secret", "set", "registry", "--from-file", "k=/dev/zero"},
       "error: /dev/zero: more than 64 KiB; a secret's value is at most 64 KiB\n"},
      {{"location", "certificate", "upload", "web", "--cert", "/dev/zero", "--key", "cert.pem"},
       "error: /dev/zero" + pem},
      {{"location", "certificate", "upload", "web", "--cert", "cert.pem", "--key", "/dev/zero"},
       "error: /dev/zero" + pem},
      {{"acme-account", "create", "a1", "--directory-ca", "/dev/zero", "--agree-tos"}, "error: /dev/zero" + pem},
      {{"location", "certificate", "acme", "web", "--name", "h.example.com", "--http01", "--agree-tos",
        "--directory-ca", "/dev/zero"},
       "error: /dev/zero" + pem},
      {{"installer", "write", "registry.example.com/vostrel/release:1.4.0", "out.img", "--network-yaml", "/dev/zero"},
       "error: /dev/zero: more than 1 MiB; a network file is at most 1 MiB\n"},
      {{"apply", "-f", "/dev/zero"}, "error: /dev/zero: more than 64 MiB; a manifest is at most 64 MiB\n"},
      {{"apply", "-f", "-"}, "error: -: more than 64 MiB; a manifest is at most 64 MiB\n", "yes"},
      {{"app", "install", "blog", "registry.example.com/kits/blog:1.4", "--inputs-file", "/dev/zero"},
       "error: /dev/zero: more than 16 MiB; an inputs file is at most 16 MiB\n"},
      {{"machine", "deploy", "m1", "--image", "registry.example.com/os:1", "--user-data", "/dev/zero"},
       "error: /dev/zero: more than 64 KiB; user data is at most 64 KiB\n"},
      {{"machine", "deploy", "m1", "--image", "registry.example.com/os:1", "--ssh-key", "/dev/zero"},
       "error: /dev/zero: more than 1 MiB; an SSH key file is at most 1 MiB\n"},
      {{"--context", "plat", "platform", "probe-sites", "add", "s1", "--token-file", "/dev/zero"},
       "error: /dev/zero: more than 64 KiB; a token file is at most 64 KiB\n"},
      {{"context", "list"},
       "error: /dev/zero: more than 16 MiB; the configuration is at most 16 MiB\n",
       "",
       {{"VOST_CONFIG", "/dev/zero"}}},
      {{"context", "token", "cred"},
       "error: this context's local credential key: /dev/zero: more than 64 KiB; a key file is at most 64 KiB\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    auto start = std::chrono::steady_clock::now();
    auto r = run(c.args, c.input, c.env);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10) * testing::kSlowBuild);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(sent(), 0u);
  }
}

// One long scalar aliased over and over: few nodes, gigabytes of text. The
// kit and the node network file are refused by the size their aliases would
// make.
TEST_F(Bounds, YAMLAliasesAreBoundedInBytes) {
  std::string aliases;
  for (int i = 0; i < 150000; ++i) aliases += "*s,";
  dir.write("bomb-kit.yaml", "kind: Kit\nname: bomb\nversion: 1.0.0\nx: &s " + std::string(400000, 'x') + "\nroles: [" +
                                 aliases + "*s]\n");
  dir.write("network.yaml", "apiVersion: v1\nkind: NodeNetworkConfig\nx: &s " + std::string(400000, 'x') +
                                "\nspec: {a: [" + aliases + "*s]}\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"kit", "check", "bomb-kit.yaml"},
                                             {"installer", "write", "registry.example.com/vostrel/release:1.4.0",
                                              "out.img", "--network-yaml", "network.yaml"}}) {
    SCOPED_TRACE(args[0]);
    auto start = std::chrono::steady_clock::now();
    auto r = run(args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10) * testing::kSlowBuild);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("yaml: document contains excessive aliasing"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

// An error reply is read up to 1 MiB and an object up to 64 MiB; past that
// the command says so in one line.
TEST_F(Bounds, RepliesPastTheirBound) {
  const std::string path = "/v1/projects/acme/default/virtualmachines/web";
  location.on("GET", path).json(500, R"({"code":"internal","message":")" + std::string(200 << 20 >> 4, 'm') + R"("})");
  auto r = run({"get", "vm", "web"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: HTTP 500 from GET " + path + ": the error reply is more than 1 MiB (account acme, context lab).\n");

  location.on("GET", path)
      .clear()
      .json(200, R"({"kind":"VirtualMachine","metadata":{"name":"web"},"spec":{"x":")" + std::string(65 << 20, 'v') +
                     R"("}})");
  r = run({"get", "vm", "web"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: GET " + path + ": the reply is more than 64 MiB\n");
}

}  // namespace
}  // namespace vost::cli
