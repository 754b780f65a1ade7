// `vost image upload` of a big file to the fake location, against the same
// work done by the peer tools: `openssl dgst -sha256` of the file, then
// `curl -T` of it to the same server. The fake location runs in a child
// process, counts the chunks it is sent without keeping them and answers each
// with the count, as a location does. Every program runs in a fresh process;
// its peak memory is its maximum resident set (wait4).
//
//   vost_bench_image_upload [--mib 2048] [--runs 3] [--tls] [--verbose]
//   vost_bench_image_upload --serve [--mib N] [--tls]   only make the file and serve (to time vost by hand)
//
// --tls serves HTTPS with a CA made for the run (vost pins it, curl is given
// it); without it the server speaks plain HTTP, as the command tests' fake
// location does. The file is made once in $TMPDIR (pseudo-random bytes) and
// read from the page cache by every run.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "bench/server_process.h"
#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/runner.h"

namespace {

using namespace vost;

constexpr const char* kImage = "/v1/projects/acme/default/images/d";
constexpr const char* kUpload = "/v1/projects/acme/default/images/d/upload";
constexpr const char* kCurlPath = "/v1/bench/curl";

// --verbose: the programs' output is shown (to see why one failed).
bool verbose = false;

using Result = bench::ChildResult;

// Runs argv with env in a fresh process: wall time, peak memory and exit status.
Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return bench::runChild(argv, env, verbose);
}

// The fake location in a child process, so that its work and memory are
// apart from the programs measured.
struct ServerProcess : bench::ServerProcess {
  std::string url;

  void start(const testing::Cert* ca) {
    url = bench::ServerProcess::start([ca](const bench::Ready& ready) {
      testing::ServerOptions opts{.discardBodies = true};
      if (ca) opts.tls = testing::TLSChain{ca->serving(), {*ca}};
      testing::FakeServer s(opts);
      s.on("GET", kImage).json(404, R"({"code":"not_found","message":"no image d"})");
      s.on("PUT", kImage).json(201, "{}");
      s.on("PUT", kUpload).handle([](const testing::RecordedRequest& q) {
        int64_t offset = std::atoll(q.query.c_str() + q.query.find('=') + 1);
        return testing::Reply{
            .status = 200,
            .headers = {{"Content-Type", "application/json"}},
            .body = R"({"kind":"Image","status":{"receivedBytes":)" + std::to_string(offset + q.bodySize) + "}}"};
      });
      s.on("PUT", kCurlPath).reply(204);
      ready(s.url());
    });
  }
};

void writeFile(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0) std::abort();
}

// mib MiB of pseudo-random bytes (xorshift), so that nothing on the way can
// make the bytes cheaper than a real disk's.
void writeDisk(const std::string& path, int64_t mib) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) std::abort();
  std::vector<uint64_t> block((1 << 20) / 8);
  uint64_t x = 88172645463325252ull;
  for (int64_t i = 0; i < mib; i++) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    if (std::fwrite(block.data(), 1, 1 << 20, f) != 1 << 20) std::abort();
  }
  if (std::fclose(f) != 0) std::abort();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs vost and the peers runs times and prints each run and the medians;
// gives the number of runs that failed.
int measure(const std::vector<std::string>& env, const std::string& disk, const std::string& one,
            const std::vector<std::string>& curl, int64_t mib, int runs) {
  const std::string vost = testing::vostBinary();
  auto upload = [&](const std::string& file, const char* chunkMiB = "64") {
    return run({vost, "image", "upload", "d", "--file", file, "--format", "raw", "--no-wait", "--chunk-mib", chunkMiB},
               env);
  };
  std::vector<double> ours, peers, ratios, cpuRatios;
  double peak = 0, curlPeak = 0;
  int failed = 0;
  for (int i = 0; i < runs; i++) {
    Result v = upload(disk);
    Result d = run({"/usr/bin/openssl", "dgst", "-sha256", disk}, env);
    Result c = run(curl, env);
    failed += v.status != 0 || d.status != 0 || c.status != 0;
    double both = d.seconds + c.seconds;
    double bothCPU = d.cpu + c.cpu;
    std::printf(
        "run %d: vost %.2f s, CPU %.2f s, peak %.1f MiB | openssl %.2f s + curl %.2f s = %.2f s, CPU %.2f s | "
        "ratio %.2f, CPU %.2f\n",
        i + 1, v.seconds, v.cpu, v.peakMiB, d.seconds, c.seconds, both, bothCPU, v.seconds / both, v.cpu / bothCPU);
    std::fflush(stdout);
    ours.push_back(v.seconds);
    peers.push_back(both);
    ratios.push_back(v.seconds / both);
    cpuRatios.push_back(v.cpu / bothCPU);
    peak = std::max(peak, v.peakMiB);
    curlPeak = std::max(curlPeak, c.peakMiB);
  }
  Result small = upload(one);
  // The biggest chunk the command takes: memory must not grow with it.
  Result big = upload(disk, "256");
  failed += small.status != 0 || big.status != 0;
  std::printf("median: vost %.2f s (%.0f MB/s), openssl + curl %.2f s: ratio %.2f (target 1.3 or less), of CPU %.2f\n",
              median(ours), mib * 1.048576 / median(ours), median(peers), median(ratios), median(cpuRatios));
  std::printf(
      "peak: vost %.1f MiB at 64 MiB chunks, %.1f MiB at 256 MiB chunks (target 32 MB or less); a 1-byte upload "
      "%.1f MiB; curl %.1f MiB\n",
      peak, big.peakMiB, small.peakMiB, curlPeak);
  std::printf(
      "| %lld MiB | <= 1.3x, <= 32 MB at any chunk size | %.2f s | %.2f s | %.2fx | %.1f MiB (64 MiB chunks), "
      "%.1f MiB (256 MiB chunks) |\n",
      static_cast<long long>(mib), median(ours), median(peers), median(ratios), peak, big.peakMiB);
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mib = 2048;
  int runs = 3;
  bool tls = false, serve = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--mib" && i + 1 < argc)
      mib = std::atoll(argv[++i]);
    else if (a == "--runs" && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else if (a == "--tls")
      tls = true;
    else if (a == "--verbose")
      verbose = true;
    else if (a == "--serve")
      serve = true;
    else {
      std::fprintf(stderr, "usage: %s [--mib N] [--runs R] [--tls] [--verbose] [--serve]\n", argv[0]);
      return 2;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dirTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/vost-bench-XXXXXX";
  if (!mkdtemp(dirTemplate.data())) std::abort();
  const std::string dir = dirTemplate;
  const std::string disk = dir + "/disk.raw", one = dir + "/one.raw";
  std::fprintf(stderr, "writing %lld MiB to %s...\n", static_cast<long long>(mib), disk.c_str());
  writeDisk(disk, mib);
  writeFile(one, "x");

  std::optional<testing::Cert> ca;
  if (tls) ca = testing::Cert::authority();
  ServerProcess server;
  server.start(ca ? &*ca : nullptr);
  const std::string caFile = dir + "/ca.pem";
  std::string pin;
  if (ca) {
    writeFile(caFile, ca->pem());
    pin = R"(,"caFingerprint":")" + ca->fingerprint() + "\"";
  }
  writeFile(dir + "/config.json", R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + server.url +
                                      R"(","token":"t","account":"acme")" + pin + "}}}");
  const std::vector<std::string> env = {"VOST_CONFIG=" + dir + "/config.json", "HOME=" + dir, "PATH=/usr/bin:/bin"};
  int failed = 0;
  if (serve) {
    std::printf("VOST_CONFIG=%s/config.json vost image upload d --file %s --format raw --no-wait\n", dir.c_str(),
                disk.c_str());
    std::printf("(Ctrl-C or SIGTERM ends the server)\n");
    std::fflush(stdout);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int sig = 0;
    sigwait(&stop, &sig);
  } else {
    std::vector<std::string> curl = {"/usr/bin/curl", "-sS", "-f", "-o", "/dev/null", "-H", "Expect:", "-T", disk};
    if (ca) curl.insert(curl.end(), {"--cacert", caFile});
    curl.push_back(server.url + kCurlPath);
    std::printf("%lld MiB over %s; vost's chunks of 64 MiB\n", static_cast<long long>(mib), tls ? "HTTPS" : "HTTP");
    failed = measure(env, disk, one, curl, mib, runs);
  }
  server.stop();
  std::remove(disk.c_str());
  std::remove(one.c_str());
  std::remove((dir + "/config.json").c_str());
  if (ca) std::remove(caFile.c_str());
  rmdir(dir.c_str());
  if (failed) std::fprintf(stderr, "%d runs failed\n", failed);
  return failed ? 1 : 0;
}
