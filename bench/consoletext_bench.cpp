// The console text filter on a long console log, written in pieces as the
// console's messages arrive, to an output that discards it. Throughput is
// input bytes per second; allocations are counted during the timed loop.
//
//   build/bench/vost_bench_consoletext                       # made-up logs of 64 MiB
//   build/bench/vost_bench_consoletext --log=vm1-console.log  # a captured one in place of the boot log
//                                                             # (vost console vm1 --tail 0 --raw > vm1-console.log)
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "cli/internal/apps/consoletext.h"

namespace {

std::atomic<uint64_t> allocations{0};

// An output that keeps nothing.
class NullBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

std::string logPath;

// A guest's serial console from firmware to login, as Linux guests write
// it: mostly kernel lines, coloured service lines, a progress line redrawn
// after carriage returns, a shell with a title and coloured names, UTF-8
// text, and now and then a firmware screen drawn by cursor moves.
// With screens, a screen every 16 lines instead of every 256: a worst case
// of drawing.
std::string madeUpLog(size_t size, bool screens) {
  std::string out;
  out.reserve(size + 4096);
  char line[512];
  for (int i = 0; out.size() < size; i++) {
    int kind = i % 32;
    if (i % (screens ? 16 : 256) == 0) {
      out += "\x1b[2J\x1b[1;1H";
      for (int r = 2; r < 12; r++) {
        std::snprintf(line, sizeof line, "\x1b[%d;5H\x1b[0;37;44m  Boot option %d: UEFI disk %d  \x1b[0m", r, r, r);
        out += line;
      }
      out += "\x1b[24;1H";
    } else if (kind < 20) {
      std::snprintf(line, sizeof line,
                    "[%5d.%06d] pci 0000:00:%02x.0: [1af4:1041] type 00 class 0x020000 PCIe Endpoint\r\n", i / 100,
                    i * 37 % 1000000, i % 32);
      out += line;
    } else if (kind < 26) {
      std::snprintf(line, sizeof line,
                    "[\x1b[0;32m  OK  \x1b[0m] Started \x1b[0;1;39mservice-%d.service\x1b[0m - Worker number %d.\r\n",
                    i, i);
      out += line;
    } else if (kind == 26) {
      for (int p = 0; p <= 100; p += 10) {
        std::snprintf(line, sizeof line, "Unpacking image: %3d%% [%-20.*s]\r", p, p / 5, "####################");
        out += line;
      }
      out += "\r\n";
    } else if (kind == 27) {
      out += "\x1b]0;vm1: ~\x07user@vm1:~$ ls -l --color\r\n";
    } else if (kind == 28) {
      out += "drwxr-xr-x 2 user user 4096 Dec 17 10:00 \x1b[01;34mDocuments\x1b[0m\r\n";
    } else if (kind == 29) {
      out += "Grüße aus der VM — température 21 °C, 温度 ✓\r\n";
    } else {
      std::snprintf(line, sizeof line, "cloud-init[%d]: Reached target Multi-User System (%d units).\r\n", 700 + i % 50,
                    i);
      out += line;
    }
  }
  return out;
}

const std::string& input(bool screens) {
  static const std::string boot = logPath.empty() ? madeUpLog(64 << 20, false) : [] {
    std::ifstream f(logPath, std::ios::binary);
    std::ostringstream b;
    b << f.rdbuf();
    return b.str();
  }();
  static const std::string drawn = madeUpLog(64 << 20, true);
  return screens ? drawn : boot;
}

// One Write per console message of the given size; tty and colour on, as on
// a terminal (the most work per byte).
void Filter(benchmark::State& state) {
  const std::string& in = input(state.range(1) == 1);
  size_t piece = static_cast<size_t>(state.range(0));
  NullBuf null;
  std::ostream os(&null);
  uint64_t allocs = 0;
  for (auto _ : state) {
    vost::cli::consoleText f(os, true, true);
    f.Write(std::string_view(in).substr(0, piece));  // the output buffer's first growth
    uint64_t before = allocations.load();
    for (size_t at = piece; at < in.size(); at += piece) f.Write(std::string_view(in).substr(at, piece));
    f.Close();
    allocs += allocations.load() - before;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["allocs_per_MiB"] = static_cast<double>(allocs) / static_cast<double>(state.iterations()) /
                                     (static_cast<double>(in.size()) / (1 << 20));
}
// Arguments: the size of a message, and the log (0: the boot log or the one
// given with --log, 1: the one drawn with cursor moves).
BENCHMARK(Filter)->ArgsProduct({{4096, 65536}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--log=", 6) == 0) {
      logPath = argv[i] + 6;
      for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
      argc--;
      i--;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
