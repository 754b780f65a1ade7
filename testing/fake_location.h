// The fixture of a command's end-to-end tests (header only, tests only): a
// recording fake location, a temporary folder and the built binary, whose
// configuration holds one location context "lab" on the fake (account acme,
// token t); the process's base idempotency key is "K".
//
//   class VolumeE2E : public testing::FakeLocationTest {};
//   TEST_F(VolumeE2E, Lists) {
//     server.on("GET", "/v1/projects/acme/default/volumes").json(200, R"({"items":[]})");
//     auto r = vost.run({"volume", "list"});
//   }
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_server.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::testing {

class FakeLocationTest : public ::testing::Test {
 protected:
  FakeServer server;
  TempDir dir;
  VostRunner vost{dir};

  // The last request the fake saw; an empty one when none came.
  RecordedRequest last() const {
    auto reqs = server.requests();
    return reqs.empty() ? RecordedRequest{} : reqs.back();
  }

  // A usage error before any request: nothing on standard output, the
  // message, then the command's usage; the fake saw nothing new.
  void refused(const std::vector<std::string>& args, const std::string& message) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    SCOPED_TRACE(line);
    auto before = server.requestCount();
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: " + message + "\nUsage: vost ")) << r.err;
    EXPECT_EQ(server.requestCount(), before);
  }

  // A keyed merge patch of target with body, under the fixture's base key.
  static void expectKeyedMergePatch(const RecordedRequest& q, const std::string& target, const std::string& body) {
    EXPECT_EQ(q.method, "PATCH");
    EXPECT_EQ(q.target, target);
    EXPECT_EQ(q.body, body);
    EXPECT_EQ(q.header("Content-Type"), "application/merge-patch+json");
    EXPECT_EQ(q.header("Idempotency-Key"), "K");
  }

  void SetUp() override {
    vost.idempotencyKey = "K";
    pointAt(server);
  }

  // The context "lab" goes to s from now on (a fresh fake per case of a table).
  void pointAt(const FakeServer& s) {
    dir.write("config.yaml",
              R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + s.url() +
                  R"(","token":"t","account":"acme"}}})",
              0600);
  }
};

}  // namespace vost::testing
