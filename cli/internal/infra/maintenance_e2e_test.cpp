// `location maintenance` run as the built binary against a recording fake
// location: the report and its JSON, resume with its older path, and the
// acknowledgement with the checks that come before any request.
#include <gtest/gtest.h>

#include "cli/internal/core/printer.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

constexpr const char* kPath = "/v1/location/maintenance";
constexpr const char* kResume = "/v1/location/maintenancepolicies/default:resume";
// Tried by resume only after a 404 from kResume.
constexpr const char* kOldResume = "/v1/location/maintenance/resume";
constexpr const char* kAcknowledge = "/v1/location/maintenancepolicies/default:acknowledge";

class MaintenanceE2E : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    // A local zone that differs from both UTC and the policy's zone: 07:00Z would read 16:00 here,
    // so a report using the wrong zone can't match by chance.
    vost.tz = "Asia/Tokyo";
  }
};

TEST_F(MaintenanceE2E, Report) {
  constexpr const char* kNoPolicy =
      R"({"policy":null,"status":{"state":"idle","nextWindow":"2024-05-06T07:00:00Z"},"release":"3.2.0"})";
  // The replies are used up in order, one for each run below: two without a policy, then one with
  // a policy in Chicago. Reordering the runs means reordering these.
  server.on("GET", kPath)
      .json(200, kNoPolicy)
      .json(200, kNoPolicy)
      .json(200,
            R"({"policy":{"enabled":true,"channel":"stable","releases":"r.example/rel","timeZone":"America/Chicago",)"
            R"("windows":[]},"status":{"state":"idle","nextWindow":"2024-05-06T07:00:00Z"},"release":"3.2.0"})");

  auto r = vost.run({"location", "maintenance", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The null policy is written out, while absent optional parts such as message and soak are left
  // out. The keys follow the order of the fields functions.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"policy\": null,\n"
            "  \"status\": {\n"
            "    \"state\": \"idle\",\n"
            "    \"nextWindow\": \"2024-05-06T07:00:00Z\"\n"
            "  },\n"
            "  \"release\": \"3.2.0\"\n"
            "}\n");

  // Any other format is the text report.
  r = vost.run({"location", "maintenance", "-o", "yaml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "No MaintenancePolicy: the location is upgraded by hand (vost location upgrade).\n");

  // The policy's zone, not the local one.
  r = vost.run({"location", "maintenance"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 07:00Z is 02:00 in Chicago, at UTC-5 in May. The empty window list leaves only the zone in its
  // row.
  EXPECT_EQ(r.out,
            "Policy:       enabled, channel stable (r.example/rel:stable)\n"
            "Windows:       (America/Chicago)\n"
            "Release:      3.2.0\n"
            "State:        idle\n"
            "Next window:  Mon 2024-05-06 02:00 CDT\n");
  EXPECT_EQ(server.requestCount(), 3u);
}

// Runs resume once with the newer path answering and once with a 404 from it. A server made anew
// in each round keeps the request counts separate.
TEST_F(MaintenanceE2E, ResumeFallsBackOnce) {
  for (int status : {200, 404}) {
    SCOPED_TRACE(status);
    testing::FakeServer s;
    s.on("POST", kResume).json(status, status == 200 ? R"({"message":"resumed"})" : R"({"message":"no"})");
    s.on("POST", kOldResume).json(200, R"({"message":"resumed at the older path"})");
    pointAt(s);
    auto r = vost.run({"location", "maintenance", "resume"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, status == 200 ? "resumed\n" : "resumed at the older path\n");
    auto reqs = s.requests();
    // A success must stop after the first request, since a second would resume twice. The 404
    // leads to exactly one more.
    ASSERT_EQ(reqs.size(), status == 200 ? 1u : 2u);
    EXPECT_EQ(reqs[0].target, kResume);
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
    if (reqs.size() == 2) {
      EXPECT_EQ(reqs[1].target, kOldResume);
      // The retry carries its own key, K-2 after K, as it is a different request.
      EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K-2");
    }
  }
}

TEST_F(MaintenanceE2E, Acknowledge) {
  server.on("POST", kAcknowledge).json(200, R"({"message":"container/u1: acknowledged"})");
  // The reason goes as typed; a kind may be empty.
  struct Case {
    // The argument and reason as typed, then the exact JSON body expected. The second case splits
    // /u1/x at its first slash only.
    std::string arg, reason, body;
  } sent[] = {
      {"container/u1", " the tenant's fault ", R"({"kind":"container","uid":"u1","reason":" the tenant's fault "})"},
      {"/u1/x", "x", R"({"kind":"","uid":"u1/x","reason":"x"})"},
  };
  for (const Case& c : sent) {
    SCOPED_TRACE(c.arg);
    auto r = vost.run({"location", "maintenance", "acknowledge", c.arg, "--reason", c.reason});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "container/u1: acknowledged\n");
    // The server is shared by both cases, so the latest request is the one this run sent.
    RecordedRequest q = server.requests().back();
    EXPECT_EQ(q.body, c.body);
    EXPECT_EQ(q.header("Idempotency-Key"), "K");
  }

  // Covers a missing slash, an empty UID, a blank reason and a missing flag. The last two share
  // one message because the flag defaults to an empty string.
  struct Refusal {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"container", "--reason", "x"}, "give KIND/UID, e.g. container/<uid>"},
      {{"container/", "--reason", "x"}, "give KIND/UID, e.g. container/<uid>"},
      {{"container/u1", "--reason", " \t "}, "--reason: say why the failure isn't the release's"},
      {{"container/u1"}, "--reason: say why the failure isn't the release's"},
  };
  for (const Refusal& c : refused) {
    SCOPED_TRACE(join(c.args, " "));
    std::vector<std::string> args = {"location", "maintenance", "acknowledge"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // A plain error, without the usage.
    EXPECT_EQ(r.err, "error: " + c.err + "\n");
  }
  // The two accepted cases account for both requests, so the four refusals sent nothing.
  EXPECT_EQ(server.requestCount(), 2u);

  // The location's refusal as it is; no older path.
  testing::FakeServer s;
  // The same status makes resume try its older path. Here it has to end the command with the
  // message intact, and the count below proves that no second request followed.
  s.on("POST", kAcknowledge).json(404, R"({"message":"no soak is running"})");
  pointAt(s);
  auto r = vost.run({"location", "maintenance", "acknowledge", "vm/u2", "--reason", "disk full"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no soak is running"), std::string::npos) << r.err;
  EXPECT_EQ(s.requestCount(), 1u);
}

}  // namespace
}  // namespace vost::cli
