// kit check and kit push run as the built binary: kit files of every size
// and fault, and pushes to a real registry that skopeo then reads back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/fake_server.h"
#include "testing/registry.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

const std::string kWebImage = "registry.example.com/blog/web@sha256:" + std::string(64, 'a');

// A kit of two roles; body replaces web's container spec when given.
std::string blogKit(const std::string& webImage = "{{images.web}}") {
  return "apiVersion: apps.vostrel.io/v1\n"
         "kind: Kit\n"
         "metadata:\n"
         "  name: blog\n"
         "  version: \"1.0\"\n"
         "spec:\n"
         "  images:\n"
         "    web: " +
         kWebImage +
         "\n"
         "  roles:\n"
         "    web:\n"
         "      resources:\n"
         "        - kind: Container\n"
         "          metadata:\n"
         "            name: web\n"
         "          spec:\n"
         "            image: \"" +
         webImage +
         "\"\n"
         "            profile: small\n"
         "    db:\n"
         "      resources:\n"
         "        - kind: Volume\n"
         "          metadata:\n"
         "            name: \"{{app}}-db\"\n"
         "          spec:\n"
         "            sizeGiB: 10\n";
}

// The kit padded with a comment to exactly size bytes.
std::string kitOfSize(size_t size) {
  std::string kit = blogKit() + "# ";
  kit.append(size - kit.size() - 1, 'x');
  return kit + "\n";
}

class KitTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::VostRunner vost{dir};

  void SetUp() override { vost.cwd = dir.path().string(); }
};

TEST_F(KitTest, CheckReadsAndRendersTheKit) {
  dir.write("kit.yaml", blogKit());
  dir.write("big.yaml", kitOfSize(1048576));
  dir.write("bigger.yaml", kitOfSize(1048577));
  dir.write("bad.yaml", blogKit("{{images.nope}}"));
  dir.write("empty.yaml", "");
  struct Row {
    std::string file, out, err;
  } rows[] = {
      {"kit.yaml", "blog 1.0: ok (2 roles: db, web)\n", ""},
      {"big.yaml", "blog 1.0: ok (2 roles: db, web)\n", ""},
      {"bigger.yaml", "", "error: bigger.yaml: a kit is at most 1048576 bytes\n"},
      {"bad.yaml", "", "error: bad.yaml: kit: "},
      {"empty.yaml", "", "error: empty.yaml: kit: "},
      {"missing.yaml", "", "error: open missing.yaml: no such file or directory\n"},
      {".", "", "error: read .: is a directory\n"},
  };
  for (const Row& row : rows) {
    auto r = vost.run({"kit", "check", row.file});
    EXPECT_EQ(r.exitCode, row.out.empty() ? 1 : 0) << row.file << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.file;
    EXPECT_EQ(r.err.substr(0, row.err.size()), row.err) << row.file;
    if (row.err.ends_with(": ")) {
      EXPECT_GT(r.err.size(), row.err.size() + 1) << r.err;
    }
  }
}

TEST_F(KitTest, BareKitPrintsItsHelp) {
  auto r = vost.run({"kit"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Check and publish kits"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  check "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  push "), std::string::npos) << r.out;
  r = vost.run({"--help"});
  EXPECT_NE(r.out.find("Apps:\n  app "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  kit "), std::string::npos) << r.out;
}

// The manifest at host/repo:tag as the registry serves it, or "" when skopeo fails.
std::string rawManifest(const std::string& ref) {
  auto r = testing::skopeo({"inspect", "--raw", "--tls-verify=false", "docker://" + ref});
  return r.exitCode == 0 ? r.out : "";
}

TEST_F(KitTest, PushTagsTheVersionAndLatest) {
  std::string kit = blogKit();
  dir.write("kit.yaml", kit);
  const std::string host = testing::sharedRegistry().host();
  auto r = vost.run({"kit", "push", "kit.yaml", host + "/kitpush/blog", "--latest"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string prefix = host + "/kitpush/blog@sha256:";
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  const std::string digest = r.out.substr(host.size() + std::string("/kitpush/blog@").size());
  ASSERT_EQ(digest, "sha256:" + digest.substr(7, 64) + "\n");

  std::string version = rawManifest(host + "/kitpush/blog:1.0");
  ASSERT_NE(version, "");
  EXPECT_EQ(rawManifest(host + "/kitpush/blog:latest"), version);
  EXPECT_EQ(testing::sha256Of(version) + "\n", digest);
  auto m = nlohmann::json::parse(version);
  EXPECT_EQ(m["artifactType"], "application/vnd.vostrel.kit.v1");
  EXPECT_EQ(m["config"]["mediaType"], "application/vnd.oci.empty.v1+json");
  EXPECT_FALSE(m.contains("subject"));
  EXPECT_FALSE(m.contains("annotations"));
  ASSERT_EQ(m["layers"].size(), 1u);
  const auto& layer = m["layers"][0];
  EXPECT_EQ(layer["mediaType"], "application/vnd.vostrel.kit.v1+yaml");
  EXPECT_EQ(layer["digest"], testing::sha256Of(kit));
  EXPECT_EQ(layer["size"], kit.size());
  EXPECT_EQ(layer["annotations"], nlohmann::json({{"org.opencontainers.image.title", "kit.yaml"}}));

  // The layer is the file, byte for byte.
  std::string out = dir.mkdir("copy");
  auto copy = testing::skopeo(
      {"copy", "--src-tls-verify=false", "docker://" + host + "/kitpush/blog:1.0", "oci:" + out + ":v"});
  ASSERT_EQ(copy.exitCode, 0) << copy.err;
  std::string hex = testing::sha256Of(kit).substr(7);
  EXPECT_EQ(dir.read("copy/blobs/sha256/" + hex), kit);
}

TEST_F(KitTest, PushUsesTheTagOfREF) {
  dir.write("kit.yaml", blogKit());
  const std::string host = testing::sharedRegistry().host();
  auto r = vost.run({"kit", "push", "kit.yaml", host + "/kitpush/tagged:stable"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind(host + "/kitpush/tagged@sha256:", 0), 0u) << r.out;
  EXPECT_NE(rawManifest(host + "/kitpush/tagged:stable"), "");
  EXPECT_EQ(rawManifest(host + "/kitpush/tagged:1.0"), "");
  EXPECT_EQ(rawManifest(host + "/kitpush/tagged:latest"), "");
}

TEST_F(KitTest, PushRefusesBeforeAnyRequest) {
  dir.write("kit.yaml", blogKit());
  dir.write("bad.yaml", blogKit("{{images.nope}}"));
  // Nothing listens here: a refusal must come before any request.
  const std::string host = "127.0.0.1:" + std::to_string(testing::closedPort());
  auto r = vost.run({"kit", "push", "kit.yaml", host + "/kits/blog@sha256:" + std::string(64, 'a')});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("error: REF is a repository or a tag, not a digest\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;

  r = vost.run({"kit", "push", "bad.yaml", host + "/kits/blog"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("error: bad.yaml: kit: ", 0), 0u) << r.err;

  r = vost.run({"kit", "push", "kit.yaml", host + "/Kits/blog"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");

  r = vost.run({"kit", "push", "kit.yaml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("error: vost kit push needs REF\n", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vost::cli
