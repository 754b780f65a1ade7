// Throughput and peak memory of the JSON and YAML paths that big replies and
// manifests take: a 10,000-object List decoded and written again in Go's
// indented form, a 10,000-document YAML manifest converted to JSON and read
// into objects, and -o yaml of the List.
//
// Each case reports bytes_per_second over its input (wall time: the YAML
// reading of long streams uses several threads) and peak_x: the peak
// resident memory during the case (input included) divided by the input size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "api/v1/object.h"
#include "internal/record/record.h"
#include "internal/yamlx/objects.h"
#include "internal/yamlx/yamlx.h"

namespace {

using namespace vost;

constexpr int kObjects = 10000;

// One object's JSON (about 2 KB), varied by its index.
void appendObject(std::string& out, int i) {
  std::string n = std::to_string(i);
  out += R"({"apiVersion":"compute.vostrel.example/v1","kind":"VirtualMachine","metadata":{"name":"vm-)" + n +
         R"(","account":"acme","project":"web","location":"fra1","accountID":"a-1f2e3d4c","uid":"6f1c2b9a-)" + n +
         R"(-4c1d-9e2f-0a1b2c3d4e5f","labels":{"app":"shop","tier":"frontend","env":"prod","team":"core",)"
         R"("zone":"b"},"generation":)" +
         std::to_string(i % 17 + 1) + R"(,"resourceVersion":)" + std::to_string(100000 + i) +
         R"(,"createdAt":"2026-03-01T10:00:00.123456+02:00"},"spec":{"cpus":4,"memoryGiB":16.0,"ratio":0.75,)"
         R"("image":"registry.example/images/ubuntu:24.04@sha256:4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b",)"
         R"("placement":{"zone":"b","group":"web-<spread>","antiAffinity":true},"disks":[)";
  for (int d = 0; d < 4; ++d) {
    if (d) out += ',';
    out += R"({"name":"disk)" + std::to_string(d) + R"(","sizeGiB":)" + std::to_string(20 * (d + 1)) +
           R"(,"class":"fast","bus":"virtio","cache":"none"})";
  }
  out += R"(],"interfaces":[{"network":"web","ip":"10.0.)" + std::to_string(i % 250) + "." +
         std::to_string(i % 200 + 2) +
         R"(","mac":"02:00:00:aa:bb:cc","securityGroups":["web","ssh","monitoring"]}],)"
         R"("userData":"#cloud-config\npackages:\n  - nginx\n  - curl\nruncmd:\n  - systemctl enable --now nginx\n",)"
         R"("env":{"LOG_LEVEL":"info","FEATURE_X":"true","WORKERS":"8","REGION":"eu-central"}},)"
         R"("status":{"phase":"Running","node":"node-)" +
         std::to_string(i % 40) +
         R"(","ips":["10.0.0.1","fd00::1"],"startedAt":"2026-03-01T10:01:02Z","conditions":[)";
  const char* types[] = {"Scheduled", "Ready", "DisksAttached", "NetworkReady"};
  for (int c = 0; c < 4; ++c) {
    if (c) out += ',';
    out += R"({"type":")" + std::string(types[c]) +
           R"(","status":"True","reason":"AsExpected","message":"The virtual machine passed the check \u0026 is healthy.","since":"2026-03-01T10:01:0)" +
           std::to_string(c) + R"(Z"})";
  }
  out += R"(],"metrics":{"cpuLoad":0.4375,"memoryUsed":1.2e10,"uptimeSeconds":86400}}})";
}

const std::string& listJSON() {
  static const std::string text = [] {
    std::string s = R"({"apiVersion":"compute.vostrel.example/v1","kind":"List","metadata":{"resourceVersion":123456},"items":[)";
    for (int i = 0; i < kObjects; ++i) {
      if (i) s += ',';
      appendObject(s, i);
    }
    s += "]}";
    return s;
  }();
  return text;
}

const std::string& manifestYAML() {
  static const std::string text = [] {
    std::string s, obj;
    for (int i = 0; i < kObjects; ++i) {
      obj.clear();
      appendObject(obj, i);
      s += "---\n";
      s += yamlx::fromJSON(obj);
    }
    return s;
  }();
  return text;
}

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  return 0;
}

// Measures the peak resident memory of what runs between start() and the
// destructor, relative to the input; the input is resident before start().
class PeakMemory {
 public:
  PeakMemory(benchmark::State& state, size_t inputBytes) : state_(state), input_(inputBytes) {
    malloc_trim(0);
    // Resets VmHWM to the current resident size.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    base_ = statusKiB("VmRSS:");
  }
  ~PeakMemory() {
    long peak = statusKiB("VmHWM:");
    // Resident before the case, less the input, is the process's own baseline.
    double extra = static_cast<double>(peak - base_) * 1024;
    state_.counters["peak_x"] = (extra + static_cast<double>(input_)) / static_cast<double>(input_);
    state_.counters["input_MB"] = static_cast<double>(input_) / 1e6;
  }

 private:
  benchmark::State& state_;
  size_t input_;
  long base_ = 0;
};

void BM_ListDecodeEncode(benchmark::State& state) {
  const std::string& in = listJSON();
  PeakMemory mem(state, in.size());
  size_t out = 0;
  for (auto _ : state) {
    auto list = rec::decodeLenient<api::List>(in);
    // Printed as a command prints it: in pieces to the output.
    out = 0;
    rec::encodeTo(list, [&](std::string_view piece) {
      out += piece.size();
      benchmark::DoNotOptimize(piece.data());
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["output_MB"] = static_cast<double>(out) / 1e6;
}

void BM_ListDecode(benchmark::State& state) {
  const std::string& in = listJSON();
  PeakMemory mem(state, in.size());
  for (auto _ : state) {
    auto list = rec::decodeLenient<api::List>(in);
    benchmark::DoNotOptimize(list.items->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ManifestToJSON(benchmark::State& state) {
  const std::string& in = manifestYAML();
  PeakMemory mem(state, in.size());
  for (auto _ : state) {
    auto docs = yamlx::readDocuments(in);
    benchmark::DoNotOptimize(docs.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ManifestToObjects(benchmark::State& state) {
  const std::string& in = manifestYAML();
  PeakMemory mem(state, in.size());
  for (auto _ : state) {
    auto objects = yamlx::ParseObjects<api::Object>(in);
    benchmark::DoNotOptimize(objects.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ListToYAML(benchmark::State& state) {
  const std::string& in = listJSON();
  PeakMemory mem(state, in.size());
  for (auto _ : state) {
    std::string yaml = yamlx::fromJSON(in);
    benchmark::DoNotOptimize(yaml.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// The inputs are made before any case runs, so that each case's peak counts
// only its own work.
void makeInputs(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(listJSON().size());
    benchmark::DoNotOptimize(manifestYAML().size());
  }
}

BENCHMARK(makeInputs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDecodeEncode)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_ListDecode)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_ManifestToJSON)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_ManifestToObjects)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_ListToYAML)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
