// `provisioningnetwork convert`, run as the built binary against a recording
// fake location.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

using ProvisioningNetworkConvert = testing::FakeLocationTest;

// Runs convert against three kinds of location: one that knows the colon path, and two that refuse
// it with 405 or 404 and so must get the same body on the slash path.
TEST_F(ProvisioningNetworkConvert, SendsTheActionAndFallsBack) {
  constexpr const char* kPath = "/v1/location/provisioningnetworks/";
  constexpr const char* kNetwork =
      R"({"kind":"Network","metadata":{"name":"boot","account":"infra","project":"default"}})";
  struct Case {
    std::vector<std::string> args;  // the name is the third
    int colonStatus;                // the answer of the colon path; 200: it converts
    std::string body;
  } cases[] = {
      {{"pn", "convert", "boot"}, 200, R"({"network":""})"},
      {{"provisioningnetwork", "convert", "old", "--network", "boot"}, 405, R"({"network":"boot"})"},
      {{"pn", "convert", "older"}, 404, R"({"network":""})"},
  };
  for (const Case& c : cases) {
    const std::string& name = c.args[2];
    SCOPED_TRACE(name);
    std::string colon = kPath + name + ":convert", slash = kPath + name + "/convert";
    if (c.colonStatus == 200)
      server.on("POST", colon).json(200, kNetwork);
    else
      server.on("POST", colon).json(c.colonStatus, R"({"code":"not_found","message":"no route"})");
    // The slash path would convert in every case, so a needless second request shows up in the
    // count below and not as a failed command.
    server.on("POST", slash).json(200, kNetwork);
    // The server records across all cases. The count taken here lets the requests of earlier cases
    // be cut off before comparing.
    size_t before = server.requestCount();
    auto r = vost.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "provisioning network " + name + " is now network boot's netboot (project infra/default)\n");
    auto reqs = server.requests();
    reqs.erase(reqs.begin(), reqs.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> targets = {colon};
    if (c.colonStatus != 200) targets.push_back(slash);
    // Asserted rather than expected, since the loop indexes targets by the position in reqs.
    ASSERT_EQ(reqs.size(), targets.size());
    for (size_t i = 0; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].method, "POST");
      EXPECT_EQ(reqs[i].target, targets[i]);
      EXPECT_EQ(reqs[i].body, c.body);
      // The older path gets a new request, with a key of its own.
      EXPECT_EQ(reqs[i].header("Idempotency-Key"), i == 0 ? "K" : "K-2");
    }
  }
}

// A missing name and a name unfit for a path both end with exit code 1, and the request count at
// the end covers the two runs together.
TEST_F(ProvisioningNetworkConvert, RefusesBeforeAnyRequest) {
  auto r = vost.run({"pn", "convert"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: vost provisioningnetwork convert needs NAME\n")) << r.err;
  r = vost.run({"pn", "convert", ".."});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: invalid name \"..\"\n");
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace vost::cli
