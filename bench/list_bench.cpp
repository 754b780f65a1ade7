// Listing through the client: 10,000 objects of about 1.7 KB (about 17 MB of
// JSON) across 20 pages of 500, served by the recording fake server from a
// child process, so that the memory measured is the client's alone.
//
// Cases: ListEach (one page in memory at a time), ListContext (every object
// kept, as `get` needs them) and, for comparison, curl fetching the same 20
// pages to /dev/null. Each reports seconds per listing and peak_MB, the peak
// resident memory of the process during the case (VmHWM, reset before each).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/server_process.h"
#include "sdk/client.h"
#include "testing/fake_server.h"

namespace {

using namespace vost;

constexpr int kObjects = 10000;
constexpr int kPages = 20;
// Integer division: 10000 / 20 gives 500. The page count must divide the object count evenly, or
// the remainder is never served and the count checks fail.
constexpr int kPerPage = kObjects / kPages;

// Appends one object, with no separator, to the caller's string. The index makes names and numbers
// differ: i = 20 gives vm-20, generation 20 % 17 + 1 = 4 and resourceVersion 100020.
void appendObject(std::string& out, int i) {
  std::string n = std::to_string(i);
  out += R"({"apiVersion":"compute.vostrel.example/v1","kind":"VirtualMachine","metadata":{"name":"vm-)" + n +
         R"(","account":"acme","project":"web","location":"fra1","uid":"6f1c2b9a-)" + n +
         R"(-4c1d-9e2f-0a1b2c3d4e5f","labels":{"app":"shop","tier":"frontend","env":"prod","team":"core"},"generation":)" +
         std::to_string(i % 17 + 1) + R"(,"resourceVersion":)" + std::to_string(100000 + i) +
         R"(,"createdAt":"2026-03-01T10:00:00.123456+02:00"},"spec":{"cpus":4,"memoryGiB":16,)"
         R"("image":"registry.example/images/ubuntu:24.04@sha256:4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b",)"
         R"("placement":{"zone":"b","group":"web","antiAffinity":true},"disks":[)";
  for (int d = 0; d < 3; ++d) {
    if (d) out += ',';
    out += R"({"name":"disk)" + std::to_string(d) + R"(","sizeGiB":)" + std::to_string(20 * (d + 1)) +
           R"(,"class":"fast","bus":"virtio"})";
  }
  // The address takes its last two parts from the index: i = 1234 gives 10.0.234.36. In these raw
  // strings \n stays a backslash and an n, which is the escape JSON needs inside userData.
  out += R"(],"interfaces":[{"network":"web","ip":"10.0.)" + std::to_string(i % 250) + "." +
         std::to_string(i % 200 + 2) + R"(","mac":"02:00:00:aa:bb:cc","securityGroups":["web","ssh"]}],)"
         R"("userData":"#cloud-config\npackages:\n  - nginx\nruncmd:\n  - systemctl enable --now nginx\n  - echo ready > /run/ready\n",)"
         R"("env":{"LOG_LEVEL":"info","FEATURE_X":"true","WORKERS":"8","REGION":"eu-central"}},)"
         R"("status":{"phase":"Running","node":"node-)" +
         std::to_string(i % 40) + R"(","ips":["10.0.0.1","fd00::1"],"conditions":[)";
  const char* types[] = {"Scheduled", "Ready", "DisksAttached", "NetworkReady"};
  for (int c = 0; c < 4; ++c) {
    if (c) out += ',';
    // The condition's index is the last digit of the seconds, so the timestamp stays well formed
    // only up to ten conditions.
    out += R"({"type":")" + std::string(types[c]) +
           R"(","status":"True","reason":"AsExpected","message":"The machine passed the check.","since":"2026-03-01T10:01:0)" +
           std::to_string(c) + R"(Z"})";
  }
  out += "]}}";
}

std::string pageJSON(int p) {
  std::string s = R"({"apiVersion":"v1","kind":"List","metadata":{"resourceVersion":123456)";
  // The last page carries no continue token, which is what ends the listing. Page 0 names page-1,
  // and page 19 names none.
  if (p + 1 < kPages) s += R"(,"continue":"page-)" + std::to_string(p + 1) + "\"";
  s += R"(},"items":[)";
  // Pages cover adjoining half-open ranges, so no object is repeated or lost: page 3 holds 1500 to
  // 1999.
  for (int i = p * kPerPage; i < (p + 1) * kPerPage; ++i) {
    if (i != p * kPerPage) s += ',';
    appendObject(s, i);
  }
  return s + "]}";
}

// The server runs in a child process; the parent only lists.
struct ServerProcess : bench::ServerProcess {
  std::string url;
  // Size of the JSON bodies of one whole listing, without HTTP headers; the throughput figures
  // rest on it.
  size_t bytes = 0;

  void start() {
    // The pages are built inside the callback, so their memory belongs to the child. The parent
    // learns the address and the total only from the line passed to ready.
    std::string line = bench::ServerProcess::start([](const bench::Ready& ready) {
      std::vector<std::string> pages;
      size_t total = 0;
      for (int p = 0; p < kPages; ++p) {
        pages.push_back(pageJSON(p));
        total += pages.back().size();
      }
      testing::FakeServer s;
      s.on("GET", "/v1/vms").handle([&](const testing::RecordedRequest& r) {
        int p = 0;
        // 14 is the length of "continue=page-", so atoi starts at the page number. A request
        // without a token gets page 0.
        if (auto at = r.query.find("continue=page-"); at != std::string::npos) p = std::atoi(r.query.c_str() + at + 14);
        return testing::Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = pages[p]};
      });
      ready(s.url() + " " + std::to_string(total));
    });
    url = line.substr(0, line.find(' '));
    bytes = std::stoull(line.substr(line.find(' ') + 1));
  }
};

ServerProcess server;

// Gives the number after key in the process's status, or 0 if no line starts with it. The key
// includes the colon so that it matches a whole field name; atol skips the padding and stops
// before the unit.
long statusKiB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// Writing 5 sets the kernel's peak back to the current resident size, not to zero, so memory still
// held from an earlier case counts in the next one.
void resetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// Call it after the timed loop, when the peak covers every iteration.
void report(benchmark::State& state) {
  state.counters["peak_MB"] = static_cast<double>(statusKiB("VmHWM:")) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * server.bytes));
}

void BM_ListEach(benchmark::State& state) {
  auto c = sdk::New({.Server = server.url});
  resetPeak();
  for (auto _ : state) {
    size_t n = 0;
    c.ListEach(sdk::Context(), "/v1/vms", [&](api::Object&) { n++; });
    if (n != kObjects) state.SkipWithError("wrong count");
  }
  report(state);
}

void BM_ListContext(benchmark::State& state) {
  auto c = sdk::New({.Server = server.url});
  resetPeak();
  for (auto _ : state) {
    // The whole list lives until the iteration ends, so the peak includes all 10,000 objects at
    // once.
    auto [items, rv] = c.ListContext(sdk::Context(), "/v1/vms");
    if (items.size() != kObjects) state.SkipWithError("wrong count");

    benchmark::DoNotOptimize(rv);
  }
  report(state);
}

// One curl process fetches all the pages, each URL with its own -o. Only throughput is set here,
// since VmHWM would describe this process and not curl.
void BM_CurlPages(benchmark::State& state) {
  std::string cmd = "curl -sf -o /dev/null '" + server.url + "/v1/vms'";
  for (int p = 1; p < kPages; ++p)
    cmd += " -o /dev/null '" + server.url + "/v1/vms?continue=page-" + std::to_string(p) + "'";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * server.bytes));
}

// Wall time is used because the server, and curl in the last case, work in other processes whose
// CPU time would not be counted here.
BENCHMARK(BM_ListEach)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ListContext)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CurlPages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

// `--once=each` or `--once=context`: one listing in a fresh process, as a
// command runs it; prints its wall time and the process's peak memory.
int once(const std::string& mode) {
  auto start = std::chrono::steady_clock::now();
  auto c = sdk::New({.Server = server.url});
  size_t n = 0;
  if (mode == "each") {
    c.ListEach(sdk::Context(), "/v1/vms", [&](api::Object&) { n++; });
  } else {
    // The temporary list is freed at the end of this statement, so the time below includes
    // releasing it.
    n = c.ListContext(sdk::Context(), "/v1/vms").first.size();
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %zu objects, %.3f s, peak %.1f MB\n", mode.c_str(), n, secs, statusKiB("VmHWM:") / 1024.0);
  return n == kObjects ? 0 : 1;
}

int main(int argc, char** argv) {
  server.start();
  std::fprintf(stderr, "serving %d objects in %d pages, %zu bytes\n", kObjects, kPages, server.bytes);
  // Single-listing mode needs --once= as the sole argument; otherwise the arguments go to the
  // benchmark library. The 7 below skips the prefix.
  if (argc == 2 && std::string(argv[1]).rfind("--once=", 0) == 0) {
    int rc = once(argv[1] + 7);
    server.stop();
    return rc;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  server.stop();
  return 0;
}
