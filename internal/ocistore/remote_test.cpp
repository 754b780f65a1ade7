// A registry repository as a source: a real docker-registry holding an index
// pushed by skopeo, and the recording fake where the point is which requests
// are (not) sent and what a registry that misbehaves gets.
#include <gtest/gtest.h>

#include "internal/ocistore/ocistore.h"
#include "testing/errors.h"
#include "testing/fake_server.h"
#include "testing/registry.h"
#include "testing/tempdir.h"

namespace vost::ocistore {
namespace {

using testing::errorOf;

using testing::FakeServer;
using testing::Registry;

// Drains the reader until a read returns 0; an exception thrown by a read goes through to the
// caller.
std::string readAll(httpx::BodyReader& r) {
  std::string out;
  char buf[4096];
  while (size_t n = r.read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

// Carries over only media type, digest and size, so what Walk reports about platforms comes from
// the index it fetches, not from here.
Descriptor desc(const testing::OCILayout::Desc& d) {
  return {d.mediaType, d.digest, d.size, "", std::nullopt, {}};
}

class RemoteRegistry : public ::testing::Test {
 protected:
  // Borrowed from sharedRegistry(), not owned by the fixture.
  Registry* reg_ = &testing::sharedRegistry();
};

// Builds an image index on disk, pushes it with skopeo and reads it back through Remote, so the
// walk runs on descriptors a real registry serves.
TEST_F(RemoteRegistry, WalksAnIndexPushedBySkopeo) {
  // Three platforms whose manifests share one config; arm64 and amd64 share a layer.
  testing::TempDir dir;
  testing::OCILayout layout(dir.mkdir("layout"));
  auto config = layout.blob(R"({"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":[]}})",
                            "application/vnd.oci.image.config.v1+json");
  auto tar = [&](const std::string& bytes) { return layout.gzipLayer(bytes); };
  auto sharedLayer = tar("shared by arm64 and amd64"), armOnly = tar("arm64 only"), amdOnly = tar("amd64 only"),
       s390Only = tar("s390x only");
  auto arm = layout.manifest(config, {sharedLayer, armOnly});
  auto amd = layout.manifest(config, {sharedLayer, amdOnly});
  auto s390 = layout.manifest(config, {s390Only});
  // The platforms must be set before index() is called, because its argument list copies the three
  // descriptors.
  arm.extra = R"("platform":{"architecture":"arm64","os":"linux","variant":"v8"})";
  amd.extra = R"("platform":{"architecture":"amd64","os":"linux"})";
  s390.extra = R"("platform":{"architecture":"s390x","os":"linux"})";
  auto index = layout.index({arm, amd, s390});
  layout.tag("v1", index);
  std::string host = reg_->host();
  // Without --all, skopeo copies only the image that matches one platform, and the other manifests
  // would be missing from the registry.
  auto r = testing::skopeo({"copy", "--all", "--dest-tls-verify=false", "oci:" + layout.dir() + ":v1",
                            "docker://" + host + "/vostrel/node:v1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  Remote src(ociref::parseRepository(host + "/vostrel/node"), {});
  auto all = Walk(src, desc(index));
  std::vector<std::string> got;
  for (const auto& d : all) got.push_back(d.Digest);
  // The order is depth first, and a digest is listed only where it is first met: config and
  // sharedLayer appear under arm and not again under amd. That gives 9 entries, where repeating
  // shared content would give 12.
  EXPECT_EQ(got, (std::vector<std::string>{index.digest, arm.digest, config.digest, sharedLayer.digest, armOnly.digest,
                                           amd.digest, amdOnly.digest, s390.digest, s390Only.digest}));
  ASSERT_TRUE(all[1].Platform);
  EXPECT_EQ(all[1].Platform->Variant, "v8");
  EXPECT_EQ(all[2].MediaType, "application/vnd.oci.image.config.v1+json");

  // Configs and layers have no platform and must be let through; only the arm64 manifest is turned
  // down.
  auto kept = Walk(src, desc(index), [](const Descriptor&, const Descriptor& child) {
    return !child.Platform || child.Platform->Architecture != "arm64";
  });
  got.clear();
  for (const auto& d : kept) got.push_back(d.Digest);
  // Dropping arm64 also drops armOnly, which nothing else refers to, while config and sharedLayer
  // move to amd, now the first to reach them: 7 entries remain.
  EXPECT_EQ(got, (std::vector<std::string>{index.digest, amd.digest, config.digest, sharedLayer.digest, amdOnly.digest,
                                           s390.digest, s390Only.digest}));

  // Every descriptor opens and verifies: manifests as the registry serves them, blobs streamed.
  for (const auto& d : all) {
    Opened o = OpenBlob(src, d);
    EXPECT_EQ(o.size, d.Size) << d.Digest;
    // The verifier reads from o's stream, so o has to outlive it.
    verifier v = Verify(*o.stream, d.Digest, d.Size);
    EXPECT_EQ(static_cast<int64_t>(readAll(v).size()), d.Size) << d.Digest;
  }
  Opened o = src.Open(armOnly.digest);
  EXPECT_EQ(o.size, armOnly.size);
  // substr(7) cuts off "sha256:", as the layout names its blob files by the bare hex.
  EXPECT_EQ(readAll(*o.stream), dir.read("layout/blobs/sha256/" + armOnly.digest.substr(7)));

  // Content the registry lacks: both the sentinel and the registry's 404.
  for (auto open :
       std::vector<std::function<void()>>{[&] { src.Open(sum("absent")); }, [&] { src.OpenManifest(sum("absent")); }}) {
    try {
      open();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      // notFound() wraps two errors at once, so both the sentinel and the registry's own error can
      // be found in the one exception.
      EXPECT_TRUE(go::is(e, ErrNotFound)) << e.what();
      auto* re = go::as<ociclient::RegistryError>(e);
      ASSERT_NE(re, nullptr) << e.what();
      EXPECT_EQ(re->status, 404);
      EXPECT_EQ(std::string(e.what()).rfind("blob not found: ", 0), 0u) << e.what();
      // The prefix "blob not found: " is 16 characters long; the rest must be the registry error's
      // text, unaltered.
      EXPECT_EQ(std::string(e.what()).substr(16), re->what());
    }
  }
}

TEST(Remote, MalformedDigestsAreNotFoundAndSentNowhere) {
  FakeServer s;
  Remote src(ociref::parseRepository(s.hostPort() + "/r"), {});
  // The first two have the right length for their algorithm, so they are refused for upper-case
  // hex and for not being sha256.
  for (const std::string& d : {"sha256:" + std::string(64, 'A'), "sha512:" + std::string(128, 'a'),
                               std::string("sha256:../../v2"), std::string("")}) {
    for (auto open : std::vector<std::function<void()>>{[&] { src.Open(d); }, [&] { src.OpenManifest(d); }}) {
      try {
        open();
        ADD_FAILURE() << d << ": no error";
      } catch (const std::exception& e) {
        // The bare sentinel text, with nothing after the colon, because ValidDigest fails before
        // there is a registry error to wrap.
        EXPECT_STREQ(e.what(), "blob not found") << d;
        EXPECT_TRUE(go::is(e, ErrNotFound)) << d;
      }
    }
  }
  EXPECT_EQ(s.requestCount(), 0u);
}

TEST(Remote, WhatAMisbehavingRegistryGets) {
  std::string asked = sum("the manifest asked for");
  // One byte over the limit: 4194304 + 1 = 4194305. It is served under its true digest, so size is
  // the only ground for refusing it.
  std::string big(static_cast<size_t>(ociclient::kMaxManifestBytes) + 1, ' ');
  FakeServer s;
  s.on("GET", "/v2/").reply(200, "{}");
  s.on("GET", "/v2/r/manifests/" + asked)
      .reply(200, R"({"schemaVersion":2})", {{"Content-Type", "application/vnd.oci.image.manifest.v1+json"}});
  s.on("GET", "/v2/r/manifests/" + sum(big))
      .reply(200, big, {{"Content-Type", "application/vnd.oci.image.index.v1+json"}});
  // Open asks for the size with HEAD first, so this failure ends it before any GET of the blob.
  s.on("HEAD", "/v2/r/blobs/" + asked).reply(500);
  Remote src(ociref::parseRepository(s.hostPort() + "/r"), {});
  std::string ref = s.hostPort() + "/r@" + asked;
  // The reply is a 200 whose bytes hash to another digest; the message names both the reference
  // asked for and the digest received.
  EXPECT_EQ(errorOf([&] { src.OpenManifest(asked); }),
            ref + ": the registry returned manifest " + sum(R"({"schemaVersion":2})"));
  EXPECT_EQ(errorOf([&] { src.OpenManifest(sum(big)); }),
            s.hostPort() + "/r@" + sum(big) + ": the manifest is 4194305 bytes, more than 4194304");
  // Other failures pass unchanged, not as not-found.
  try {
    src.Open(asked);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // notFound() yields nothing for a status other than 404, so Open rethrows the original
    // exception.
    EXPECT_FALSE(go::is(e, ErrNotFound)) << e.what();
    auto* re = go::as<ociclient::RegistryError>(e);
    ASSERT_NE(re, nullptr) << e.what();
    EXPECT_EQ(re->status, 500);
  }
}

}  // namespace
}  // namespace vost::ocistore
