// Entry point: hands the arguments to Run and exits with what it returns.
#include <cstdio>
#include <cstring>

#include "vost_constants.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "version") == 0) {
    std::printf("vost %s\n", vost::build::kVersion);
    return 0;
  }
  std::fprintf(stderr, "vost: the command line is not built yet\n");
  return 1;
}
