// The built binary, run as a user runs it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "testing/runner.h"
#include "testing/tempdir.h"
#include "vost_constants.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome runVost(const std::vector<std::string>& args) {
  vost::testing::TempDir dir;
  vost::testing::VostRunner vost(dir);
  auto r = vost.run(args);
  return {r.exitCode, r.out, r.err};
}

TEST(VostBinaryTest, NoArgumentsPrintsGroupedHelp) {
  Outcome o = runVost({});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  size_t at = 0;
  for (const char* title : {"Containers, VMs and other resources:", "Apps:", "Signing in and contexts:",
                            "Accounts, quotas and audit:",
                            "The platform's checks and alerts (contacts, endpoint checks):",
                            "Running a location (location admins):", "Running the platform (platform operators):",
                            "Other:"}) {
    size_t next = o.out.find("\n" + std::string(title) + "\n", at);
    ASSERT_NE(next, std::string::npos) << title << "\n" << o.out;
    at = next + 1;
  }
  EXPECT_EQ(runVost({"--help"}).out, o.out);
}

TEST(VostBinaryTest, VersionAndItsUsageError) {
  Outcome o = runVost({"version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string(vost::build::kVersion) + "\n");
  o = runVost({"version", "x"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.starts_with("error: ")) << o.err;
  EXPECT_NE(o.err.find("\"x\""), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("vost version"), std::string::npos) << o.err;
}

TEST(VostBinaryTest, UnknownWordsAndSuggestions) {
  Outcome o = runVost({"bogus"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("unknown command \"bogus\" for \"vost\""), std::string::npos) << o.err;
  o = runVost({"versoin"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: unknown command \"versoin\" for \"vost\"; did you mean version? Commands: vost --help\n");
}

TEST(VostBinaryTest, DocsIsJSONWithTheRootFirst) {
  Outcome o = runVost({"docs"});
  ASSERT_EQ(o.status, 0) << o.err;
  auto j = nlohmann::json::parse(o.out);  // throws on invalid JSON
  const auto& root = j.at("commands").at(0);
  EXPECT_EQ(root.at("path"), "vost");
  EXPECT_EQ(root.at("runnable"), false);
  EXPECT_EQ(root.at("flags").size(), 7u);
  for (const auto& c : j["commands"]) EXPECT_NE(c["path"], "vost docs");
}

// Start-up must not pay for the HTTP engine: it is loaded by the first command
// that talks to a server.
TEST(VostBinaryTest, LibcurlIsNotLoadedAtStart) {
  vost::testing::TempDir dir;
  vost::testing::VostRunner vost(dir);
  vost.env["LD_TRACE_LOADED_OBJECTS"] = "1";
  auto r = vost.run({"version"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libcurl"), std::string::npos) << r.out;
}

}  // namespace
