// What the end-to-end tests of the platform commands share (tests only): a
// recording fake platform and a fake location, a configuration with a
// platform context and a location context, and runs of the built binary.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cli/internal/core/context_testing.h"
#include "internal/gocompat/time.h"
#include "testing/fake_server.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::cli::testsupport {

// Now plus the offset, as RFC 3339 in UTC.
inline std::string rfc3339(go::Duration offset) {
  return go::now().Add(offset).UTC().Format(go::kRFC3339);
}

class PlatformCommandTest : public ::testing::Test {
 protected:
  testing::FakeServer platform;
  testing::FakeServer location;
  testing::TempDir dir;
  testing::VostRunner vost{dir};
  const std::string token = jwt(std::time(nullptr) + 3600);

  void SetUp() override {
    vost.idempotencyKey = "K";
    writeConfig("plat");
  }

  // Contexts: "plat" (the platform, account acme), "anon" (the platform, no
  // account), "lab" (a location, account acme), and any more given as JSON
  // members ("name":{...}).
  void writeConfig(const std::string& current, const std::string& more = "") {
    std::string text = R"({"current":")" + current + R"(","contexts":{)" + R"("plat":)" + platformContext("acme") +
                       R"(,"anon":)" + platformContext("") + R"(,"lab":{"kind":"location","server":")" +
                       location.url() + R"(","token":"t","account":"acme"})";
    if (!more.empty()) text += "," + more;
    text += "}}";
    dir.write("config.yaml", text, 0600);
  }

  std::string platformContext(const std::string& account) const {
    std::string c =
        R"({"kind":"platform","server":")" + platform.url() + R"(","token":")" + token + R"(","refreshToken":"r1")";
    if (!account.empty()) c += R"(,"account":")" + account + R"(")";
    return c + "}";
  }

  testing::RunResult run(const std::vector<std::string>& args) const { return vost.run(args); }

  // A run that must succeed: its standard output.
  std::string ok(const std::vector<std::string>& args) const {
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 0) << join(args) << ": " << r.err;
    return r.out;
  }

  // A run that must fail with nothing on standard output: its standard error.
  std::string fail(const std::vector<std::string>& args) const {
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1) << join(args);
    EXPECT_EQ(r.out, "") << join(args);
    return r.err;
  }

  // The last request the platform saw.
  testing::RecordedRequest last() const {
    auto reqs = platform.requests();
    return reqs.empty() ? testing::RecordedRequest{} : reqs.back();
  }

  size_t sent() const { return platform.requestCount() + location.requestCount(); }

  static std::string join(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
  }
};

}  // namespace vost::cli::testsupport
