// Writing an installer stick image of a release held in a loopback registry,
// one operation per process so that /usr/bin/time sees it alone;
// bench/stick_bench.sh runs it beside skopeo copy + tar of the same components.
//
//   vost_bench_stick registry            start a docker-registry, print HOST:PORT, run until stdin ends
//   vost_bench_stick publish HOST MIB DIR
//       push a release of six components holding MIB MiB of random blobs and an
//       installer; write DIR/release.json (the pinned release), DIR/refs (the
//       carried components' references, one a line) and DIR/blobs (the URL
//       path of each component's blob, one a line)
//   vost_bench_stick write DIR OUT       gather the release and write it to the image file OUT
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include "bench/registry_process.h"
#include "internal/gocompat/format.h"
#include "internal/ociartifact/ociartifact.h"
#include "internal/usbstick/usbstick.h"

using namespace vost;

namespace {

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw go::errorf("%s: failed", cmd);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void publish(const std::string& host, int64_t mib, const std::string& dir) {
  httpx::Context ctx;
  release::Pinned rel;
  rel.Manifest.SchemaVersion = release::kSchemaVersion;
  rel.Manifest.Version = "1.0.0";
  rel.Manifest.Created = go::now().UTC();
  std::ofstream refs(dir + "/refs");
  std::ofstream blobs(dir + "/blobs");
  // Six carried components, of the types a release gives them.
  const char* names[] = {"agent", "deploy-ramdisk", "etcd", "locald", "node-disk", "patroni"};
  // Random bytes, new for every run of publish: a registry can't have them already.
  for (const char* name : names) {
    std::string file = dir + "/" + name + ".bin";
    run(go::sprintf("head -c %d /dev/urandom > %s", mib * (1 << 20) / 6, file));
    std::string repo = host + "/bench/" + name;
    std::string d = ociartifact::Push(ctx, ociref::parseReference(repo + ":v1"), "application/vnd.vostrel.bench.v1",
                                      {{.Path = file, .MediaType = "application/octet-stream"}}, {}, {}, {});
    rel.Manifest.Components[name] = {repo, d, release::knownComponents().at(name)};
    refs << repo << "@" << d << "\n";
    blobs << "/v2/bench/" << name << "/blobs/" << ocistore::sum(slurp(file)) << "\n";
    ::unlink(file.c_str());
  }
  // The node OS image is never carried: named, never read.
  rel.Manifest.Components["node"] = {host + "/bench/node", "sha256:" + std::string(64, 'e'), "image"};
  // An installer image: a GPT disk with a 4 MiB ESP, compressed.
  std::string img = dir + "/usb.img";
  run("truncate -s 8M " + img + " && printf 'label: gpt\\nstart=2048, size=8192, type=U\\n' | sfdisk -q " + img +
      " && zstd -q -f " + img);
  std::string raw = slurp(img);
  std::string ovell = go::sprintf(R"({"usb":{"image":"usb.img","size":%d},"artifacts":[{"format":"usb",)"
                                  R"("file":"usb.img","size":%d,"sha256":%q}]})",
                                  raw.size(), raw.size(), ocistore::sum(raw).substr(7));
  std::string repo = host + "/bench/installer";
  std::string d =
      ociartifact::Push(ctx, ociref::parseReference(repo + ":v1"), "application/vnd.vostrel.installer.v1",
                        {{.Data = ovell, .MediaType = "application/vnd.vostrel.installer.manifest+json"},
                         {.Path = img + ".zst", .MediaType = "application/vnd.vostrel.installer.image+zstd"}},
                        {}, {}, {});
  rel.Manifest.Components["installer"] = {repo, d, "installer"};
  // The release artifact holds the manifest, so that vost installer write pulls it as a user's release.
  rel.Ref = host + "/bench/release:1.0.0";
  rel.Digest = ociartifact::Push(
      ctx, ociref::parseReference(rel.Ref), "application/vnd.vostrel.release.v1",
      {{.Data = rec::encodeJSON(rel.Manifest), .MediaType = "application/vnd.vostrel.release.v1+json"}}, {}, {}, {});
  refs << rel.PinnedRef() << "\n";
  std::ofstream(dir + "/release.json") << rec::encodeJSON(rel);
}

void write(const std::string& dir, const std::string& out) {
  httpx::Context ctx = httpx::Context().withCancel();
  httpx::InterruptScope interrupt(ctx);
  auto rel = rec::decodeLenient<release::Pinned>(slurp(dir + "/release.json"));
  auto resolve = [](const std::string& ref) { return ociref::parseReference(ref).repository; };
  usbstick::Content c = usbstick::FromRelease(ctx, rel, resolve, {}, dir);
  c.Info.Written = go::now().UTC();
  usbstick::Layout l = usbstick::Plan(c);
  int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw go::pathError("open", out, errno);
  if (::ftruncate(fd, l.MinSize) != 0) throw go::pathError("truncate", out, errno);
  go::FileWriterAt w(fd, out);
  usbstick::Write(ctx, w, l.MinSize, c);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "registry" && argc == 2) return bench::serveRegistry();
    if (mode == "publish" && argc == 5) {
      publish(argv[2], std::stoll(argv[3]), argv[4]);
      return 0;
    }
    if (mode == "write" && argc == 4) {
      write(argv[2], argv[3]);
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: vost_bench_stick registry | publish HOST MIB DIR | write DIR OUT\n";
  return 2;
}
