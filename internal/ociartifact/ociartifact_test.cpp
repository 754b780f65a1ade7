// Artifacts pushed to and read from a real docker-registry, checked with
// skopeo; the recording fake server for failures a real registry won't show.
#include "internal/ociartifact/ociartifact.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/errors.h"
#include "testing/fake_server.h"
#include "testing/registry.h"
#include "testing/tempdir.h"

namespace vost::ociartifact {
namespace {

using testing::errorOf;
using testing::FakeServer;
using testing::Registry;
using testing::Reply;
using testing::skopeo;

// The text may end in a tag, a digest or neither; one test passes a bare repository, because it
// needs only the reference's repository.
ociref::Reference parse(const std::string& text) {
  return ociref::parseReference(text);
}

// Gives the manifest exactly as the registry stores it: --raw stops skopeo from reformatting the
// JSON, so the result can be compared byte for byte and hashed. A failed run is recorded with
// EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value; the
// caller then goes on with whatever was printed.
std::string inspectRaw(const std::string& ref) {
  auto r = skopeo({"inspect", "--raw", "--tls-verify=false", "docker://" + ref});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

const std::string kDiskType = "application/vnd.vostrel.disk.v1";
const std::string kQcow2 = "application/vnd.vostrel.disk.qcow2";

// gtest builds a new fixture for each test, so dir_ starts fresh, while reg_ only points at a
// registry the fixture does not own. Each test here pushes to repository names of its own, so tags
// from one cannot satisfy or upset another; a new test should do the same.
class Artifacts : public ::testing::Test {
 protected:
  Registry* reg_ = &testing::sharedRegistry();
  testing::TempDir dir_;
  httpx::Context ctx_;
  ociclient::Options opts_;
};

TEST_F(Artifacts, PushWritesTheManifestByteForByte) {
  std::string host = reg_->host();
  std::string disk(300000, '\0');
  // The bytes run through all 256 values, NUL included, before repeating (7 and 256 share no
  // factor), so content cut at a NUL or handled as text would not match.
  for (size_t i = 0; i < disk.size(); i++) disk[i] = static_cast<char>(i * 7);
  std::string diskPath = dir_.write("sub/disk.qcow2", disk);
  std::string notes = dir_.write("notes.txt", "notes");
  // One file for each way Push picks content and title. The last entry has Data present but empty:
  // Push asks whether Data is set, not whether it has bytes, so it makes a zero-byte layer and
  // does not try to open the empty Path.
  std::vector<ArtifactFile> files = {
      {.Path = diskPath, .MediaType = kQcow2},                        // titled by its path
      {.Data = std::string("raw bytes"), .MediaType = "text/plain"},  // no title at all
      {.Path = notes, .MediaType = "text/plain", .Title = "README"},  // a given title wins
      {.Data = std::string(), .MediaType = "text/plain"},             // empty data is content
  };
  std::map<std::string, std::string> annotations = {{"b", "<&>"}, {"a", "1"}};
  std::string digest = Push(ctx_, parse(host + "/disks/d:v1"), kDiskType, files, annotations, {"latest"}, opts_);

  // Builds a layer descriptor by hand in the key order of Descriptor::fields. Without a title the
  // annotations key is absent, not an empty object.
  auto desc = [](const std::string& type, const std::string& bytes, const std::string& title) {
    std::string d = R"({"mediaType":")" + type + R"(","size":)" + std::to_string(bytes.size()) + R"(,"digest":")" +
                    testing::sha256Of(bytes) + "\"";
    if (!title.empty()) d += R"(,"annotations":{"org.opencontainers.image.title":")" + title + "\"}";
    return d + "}";
  };
  // Written out literally, not encoded from a Manifest, so that a change in key order, escaping or
  // omitted fields shows up here. Such a change would alter the digest of every artifact pushed
  // from the same input.
  std::string golden =
      R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":)"
      R"("application/vnd.oci.empty.v1+json","size":2,"digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe)"
      R"(77e8310c060f61caaff8a"},"layers":[)" +
      desc(kQcow2, disk, "disk.qcow2") + "," + desc("text/plain", "raw bytes", "") + "," +
      desc("text/plain", "notes", "README") + "," + desc("text/plain", "", "") +
      R"(],"annotations":{"a":"1","b":"\u003c\u0026\u003e"},"artifactType":"application/vnd.vostrel.disk.v1"})";
  std::string raw = inspectRaw(host + "/disks/d:v1");
  EXPECT_EQ(raw, golden);
  EXPECT_EQ(digest, testing::sha256Of(raw));
  // The extra tag receives the same bytes as the main reference, so both names lead to one digest.
  EXPECT_EQ(inspectRaw(host + "/disks/d:latest"), raw);

  // skopeo copies it out: the layers are the files.
  std::string out = dir_.file("copy");
  auto r = skopeo({"copy", "--src-tls-verify=false", "docker://" + host + "/disks/d:v1", "oci:" + out + ":v1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // An OCI layout names each blob file by its bare hex digest, so the 7 characters of "sha256:"
  // are cut off.
  auto blob = [&](const std::string& bytes) {
    return dir_.read("copy/blobs/sha256/" + testing::sha256Of(bytes).substr(7));
  };
  EXPECT_EQ(blob(disk), disk);
  EXPECT_EQ(blob("raw bytes"), "raw bytes");
  EXPECT_EQ(blob("notes"), "notes");

  // The same files give the same manifest and digest.
  EXPECT_EQ(Push(ctx_, parse(host + "/disks/d:again"), kDiskType, files, annotations, {}, opts_), digest);
}

TEST_F(Artifacts, NoFilesStillStoresTheConfig) {
  std::string host = reg_->host();
  std::string digest = Push(ctx_, parse(host + "/kits/empty:v1"), "application/vnd.vostrel.kit.v1", {}, {}, {}, opts_);
  std::string raw = inspectRaw(host + "/kits/empty:v1");
  // The layers field is encoded without Omit::Empty, so an empty list still appears as [];
  // annotations has it and vanishes.
  EXPECT_NE(raw.find(R"("layers":[])"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("annotations"), std::string::npos) << raw;
  EXPECT_EQ(digest, testing::sha256Of(raw));
  // The config is uploaded after the loop over files, so it is stored even when that loop never
  // runs. Its size is the 2 bytes of "{}".
  EXPECT_EQ(ociclient::statBlob(parse(host + "/kits/empty").repository, kEmptyConfigDigest, opts_), 2);
}

// Push puts v1, then takes the extra tags in order: "one" is put, "bad/tag" fails the validTag
// check before any request for it, and "three" is never reached. Nothing is rolled back.
TEST_F(Artifacts, AFailingTagLeavesTheOnesBefore) {
  std::string host = reg_->host();
  std::string err = errorOf([&] {
    Push(ctx_, parse(host + "/kits/tags:v1"), "application/vnd.vostrel.kit.v1",
         {{.Data = std::string("kit"), .MediaType = "application/vnd.vostrel.kit.v1+yaml", .Title = "kit.yaml"}}, {},
         {"one", "bad/tag", "three"}, opts_);
  });
  // The tag shows up twice because the check throws inside the same try block that adds the "tag
  // TAG: " prefix.
  EXPECT_EQ(err, "tag bad/tag: \"bad/tag\" is not a tag");
  EXPECT_EQ(inspectRaw(host + "/kits/tags:one"), inspectRaw(host + "/kits/tags:v1"));
  // skopeo is called directly because inspectRaw would count the expected failure as a test
  // failure.
  auto r = skopeo({"inspect", "--raw", "--tls-verify=false", "docker://" + host + "/kits/tags:three"});
  EXPECT_NE(r.exitCode, 0);
}

TEST_F(Artifacts, GetReadsArtifactsAndRefusesWhatIsNone) {
  std::string host = reg_->host();
  std::string kit = "apiVersion: apps/v1\nkind: Kit\n";
  std::string digest = Push(ctx_, parse(host + "/kits/k:v1"), "application/vnd.vostrel.kit.v1",
                            {{.Data = kit, .MediaType = "application/vnd.vostrel.kit.v1+yaml", .Title = "kit.yaml"},
                             {.Data = std::string("second"), .MediaType = "application/vnd.vostrel.kit.v1+yaml"}},
                            {}, {}, opts_);
  // Fetching by tag and by digest must give the same artifact. The second pass also writes over
  // the kit.yaml of the first, so the rename onto an existing file is exercised.
  for (const std::string& ref : {host + "/kits/k:v1", host + "/kits/k@" + digest}) {
    Artifact a = Get(ctx_, parse(ref), opts_);
    EXPECT_EQ(a.Digest, digest);
    EXPECT_EQ(a.Type(), "application/vnd.vostrel.kit.v1");
    auto layer = a.Layer("application/vnd.vostrel.kit.v1+yaml");
    ASSERT_TRUE(layer);  // the first of the two
    EXPECT_EQ(layer->annotations.at("org.opencontainers.image.title"), "kit.yaml");
    EXPECT_FALSE(a.Layer("application/vnd.vostrel.kit.v2+yaml"));
    // A limit equal to the size is allowed; only a larger descriptor is refused.
    EXPECT_EQ(a.ReadBlob(layer->size, *layer), kit);
    std::string path = dir_.file("kit.yaml");
    // The mode goes to open(), so the umask applies to it; 0640 survives a common umask such as
    // 022, whereas group write would not.
    a.WriteBlob(path, 0640, *layer);
    EXPECT_EQ(dir_.read("kit.yaml"), kit);
    EXPECT_EQ(dir_.mode("kit.yaml"), 0640u);
    EXPECT_FALSE(dir_.exists("kit.yaml.part"));

    // A blob the registry doesn't have: its 404, unchanged.
    Descriptor missing = *layer;
    // Only the digest changes. The size stays below the 1 MiB limit, so ReadBlob gets past its own
    // check and the error has to come from the registry.
    missing.digest = testing::sha256Of("missing");
    try {
      a.ReadBlob(1 << 20, missing);
      ADD_FAILURE() << "no error";
    } catch (const go::Error& e) {
      // ReadBlob adds no text of its own to a failure of openBlob, so callers can still find the
      // RegistryError and act on its status and code.
      auto* re = go::as<ociclient::RegistryError>(e);
      ASSERT_NE(re, nullptr) << e.what();
      EXPECT_EQ(re->status, 404);
      EXPECT_TRUE(re->hasCode("BLOB_UNKNOWN")) << e.what();
    }
  }

  // An image index and a plain container image, pushed by skopeo.
  testing::OCILayout layout(dir_.mkdir("layout"));
  auto config = layout.blob(R"({"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":[]}})",
                            "application/vnd.oci.image.config.v1+json");
  auto layer = layout.blob("not really a tar", "application/vnd.oci.image.layer.v1.tar");
  auto image = layout.manifest(config, {layer});
  // A copy, so that the platform goes into the index entry and not into the image tagged "img".
  auto platformed = image;
  platformed.extra = R"("platform":{"architecture":"amd64","os":"linux"})";
  auto index = layout.index({platformed});
  layout.tag("img", image);
  layout.tag("idx", index);
  for (const auto& [tag, all] : {std::pair{std::string("img"), false}, std::pair{std::string("idx"), true}}) {
    std::vector<std::string> args = {"copy", "--dest-tls-verify=false"};
    // Without --all skopeo copies just the image matching the current platform, and the tag "idx"
    // would then name a plain manifest instead of the index.
    if (all) args.push_back("--all");
    args.push_back("oci:" + layout.dir() + ":" + tag);
    args.push_back("docker://" + host + "/images/i:" + tag);
    auto r = skopeo(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // A container image has the same manifest media type as an artifact, so Get accepts it; with no
  // artifactType, Type() falls back to the config's media type.
  EXPECT_EQ(Get(ctx_, parse(host + "/images/i:img"), opts_).Type(), "application/vnd.oci.image.config.v1+json");
  EXPECT_EQ(errorOf([&] { Get(ctx_, parse(host + "/images/i:idx"), opts_); }),
            host + "/images/i:idx is a application/vnd.oci.image.index.v1+json, not an OCI artifact manifest");
}

// A fake registry that serves one artifact whose blob is whatever the test says.
struct FakeArtifact {
  FakeServer s;
  std::string manifest;
  Descriptor layer;
  // The manifest describes content, but the blob request is answered with served. Passing two
  // different strings gives a registry whose blob does not match its descriptor.
  FakeArtifact(const std::string& content, const std::string& served) {
    layer.mediaType = "application/octet-stream";
    layer.size = static_cast<int64_t>(content.size());
    layer.digest = testing::sha256Of(content);
    manifest = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":)"
               R"({"mediaType":"application/vnd.oci.empty.v1+json","size":2,"digest":")" +
               std::string(kEmptyConfigDigest) + R"("},"layers":[{"mediaType":"application/octet-stream","size":)" +
               std::to_string(content.size()) + R"(,"digest":")" + layer.digest + R"("}],"artifactType":"t"})";
    s.on("GET", "/v2/").reply(200, "{}");
    s.on("GET", "/v2/a/manifests/v1")
        .reply(200, manifest, {{"Content-Type", "application/vnd.oci.image.manifest.v1+json"}});
    s.on("GET", "/v2/a/blobs/" + layer.digest).reply(200, served);
  }
  // Counts blob requests so that a test can show that a refusal happened before the network was
  // used.
  size_t blobRequests() const {
    size_t n = 0;
    for (const auto& r : s.requests()) n += r.path.find("/blobs/") != std::string::npos;
    return n;
  }
};

TEST(Blobs, ReadOnlyWhatTheDescriptorAllows) {
  testing::TempDir dir;
  httpx::Context ctx;
  FakeArtifact good("twelve bytes", "twelve bytes");
  Artifact a = Get(ctx, parse(good.s.hostPort() + "/a:v1"), {});
  EXPECT_EQ(a.ReadBlob(12, a.Manifest.layers[0]), "twelve bytes");
  EXPECT_EQ(errorOf([&] { a.ReadBlob(11, a.Manifest.layers[0]); }),
            "blob " + good.layer.digest + " is 12 bytes, more than 11");
  // Two ReadBlob calls but one request: the call with limit 11 failed on the descriptor's size of
  // 12 alone.
  EXPECT_EQ(good.blobRequests(), 1u);

  struct Case {
    std::string name, served;
    // How many bytes are read before the copy stops. The longest case serves 21 bytes, but reading
    // ends at 12 + 1 = 13, enough to prove the blob too long without taking in the rest.
    int64_t got;
  } cases[] = {
      {"other bytes", "twelve bytez", 12},
      {"one byte short", "twelve byte", 11},
      {"longer: limit or size + 1 read", "twelve bytes and more", 13},
  };
  for (const auto& c : cases) {
    FakeArtifact bad("twelve bytes", c.served);
    Artifact b = Get(ctx, parse(bad.s.hostPort() + "/a:v1"), {});
    // The digest in the message covers just the bytes read, so for the longest case it is that of
    // "twelve bytes" plus one space.
    std::string gotDigest = testing::sha256Of(c.served.substr(0, static_cast<size_t>(c.got)));
    std::string want = "blob " + bad.layer.digest + ": got " + gotDigest + " (" + std::to_string(c.got) + " bytes)";
    // ReadBlob stops at its limit + 1 and WriteBlob at the descriptor's size + 1. With a limit of
    // 12 these agree, so one expected message serves both.
    EXPECT_EQ(errorOf([&] { b.ReadBlob(12, b.Manifest.layers[0]); }), want) << c.name;

    // WriteBlob: the target keeps what it had, a stale ".part" is gone.
    dir.write("out.bin", "before");
    dir.write("out.bin.part", "stale stale stale stale");
    EXPECT_EQ(errorOf([&] { b.WriteBlob(dir.file("out.bin"), 0644, b.Manifest.layers[0]); }), want) << c.name;
    EXPECT_EQ(dir.read("out.bin"), "before") << c.name;
    EXPECT_FALSE(dir.exists("out.bin.part")) << c.name;
    // Nothing written under a new name either.
    EXPECT_NE(errorOf([&] { b.WriteBlob(dir.file("new.bin"), 0644, b.Manifest.layers[0]); }), "");
    EXPECT_FALSE(dir.exists("new.bin"));
    EXPECT_FALSE(dir.exists("new.bin.part"));
  }

  // A stale ".part" is replaced: neither its bytes nor its mode stay.
  dir.write("good.bin.part", "stale stale stale stale", 0666);
  // The old file has mode 0666, and opening an existing file does not change its mode. A result of
  // 0600 therefore shows that the ".part" was removed and created anew.
  a.WriteBlob(dir.file("good.bin"), 0600, a.Manifest.layers[0]);
  EXPECT_EQ(dir.read("good.bin"), "twelve bytes");
  EXPECT_EQ(dir.mode("good.bin"), 0600u);
  EXPECT_FALSE(dir.exists("good.bin.part"));
}

TEST(PushFailures, EachStepNamesItself) {
  testing::TempDir dir;
  // The space after \xfb matters: a hex escape takes in every hex digit that follows, and the "d"
  // of "disk" is one.
  std::string file = dir.write("disk.qcow2", "QFI\xfb disk");
  std::string configDigest(kEmptyConfigDigest);
  std::string layerDigest = testing::sha256Of("QFI\xfb disk");
  // Each script lets the earlier steps of Push succeed and makes one step fail, so the start of
  // the message shows which step reported it. The missing file has no "push" prefix because the
  // layer is hashed before the try block that adds it.
  struct Case {
    std::string name;
    std::function<void(FakeServer&)> script;
    std::vector<ArtifactFile> files;
    std::string want;  // the message's start
  } cases[] = {
      {"missing file",
       [](FakeServer&) {},
       {{.Path = dir.file("none.qcow2"), .MediaType = kQcow2}},
       "open " + dir.file("none.qcow2") + ": no such file or directory"},
      {"layer refused",
       [](FakeServer& s) { s.on("POST", "/v2/d/blobs/uploads/").json(403, R"({"errors":[{"code":"DENIED"}]})"); },
       {{.Path = file, .MediaType = kQcow2}},
       "push disk.qcow2: POST http://"},
      {"config refused",
       [&](FakeServer& s) {
         // Reports the layer as already stored, so it needs no upload and the failing POST is met
         // first by the config.
         s.on("HEAD", "/v2/d/blobs/" + layerDigest).reply(200);
         s.on("POST", "/v2/d/blobs/uploads/").reply(500);
       },
       {{.Path = file, .MediaType = kQcow2}},
       "push config: POST http://"},
      {"manifest refused",
       [&](FakeServer& s) {
         // With no files and the config reported as present, the manifest PUT is the first request
         // that can be refused.
         s.on("HEAD", "/v2/d/blobs/" + configDigest).reply(200);
         s.on("PUT", "/v2/d/manifests/v1").json(400, R"({"errors":[{"code":"MANIFEST_INVALID","message":"bad"}]})");
       },
       {},
       "push manifest: PUT http://"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps one script's replies from leaking into the next.
    FakeServer s;
    s.on("GET", "/v2/").reply(200, "{}");
    c.script(s);
    std::string err = errorOf([&] { Push({}, parse(s.hostPort() + "/d:v1"), kDiskType, c.files, {}, {}, {}); });
    // Compares only the start, since the rest of the message holds the server's address, which is
    // not known when the table is written.
    EXPECT_EQ(err.rfind(c.want, 0), 0u) << c.name << ": " << err;
  }
}

}  // namespace
}  // namespace vost::ociartifact
