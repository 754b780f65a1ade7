// `location key` and `location key rotate` as the built binary runs them
// against a recording fake location: what reaches standard output, standard
// error and files, and what is sent.
#include <gtest/gtest.h>

#include <string>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Runs both commands in full against a fake location: a test queues the answers, then checks exit
// status, printed text, written files and recorded requests. The cases cover the key view in two
// time zones, a rotation to a file and to the terminal, and the fallback to the older rotation
// path. Queued answers are taken in order, and a single one goes on answering, which the rotation
// test relies on.
class KeyE2E : public testing::FakeLocationTest {};

TEST_F(KeyE2E, ShowsTheKeyInLocalTime) {
  // The first run takes the answer without a rotation, the second the one with it.
  server.on("GET", "/v1/location/key")
      .json(200, R"({"keyID":"lk-1","createdAt":"2026-01-02T03:04:05Z","rotatedAt":null})")
      .json(200, R"({"keyID":"lk-2","createdAt":"2026-01-02T03:04:05Z","rotatedAt":"2026-07-01T10:00:00Z"})");
  auto r = vost.run({"location", "key"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Key:     lk-1\nCreated: 2026-01-02T03:04:05Z\n");
  vost.tz = "Europe/Berlin";
  r = vost.run({"location", "key"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The offset follows each date: Berlin is at +01:00 in January, so 03:04:05Z reads 04:04:05, and
  // at +02:00 in July, so 10:00Z reads 12:00.
  EXPECT_EQ(r.out, "Key:     lk-2\nCreated: 2026-01-02T04:04:05+01:00\nRotated: 2026-07-01T12:00:00+02:00\n");
}

TEST_F(KeyE2E, RotateShowsTheRecoveryCopyOnce) {
  const std::string answer =
      R"({"keyID":"lk-2","previousKeyID":"lk-1","sealedValues":14,"recoveryKey":"VSTK1-abc","operation":"op-1"})";
  server.on("POST", "/v1/location/key:rotate").json(200, answer);

  // An existing file is refused before anything is sent.
  std::string taken = dir.write("taken.txt", "keep me");
  auto r = vost.run({"location", "key", "rotate", "--recovery-key-file", taken});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: " + taken + " exists; choose a new file for the recovery copy\n");
  // The refusal must come before the request: a rotation whose copy can't be stored would already
  // have replaced the key.
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(dir.read("taken.txt"), "keep me");

  std::string file = dir.file("recovery.txt");
  r = vost.run({"location", "key", "rotate", "--recovery-key-file", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Rotated the location key from lk-1 to lk-2; 14 values re-sealed.\nWrote the recovery copy of location "
            "key lk-2 to " +
                file + ". Keep it offline: it is shown only this once.\n");
  EXPECT_EQ(dir.read("recovery.txt"), "VSTK1-abc\n");
  EXPECT_EQ(dir.mode("recovery.txt"), 0600u);
  auto q = last();
  EXPECT_EQ(q.target, "/v1/location/key:rotate");
  EXPECT_EQ(q.header("Idempotency-Key"), "K");
  EXPECT_EQ(q.body, "");

  // Without the flag the copy goes to standard output, indented between blank lines.
  r = vost.run({"location", "key", "rotate"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(
      r.out.starts_with("Rotated the location key from lk-1 to lk-2; 14 values re-sealed.\n\nRecovery copy of "
                        "location key lk-2 (shown only this once):\n\n  VSTK1-abc\n\n"))
      << r.out;
}

TEST_F(KeyE2E, RotateOnAnOlderLocationAndARepeatedAnswer) {
  // The 404 sends the client on to the older path.
  server.on("POST", "/v1/location/key:rotate").json(404, R"({"code":"not_found","message":"no route"})");
  // The older path refuses idempotency keys: asked once more without one,
  // it answers a repeat, which has no recovery copy.
  server.on("POST", "/v1/location/key/rotate")
      .json(400, R"({"code":"bad_request","message":"no keys","details":{"reason":"idempotency_key_unsupported"}})")
      .json(200, R"({"keyID":"lk-2","previousKeyID":"lk-1","sealedValues":3,"recoveryKey":""})");
  auto r = vost.run({"location", "key", "rotate"});
  EXPECT_EQ(r.exitCode, 1);
  // The location did answer with a rotation, so its summary is on standard output although the run
  // fails.
  EXPECT_EQ(r.out, "Rotated the location key from lk-1 to lk-2; 3 values re-sealed.\n");
  EXPECT_EQ(r.err,
            "error: this answer repeats an earlier rotation's, without the new key's recovery copy, which is shown "
            "only once: rotate again (with a new idempotency key) to get a recovery copy of the key the location "
            "then uses\n");
  auto reqs = server.requests();
  // One request per attempt: 404 on the new path, 400 with a key of its own on the older one, then
  // 200 without a key.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].target, "/v1/location/key/rotate");
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K-2");
  EXPECT_FALSE(reqs[2].has("Idempotency-Key"));
}

}  // namespace
}  // namespace vost::cli
