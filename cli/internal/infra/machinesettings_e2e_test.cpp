// `machine settings`, run as the built binary against a recording fake
// location.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

// The paths are written out here and not shared with the command, so a changed path in the command
// fails these tests.
constexpr const char* kHealth = "/v1/location/settings/hardware-health";
constexpr const char* kBareMetal = "/v1/location/settings/bare-metal";

// Answers a PUT with its own body. The table printed after a change comes from the reply, so with
// this handler it shows what the command sent.
testing::Reply echo(const RecordedRequest& q) {
  return testing::Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = q.body};
}

// Method and path of each request in order of arrival, which lets a test check both that a request
// was made and what came before it.
std::vector<std::string> sequence(const testing::FakeServer& s) {
  std::vector<std::string> out;
  for (const RecordedRequest& r : s.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// The location starts with both settings readable and only the thresholds writable. A test that
// changes the tenant setting must add that handler itself, to choose whether it is accepted or
// refused.
class MachineSettingsTest : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    // Two known keys are left out, to show how missing values print. futureLimit is a key the
    // command doesn't know, and its 1.50 would come back as 1.5 if the number were parsed and
    // written again.
    server.on("GET", kHealth)
        .json(200, R"({"stormPerMinute":12,"clockDrift":"2m","enrollmentBurnIn":"quick","futureLimit":{"x":1.50}})");
    server.on("GET", kBareMetal).json(200, R"({"tenantsWithoutFabric":"local-accounts"})");
    server.on("PUT", kHealth).handle(echo);
  }
};

// The missing degradedPerDay shows as 0 and the missing pollInterval as blank: the table prints
// what the location sent and fills in no defaults.
TEST_F(MachineSettingsTest, ShowsTheSettings) {
  auto r = vost.run({"machine", "settings"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "stormPerMinute:        12              correctable errors a minute on one DIMM above which it is a "
            "fault\n"
            "degradedPerDay:        0               correctable errors in 24 hours on one DIMM above which it is "
            "degraded\n"
            "clockDrift:            2m              BMC clock drift above which BMCClock is False\n"
            "pollInterval:                          how often each machine's BMC is read\n"
            "enrollmentBurnIn:      quick           burn-in an enrolling machine runs before it is available\n"
            "tenantsWithoutFabric:  local-accounts  who may rent a machine whose ports aren't on a fabric (on "
            "networks dedicated to rentals)\n");
  // Without flags there are two reads and no write.
  EXPECT_EQ(sequence(server),
            (std::vector<std::string>{std::string("GET ") + kHealth, std::string("GET ") + kBareMetal}));
}

TEST_F(MachineSettingsTest, ChangesWhatIsGiven) {
  server.on("PUT", kBareMetal).handle(echo);
  // The expected bodies are compared byte for byte. Their keys are in alphabetical order because
  // the command keeps the document in a sorted map, whatever order the location sent.
  struct Case {
    std::vector<std::string> flags;
    std::string healthBody;     // "" for no PUT of the thresholds
    std::string bareMetalBody;  // "" for a GET of the tenant setting
    std::string line;           // one line of the output
  } cases[] = {
      // An explicit 0 gives the setting back to the location's default; keys this build doesn't know stay.
      {{"--storm-per-minute", "0"},
       R"({"clockDrift":"2m","enrollmentBurnIn":"quick","futureLimit":{"x":1.50}})",
       "",
       "stormPerMinute:        0"},
      {{"--degraded-per-day", "150", "--clock-drift", "", "--poll-interval", "5m", "--enrollment-burn-in", "full"},
       R"({"degradedPerDay":150,"enrollmentBurnIn":"full","futureLimit":{"x":1.50},"pollInterval":"5m",)"
       R"("stormPerMinute":12})",
       "",
       "pollInterval:          5m"},
      {{"--tenants-without-fabric", "on"}, "", R"({"tenantsWithoutFabric":"on"})", "tenantsWithoutFabric:  on  "},
      {{"--tenants-without-fabric", ""}, "", "{}", "tenantsWithoutFabric:    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags[0]);
    // The server is shared by all cases and keeps recording, so the requests made before this case
    // are counted here and cut off below.
    size_t before = server.requestCount();
    std::vector<std::string> args = {"machine", "settings"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    auto reqs = server.requests();
    reqs.erase(reqs.begin(), reqs.begin() + static_cast<std::ptrdiff_t>(before));
    // The thresholds are always read first. Their PUT follows only if a threshold flag was given,
    // and the tenant setting comes last, written or read but not both.
    std::vector<std::string> want = {std::string("GET ") + kHealth};
    if (!c.healthBody.empty()) want.push_back(std::string("PUT ") + kHealth);
    want.push_back((c.bareMetalBody.empty() ? "GET " : "PUT ") + std::string(kBareMetal));
    std::vector<std::string> got;
    for (const RecordedRequest& q : reqs) got.push_back(q.method + " " + q.target);
    ASSERT_EQ(got, want);
    if (!c.healthBody.empty()) {
      // Index 1 is the PUT right after the read; the comparison of the sequences above has already
      // stopped the test if it isn't there.
      EXPECT_EQ(reqs[1].body, c.healthBody);
      EXPECT_FALSE(reqs[1].has("Idempotency-Key"));
    }
    if (!c.bareMetalBody.empty()) {
      // The tenant PUT is the last request, whether or not a PUT of the thresholds came before it.
      EXPECT_EQ(reqs.back().body, c.bareMetalBody);
    }
  }
}

// The threshold change is accepted by the fixture's echo and the tenant value is then refused with
// 422. The command fails as a whole, yet the first change stands.
TEST_F(MachineSettingsTest, ARefusedTenantSettingLeavesTheThresholdsChanged) {
  server.on("PUT", kBareMetal)
      .json(422, R"({"code":"invalid","message":"tenantsWithoutFabric: \"some\" is not off, local-accounts or on"})");
  auto r = vost.run({"machine", "settings", "--storm-per-minute", "20", "--tenants-without-fabric", "some"});
  EXPECT_EQ(r.exitCode, 1);
  // No table at all, although the thresholds were changed: the error is the only output.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: invalid: tenantsWithoutFabric: \"some\" is not off, local-accounts or on (context lab).\n");
  // The sequence ends with the refused PUT, so no further request puts the old thresholds back.
  EXPECT_EQ(sequence(server), (std::vector<std::string>{std::string("GET ") + kHealth, std::string("PUT ") + kHealth,
                                                        std::string("PUT ") + kBareMetal}));
}

}  // namespace
}  // namespace vost::cli
