// The artifact push and blob save of big files, one operation per process so
// that /usr/bin/time sees its wall time and peak memory alone; bench/oci_bench.sh
// runs it beside openssl + curl and skopeo moving the same bytes.
//
//   vost_bench_oci registry            start a docker-registry, print HOST:PORT, run until stdin ends
//   vost_bench_oci push FILE REF       push FILE as a one-layer artifact, print the digest
//   vost_bench_oci pull REF OUT        save the artifact's first layer to OUT (WriteBlob)
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "bench/registry_process.h"
#include "internal/ociartifact/ociartifact.h"

using namespace vost;

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "registry" && argc == 2) return bench::serveRegistry();
    if (mode == "push" && argc == 4) {
      httpx::Context ctx = httpx::Context().withCancel();
      httpx::InterruptScope interrupt(ctx);
      std::string digest = ociartifact::Push(ctx, ociref::parseReference(argv[3]), "application/vnd.vostrel.bench.v1",
                                             {{.Path = argv[2], .MediaType = "application/octet-stream"}}, {}, {}, {});
      std::cout << digest << "\n";
      return 0;
    }
    if (mode == "pull" && argc == 4) {
      httpx::Context ctx = httpx::Context().withCancel();
      httpx::InterruptScope interrupt(ctx);
      auto a = ociartifact::Get(ctx, ociref::parseReference(argv[2]), {});
      if (a.Manifest.layers.empty()) throw go::Error("the artifact has no layers");
      a.WriteBlob(argv[3], 0644, a.Manifest.layers[0]);
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: vost_bench_oci registry | push FILE REF | pull REF OUT\n";
  return 2;
}
