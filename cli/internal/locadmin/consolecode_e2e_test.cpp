// `location console-code` (its status, the rotation) as the built binary runs
// it against a recording fake location.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Pins the time zone after the base set-up, so that the expected local times don't depend on the
// machine. Berlin is at UTC+1 in November: 02:00Z in a reply is printed as 03:00:00+01:00.
class ConsoleCodeE2E : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    vost.tz = "Europe/Berlin";
  }
};

// Sets off every line of the status block. Two current nodes and two stale ones make up the four;
// one stale node has the older code 6 and the other none; the last use was of code 6 while 7 is
// current; and the long node name sets the width of the table's first column.
constexpr const char* kFull =
    R"({"generation":7,"createdAt":"2026-11-09T02:00:00Z","nodes":4,"current":2,
        "stale":[{"node":"n3","generation":6,"online":true},{"node":"n4-long-name","generation":0,"online":false}],
        "lastUse":{"node":"n1","at":"2026-11-10T08:30:05Z","action":"reset networking","generation":6},
        "rotationRecommended":true})";

TEST_F(ConsoleCodeE2E, StatusText) {
  struct Case {
    const char* name;
    const char* reply;
    const char* want;
  } cases[] = {
      {"full", kFull,
       "Console recovery code: generation 7, made 2026-11-09T03:00:00+01:00\n"
       "Nodes with it: 2 of 4\n"
       "Last used: 2026-11-10T09:30:05+01:00 on n1 (reset networking, code generation 6)\n"
       "Rotation recommended: the current code was used. Run vost location console-code rotate.\n"
       "\n"
       "Nodes without the current code (offline nodes keep theirs until they reconnect):\n"
       "NODE          CODE GENERATION  ONLINE\n"
       "n3            6                true\n"
       "n4-long-name  none             false\n"},
      // Whatever else the status holds, generation 0 is the no-code line alone.
      {"no code", R"({"generation":0,"nodes":3,"current":0,"stale":[{"node":"n1","generation":0,"online":true}]})",
       "The location has no console recovery code (it was set up before them): run vost location console-code "
       "rotate.\n"},
      // A code without its time still shows.
      {"no createdAt", R"({"generation":2,"nodes":1,"current":1})",
       "Console recovery code: generation 2, made -\nNodes with it: 1 of 1\n"},
  };
  // The trace names the failing case. A wrong exit code stops the whole test, so the later cases
  // don't run then.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // clear() drops the previous case's reply, so that each run can be answered only by its own.
    server.on("GET", "/v1/location/console-code").clear().json(200, c.reply);
    // The text block is what comes out for yaml too: only json takes the other branch.
    auto r = vost.run({"location", "console-code", "-o", "yaml"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
}

// The empty stale list and the absent fields vanish from the output, while the zeros of generation
// and current stay: a reader of the JSON can rely on those numbers being there.
TEST_F(ConsoleCodeE2E, StatusJSONLeavesEmptyKeysOut) {
  server.on("GET", "/v1/location/console-code").json(200, R"({"generation":0,"nodes":3,"current":0,"stale":[]})");
  auto r = vost.run({"location", "console-code", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"generation\": 0,\n  \"nodes\": 3,\n  \"current\": 0\n}\n");
}

TEST_F(ConsoleCodeE2E, RotateShowsTheCodeOnce) {
  server.on("POST", "/v1/location/consolecode:rotate").json(200, R"({"generation":7,"code":"4821-0937-5512"})");
  auto r = vost.run({"location", "console-code", "rotate"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Only the start is pinned; whatever follows the code on stdout is left open here.
  EXPECT_TRUE(
      r.out.starts_with("Rotated the console recovery code to generation 7.\n\nConsole recovery code 7 (shown "
                        "only this once):\n\n  4821-0937-5512\n\n"))
      << r.out;
  auto q = last();
  EXPECT_EQ(q.target, "/v1/location/consolecode:rotate");
  EXPECT_EQ(q.body, "");
  // The key marks a repeat of the same request, which is then answered without the code, so a
  // rotation has to carry one. It has no body.
  EXPECT_EQ(q.header("Idempotency-Key"), "K");
}

// With --code-file the code goes to the file, followed by a newline, and stdout names only the
// generation and the file.
TEST_F(ConsoleCodeE2E, RotateToANewFile) {
  server.on("POST", "/v1/location/consolecode:rotate").json(404, R"({"message":"not found"})");
  server.on("POST", "/v1/location/console-code/rotate").json(200, R"({"generation":7,"code":"4821-0937-5512"})");
  std::string file = dir.file("code.txt");
  auto r = vost.run({"location", "console-code", "rotate", "--code-file", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Rotated the console recovery code to generation 7.\nWrote console recovery code 7 to " + file +
                       ". Keep it with the recovery copy: it is shown only this once.\n");
  // Looks for the first group of the code alone, so even a part of it on stdout would fail.
  EXPECT_EQ(r.out.find("4821"), std::string::npos);
  EXPECT_EQ(dir.read("code.txt"), "4821-0937-5512\n");
  // Only the owner may read or write the file, as it holds the code in plain text.
  EXPECT_EQ(dir.mode("code.txt"), 0600u);
  // The older path, after the 404 of the action path.
  auto reqs = server.requests();
  // Exactly two requests: the refused one and the one that rotated, so the fallback doesn't make a
  // second code.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/location/consolecode:rotate");
  EXPECT_EQ(reqs[1].target, "/v1/location/console-code/rotate");
  EXPECT_EQ(reqs[1].method, "POST");
}

TEST_F(ConsoleCodeE2E, RotateRefusals) {
  // An existing file: nothing is rotated, so no code is made and lost.
  std::string file = dir.write("old.txt", "keep\n");
  // No reply is scripted yet, and none is needed: the file check fails before the request, which
  // the count of 0 below proves.
  auto r = vost.run({"location", "console-code", "rotate", "--code-file", file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: " + file + " exists; choose a new file for the recovery copy\n");
  EXPECT_EQ(server.requestCount(), 0u);
  // The refused run must not have truncated or overwritten the file either.
  EXPECT_EQ(dir.read("old.txt"), "keep\n");

  // A replayed answer carries no code.
  server.on("POST", "/v1/location/consolecode:rotate").json(200, R"({"generation":6,"code":""})");
  r = vost.run({"location", "console-code", "rotate"});
  EXPECT_EQ(r.exitCode, 1);
  // The line that reports a rotation must not appear, because this answer made no new code.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: this answer repeats an earlier rotation's (generation 6), without the code, which is shown only "
            "once: rotate again\n");
}

}  // namespace
}  // namespace vost::cli
