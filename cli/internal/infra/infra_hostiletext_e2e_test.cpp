// Text from a location that would drive the terminal is written escaped in
// the infrastructure commands' own views, tables and status lines.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/hostile_text.h"

namespace vost::cli {
namespace {

using testing::kClearShown;
using testing::kClipboardShown;

class InfraHostileTextE2E : public testing::FakeLocationTest {};

// One fake location answers all five commands, each reply carrying control text in fields that
// people read: messages, a reason, a version, a VM's name, a CPU model and a NIC's name.
TEST_F(InfraHostileTextE2E, ViewsTablesAndStatusLinesEscapeServerText) {
  // Both strings are spliced into the JSON literals below as they stand, so each must already be
  // valid inside a JSON string; otherwise the reply wouldn't parse and a case would fail without
  // testing the escaping.
  const std::string a = testing::kClipboard, b = testing::kClear;
  server.on("GET", "/v1/location/cephclusters/ceph")
      .json(200, R"({"kind":"CephCluster","metadata":{"name":"ceph"},"status":{"phase":"Ready","message":"up )" + a +
                     R"(","conditions":[{"type":"Ready","status":"True","reason":"R)" + b + R"(","message":"m"}]}})");
  server.on("GET", "/v1/location/maintenance")
      .json(200, R"({"policy":{"enabled":true,"channel":"stable","releases":"r.example/rel","windows":[]},)"
                 R"("status":{"state":"paused","message":"failed )" +
                     a + R"("},"release":"3.2.0)" + b + R"("})");
  // The reply is a lone message, so the text reaches the user in a result line rather than in a
  // view.
  server.on("POST", "/v1/location/maintenancepolicies/default:resume").json(200, R"({"message":"resumed )" + a + "\"}");
  server.on("POST", "/v1/location/nodes/n1:drain")
      .json(200, R"({"kind":"Node","metadata":{"name":"n1"},"status":{"drain":{"instances":1,"moving":0,)"
                 R"("staying":["vm)" +
                     b + R"("]}}})");
  server.on("GET", "/v1/location/machines/m1")
      .json(200, R"({"metadata":{"name":"m1"},"status":{"state":"available","inventory":{"cpus":4,"memoryMiB":1024,)"
                 R"("reportedAt":"2026-07-01T10:00:00Z","cpuModel":"Xeon)" +
                     a + R"(","nics":[{"name":"eno1)" + b + R"(","mac":"aa:bb:cc:00:00:01"}]}}})");

  // The plain text before each marker, such as "up " or "vm", ties the expected escape to the
  // field that carried it. A trailing newline in an expected text says that nothing follows it on
  // its line.
  testing::expectEscaped(
      vost,
      {
          {{"storage", "status"}, {std::string("up ") + kClipboardShown, std::string("R") + kClearShown}},
          {{"location", "maintenance"}, {std::string("failed ") + kClipboardShown, std::string("3.2.0") + kClearShown}},
          {{"location", "maintenance", "resume"}, {std::string("resumed ") + kClipboardShown + "\n"}},
          {{"node", "drain", "n1"}, {std::string("staying: vm") + kClearShown + "\n"}},
          {{"machine", "inventory", "m1"}, {std::string("Xeon") + kClipboardShown, std::string("eno1") + kClearShown}},
      });
}

}  // namespace
}  // namespace vost::cli
