// Entry point: hands the core the program's command groups, then the
// arguments to Run, and exits with what it returns.
#include <iostream>
#include <string>
#include <vector>

#include "cli/internal/core/root.h"
#include "cli/internal/core/services.h"
#include "cli/internal/core/stdout.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  vost::cli::installCheckedStdout();
#ifndef VOST_CORE_ONLY
  vost::cli::setGroupServices(vost::cli::addGroupServices);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = vost::cli::Run(args, std::cout, std::cerr);
  return vost::cli::closeStdout(status, std::cerr);
}
