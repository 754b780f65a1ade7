// nic and lb as the built binary runs them against a recording fake
// location: the requests it sends, what the user reads, and what fails
// before anything is sent.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Each test scripts replies by method and path, runs the binary one or more times, then checks
// exit code, output and the recorded requests in the order they came. The server and the runner
// are members of the fixture's base class. Runs within a test share one server, so a table's
// requests add up across its rows and are checked by index after the loop. The refusal tests turn
// on a request count of zero, which shows that the input was judged before anything was sent.
constexpr const char* kNIC = "/v1/projects/acme/default/networkinterfaces/web-public";
constexpr const char* kLB = "/v1/projects/acme/default/loadbalancers/edge";

class NetworkCommandsE2E : public testing::FakeLocationTest {
 protected:
  // Scripts the read that follows an address edit. The status is pasted into the JSON as it is, so
  // it must be a complete JSON value, braces included.
  void nicReadsBack(const std::string& status) {
    server.on("GET", kNIC)
        .json(200, R"({"metadata":{"name":"web-public"},"spec":{"network":"lan"},"status":)" + status + "}");
  }
};

// ---------------------------------------------------------------- nic move

TEST_F(NetworkCommandsE2E, NICMoveFallsBackToTheOlderPath) {
  // The 404 is what sends the command on to the older path, where the same move succeeds.
  server.on("POST", std::string(kNIC) + ":move").json(404, R"({"code":"not_found","message":"no such route"})");
  server.on("POST", std::string(kNIC) + "/move").json(200, "{}");
  auto r = vost.run({"nic", "move", "web-public", "--to", "vm/a/b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "networkinterface/web-public moved to vm/a/b\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, std::string(kNIC) + ":move");
  EXPECT_EQ(reqs[1].target, std::string(kNIC) + "/move");
  for (const auto& q : reqs) {
    EXPECT_EQ(q.method, "POST");
    // The target is split at its first slash only: vm/a/b becomes kind vm and name a/b. The body
    // is the same on both paths.
    EXPECT_EQ(q.body, R"({"to":{"kind":"vm","name":"a/b"}})");
    EXPECT_EQ(q.header("Content-Type"), "application/json");
  }
  // The two tries don't share a key: the first goes out with the base key K, the fallback with
  // K-2.
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K-2");
}

// Covers a target without a slash, one with an empty name, a name that can't be a path segment, a
// missing flag and one argument too many.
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
    // Only the start is compared, so a row can give just the prefix where the rest of the wording
    // doesn't matter.
    EXPECT_TRUE(r.err.starts_with(row.err)) << r.err;
  }
  // Counted once after the loop: a request from a single row would be enough to fail it.
  EXPECT_EQ(server.requestCount(), 0u);
}

// ---------------------------------------------------------------- nic address

TEST_F(NetworkCommandsE2E, NICAddressEdits) {
  // One scripted reply serves all four runs, as does the read below.
  server.on("POST", std::string(kNIC) + ":editAddresses").json(200, "{}");
  nicReadsBack(R"({"addresses":["10.20.0.15","fd00::7"],"antiSpoofing":true})");
  // A field that wasn't given is left out of the body, not sent empty: --subnet alone sends no
  // address, and an address alone sends no subnet.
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
    // The addresses come from the read after the edit, not from the arguments. That is why each
    // row prints the same line, even the one that removes 10.20.0.15.
    EXPECT_EQ(r.out, "networkinterface/web-public: 10.20.0.15, fd00::7\n");
  }
  auto reqs = server.requests();
  // Each run sends an edit and then a read, so row i owns requests 2i and 2i+1. The last of the
  // four rows is at 6 and 7.
  ASSERT_EQ(reqs.size(), 2 * std::size(rows));
  for (size_t i = 0; i < std::size(rows); i++) {
    const auto& edit = reqs[2 * i];
    EXPECT_EQ(edit.method + " " + edit.target, "POST " + std::string(kNIC) + ":editAddresses");
    EXPECT_EQ(edit.body, rows[i].body);
    EXPECT_TRUE(edit.has("Idempotency-Key"));
    const auto& read = reqs[2 * i + 1];
    EXPECT_EQ(read.method + " " + read.target, "GET " + std::string(kNIC));
    // Only the edit, which changes something, carries a key.
    EXPECT_FALSE(read.has("Idempotency-Key"));
  }
}

TEST_F(NetworkCommandsE2E, NICAddressOlderLocationAndEmptyNIC) {
  // An older location: the edit goes to the older path, and a key it
  // refuses there is dropped for one more try.
  server.on("POST", std::string(kNIC) + ":editAddresses").json(405, R"({"message":"method not allowed"})");
  // The two replies are used in turn: the keyed try gets the 400 whose reason says that keys
  // aren't supported, and the try after it gets the 200.
  server.on("POST", std::string(kNIC) + "/addresses")
      .json(400, R"({"code":"bad_request","message":"no keys","details":{"reason":"idempotency_key_unsupported"}})")
      .json(200, "{}");
  // The status has no addresses field at all, which prints as "no addresses".
  nicReadsBack(R"({"antiSpoofing":true})");
  auto r = vost.run({"nic", "address", "remove", "web-public", "10.20.0.15"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "networkinterface/web-public: no addresses\n");
  auto reqs = server.requests();
  // In order: the newer path with its 405, the older path with a key, the older path without one,
  // and the read.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].target, std::string(kNIC) + "/addresses");
  EXPECT_TRUE(reqs[1].has("Idempotency-Key"));
  EXPECT_EQ(reqs[2].target, std::string(kNIC) + "/addresses");
  EXPECT_FALSE(reqs[2].has("Idempotency-Key"));
  // Only the key is dropped for the last try; the edit itself stays the same.
  EXPECT_EQ(reqs[2].body, R"({"remove":["10.20.0.15"]})");
}

// The edit succeeds and the read gets a 503. Standard output stays empty, so the user isn't shown
// addresses that nobody confirmed, and the count of two shows that neither request was repeated.
TEST_F(NetworkCommandsE2E, NICAddressReadBackFailureFails) {
  server.on("POST", std::string(kNIC) + ":editAddresses").json(200, "{}");
  server.on("GET", kNIC).json(503, R"({"message":"busy"})");
  auto r = vost.run({"nic", "address", "add", "web-public", "10.0.0.9"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
  EXPECT_EQ(server.requestCount(), 2u);
}

// An address to add is parsed before sending, and a subnet beside it doesn't excuse a malformed
// one. With neither of the two there is nothing to ask for. The last two rows lack arguments and
// pin only the prefix.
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
  EXPECT_EQ(server.requestCount(), 0u);
}

// ---------------------------------------------------------------- lb logs and metrics

TEST_F(NetworkCommandsE2E, LBLogsQueries) {
  server.on("GET", std::string(kLB) + "/logs").chunked(200, {"edge-0 a\n", "edge-1 b\n"});
  server.on("GET", std::string(kLB) + "/metrics").chunked(200, {"# TYPE x counter\n", "x 1\n"});
  // The target is the part after the load balancer's path. Query keys come in alphabetical order,
  // whatever the order of the flags. Logs ask for 200 lines unless told otherwise, and an explicit
  // 0 is sent, not taken as unset. Values are escaped: "a b&c" becomes a+b%26c, so the ampersand
  // can't start another parameter. Metrics have no tail.
  struct Row {
    std::vector<std::string> args;
    std::string target;
  } rows[] = {
      {{"lb", "logs", "edge"}, "/logs?tail=200"},
      {{"lb", "logs", "edge", "--tail", "0"}, "/logs?tail=0"},
      {{"loadbalancer", "logs", "edge", "-f", "--replica", "edge-0"}, "/logs?follow=true&replica=edge-0&tail=200"},
      {{"lb", "logs", "edge", "--replica", "a b&c"}, "/logs?replica=a+b%26c&tail=200"},
      {{"lb", "metrics", "edge"}, "/metrics"},
      {{"lb", "metrics", "edge", "--replica", "edge-1"}, "/metrics?replica=edge-1"},
  };
  for (const Row& row : rows) {
    auto r = vost.run(row.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The path picks the expected text: both chunks joined, with nothing added between them.
    EXPECT_EQ(r.out, row.target.starts_with("/logs") ? "edge-0 a\nedge-1 b\n" : "# TYPE x counter\nx 1\n");
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), std::size(rows));
  for (size_t i = 0; i < reqs.size(); i++) EXPECT_EQ(reqs[i].target, kLB + rows[i].target);
}

// Each chunk reaches standard output while the location still holds the
// stream open; the command ends when the location ends the stream.
TEST_F(NetworkCommandsE2E, LBLogsFollowCopiesAsItArrives) {
  // The reply sends both chunks and then keeps the stream open until release() is called.
  server.on("GET", std::string(kLB) + "/logs")
      .then(
          testing::Reply{.status = 200, .chunks = {"edge-0 one\n", "edge-1 two\n"}, .chunked = true, .holdOpen = true});
  // Bounds the failing case. If the command held its output back until the stream ended, the
  // callback would never see both lines, the stream would never be released, and the run would end
  // by this timeout.
  vost.timeout = std::chrono::seconds(30);
  // The callback gets the output gathered so far, hence the comparison with both lines together.
  // It may see the first line alone, and then it does nothing.
  vost.onOutput = [this](const std::string& out) {
    if (out == "edge-0 one\nedge-1 two\n") server.release();
  };
  auto r = vost.run({"lb", "logs", "edge", "-f"});
  EXPECT_FALSE(r.timedOut);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "edge-0 one\nedge-1 two\n");
}

// These commands copy a plain stream on success, but a refusal arrives as JSON. Its message must
// reach the error output, and none of the body may land on standard output.
TEST_F(NetworkCommandsE2E, LBStreamsRefused) {
  server.on("GET", std::string(kLB) + "/logs").json(404, R"({"code":"not_found","message":"no such load balancer"})");
  server.on("GET", std::string(kLB) + "/metrics").json(409, R"({"message":"an l4 load balancer has no metrics"})");
  auto r = vost.run({"lb", "logs", "edge"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no such load balancer"), std::string::npos) << r.err;
  r = vost.run({"lb", "metrics", "edge"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("an l4 load balancer has no metrics"), std::string::npos) << r.err;
  r = vost.run({"lb", "logs", ".."});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: invalid name \"..\"")) << r.err;
  // The third run fails on the name, so only the first two reached the location.
  EXPECT_EQ(server.requestCount(), 2u);
}

// ---------------------------------------------------------------- lb renew and certificates

TEST_F(NetworkCommandsE2E, LBRenew) {
  server.on("POST", std::string(kLB) + ":renew").json(200, R"({"message":"ordering 1 certificate now","hosts":1})");
  auto r = vost.run({"lb", "renew", "edge", "--host", "h"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The line is the location's own message, printed as it came.
  EXPECT_EQ(r.out, "ordering 1 certificate now\n");
  r = vost.run({"lb", "renew", "edge"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"host":"h"})");
  // Without --host the field is left out, so the body is an empty object and not an empty host
  // name.
  EXPECT_EQ(reqs[1].body, "{}");
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K");  // another process, the same base key
}

TEST_F(NetworkCommandsE2E, LBCertificates) {
  // The first row turns 13:14:15.5+02:00 into UTC and drops the fraction, giving 11:14:15Z. Of its
  // conditions only the first one of type Certificates counts: Ready is passed over, as is the
  // later False. A status of True prints the reason alone, while any other status is printed
  // before its reason, as in "False RateLimited". With no such condition the last line is missing,
  // and with no certificates the header still prints.
  struct Row {
    std::string status;
    std::string out;
  } rows[] = {
      {R"({"certificates":[
            {"host":"shop.example.com","listener":443,"source":"acme","state":"Issued","served":true,
             "notAfter":"2027-02-01T13:14:15.5+02:00","account":"default"},
            {"host":"api.example.com","listener":8443,"source":"secret","state":"Failed","served":false,
             "message":"no such secret"}],
          "conditions":[{"type":"Ready","status":"True","reason":"Serving"},
                        {"type":"Certificates","status":"True","reason":"Issued","message":"not shown"},
                        {"type":"Certificates","status":"False","reason":"Later"}]})",
       "HOST              LISTENER  SOURCE  STATE   SERVED  NOT AFTER             MESSAGE\n"
       "shop.example.com  443       acme    Issued  true    2027-02-01T11:14:15Z  -\n"
       "api.example.com   8443      secret  Failed  false   -                     no such secret\n"
       "Certificates: Issued\n"},
      {R"({"conditions":[{"type":"Certificates","status":"False","reason":"RateLimited"}]})",
       "HOST  LISTENER  SOURCE  STATE  SERVED  NOT AFTER  MESSAGE\nCertificates: False RateLimited\n"},
      {R"({})", "HOST  LISTENER  SOURCE  STATE  SERVED  NOT AFTER  MESSAGE\n"},
  };
  // The replies queue up on one path in row order, and each run below takes the next, so both
  // loops must walk the rows in the same order.
  for (const Row& row : rows)
    server.on("GET", kLB)
        .json(200, R"({"metadata":{"name":"edge"},"spec":{"kind":"proxy"},"status":)" + row.status + "}");
  for (const Row& row : rows) {
    auto r = vost.run({"lb", "certificates", "edge"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, row.out);
  }
  // Uses another name, because the path of the first one already has its replies scripted.
  server.on("GET", "/v1/projects/acme/default/loadbalancers/gone").json(404, R"({"message":"not found"})");
  auto r = vost.run({"lb", "certificates", "gone"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vost::cli
