// Pulling release artifacts pushed to a real docker-registry; the recording
// fake registry where the point is which requests are (not) sent.
#include <gtest/gtest.h>

#include "internal/ociartifact/ociartifact.h"
#include "internal/release/release.h"
#include "testing/errors.h"
#include "testing/fake_server.h"
#include "testing/registry.h"
#include "testing/tempdir.h"

namespace vost::release {
namespace {

using testing::errorOf;
using testing::FakeServer;
using testing::Registry;

// Holds the five components that Validate requires, plus console, so removing one of the first
// five would make the pulls that expect success fail. Each digest is the hash of the component's
// own name: it has the right form, and a test can compute it again without an image of that name
// being pushed.
std::string manifestJSON(const std::string& version, const std::string& host) {
  std::string out = R"({"schemaVersion":1,"version":")" + version +
                    R"(","commit":"0123abc","created":"2026-11-09T02:00:00Z","components":{)";
  const char* names[] = {"locald", "etcd", "patroni", "node", "deploy-ramdisk", "console"};
  // Paired with names by index. For a known name Validate accepts one type only, so deploy-ramdisk
  // has to line up with netboot.
  const char* types[] = {"image", "image", "image", "image", "netboot", "console"};
  for (size_t i = 0; i < std::size(names); i++) {
    out += std::string(i ? "," : "") + "\"" + names[i] + R"(":{"repository":")" + host + "/vostrel/" + names[i] +
           R"(","digest":")" + testing::sha256Of(names[i]) + R"(","type":")" + types[i] + "\"}";
  }
  return out + "}}";
}

class Pull : public ::testing::Test {
 protected:
  // Pushes an artifact of one layer; gives the manifest's digest.
  std::string push(const std::string& ref, std::string_view type, const std::string& layerType,
                   const std::string& bytes) {
    return ociartifact::Push(ctx_, ociref::parseReference(ref), type, {{.Data = bytes, .MediaType = layerType}}, {}, {},
                             {});
  }
  // Comes from sharedRegistry and is not owned by the fixture. The tests push under different
  // tags, and the tag "none" must stay unpushed for the 404 case.
  Registry* reg_ = &testing::sharedRegistry();
  httpx::Context ctx_;
};

TEST_F(Pull, PinsTheReleaseToItsArtifact) {
  std::string host = reg_->host();
  std::string ref = host + "/vostrel/release:1.4.0";
  std::string digest = push(ref, kArtifactType, std::string(kManifestMediaType), manifestJSON("1.4.0", host));
  // skopeo's word for the digest: the manifest as the registry serves it, hashed by skopeo.
  testing::TempDir dir;
  // A digest covers the exact bytes, so the manifest is fetched raw; reformatted JSON would hash
  // to something else.
  auto raw = testing::skopeo({"inspect", "--raw", "--tls-verify=false", "docker://" + ref});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  auto said = testing::skopeo({"manifest-digest", dir.write("manifest.json", raw.out)});
  ASSERT_EQ(said.exitCode, 0) << said.err;
  EXPECT_EQ(said.out, digest + "\n");

  // By tag and by digest the same artifact comes back: Ref repeats what was asked for, while
  // PinnedRef is the digest form both times.
  for (const std::string& by : {ref, host + "/vostrel/release@" + digest}) {
    Pinned p = release::Pull(ctx_, by, {});
    EXPECT_EQ(p.Ref, by);
    EXPECT_EQ(p.Digest, digest);
    EXPECT_EQ(p.PinnedRef(), host + "/vostrel/release@" + digest);
    EXPECT_EQ(p.Manifest.Version, "1.4.0");
    EXPECT_EQ(p.Manifest.Commit, "0123abc");
    EXPECT_EQ(p.Manifest.Created.Format(go::kRFC3339), "2026-11-09T02:00:00Z");
    EXPECT_EQ(p.Manifest.Ref("locald"), host + "/vostrel/locald@" + testing::sha256Of("locald"));
    EXPECT_TRUE(p.Manifest.Unknown().empty());
  }

  // A layer of exactly the limit is read (JSON padded with blanks).
  std::string big = manifestJSON("1.4.1", host);
  // Blanks after the value are still valid JSON, so only the size changes. The subtraction is
  // unsigned and needs a manifest shorter than the limit.
  big += std::string(static_cast<size_t>(kMaxManifestBytes) - big.size(), ' ');
  push(host + "/vostrel/release:big", kArtifactType, std::string(kManifestMediaType), big);
  EXPECT_EQ(release::Pull(ctx_, host + "/vostrel/release:big", {}).Manifest.Version, "1.4.1");
}

TEST_F(Pull, RefusesWhatIsNoValidRelease) {
  std::string host = reg_->host();
  std::string kit = host + "/kits/k:1";
  // Refused for its artifact type, before Pull looks for a layer.
  push(kit, "application/vnd.vostrel.kit.v1", "application/vnd.vostrel.kit.v1+yaml", "kind: Kit\n");
  std::string noLayer = host + "/vostrel/release:nolayer";
  // The artifact type and the JSON are both acceptable here, so only the layer's media type can
  // cause the refusal.
  push(noLayer, kArtifactType, "application/json", manifestJSON("1.0", host));
  std::string v2 = host + "/vostrel/release:v2";
  // Has no components either, yet the schema version is reported because Validate checks it first.
  push(v2, kArtifactType, std::string(kManifestMediaType), R"({"schemaVersion":2,"version":"2.0"})");
  std::string notJSON = host + "/vostrel/release:text";
  // Fails while decoding, inside Pull's try block, so the message starts with the reference; the
  // schema error above comes from Validate and has no such prefix.
  push(notJSON, kArtifactType, std::string(kManifestMediaType), "version: 1.0\n");

  struct Case {
    std::string ref, want;
  } cases[] = {
      {kit,
       kit + " is a \"application/vnd.vostrel.kit.v1\", not a release manifest (application/vnd.vostrel.release.v1)"},
      {noLayer, noLayer + ": the artifact has no application/vnd.vostrel.release.v1+json layer"},
      {v2, "release manifest schema version 2 is not supported (want 1)"},
      {notJSON, notJSON + ": invalid character 'v' looking for beginning of value"},
      {"Not A Reference", "repository path component \"Not A Reference\" is not lowercase letters and digits"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { release::Pull(ctx_, c.ref, {}); }), c.want) << c.ref;

  // A missing release: the registry's 404, unchanged.
  try {
    release::Pull(ctx_, host + "/vostrel/release:none", {});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // Pull lets errors from fetching the artifact through unwrapped, so the registry's status can
    // still be read from the exception.
    auto* re = go::as<ociclient::RegistryError>(e);
    ASSERT_NE(re, nullptr) << e.what();
    EXPECT_EQ(re->status, 404);
  }
}

TEST(PullLimits, ALayerOverTheLimitIsNeverFetched) {
  FakeServer s;
  std::string layerDigest = testing::sha256Of("x");
  // The layer declares 1048577 bytes, one more than the limit of 1048576. The refusal must rest on
  // this declared size, as the fake server is given no reply for a blob.
  std::string manifest =
      R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":)"
      R"({"mediaType":"application/vnd.oci.empty.v1+json","size":2,"digest":")" +
      std::string(ociartifact::kEmptyConfigDigest) +
      R"("},"layers":[{"mediaType":"application/vnd.vostrel.release.v1+json","size":1048577,"digest":")" + layerDigest +
      R"("}],"artifactType":"application/vnd.vostrel.release.v1"})";
  s.on("GET", "/v2/").reply(200, "{}");
  s.on("GET", "/v2/rel/manifests/1")
      .reply(200, manifest, {{"Content-Type", "application/vnd.oci.image.manifest.v1+json"}});
  std::string ref = s.hostPort() + "/rel:1";
  EXPECT_EQ(errorOf([&] { release::Pull({}, ref, {}); }),
            ref + ": blob " + layerDigest + " is 1048577 bytes, more than 1048576");
  // The error text alone would not show that nothing was downloaded, so the recorded requests are
  // checked for blob paths too.
  for (const auto& r : s.requests()) EXPECT_EQ(r.path.find("/blobs/"), std::string::npos) << r.method << " " << r.path;
}

}  // namespace
}  // namespace vost::release
