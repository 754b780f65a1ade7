// `vost logs --search '*' -f` following a long log tail from the fake
// location to /dev/null: throughput, and peak memory against the stream's
// length. The fake runs in a child process and sends the tail chunked, blocks
// of whole NDJSON lines of about 1 MB each, as fast as vost reads them; vost
// decodes, formats and prints every line. A one-line tail gives the baseline
// memory of the same command.
//
//   vost_bench_logtail [--mb 200] [--runs 3] [--verbose]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "bench/server_process.h"
#include "testing/fake_server.h"
#include "testing/runner.h"

namespace {

using namespace vost;

bool verbose = false;

// About one MB of log lines of a busy web container, each line whole.
std::string block() {
  std::string out;
  for (int i = 0; out.size() < 1000000; i++) {
    char line[512];
    int n = std::snprintf(
        line, sizeof line,
        R"({"time":"2026-12-01T10:%02d:%02d.%09dZ","message":"10.0.%d.%d - - \"GET /api/items?page=%d HTTP/1.1\" 200 %d \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\" %dms","node":"n%d","source":"container","kind":"Container","account":"acme","project":"web","name":"web-%d","uid":"7f3c2a90-1b4e-4d5f-9a6b-%012d"})"
        "\n",
        i / 60 % 60, i % 60, i * 7919 % 1000000000, i % 256, i * 13 % 256, i, 1000 + i % 5000, i % 900, i % 5, i % 3,
        i);
    out.append(line, static_cast<size_t>(n));
  }
  return out;
}

struct Server : bench::ServerProcess {
  std::string url;

  // GET /v1/logs/tail?query=big streams blocks; any other query one line.
  void start(int blocks) {
    url = bench::ServerProcess::start([blocks](const bench::Ready& ready) {
      testing::FakeServer s;
      std::string b = block();
      std::string one = b.substr(0, b.find('\n') + 1);
      s.on("GET", "/v1/logs/tail").handle([=](const testing::RecordedRequest& q) {
        testing::Reply r{.status = 200, .chunked = true};
        if (q.query.find("query=big") != std::string::npos)
          r.chunks.assign(static_cast<size_t>(blocks), b);
        else
          r.chunks = {one};
        return r;
      });
      ready(s.url());
    });
  }
};

void writeFile(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0) std::abort();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int mb = 200, runs = 3;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--mb" && i + 1 < argc)
      mb = std::atoi(argv[++i]);
    else if (a == "--runs" && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else if (a == "--verbose")
      verbose = true;
    else {
      std::fprintf(stderr, "usage: %s [--mb N] [--runs R] [--verbose]\n", argv[0]);
      return 2;
    }
  }
  const double blockMB = static_cast<double>(block().size()) / 1e6;
  std::vector<int> sizes = {std::max(1, mb / 4), std::max(1, mb)};
  std::vector<Server> servers(sizes.size());
  for (size_t i = 0; i < sizes.size(); i++) servers[i].start(sizes[i]);

  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vost-bench-XXXXXX";
  if (!mkdtemp(dir.data())) std::abort();
  const std::string vost = testing::vostBinary();
  int failed = 0;
  auto follow = [&](const Server& s, const std::string& query) {
    std::string config = dir + "/config.json";
    writeFile(config, R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + s.url +
                          R"(","token":"t","account":"acme"}}})");
    std::vector<std::string> env = {"VOST_CONFIG=" + config, "HOME=" + dir, "PATH=/usr/bin:/bin", "TZ=UTC"};
    bench::ChildResult r = bench::runChild({vost, "logs", "--search", query, "-f"}, env, verbose);
    if (r.status != 0) std::fprintf(stderr, "vost exited with %d\n", r.status);
    failed += r.status != 0;
    return r;
  };

  bench::ChildResult base = follow(servers[0], "one");
  std::printf("one line: %.3f s, peak %.1f MiB\n", base.seconds, base.peakMiB);
  for (size_t i = 0; i < sizes.size(); i++) {
    double total = sizes[i] * blockMB;
    std::vector<double> secs, peaks;
    for (int k = 0; k < runs; k++) {
      bench::ChildResult r = follow(servers[i], "big");
      std::printf("%.0f MB: %.2f s (%.0f MB/s), CPU %.2f s, peak %.1f MiB\n", total, r.seconds, total / r.seconds,
                  r.cpu, r.peakMiB);
      std::fflush(stdout);
      secs.push_back(r.seconds);
      peaks.push_back(r.peakMiB);
    }
    std::printf("median %.0f MB: %.0f MB/s (target 50 or more); peak %.1f MiB, %.1f MiB over one line\n", total,
                total / median(secs), median(peaks), median(peaks) - base.peakMiB);
  }
  for (Server& s : servers) s.stop();
  std::remove((dir + "/config.json").c_str());
  rmdir(dir.c_str());
  if (failed) std::fprintf(stderr, "%d runs failed\n", failed);
  return failed ? 1 : 0;
}
