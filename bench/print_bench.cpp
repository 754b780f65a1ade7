// Printing a long list as `vost get vms` does: 10,000 VMs of about 1.5 KB
// (about 15 MB of JSON) in 20 pages, served by the recording fake server from
// a child process, listed and printed as `vost get vms` does it (printList) as
// a table, as JSON and as YAML, written to /dev/null. bench/getlist.sh times
// the binary itself beside curl.
//
//   vost_bench_print --once=table|json|yaml   one run in this process: seconds and peak memory
//   vost_bench_print --serve                  only serve the pages (prints the URL) for timing the binary
//   vost_bench_print                          every format, each in a fresh process
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "api/v1/kinds.h"
#include "bench/server_process.h"
#include "cli/internal/core/printer.h"
#include "sdk/client.h"
#include "testing/fake_server.h"

namespace {

using namespace vost;

constexpr int kObjects = 10000;
constexpr int kPages = 20;
constexpr int kPerPage = kObjects / kPages;
constexpr const char* kPath = "/v1/projects/acme/web/virtualmachines";

void appendVM(std::string& out, int i) {
  std::string n = std::to_string(i);
  out +=
      R"({"apiVersion":"compute.vostrel.io/v1","kind":"VirtualMachine","metadata":{"name":"vm-)" + n +
      R"(","account":"acme","project":"web","location":"fra1","uid":"6f1c2b9a-)" + n +
      R"(-4c1d-9e2f-0a1b2c3d4e5f","labels":{"app":"shop","tier":"frontend","env":"prod","team":"core"},"generation":)" +
      std::to_string(i % 17 + 1) + R"(,"resourceVersion":)" + std::to_string(100000 + i) +
      R"(,"createdAt":"2026-03-01T10:00:00.123456+02:00"},"spec":{"profile":"m2.large",)"
      R"("image":"registry.example/images/ubuntu:24.04@sha256:4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b",)";
  // Only the last VM has a placement: the table shows the ZONE and GROUP
  // columns for all, which it knows only once the last page is in.
  if (i == kObjects - 1) out += R"("placement":{"zone":"b","group":"web"},)";
  out += R"("volumes":[)";
  for (int d = 0; d < 3; ++d) {
    if (d) out += ',';
    out += R"({"volume":"data-)" + n + "-" + std::to_string(d) + R"("})";
  }
  out +=
      R"(],"nics":[{"network":"web","ip":"10.0.)" + std::to_string(i % 250) + "." + std::to_string(i % 200 + 2) +
      R"(","securityGroups":["web","ssh"]}],"sshAuthorizedKeys":["ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIK0wmN/Cr3JXqmLW7u+g9pTh+wyqDHpSQEC ops@example"],)"
      R"("userData":"#cloud-config\npackages:\n  - nginx\nruncmd:\n  - systemctl enable --now nginx\n"},)"
      R"("status":{"phase":"Running","node":"node-)" +
      std::to_string(i % 40) + R"(","ip":"10.0.0.)" + std::to_string(i % 250) + R"(","conditions":[)";
  const char* types[] = {"Scheduled", "Ready", "DisksAttached", "GuestBooted"};
  for (int c = 0; c < 4; ++c) {
    if (c) out += ',';
    out +=
        R"({"type":")" + std::string(types[c]) +
        R"(","status":"True","reason":"AsExpected","message":"The machine passed the check.","since":"2026-03-01T10:01:0)" +
        std::to_string(c) + R"(Z"})";
  }
  out += "]}}";
}

std::string pageJSON(int p) {
  std::string s =
      R"({"apiVersion":"compute.vostrel.io/v1","kind":"VirtualMachineList","metadata":{"resourceVersion":123456)";
  if (p + 1 < kPages) s += R"(,"continue":"page-)" + std::to_string(p + 1) + "\"";
  s += R"(},"items":[)";
  for (int i = p * kPerPage; i < (p + 1) * kPerPage; ++i) {
    if (i != p * kPerPage) s += ',';
    appendVM(s, i);
  }
  return s + "]}";
}

// The pages come from a child process, so the parent's memory is the printer's.
struct ServerProcess : bench::ServerProcess {
  std::string url;
  size_t bytes = 0;

  void start(bool announce) {
    std::string line = bench::ServerProcess::start([](const bench::Ready& ready) {
      std::vector<std::string> pages;
      size_t total = 0;
      for (int p = 0; p < kPages; ++p) {
        pages.push_back(pageJSON(p));
        total += pages.back().size();
      }
      testing::FakeServer s;
      s.on("GET", kPath).handle([&](const testing::RecordedRequest& r) {
        int p = 0;
        if (auto at = r.query.find("continue=page-"); at != std::string::npos) p = std::atoi(r.query.c_str() + at + 14);
        return testing::Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = pages[p]};
      });
      ready(s.url() + " " + std::to_string(total));
    });
    url = line.substr(0, line.find(' '));
    bytes = std::stoull(line.substr(line.find(' ') + 1));
    if (announce) std::fprintf(stderr, "serving %d VMs in %d pages, %zu bytes\n", kObjects, kPages, bytes);
  }
};

long statusKiB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

int once(const std::string& url, const std::string& format) {
  std::ofstream devnull("/dev/null");
  auto start = std::chrono::steady_clock::now();
  auto client = sdk::New({.Server = url});
  // What `vost get vms` runs: pages fetched and rendered on helper threads,
  // printed whole at the end.
  cli::printList(devnull, client, kPath, format == "table" ? "" : format, api::LookupKind("vms").info);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-5s %d objects  %.3f s  peak %.1f MB\n", format.c_str(), kObjects, secs, statusKiB("VmHWM:") / 1024.0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string arg = argc > 1 ? argv[1] : "";
  ServerProcess server;
  server.start(true);
  int rc = 0;
  if (arg.rfind("--once=", 0) == 0) {
    rc = once(server.url, arg.substr(7));
  } else if (arg == "--serve") {
    std::printf("%s%s\n", server.url.c_str(), kPath);
    std::fflush(stdout);
    pause();
  } else {
    for (const char* f : {"table", "json", "yaml"}) {
      pid_t p = fork();
      if (p == 0) _exit(once(server.url, f));
      int status = 0;
      waitpid(p, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
    }
  }
  server.stop();
  return rc;
}
