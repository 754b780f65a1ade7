// Server text that would drive the terminal in the location administration
// views, tables and messages is written escaped, as the built binary prints
// it.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/hostile_text.h"

namespace vost::cli {
namespace {

using testing::kClearShown;
using testing::kClipboardShown;

// Puts text that would drive the terminal into fields of six location answers and checks that the
// commands print it in escaped form. One table-driven call runs every command, so all the answers
// must be queued before it starts. Each answer carries two sequences in two different fields, so a
// view that escapes one field and forgets the other is caught.
class LocadminHostileTextE2E : public testing::FakeLocationTest {};

TEST_F(LocadminHostileTextE2E, ViewsTablesAndMessagesEscapeServerText) {
  // They are spliced into JSON strings below, so they have to be valid there as they stand.
  const std::string a = testing::kClipboard, b = testing::kClear;
  server.on("GET", "/v1/location/status")
      .json(200, R"({"conditions":[{"type":"Ready","status":"False","reason":"Down","message":"m)" + a +
                     R"("}],"lastRestore":{"id":"r-1","repository":"offsite","finishedAt":"2026-11-02T10:20:00Z",)"
                     R"("error":"e)" +
                     b + R"("}})");
  // One sequence is in the upgrade's own message and one in a step's, which the view prints in
  // different places.
  server.on("GET", "/v1/location/upgrades/u1")
      .json(200, R"({"id":"u1","from":null,"to":null,"state":"failed","message":"m)" + a +
                     R"(","steps":[{"kind":"agent","node":"n1","state":"failed","message":"s)" + b +
                     R"("}],"actor":{"type":"user","id":"ana"},"createdAt":"2026-11-09T02:00:00Z"})");
  server.on("GET", "/v1/location/version")
      .json(200, R"({"locald":"1.5)" + a + R"(","nodes":[{"name":"n1","agentVersion":"a)" + b + R"(","ready":true}]})");
  server.on("GET", "/v1/location/leases")
      .json(200, R"({"items":[{"name":"s)" + a + R"(","holder":"h)" + b + R"(","epoch":1,"held":false}]})");
  server.on("POST", "/v1/location/leave")
      .json(200, R"({"partition":"eu)" + a + R"(","platformURL":"https://p)" + b + R"(","platformNotified":true})");
  // Repositories and jobs come in one answer, and each kind gets a sequence in its message.
  server.on("GET", "/v1/location/backups")
      .json(200, R"({"repositories":[{"name":"r1","spec":{"type":"s3"},"status":{"message":"w)" + a +
                     R"("}}],"jobs":[{"id":"j1","kind":"backup","repository":"r1","node":"n1","state":"failed",)"
                     R"("createdAt":"2026-11-09T02:00:00Z","message":"j)" +
                     b + R"("}]})");

  // The letters before a sequence tell which field it came from: s and h are a lease's name and
  // holder, w and j a repository's and a job's message.
  testing::expectEscaped(
      vost, {
                {{"location", "status"}, {std::string("m") + kClipboardShown, std::string("e") + kClearShown}},
                {{"location", "upgrades", "u1"},
                 {std::string("Message: m") + kClipboardShown, std::string("s") + kClearShown}},
                {{"location", "version"}, {std::string("1.5") + kClipboardShown, std::string("a") + kClearShown}},
                {{"location", "leases"}, {std::string("s") + kClipboardShown, std::string("h") + kClearShown}},
                {{"location", "leave"}, {std::string("eu") + kClipboardShown, std::string("p") + kClearShown}},
                {{"location", "backup", "list"}, {std::string("w") + kClipboardShown, std::string("j") + kClearShown}},
            });
}

}  // namespace
}  // namespace vost::cli
