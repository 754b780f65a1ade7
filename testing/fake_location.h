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

#include "testing/fake_server.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::testing {

class FakeLocationTest : public ::testing::Test {
 protected:
  FakeServer server;
  TempDir dir;
  VostRunner vost{dir};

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
