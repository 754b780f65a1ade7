// Server text that would drive the terminal in the networking commands' own
// views, tables and messages is written escaped, as the built binary prints
// it.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/hostile_text.h"

namespace vost::cli {
namespace {

using testing::kClearShown;
using testing::kClipboardShown;

class NetworkHostileTextE2E : public testing::FakeLocationTest {};

// The letter or word in front of each payload (m, c, p, r, "failed") names the field it came
// through, so a missing expectation points at the field that was not shown escaped.
TEST_F(NetworkHostileTextE2E, ViewsTablesAndMessagesEscapeServerText) {
  // The replies with two marked fields put a different payload in each, so a view is checked
  // against both sequences in one run.
  const std::string a = testing::kClipboard, b = testing::kClear;
  // The payloads are spliced between raw string pieces, and nothing here escapes them for JSON.
  server.on("GET", "/v1/location/fabrics/f1")
      .json(200, R"({"status":{"phase":"Ready","message":"m)" + a +
                     R"(","conditions":[{"type":"Reachable","status":"True","message":"c)" + b + R"("}]}})");
  server.on("GET", "/v1/location/fabrics/f1/ports")
      .json(200,
            R"([{"machine":"m)" + b + R"(","nic":"aa:bb:cc:dd:ee:ff","state":"Applied","message":"p)" + a + R"("}])");
  // The MAC is dashed in this path, though the command below is given aa:bb:cc:dd:ee:ff with
  // colons; a request with another spelling would miss this reply.
  server.on("DELETE", "/v1/location/fabrics/f1/ports/m1/aa-bb-cc-dd-ee-ff")
      .json(200, R"({"message":"released )" + a + "\"}");
  // The state carries a payload too, so a field that normally holds one plain word is covered
  // along with the free-text message.
  server.on("GET", "/v1/location/nodes")
      .json(200, R"({"items":[{"metadata":{"name":"n1"},"status":{"network":{"state":"failed)" + b +
                     R"(","running":1,"rollout":{"target":2,"state":"blocked","message":"r)" + a + R"("}}}}]})");
  // Here the rollout's message and the node's own error are separate fields; the second is
  // expected after "Error: ".
  server.on("GET", "/v1/location/nodes/n1/network")
      .json(200, R"({"node":"n1","running":1,"target":2,"rollout":{"state":"blocked","message":"r)" + b +
                     R"("},"error":"e)" + a + R"("})");
  server.on("GET", "/v1/location/servingcertificates/web")
      .json(200, R"({"kind":"ServingCertificate","metadata":{"name":"web"},)"
                 R"("spec":{"names":["a.example.com"],"source":"upload","certificateSecret":"web-tls"},)"
                 R"("status":{"phase":"Failed","lastError":"l)" +
                     a +
                     R"(","failures":2,"conditions":[{"type":"Ready","status":"False","reason":"Bad","message":"c)" +
                     b + R"("}]}})");
  // One payload sits in the external networks' message and the other in a single node's entry of
  // the router move, so both the top level and the nested list are covered.
  server.on("GET", "/v1/location/network-settings")
      .json(200, R"({"externalNetworks":{"inProjects":true,"message":"x)" + a +
                     R"("},"defaultExternalNetwork":"uplink","defaultRoutersStatus":{"phase":"moving",)"
                     R"("nodes":[{"node":"n1","state":"failed","message":"o)" +
                     b + R"("}]}})");

  // Each row pairs a command line with the fragments its output must hold. The release row
  // includes the newline, so the escaped message has to end its line.
  testing::expectEscaped(
      vost,
      {
          {{"fabric", "show", "f1"}, {std::string("m") + kClipboardShown, std::string("c") + kClearShown}},
          {{"fabric", "ports", "f1"}, {std::string("m") + kClearShown, std::string("p") + kClipboardShown}},
          {{"fabric", "port", "release", "f1", "m1", "aa:bb:cc:dd:ee:ff"},
           {std::string("released ") + kClipboardShown + "\n"}},
          {{"node", "network", "status"}, {std::string("failed") + kClearShown, std::string("r") + kClipboardShown}},
          {{"node", "network", "diff", "n1"},
           {std::string("r") + kClearShown, std::string("Error: e") + kClipboardShown}},
          {{"location", "certificate", "show", "web"},
           {std::string("l") + kClipboardShown, std::string("c") + kClearShown}},
          {{"location", "network"}, {std::string("x") + kClipboardShown, std::string("o") + kClearShown}},
      });
}

}  // namespace
}  // namespace vost::cli
