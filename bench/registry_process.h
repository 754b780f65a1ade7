// The "registry" mode of the benchmarks that move OCI content: a
// docker-registry on 127.0.0.1 for the calling script, which reads its
// HOST:PORT from the first line of output and stops it by closing its input.
#pragma once

#include <unistd.h>

#include <iostream>

#include "testing/registry.h"

namespace vost::bench {

inline int serveRegistry() {
  testing::Registry reg;
  std::cout << reg.host() << std::endl;
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace vost::bench
