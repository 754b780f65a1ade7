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

// A sha256 digest is 64 hex digits, and 'a' is one, so this is a well-formed reference pinned by
// digest.
const std::string kWebImage = "registry.example.com/blog/web@sha256:" + std::string(64, 'a');

// A kit of two roles; body replaces web's container spec when given.
std::string blogKit(const std::string& webImage = "{{images.web}}") {
  // By default the container names its image through spec.images, which resolves to kWebImage.
  // Passing {{images.nope}} instead gives a file that is valid YAML but names an image the kit
  // doesn't define. The version is quoted so that YAML reads the text 1.0, not a number; the push
  // tests expect that text as the tag.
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
  // The final -1 keeps room for the closing newline: if the kit and "# " took 600 bytes and size
  // were 1000, 399 x's and the newline would make up the rest. size must be at least
  // blogKit().size() + 3, or the unsigned subtraction wraps around.
  std::string kit = blogKit() + "# ";
  kit.append(size - kit.size() - 1, 'x');
  return kit + "\n";
}

// Each test gets a directory and a runner of its own, so kit files of the same name in two tests
// don't meet.
class KitTest : public ::testing::Test {
 protected:
  // Declared before vost, whose initializer takes it: members are built in order of declaration.
  testing::TempDir dir;
  testing::VostRunner vost{dir};

  // The binary runs inside the directory, so tests pass bare file names and the expected errors
  // carry them without a path.
  void SetUp() override { vost.cwd = dir.path().string(); }
};

TEST_F(KitTest, CheckReadsAndRendersTheKit) {
  dir.write("kit.yaml", blogKit());
  // The limit is tested on both sides: 1048576 bytes still pass, and one byte more is refused.
  dir.write("big.yaml", kitOfSize(1048576));
  dir.write("bigger.yaml", kitOfSize(1048577));
  dir.write("bad.yaml", blogKit("{{images.nope}}"));
  dir.write("empty.yaml", "");
  struct Row {
    // An empty out marks a row that must fail. err is compared as a prefix: a text ending in a
    // newline pins the first line whole, while one ending in ": " leaves the cause open.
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
    // An open-ended row still needs a cause after its prefix. The + 1 discounts the closing
    // newline, so "error: bad.yaml: kit: " followed by just a line break fails here.
    if (row.err.ends_with(": ")) {
      EXPECT_GT(r.err.size(), row.err.size() + 1) << r.err;
    }
  }
}

// A kit whose web role reads the fields of an object that db outputs, and
// whose web instance sits on a NIC the kit makes; nics are web's
// instance's NICs, conn how its container names db's host.
std::string shopKit(const std::string& nics = "[{nic: web-nic}]", const std::string& conn = "{{inputs.conn.host}}") {
  // Both arguments are spliced in as raw YAML: nics must be a flow sequence, and conn lands
  // between the quotes of DB_HOST. By default db's output conn reaches web as inputs.conn, whose
  // host and port then fill the env, the when condition and web's own output. The NIC is web's
  // resource 0 and the container resource 1, which is the index the expected errors name.
  return R"(apiVersion: apps.vostrel.io/v1
kind: Kit
metadata: {name: shop, version: "2.0.0"}
spec:
  images:
    web: )" +
         kWebImage +
         R"(
  roles:
    db:
      outputs:
        conn: {host: "{{app}}-db", port: 5432}
      resources:
        - kind: Volume
          metadata: {name: "{{app}}-db"}
          spec: {sizeGiB: 10}
    web:
      inputs:
        conn: {from: db.outputs.conn}
      outputs:
        upstream: "{{inputs.conn.host}}:{{inputs.conn.port}}"
      resources:
        - kind: NetworkInterface
          metadata: {name: web-nic}
          spec: {network: lan}
        - kind: Container
          when: inputs.conn.host != "" && inputs.conn.port != "0"
          metadata: {name: web}
          spec:
            image: "{{images.web}}"
            profile: small
            nics: )" +
         nics + R"(
            env: {DB_HOST: ")" +
         conn + R"(", DB: "{{inputs.conn.host}}:{{inputs.conn.port}}"}
  upgrades:
    - from: "<2.0.0"
      role: web
      run: {image: "{{images.web}}", command: [migrate, "--db={{params.db}}"]}
  parameters:
    - {name: db, default: shop}
)";
}

// The check renders with samples for the inputs, so a role that reads a field
// of an object input passes, as does an instance on a NIC the kit makes (its
// upgrade step takes that NIC's network); the kit's own mistakes still fail.
TEST_F(KitTest, CheckPassesObjectInputsAndExistingNICs) {
  // name labels the row and also names its file, so it turns up in the expected error: "unknown
  // input" is written to "unknown input.yaml". As in the test above, an empty out means that the
  // check must fail.
  struct Row {
    std::string name, kit, out, err;
  } rows[] = {
      {"good", shopKit(), "shop 2.0.0: ok (2 roles: db, web)\n", ""},
      {"unknown input", shopKit("[{nic: web-nic}]", "{{inputs.db.host}}"), "",
       "error: unknown input.yaml: kit: roles.web.resources[1]: spec: env: DB_HOST: {{inputs.db.host}}: unknown "
       "name\n"},
      {"a field of a text", shopKit("[{nic: web-nic}]", "{{params.db.host}}"), "",
       "error: a field of a text.yaml: kit: roles.web.resources[1]: spec: env: DB_HOST: {{params.db.host}}: "
       "params.db has no field host\n"},
      {"groups on an existing NIC", shopKit("[{nic: web-nic, securityGroups: [app-app]}]"), "",
       "error: groups on an existing NIC.yaml: kit: roles.web.resources[1] (Container web): Container spec: nics[0]: "
       "an existing NIC's settings are its own: change NetworkInterface web-nic instead\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write(row.name + ".yaml", row.kit);
    auto r = vost.run({"kit", "check", row.name + ".yaml"});
    EXPECT_EQ(r.exitCode, row.out.empty() ? 1 : 0) << r.err;
    EXPECT_EQ(r.out, row.out);
    // Here stderr is compared whole, so a passing kit must print nothing there and a faulty one
    // exactly one error.
    EXPECT_EQ(r.err, row.err);
  }
}

// A group run without a subcommand counts as a request for help: it exits with 0 and lists its
// commands on stdout.
TEST_F(KitTest, BareKitPrintsItsHelp) {
  auto r = vost.run({"kit"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Check and publish kits"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  check "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  push "), std::string::npos) << r.out;
  r = vost.run({"--help"});
  // The match runs across the line break, so app has to be the first command under the Apps
  // heading, not just one of them.
  EXPECT_NE(r.out.find("Apps:\n  app "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  kit "), std::string::npos) << r.out;
}

// The manifest at host/repo:tag as the registry serves it, or "" when skopeo fails.
std::string rawManifest(const std::string& ref) {
  // --raw returns the manifest's bytes as stored, without reformatting, so their hash can be
  // compared with the digest that push printed. A failed read becomes "", which lets a test assert
  // that a tag doesn't exist.
  auto r = testing::skopeo({"inspect", "--raw", "--tls-verify=false", "docker://" + ref});
  return r.exitCode == 0 ? r.out : "";
}

// Checks one push from three sides: the digest it prints, the manifest behind both tags, and the
// layer's bytes after skopeo has copied them out.
TEST_F(KitTest, PushTagsTheVersionAndLatest) {
  std::string kit = blogKit();
  dir.write("kit.yaml", kit);
  // The registry is shared, so each pushing test uses a repository of its own (kitpush/blog here,
  // kitpush/tagged below); a tag left by one can't upset the other's check for missing tags.
  const std::string host = testing::sharedRegistry().host();
  auto r = vost.run({"kit", "push", "kit.yaml", host + "/kitpush/blog", "--latest"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string prefix = host + "/kitpush/blog@sha256:";
  // rfind with position 0 can only match at the very start, so this is a starts-with test.
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  // The digest keeps the newline that ends the output; the comparison with the manifest's hash
  // below adds one to match.
  const std::string digest = r.out.substr(host.size() + std::string("/kitpush/blog@").size());
  // "sha256:" is 7 characters long. The equality holds only when exactly 64 characters and one
  // newline follow it, so any further output fails the test.
  ASSERT_EQ(digest, "sha256:" + digest.substr(7, 64) + "\n");

  std::string version = rawManifest(host + "/kitpush/blog:1.0");
  // Has to come before the comparison with latest: two failed reads would both be "" and count as
  // equal.
  ASSERT_NE(version, "");
  EXPECT_EQ(rawManifest(host + "/kitpush/blog:latest"), version);
  // The printed digest is that of the manifest, not of the kit file; the file's own digest is the
  // layer's, checked below.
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
  // The whole object is compared, so the file name as title must be the layer's only annotation.
  EXPECT_EQ(layer["annotations"], nlohmann::json({{"org.opencontainers.image.title", "kit.yaml"}}));

  // The layer is the file, byte for byte.
  std::string out = dir.mkdir("copy");
  // skopeo writes an OCI layout, which stores each blob under blobs/sha256/ by its hex digest. The
  // kit's hash without its 7-character "sha256:" is therefore the name of the layer's file.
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
  // Read first to show that the repository answers; the empty results for the other two tags then
  // mean that those tags are missing.
  EXPECT_NE(rawManifest(host + "/kitpush/tagged:stable"), "");
  // A tag in REF takes the place of the kit's version, so 1.0 isn't pushed as well, and latest
  // needs its own flag.
  EXPECT_EQ(rawManifest(host + "/kitpush/tagged:1.0"), "");
  EXPECT_EQ(rawManifest(host + "/kitpush/tagged:latest"), "");
}

// Each case has one fault and expects its own refusal, where a push that went ahead would fail to
// connect. The digest and the missing REF are faults of the command line, the bad kit one of the
// file.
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

  // The capital K is the fault here, since repository names are lower case. The error's wording is
  // left open; only the exit code and the empty stdout are fixed.
  r = vost.run({"kit", "push", "kit.yaml", host + "/Kits/blog"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");

  r = vost.run({"kit", "push", "kit.yaml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("error: vost kit push needs REF\n", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vost::cli
