// Tables of a command group's refusals, run through the built binary (header
// only, tests only): for each command line, the one error line, whether the
// command's usage block follows it, and the requests the fakes saw.
//
//   expectRefusals(vost, {&server}, {
//       {{"volume", "restore", "v"}, "give one of --backup, --snapshot and --old-copy", kUsage},
//       {{"location", "site", "--city", "x"}, "site.city ...", kUsage, {"GET /v1/location/site"}},
//       {{"location", "upgrade"}, "--to is required: the release to upgrade to", kPlain},
//   });
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_server.h"
#include "testing/runner.h"

namespace vost::testing {

inline constexpr bool kUsage = true;   // the usage block follows the error line
inline constexpr bool kPlain = false;  // the error line alone

struct Refusal {
  std::vector<std::string> args;
  std::string message;  // after "error: "
  bool usage = kPlain;
  // What the fakes saw meanwhile, as "METHOD target", in order (server by server).
  std::vector<std::string> requests = {};
};

// Each refusal ends with status 1 and nothing on standard output. A plain one
// prints its line alone; a usage error adds the block that begins with the
// command's usage line and ends with the pointer to its help.
inline void expectRefusals(const VostRunner& vost, const std::vector<const FakeServer*>& servers,
                           const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    std::string line = "vost";
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    std::vector<size_t> before;
    for (const FakeServer* s : servers) before.push_back(s->requests().size());
    auto r = vost.run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    const std::string head = "error: " + c.message + "\n";
    if (c.usage) {
      EXPECT_TRUE(r.err.starts_with(head + "Usage: vost ")) << r.err;
      EXPECT_TRUE(r.err.find("\nMore: vost ") != std::string::npos && r.err.ends_with(" --help\n")) << r.err;
    } else {
      EXPECT_EQ(r.err, head);
    }
    std::vector<std::string> seen;
    for (size_t i = 0; i < servers.size(); ++i) {
      auto reqs = servers[i]->requests();
      for (size_t j = before[i]; j < reqs.size(); ++j) seen.push_back(reqs[j].method + " " + reqs[j].target);
    }
    EXPECT_EQ(seen, c.requests);
  }
}

}  // namespace vost::testing
