// image upload, create and push, and the image table, run as the built binary
// against a recording fake location that counts the chunks it takes, and a
// real registry (skopeo checks what was pushed).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "testing/fake_location.h"
#include "testing/pty.h"
#include "testing/registry.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;
using testing::Reply;

// The replies below are registered for this one image, and imageJSON writes the same name d into
// its metadata; the two have to agree.
constexpr const char* kImage = "/v1/projects/acme/default/images/d";
constexpr const char* kUpload = "/v1/projects/acme/default/images/d/upload";
constexpr int64_t kMiB = 1 << 20;

// The hex SHA-256 of bytes.
std::string sha256Hex(std::string_view bytes) {
  // Drops the seven characters of the "sha256:" prefix, because the upload spec carries bare hex.
  return testing::sha256Of(bytes).substr(7);
}

// The order of the fields matters: the upload test compares a whole request body with this text.
// The same text also serves as the spec of an image that the location already has.
std::string uploadSpec(size_t size, const std::string& sha256, const std::string& format = "raw") {
  return R"({"source":{"upload":{"sizeBytes":)" + std::to_string(size) + R"(,"sha256":")" + sha256 +
         R"("}},"format":")" + format + R"("})";
}

// Both arguments are JSON texts pasted in as they are, so "{}" stands for a part with nothing set.
std::string imageJSON(const std::string& spec, const std::string& status) {
  return R"({"apiVersion":"compute.vostrel.io/v1","kind":"Image","metadata":{"name":"d"},"spec":)" + spec +
         R"(,"status":)" + status + "}";
}

// The location's answer to a chunk: it counts what it had and the chunk.
Reply countChunk(const RecordedRequest& q) {
  // Takes what follows the first equals sign, so offset must be the first parameter of the query.
  // A body of 5 bytes at offset=67108864 is answered with receivedBytes 67108869.
  int64_t offset = std::stoll(q.query.substr(q.query.find('=') + 1));
  return Reply{.status = 200,
               .headers = {{"Content-Type", "application/json"}},
               .body = imageJSON("{}", R"({"receivedBytes":)" + std::to_string(offset + int64_t(q.body.size())) + "}")};
}

// The virtual size is 20 GiB and one byte. It prints as "20 GiB" after rounding, yet needs a disk
// of 21 GiB, so the two messages of the upload test can be told apart.
constexpr const char* kReady =
    R"({"state":"Ready","digest":"sha256:dd","virtualBytes":21474836481,"storedBytes":1073741824})";

class ImageTest : public testing::FakeLocationTest {
 protected:
  // method + " " + target of every request so far.
  std::vector<std::string> seen() const {
    // The server's record runs over the whole test, so a second run of the command adds to the
    // list.
    std::vector<std::string> out;
    for (const auto& q : server.requests()) out.push_back(q.method + " " + q.target);
    return out;
  }
  // A new image d: not there, made from the spec sent, chunks counted, Ready when polled.
  void newImage() {
    // Clearing first lets a test call this again before another run. The 404 makes the command
    // create the image, and the next GET is the first poll of the wait, which finds it Ready.
    server.on("GET", kImage)
        .clear()
        .json(404, R"({"code":"not_found","message":"no image d"})")
        .json(200, imageJSON("{}", kReady));
    server.on("PUT", kImage).clear().handle([](const RecordedRequest& q) {
      // Echoes the object without a status, so the command sees no bytes received and starts the
      // upload at offset 0.
      auto sent = q.body;
      return Reply{.status = 201, .headers = {{"Content-Type", "application/json"}}, .body = sent};
    });
    server.on("PUT", kUpload).clear().handle(countChunk);
  }
};

using Seen = std::vector<std::string>;

// Each row breaks one thing in an otherwise valid command. Among them are the empty and the absent
// file, which are found out locally too.
TEST_F(ImageTest, UploadRefusesBadInputBeforeAnyRequest) {
  std::string disk = dir.write("disk.raw", "0123456789");
  std::string empty = dir.write("empty.raw", "");
  // args is what follows "image upload", beginning with the image's name; err is the message after
  // "error: ".
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"d", "--chunk-mib", "0"}, "--chunk-mib: between 1 and 256"},
      {{"d", "--chunk-mib", "-1"}, "--chunk-mib: between 1 and 256"},
      {{"d", "--chunk-mib", "257"}, "--chunk-mib: between 1 and 256"},
      {{"d", "--format", "vhd"},
       "--format: one of qcow2, raw, vhdx, vmdk, vpc (a .vhd file), as the file is: it is never guessed"},
      {{"d", "--format", "QCOW2"},
       "--format: one of qcow2, raw, vhdx, vmdk, vpc (a .vhd file), as the file is: it is never guessed"},
      {{"Disk_1"}, R"("Disk_1": an image's name is a lowercase name (a-z, 0-9, -))"},
      {{"d", "-f", empty}, "source.upload.sizeBytes: must be between 1 and 2199023255552"},
      {{"d", "-f", dir.file("missing.raw")}, "open " + dir.file("missing.raw") + ": no such file or directory"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"image", "upload"};
    // The defaults go in at index 3, right after the name, giving for the first row: image upload
    // d --file DISK --format raw --chunk-mib 0.
    args.insert(args.end(), row.args.begin(), row.args.end());
    // The first of a flag given twice is overridden by the row's.
    args.insert(args.begin() + 3, {"--file", disk, "--format", "raw"});
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1) << row.err;
    // Compares from "error: " on, so other output before the message doesn't matter.
    EXPECT_EQ(r.err.substr(r.err.find("error: ")), "error: " + row.err + "\n");
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

// Both ends of the range are valid. The file of 10 bytes fits into one chunk either way, so the
// two runs must send the same requests.
TEST_F(ImageTest, UploadTakesChunksOf1To256MiB) {
  std::string disk = dir.write("disk.raw", "0123456789");
  for (const char* mib : {"1", "256"}) {
    newImage();
    auto r = vost.run({"image", "upload", "d", "-f", disk, "--format", "raw", "--chunk-mib", mib, "--no-wait"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "image d uploaded; the location checks and converts it (vost get images d)\n");
  }
  // With --no-wait there is no GET after the chunk, unlike in the test below.
  const Seen once = {std::string("GET ") + kImage, std::string("PUT ") + kImage,
                     std::string("PUT ") + kUpload + "?offset=0"};
  Seen twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(seen(), twice);
}

// Runs with the default chunk size, which is 64 MiB as the second offset shows, so the file goes
// out as one full chunk and one of 5 bytes.
TEST_F(ImageTest, UploadMakesTheImageSendsTheFileAndWaits) {
  // The first and last bytes differ from the filling, so swapped chunks or a lost end show up when
  // the bodies are joined and compared.
  std::string content(64 * kMiB + 5, 'x');
  content[0] = 'Q';
  content[content.size() - 1] = 'z';
  std::string disk = dir.write("disk.qcow2", content);
  newImage();
  auto r = vost.run({"image", "upload", "d", "--file", disk, "--format", "qcow2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "image d is Ready: sha256:dd, a 20 GiB disk (1 GiB stored)\n");
  // There are three reports, one before each chunk and one at the end. The last one stands for
  // 67108869 bytes, which rounds to 64 MiB, so its text repeats the second.
  EXPECT_EQ(r.err,
            "Hashing " + disk +
                " (64 MiB)...\n"
                "\rUploaded 0 B of 64 MiB\rUploaded 64 MiB of 64 MiB\rUploaded 64 MiB of 64 MiB\n"
                "Checking and converting on the location...\n"
                "A VM boots from it with diskImage: d in its spec (vost apply), with a disk of at least 21 GiB.\n");
  auto reqs = server.requests();
  // Look-up, creation, two chunks and one poll. The assertion stops the test here, since the lines
  // below index into the list.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, std::string("GET ") + kImage);
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, std::string("PUT ") + kImage);
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K");
  EXPECT_EQ(reqs[1].body, R"({"apiVersion":"compute.vostrel.io/v1","kind":"Image","metadata":{"name":"d"},"spec":)" +
                              uploadSpec(content.size(), sha256Hex(content), "qcow2") + "}");
  EXPECT_EQ(reqs[2].method + " " + reqs[2].target, std::string("PUT ") + kUpload + "?offset=0");
  EXPECT_EQ(reqs[3].method + " " + reqs[3].target, std::string("PUT ") + kUpload + "?offset=67108864");
  EXPECT_EQ(reqs[2].body.size(), size_t(64 * kMiB));
  EXPECT_EQ(reqs[2].body + reqs[3].body, content);
  // Unlike the PUT that makes the image, a chunk carries no idempotency key; its offset says where
  // it belongs.
  for (int i : {2, 3}) {
    EXPECT_EQ(reqs[i].header("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(reqs[i].has("Idempotency-Key"));
  }
  EXPECT_EQ(reqs[4].method + " " + reqs[4].target, std::string("GET ") + kImage);
}

// The location already has 4 of the 10 bytes and the same spec, so the image isn't made again and
// the one chunk sent is "456789" from offset 4.
TEST_F(ImageTest, UploadAgainContinuesWhereTheLocationIs) {
  const std::string content = "0123456789";
  std::string disk = dir.write("disk.raw", content);
  server.on("GET", kImage)
      .json(200, imageJSON(uploadSpec(10, sha256Hex(content)), R"({"receivedBytes":4})"))
      .json(200, imageJSON("{}", kReady));
  server.on("PUT", kUpload).handle(countChunk);
  auto r = vost.run({"image", "upload", "d", "--file", disk, "--format", "raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // rfind with position 0 tests for a prefix; the progress that follows is not compared here.
  EXPECT_EQ(r.err.rfind("Hashing " + disk + " (10 B)...\n", 0), 0u) << r.err;
  EXPECT_EQ(seen(), (Seen{std::string("GET ") + kImage, std::string("PUT ") + kUpload + "?offset=4",
                          std::string("GET ") + kImage}));
  EXPECT_EQ(server.requests()[1].body, "456789");

  // Another file under the same name is refused before anything is sent.
  std::string other = dir.write("other.raw", "9876543210");
  r = vost.run({"image", "upload", "d", "--file", other, "--format", "raw"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.substr(r.err.find("error: ")),
            "error: image d exists with another file or format; delete it first (vost delete image d)\n");
  // The right file with another format is refused as well, since the format is part of what has to
  // match.
  r = vost.run({"image", "upload", "d", "--file", disk, "--format", "vmdk"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("error: image d exists with another file or format"), std::string::npos) << r.err;
  // Three requests from the first run and one from each of the two refused runs, which stop after
  // looking the image up.
  EXPECT_EQ(server.requestCount(), 5u);
}

// The progress line is no terminal's privilege: a log file gets every report
// and the line end after the upload, also when a chunk is refused.
TEST_F(ImageTest, UploadWritesItsProgressLineToAFile) {
  // One byte over 2 MiB makes three chunks of at most 1 MiB, the last a single byte. The reports
  // are 0, 1 and 2 MiB and the final one, which rounds to 2 MiB again.
  std::string disk = dir.write("disk.raw", std::string(2 * kMiB + 1, 'r'));
  std::string log = dir.file("stderr.log");
  auto runLogged = [&] {
    // The shell takes the first argument after the script as $0, here the binary, and the rest as
    // $@. exec replaces the shell, so the exit code is the command's own.
    testing::RunSpec spec{.program = "/bin/sh",
                          .args = {"-c", "exec \"$0\" \"$@\" 2>\"$LOG\"", testing::vostBinary(), "image", "upload", "d",
                                   "-f", disk, "--format", "raw", "--chunk-mib", "1", "--no-wait"},
                          .env = vost.environment()};
    spec.env["LOG"] = log;
    auto r = testing::runProgram(spec);
    // Nothing may reach the captured stream, as the shell sent it to the log. The log's text is
    // then put in its place so that the checks below read r.err as elsewhere.
    EXPECT_EQ(r.err, "");
    r.err = dir.read("stderr.log");
    return r;
  };
  const std::string hashing = "Hashing " + disk + " (2 MiB)...\n";

  newImage();
  auto r = runLogged();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, hashing +
                       "\rUploaded 0 B of 2 MiB\rUploaded 1 MiB of 2 MiB\rUploaded 2 MiB of 2 MiB"
                       "\rUploaded 2 MiB of 2 MiB\n");

  newImage();
  // The first chunk is counted and the second refused. A refusal is not retried, so the reports
  // end at 1 MiB.
  server.on("PUT", kUpload).clear().handle(countChunk).json(403, R"({"code":"forbidden","message":"no more"})");
  r = runLogged();
  EXPECT_EQ(r.exitCode, 1);
  // The line end after the last report must be there before the error, or the message would be
  // written onto the progress line.
  EXPECT_EQ(r.err.substr(0, r.err.find("error: ")), hashing + "\rUploaded 0 B of 2 MiB\rUploaded 1 MiB of 2 MiB\n");
  EXPECT_NE(r.err.find("\nerror: no more"), std::string::npos) << r.err;
}

// Holds the chunk at one offset until released, as a slow link would.
class HeldChunk {
 public:
  explicit HeldChunk(std::string offset) : offset_(std::move(offset)) {}
  // Frees a handler that still waits when a failed assertion leaves the test early; otherwise its
  // server thread would stay blocked.
  ~HeldChunk() { release(); }
  // Chunks at other offsets are counted at once. The held one is counted too, after its release.
  Reply operator()(const RecordedRequest& q) {
    if (q.query == "offset=" + offset_) {
      std::unique_lock<std::mutex> l(m_);
      // The wait tests the flag, so a release that comes first is not lost and a spurious wakeup
      // doesn't end the wait.
      cv_.wait(l, [&] { return released_; });
    }
    return countChunk(q);
  }
  // May be called more than once, as the test and the destructor both do.
  void release() {
    std::lock_guard<std::mutex> l(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::string offset_;
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
};

// On a terminal the line ends arrive as \r\n, which the expected texts contain. The first run goes
// through to the end, the second is interrupted during its second chunk.
TEST_F(ImageTest, UploadShowsProgressOnATerminalAndStopsOnCtrlC) {
  std::string disk = dir.write("disk.raw", std::string(3 * kMiB, 'r'));
  newImage();
  testing::RunSpec spec{.program = testing::vostBinary(),
                        .args = {"image", "upload", "d", "-f", disk, "--format", "raw", "--chunk-mib", "1"},
                        .env = vost.environment()};
  {
    testing::PtyProcess p(spec);
    auto r = p.wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("\rUploaded 0 B of 3 MiB\rUploaded 1 MiB of 3 MiB\rUploaded 2 MiB of 3 MiB"
                         "\rUploaded 3 MiB of 3 MiB\r\nChecking and converting on the location...\r\n"),
              std::string::npos)
        << r.err;
  }

  // Shared because the handler given to the server and the test both need it, and its mutex can't
  // be copied. The offset is that of the second chunk, 1048576.
  auto held = std::make_shared<HeldChunk>(std::to_string(kMiB));
  newImage();
  server.on("PUT", kUpload).clear().handle([held](const RecordedRequest& q) { return (*held)(q); });
  // The server still counts the requests of the first run, so the wait below is relative to this
  // number.
  const size_t before = server.requestCount();
  testing::PtyProcess p(spec);
  // The report alone is not enough to go by: it is printed before its chunk is sent. Waiting for
  // the fourth request makes sure that the interrupt meets a chunk in flight.
  ASSERT_TRUE(p.expect("\rUploaded 1 MiB of 3 MiB")) << p.screen();
  // GET, PUT, the first chunk and the held one.
  ASSERT_TRUE(server.waitForRequests(before + 4)) << p.screen();
  p.interrupt();
  // The process must end while the chunk is still held, which shows that Ctrl-C breaks off the
  // request and doesn't wait for its answer. Releasing first would prove nothing.
  auto r = p.wait();
  held->release();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // The terminal echoes the interrupt as ^C; the line end after it is ours.
  EXPECT_NE(r.err.find("\rUploaded 1 MiB of 3 MiB^C\r\nerror: stopped: the location keeps what it received, and the "
                       "same vost image upload continues from there\r\n"),
            std::string::npos)
      << r.err;
}

// ---------------------------------------------------------------- registry

class ImageRegistryTest : public ImageTest {
 protected:
  testing::Registry reg;
  // The magic and 1000 zero bytes, 1004 in all. That is enough for push, which looks at the first
  // four bytes, and 1004 is the size the tests below expect.
  std::string qcow2 = std::string("QFI\xfb", 4) + std::string(1000, '\0');

  // Pushes an artifact made by skopeo from a layout: its type and its one layer's media type.
  void pushArtifact(const std::string& ref, const std::string& type, const std::string& layerType) {
    // The counter gives each call a directory of its own, so one test can push several artifacts.
    testing::OCILayout layout(dir.mkdir("layout-" + std::to_string(++layouts_)));
    auto config = layout.blob("{}", "application/vnd.oci.empty.v1+json");
    auto layer = layout.blob("layer", layerType);
    // The tag t is a name inside the local layout; what the registry sees is ref.
    layout.tag("t", layout.manifest(config, {layer}, type));
    auto r = testing::skopeo({"copy", "--dest-tls-verify=false", "oci:" + layout.dir() + ":t", "docker://" + ref});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

 private:
  int layouts_ = 0;
};

// The reference has no tag, so the manifest must be found under latest, while the command prints
// the name with the digest.
TEST_F(ImageRegistryTest, PushMakesADiskArtifact) {
  std::string disk = dir.write("disk.qcow2", qcow2);
  auto r = vost.run({"image", "push", disk, reg.host() + "/disks/d"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.out.rfind(reg.host() + "/disks/d@sha256:", 0), 0u) << r.out;
  // A digest is 71 characters long: seven for "sha256:" and 64 of hex. This cuts off the line end.
  std::string digest = r.out.substr(r.out.find('@') + 1, 71);
  // --raw returns the manifest's bytes unchanged, which is why their hash can be compared with the
  // printed digest.
  auto raw = testing::skopeo({"inspect", "--raw", "--tls-verify=false", "docker://" + reg.host() + "/disks/d:latest"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(testing::sha256Of(raw.out), digest);
  EXPECT_NE(raw.out.find(R"("artifactType":"application/vnd.vostrel.disk.v1")"), std::string::npos) << raw.out;
  EXPECT_NE(
      raw.out.find(R"({"mediaType":"application/vnd.vostrel.disk.qcow2","size":1004,"digest":")" +
                   testing::sha256Of(qcow2) + R"(","annotations":{"org.opencontainers.image.title":"disk.qcow2"}})"),
      std::string::npos)
      << raw.out;
  // A push concerns the registry and must not touch the location.
  EXPECT_EQ(server.requestCount(), 0u);
}

// The contents are zeros without any magic, the start of another format, and a file that ends one
// byte before the magic does.
TEST_F(ImageRegistryTest, PushRefusesAnythingButQcow2) {
  for (auto [name, content] :
       std::vector<std::pair<std::string, std::string>>{{"disk.raw", std::string(4096, '\0')},
                                                        {"disk.vhdx", "vhdxfile" + std::string(100, '\0')},
                                                        {"short.qcow2", "QFI"}}) {
    std::string file = dir.write(name, content);
    auto r = vost.run({"image", "push", file, reg.host() + "/disks/x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "error: " + file +
                  " isn't a qcow2 file: convert it first (qemu-img convert -O qcow2), or vost image upload it\n");
  }
  // Listing the tags has to fail, because no push reached this repository and so it doesn't exist.
  auto tags = testing::skopeo({"list-tags", "--tls-verify=false", "docker://" + reg.host() + "/disks/x"});
  EXPECT_NE(tags.exitCode, 0) << tags.out;
}

TEST_F(ImageRegistryTest, CreateReadsTheDisksSizeFromTheArtifact) {
  std::string disk = dir.write("disk.qcow2", qcow2);
  ASSERT_EQ(vost.run({"image", "push", disk, reg.host() + "/disks/d:1"}).exitCode, 0);
  server.on("GET", kImage)
      .json(404, R"({"code":"not_found","message":"no image d"})")
      .json(200, imageJSON("{}", R"({"state":"Converting"})"))
      .json(200, imageJSON("{}", R"({"state":"Ready","digest":"sha256:aa","sourceDigest":"sha256:bb",)"
                                 R"("virtualBytes":1073741824,"storedBytes":536870912})"));
  server.on("PUT", kImage).json(201, imageJSON("{}", "{}"));
  std::string ref = reg.host() + "/disks/d:1";
  auto r = vost.run({"image", "create", "d", "--registry", ref, "--no-wait"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "image d made; the location pulls, checks and converts it (vost get images d)\n");
  auto reqs = server.requests();
  // With the size read from the registry, the location gets one look-up and one creation, and no
  // poll because of --no-wait.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K");
  // The 1004 is the length of the pushed file, taken from the artifact's layer, as no --size-bytes
  // was given.
  EXPECT_EQ(reqs[1].body, R"({"apiVersion":"compute.vostrel.io/v1","kind":"Image","metadata":{"name":"d"},)"
                          R"("spec":{"source":{"registry":{"ref":")" +
                              ref + R"(","sizeBytes":1004}},"format":"qcow2"}})");

  // Given the size, the registry is not read (this one is not even there).
  std::string gone = "127.0.0.1:" + std::to_string(testing::closedPort()) + "/disks/d:1";
  // The location now has the image with the very reference and size that the command will ask for,
  // so it is accepted as it is and the first poll finds it Ready.
  server.on("GET", kImage)
      .clear()
      .json(200, imageJSON(R"({"source":{"registry":{"ref":")" + gone + R"(","sizeBytes":5}},"format":"qcow2"})",
                           R"({"state":"Ready","digest":"sha256:aa","sourceDigest":"sha256:bb",)"
                           R"("virtualBytes":1073741824,"storedBytes":536870912})"));
  r = vost.run({"image", "create", "d", "--registry", gone, "--size-bytes", "5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The sizes come from the status, 1073741824 and 536870912 bytes, and not from the 5 given as
  // the size of the qcow2.
  EXPECT_EQ(r.out, "image d is Ready: sha256:aa from sha256:bb, a 1 GiB disk (512 MiB stored)\n");
  EXPECT_EQ(r.err, "Pulling, checking and converting on the location...\n");
}

TEST_F(ImageRegistryTest, CreateRefusesWhatIsNoDiskBeforeTheLocationHearsOfIt) {
  // The kit has the wrong artifact type. The one after it has the right type but a layer of
  // another media type, which reaches the second check.
  pushArtifact(reg.host() + "/kits/k:1", "application/vnd.vostrel.kit.v1", "application/vnd.vostrel.kit.v1+yaml");
  pushArtifact(reg.host() + "/disks/raw:1", "application/vnd.vostrel.disk.v1", "application/octet-stream");
  struct Row {
    std::string ref;
    std::string err;
  } rows[] = {
      {reg.host() + "/kits/k:1",
       reg.host() + "/kits/k:1 isn't a disk artifact (application/vnd.vostrel.disk.v1): push one with vost image push"},
      {reg.host() + "/disks/raw:1", reg.host() + "/disks/raw:1 has no application/vnd.vostrel.disk.qcow2 layer"},
      {reg.host() + "/disks/none:1", "reading " + reg.host() + "/disks/none:1: "},
      {"-x", R"(--registry: image "-x" is not an image reference: )"},
  };
  for (const Row& row : rows) {
    auto r = vost.run({"image", "create", "d", "--registry", row.ref});
    EXPECT_EQ(r.exitCode, 1);
    // Compared as a prefix, since for two of the rows the text of the underlying error follows.
    EXPECT_EQ(r.err.rfind("error: " + row.err, 0), 0u) << r.err;
  }
  // This reference would be refused too, for its layer; that the message is about the name shows
  // that the name is checked first.
  auto r = vost.run({"image", "create", "D", "--registry", reg.host() + "/disks/raw:1"});
  EXPECT_EQ(r.err, "error: \"D\": an image's name is a lowercase name (a-z, 0-9, -)\n");
  EXPECT_EQ(server.requestCount(), 0u);
}

// ---------------------------------------------------------------- table

TEST_F(ImageTest, GetImagesPrintsTheImageTable) {
  // The status has no state, virtual size or message and the metadata no creation time, so the row
  // shows Uploading, blank DISK, STORED and MESSAGE cells, and "-" for the age.
  server.on("GET", "/v1/projects/acme/default/images")
      .json(200, R"({"kind":"ImageList","items":[)" +
                     imageJSON(uploadSpec(2048, "x"), R"({"receivedBytes":1024,"nodes":["a","b"],"copyTo":["c"]})") +
                     "]}");
  auto r = vost.run({"get", "images"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  FORMAT  STATE      UPLOADED     DISK  STORED  NODES               AGE  MESSAGE\n"
            "d     raw     Uploading  1 KiB/2 KiB                a,b,(copying to c)  -    \n");
}

}  // namespace
}  // namespace vost::cli
