// nic as the built binary runs it against a recording fake location: the
// requests it sends, what the user reads, and what fails before anything is
// sent.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// The path expected for web-public in project acme/default. The tests add the action suffixes to
// it and compare it with the recorded requests.
constexpr const char* kNIC = "/v1/projects/acme/default/networkinterfaces/web-public";

class NetworkCommandsE2E : public testing::FakeLocationTest {
 protected:
  // Registers the reply to the read that follows an edit. The status is JSON text placed in the
  // object as it stands, so it must be a complete value.
  void nicReadsBack(const std::string& status) {
    server.on("GET", kNIC)
        .json(200, R"({"metadata":{"name":"web-public"},"spec":{"network":"lan"},"status":)" + status + "}");
  }
};

// ---------------------------------------------------------------- nic move

TEST_F(NetworkCommandsE2E, NICMoveFallsBackToTheOlderPath) {
  // This 404 is what sends the client on to the older path; the command itself still succeeds.
  server.on("POST", std::string(kNIC) + ":move").json(404, R"({"code":"not_found","message":"no such route"})");
  server.on("POST", std::string(kNIC) + "/move").json(200, "{}");
  // The second slash belongs to the name, which the body check below confirms as "a/b".
  auto r = vost.run({"nic", "move", "web-public", "--to", "vm/a/b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "networkinterface/web-public moved to vm/a/b\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, std::string(kNIC) + ":move");
  EXPECT_EQ(reqs[1].target, std::string(kNIC) + "/move");
  for (const auto& q : reqs) {
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.body, R"({"to":{"kind":"vm","name":"a/b"}})");
    EXPECT_EQ(q.header("Content-Type"), "application/json");
  }
  // The retry on the older path carries its own key, K-2, rather than repeating the first one.
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K-2");
}

// Covers a --to with no name, a NIC name that cannot be a path segment, a missing flag and one
// argument too many. The last row checks only the "error: " prefix, leaving the wording open.
TEST_F(NetworkCommandsE2E, NICMoveRefusals) {
  struct Row {
    std::vector<std::string> args;
    std::string err;  // the start of the error output
  } rows[] = {
      {{"nic", "move", "web-public", "--to", "vm"}, "error: --to is KIND/NAME, e.g. vm/web-2 or ct/api\n"},
      {{"nic", "move", "web-public", "--to", "vm/"}, "error: --to is KIND/NAME, e.g. vm/web-2 or ct/api\n"},
      {{"nic", "move", "..", "--to", "vm/web-2"}, "error: invalid name \"..\""},
      {{"nic", "move", "web-public"}, "error: required flag(s) \"to\" not set"},
      {{"nic", "move", "a", "b", "--to", "vm/x"}, "error: "},
  };
  for (const Row& row : rows) {
    auto r = vost.run(row.args);
    EXPECT_EQ(r.exitCode, 1) << row.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(row.err)) << r.err;
  }
  // Checked once after the loop, so a request sent by any row fails the test.
  EXPECT_EQ(server.requestCount(), 0u);
}

// ---------------------------------------------------------------- nic address

TEST_F(NetworkCommandsE2E, NICAddressEdits) {
  // The one registered reply answers the edits of all the rows.
  server.on("POST", std::string(kNIC) + ":editAddresses").json(200, "{}");
  nicReadsBack(R"({"addresses":["10.20.0.15","fd00::7"],"antiSpoofing":true})");
  struct Row {
    std::vector<std::string> args;
    std::string body;
  } rows[] = {
      {{"nic", "address", "add", "web-public", "--subnet", "app-v6"}, R"({"add":[{"subnet":"app-v6"}]})"},
      {{"nic", "address", "add", "web-public", "10.20.0.15", "--subnet", "app"},
       R"({"add":[{"subnet":"app","address":"10.20.0.15"}]})"},
      {{"nic", "address", "add", "web-public", "fd00::7"}, R"({"add":[{"address":"fd00::7"}]})"},
      // Released as typed: the location judges what it holds.
      {{"nic", "address", "remove", "web-public", "10.20.0.15", "not-an-ip"},
       R"({"remove":["10.20.0.15","not-an-ip"]})"},
  };
  for (const Row& row : rows) {
    auto r = vost.run(row.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The line is the same for each row because it is printed from the read-back status, not from
    // the arguments or the reply to the edit.
    EXPECT_EQ(r.out, "networkinterface/web-public: 10.20.0.15, fd00::7\n");
  }
  auto reqs = server.requests();
  // Each command sends an edit and then a read, so four rows give eight requests: row i has its
  // edit at 2 * i and its read right after it.
  ASSERT_EQ(reqs.size(), 2 * std::size(rows));
  for (size_t i = 0; i < std::size(rows); i++) {
    const auto& edit = reqs[2 * i];
    EXPECT_EQ(edit.method + " " + edit.target, "POST " + std::string(kNIC) + ":editAddresses");
    EXPECT_EQ(edit.body, rows[i].body);
    EXPECT_TRUE(edit.has("Idempotency-Key"));
    const auto& read = reqs[2 * i + 1];
    EXPECT_EQ(read.method + " " + read.target, "GET " + std::string(kNIC));
    // Only the edit goes through the keyed client; a read changes nothing and carries no key.
    EXPECT_FALSE(read.has("Idempotency-Key"));
  }
}

TEST_F(NetworkCommandsE2E, NICAddressOlderLocationAndEmptyNIC) {
  // An older location: the edit goes to the older path, and a key it
  // refuses there is dropped for one more try.
  server.on("POST", std::string(kNIC) + ":editAddresses").json(405, R"({"message":"method not allowed"})");
  // The replies are used in order: the keyed attempt gets the 400, the attempt without a key gets
  // the 200.
  server.on("POST", std::string(kNIC) + "/addresses")
      .json(400, R"({"code":"bad_request","message":"no keys","details":{"reason":"idempotency_key_unsupported"}})")
      .json(200, "{}");
  // The status has no addresses field at all, which must read as an empty list.
  nicReadsBack(R"({"antiSpoofing":true})");
  auto r = vost.run({"nic", "address", "remove", "web-public", "10.20.0.15"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "networkinterface/web-public: no addresses\n");
  auto reqs = server.requests();
  // The four are the newer path (405), the older path with a key (400), the older path without one
  // (200), and the read.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].target, std::string(kNIC) + "/addresses");
  EXPECT_TRUE(reqs[1].has("Idempotency-Key"));
  EXPECT_EQ(reqs[2].target, std::string(kNIC) + "/addresses");
  EXPECT_FALSE(reqs[2].has("Idempotency-Key"));
  EXPECT_EQ(reqs[2].body, R"({"remove":["10.20.0.15"]})");
}

// The edit succeeds and the read after it does not. Nothing may be printed as a result then, and
// the count of two shows that the 503 is not retried.
TEST_F(NetworkCommandsE2E, NICAddressReadBackFailureFails) {
  server.on("POST", std::string(kNIC) + ":editAddresses").json(200, "{}");
  server.on("GET", kNIC).json(503, R"({"message":"busy"})");
  auto r = vost.run({"nic", "address", "add", "web-public", "10.0.0.9"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
  EXPECT_EQ(server.requestCount(), 2u);
}

// The malformed address is refused with and without --subnet, since a subnet does not excuse it.
// The ".." row passes the address checks and is stopped in editNIC, before anything is resolved.
// The last two rows have too few arguments, and only their prefix is compared.
TEST_F(NetworkCommandsE2E, NICAddressRefusals) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"nic", "address", "add", "web-public", "10.0.0"}, "error: \"10.0.0\" is not an address\n"},
      {{"nic", "address", "add", "web-public", "10.0.0", "--subnet", "app"}, "error: \"10.0.0\" is not an address\n"},
      {{"nic", "address", "add", "web-public"}, "error: give an address or --subnet\n"},
      {{"nic", "address", "add", "..", "--subnet", "app"}, "error: invalid name \"..\""},
      {{"nic", "address", "remove", "web-public"}, "error: "},
      {{"nic", "address", "add"}, "error: "},
  };
  for (const Row& row : rows) {
    auto r = vost.run(row.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with(row.err)) << r.err;
  }
  // Neither an edit nor a read may have gone out for any row.
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace vost::cli
