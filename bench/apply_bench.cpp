// apply -f of a manifest of 5,000 documents (about 10 MB of YAML, each
// document naming its account), for a location that knows the account under
// another name, so every document's account is rewritten before sending.
//
// Cases:
// - BM_ManifestToBody: in process, the file read through readText, joined and
//   translated (the YAML read in pieces on every core): what apply does
//   between the command line and the request. UTF-8 and UTF-16 files.
// - BM_ApplyBinary: the built vost binary run as a user runs it, `vost apply -f
//   manifest.yaml` against the recording fake location of this process, which
//   answers with an empty reply. MB/s is manifest bytes per second of wall
//   time (process start and the loopback transfer included); peak_MB is the
//   child's peak resident memory (wait4), peak_x that peak over the manifest
//   size, and base_MB the peak of the same command with a one-line manifest.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/internal/core/resourcepath.h"
#include "testing/fake_server.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace {

using namespace vost;

constexpr int kDocuments = 5000;

std::string document(int i) {
  std::string n = std::to_string(i);
  std::string d = "---\n# web tier, instance " + n +
                  "\napiVersion: compute.vostrel.io/v1\nkind: VirtualMachine\nmetadata:\n  name: vm-" + n +
                  "\n  account: acme\n  project: web\n  labels:\n    app: shop\n    tier: frontend\n    env: prod\n"
                  "    team: core\nspec:\n  profile: m4\n  image: registry.example/images/ubuntu:24.04@sha256:"
                  "4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b\n"
                  "  placement: {zone: b, group: web, antiAffinity: true}\n  disks:\n";
  for (int k = 0; k < 3; ++k)
    d += "  - name: disk" + std::to_string(k) + "\n    sizeGiB: " + std::to_string(20 * (k + 1)) +
         "\n    class: fast\n    bus: virtio\n";
  d += "  interfaces:\n  - network: web\n    ip: 10.0." + std::to_string(i % 250) + "." + std::to_string(i % 200 + 2) +
       "\n    securityGroups: [web, ssh]\n  userData: |\n    #cloud-config\n    packages:\n      - nginx\n"
       "    runcmd:\n      - systemctl enable --now nginx\n      - echo ready > /run/ready\n"
       "  env:\n    LOG_LEVEL: info\n    FEATURE_X: \"true\"\n    WORKERS: \"8\"\n    REGION: eu-central\n"
       "  healthCheck:\n    path: /healthz\n    port: 8080\n    intervalSeconds: 10\n    timeoutSeconds: 2\n"
       "    unhealthyThreshold: 3\n  annotations:\n    owner: \"platform-team@example.com\"\n"
       "    description: >-\n      The storefront's web tier: nginx in front of the application servers,\n"
       "      placed in zone b with anti-affinity so two instances never share a node.\n"
       "    runbook: |\n"
       "      1. Check the load balancer's health page for the pool of this instance.\n"
       "      2. Read the last hundred lines of its output: vost logs vm-" +
       n +
       " --tail 100.\n"
       "      3. When nginx is down, restart it through the console; when the disk is full,\n"
       "         grow disk1 with vost set vm vm-" +
       n +
       " disks[1].sizeGiB=80 and reboot.\n"
       "      4. Tell the storefront team in their channel before taking it out of the pool.\n"
       "  tolerations:\n  - {key: maintenance, operator: Exists, effect: NoSchedule}\n"
       "  - {key: gpu, operator: DoesNotExist}\n"
       "  ports: [{name: http, port: 80}, {name: https, port: 443}, {name: metrics, port: 9100}]\n";
  return d;
}

struct Fixture {
  testing::TempDir dir;
  std::string manifest;  // UTF-8
  std::string utf8Path, utf16Path, tinyPath;
  std::unique_ptr<testing::FakeServer> server;

  Fixture() {
    for (int i = 0; i < kDocuments; ++i) manifest += document(i);
    utf8Path = dir.write("manifest.yaml", manifest);
    std::string u16 = "\xFF\xFE";
    u16.reserve(2 + 2 * manifest.size());
    for (char c : manifest) {  // the manifest is ASCII
      u16 += c;
      u16 += '\0';
    }
    utf16Path = dir.write("manifest16.yaml", u16);
    tinyPath = dir.write("tiny.yaml", "kind: VirtualMachine\nmetadata: {name: a, account: acme}\n");
    server = std::make_unique<testing::FakeServer>();
    server->on("POST", "/v1/apply").json(200, "{}");
    dir.write("config.json", R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + server->url() +
                                 R"(","token":"t","account":"acme","names":{"":{"names":{"acme":"tenant-7"},)"
                                 R"("pseudonymous":true,"fetchedAt":"2026-01-01T00:00:00Z"}}}}})");
    dir.write("plain.json", R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + server->url() +
                                R"(","token":"t","account":"acme"}}})");
    dir.mkdir("home");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

pseudonym::NameMap names() {
  pseudonym::NameMap m;
  m.Names = {{"acme", "tenant-7"}};
  return m;
}

void manifestToBody(benchmark::State& state, const std::string& path) {
  Fixture& f = fixture();
  auto m = names();
  size_t fileSize = 0;
  for (auto _ : state) {
    std::string text = cli::readText(path, {size_t{64} << 20, "a manifest"});  // as apply reads a manifest
    fileSize = text.size();
    text.insert(0, "\n---\n");
    std::string body = cli::translateDocuments(std::move(text), m);
    if (body.size() != f.manifest.size() + 5 + kDocuments * 6) state.SkipWithError("not every account rewritten");
    benchmark::DoNotOptimize(body);
  }
  (void)fileSize;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(path == f.utf8Path ? f.manifest.size() : 2 * f.manifest.size() + 2));
}

void BM_ManifestToBody_UTF8(benchmark::State& state) {
  manifestToBody(state, fixture().utf8Path);
}
void BM_ManifestToBody_UTF16(benchmark::State& state) {
  manifestToBody(state, fixture().utf16Path);
}

// Starts vost from a small helper process forked before anything big was
// made: a child's peak memory counts the image it was forked from, so the
// children must not be forked from the benchmark's own (manifests, server).
struct Spawner {
  int toHelper = -1, fromHelper = -1;

  void start() {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
      close(a[1]);
      close(b[0]);
      // Each request: a line of NUL-separated words (environment, "--", arguments).
      std::string line;
      char c;
      while (read(a[0], &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        std::vector<std::string> words;
        size_t at = 0;
        for (size_t z; (z = line.find('\0', at)) != std::string::npos; at = z + 1)
          words.push_back(line.substr(at, z - at));
        line.clear();
        std::vector<char*> envp, argv;
        bool args = false;
        for (auto& w : words) {
          if (w == "--") {
            args = true;
            continue;
          }
          (args ? argv : envp).push_back(w.data());
        }
        envp.push_back(nullptr);
        argv.push_back(nullptr);
        long kib = -1;
        pid_t child = fork();
        if (child == 0) {
          int null = open("/dev/null", O_RDWR);
          dup2(null, 0);
          dup2(null, 1);
          execve(argv[0], argv.data(), envp.data());
          _exit(127);
        }
        int status = 0;
        struct rusage ru {};
        if (wait4(child, &status, 0, &ru) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) kib = ru.ru_maxrss;
        if (write(b[1], &kib, sizeof kib) != sizeof kib) _exit(1);
      }
      _exit(0);
    }
    close(a[0]);
    close(b[1]);
    toHelper = a[1];
    fromHelper = b[0];
  }

  long run(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    std::string line;
    for (auto& e : env) line += e + '\0';
    line += std::string("--") + '\0';
    for (auto& a : args) line += a + '\0';
    line += '\n';
    long kib = -1;
    if (write(toHelper, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    if (read(fromHelper, &kib, sizeof kib) != sizeof kib) return -1;
    return kib;
  }
};

Spawner spawner;

// Runs vost apply -f path; gives the child's peak resident memory in KiB, or -1.
long applyOnce(const std::string& path, const std::string& config = "config.json") {
  Fixture& f = fixture();
  std::vector<std::string> env = {"VOST_CONFIG=" + f.dir.file(config), "HOME=" + f.dir.file("home"),
                                  "PATH=/usr/bin:/bin", "TZ=UTC"};
  std::vector<std::string> args = {testing::vostBinary(), "apply", "-f", path};
  return spawner.run(env, args);
}

void applyBinary(benchmark::State& state, const std::string& config, size_t grow) {
  Fixture& f = fixture();
  long base = applyOnce(f.tinyPath, config);
  long peak = 0;
  for (auto _ : state) {
    long kib = applyOnce(f.utf8Path, config);
    if (kib < 0) {
      state.SkipWithError("vost apply failed");
      return;
    }
    peak = std::max(peak, kib);
  }
  auto reqs = f.server->requests();
  if (reqs.empty() || reqs.back().body.size() != f.manifest.size() + 5 + grow)
    state.SkipWithError("the location did not receive the manifest");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.manifest.size()));
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
  state.counters["base_MB"] = static_cast<double>(base) / 1024.0;
  state.counters["peak_x"] = static_cast<double>(peak) * 1024.0 / static_cast<double>(f.manifest.size());
  state.counters["manifest_MB"] = static_cast<double>(f.manifest.size()) / 1e6;
}

void BM_ApplyBinary(benchmark::State& state) {
  applyBinary(state, "config.json", kDocuments * 6);
}
// A context without an account-name map (the common case): the stream is sent without being read as YAML.
void BM_ApplyBinaryNoNames(benchmark::State& state) {
  applyBinary(state, "plain.json", 0);
}

BENCHMARK(BM_ManifestToBody_UTF8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ManifestToBody_UTF16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ApplyBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ApplyBinaryNoNames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  spawner.start();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
