// registry rebuild, run as the built binary against a recording fake location:
// what is sent, and the report.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

class RegistryTest : public testing::FakeLocationTest {};

TEST_F(RegistryTest, RegistryRebuild) {
  server.on("POST", "/v1/location/registry:rebuild").json(200, R"({"source":"SOURCE","builds":3})");
  auto r = vost.run({"registry", "rebuild", "r.example/base/noble:24.04"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "SOURCE: 3 build(s) to be made again\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/location/registry:rebuild");
  EXPECT_EQ(reqs[0].body, R"({"ref":"r.example/base/noble:24.04"})");
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
  r = vost.run({"registry", "rebuild"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace vost::cli
