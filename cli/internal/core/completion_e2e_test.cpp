// Shell completion of type and object names, through the built binary.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/fake_server.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace {

using vost::testing::FakeServer;
using vost::testing::TempDir;
using vost::testing::VostRunner;

// JSON is also valid YAML, so it can go into config.yaml. The temporary stream closes at the end
// of the statement, which completes the file before the binary starts.
void writeConfig(const TempDir& dir, const std::string& server) {
  std::ofstream(dir.path() / "config.yaml")
      << R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" << server
      << R"(","token":"t","account":"acme","project":"web"}}})";
}

TEST(CompletionE2ETest, KindsWithDescriptions) {
  TempDir dir;
  VostRunner vost(dir);
  // The last argument is the word being completed; empty, it asks for every type. No configuration
  // was written, so the types must come without a context.
  auto r = vost.run({"__complete", "get", ""});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("containers\tcontainer\nct\tcontainer\nvirtualmachines\tVM\nvm\tVM\n")) << r.out;
  EXPECT_NE(r.out.find("\nbaremetals\tbare metal instance\nbm\tbare metal instance\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n:4\n")) << r.out;
}

TEST(CompletionE2ETest, NamesFromTheLocation) {
  FakeServer loc;
  // The first page names a next one, p2, so the client has to ask again. The names come out in
  // page order, web before db, not sorted.
  loc.on("GET", "/v1/projects/acme/web/virtualmachines")
      .json(200, R"({"metadata":{"continue":"p2"},"items":[{"kind":"VirtualMachine","metadata":{"name":"web"}}]})")
      .json(200, R"({"items":[{"kind":"VirtualMachine","metadata":{"name":"db"}}]})");
  TempDir dir;
  writeConfig(dir, loc.url());
  VostRunner vost(dir);
  auto r = vost.run({"__complete", "get", "vm", ""});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "web\ndb\n:4\n");
  auto reqs = loc.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/v1/projects/acme/web/virtualmachines");
  EXPECT_EQ(reqs[1].query, "continue=p2");

  // An unknown type, or no context at all: nothing, and no message.
  r = vost.run({"__complete", "get", "vmz", ""});
  EXPECT_EQ(r.out, ":4\n");
  TempDir empty;
  // An empty folder holds no configuration, yet the exit code stays 0 and the closing line is
  // still printed.
  r = VostRunner(empty).run({"__complete", "get", "vm", ""});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, ":4\n");
}

}  // namespace
