// lb as the built binary runs it against a recording fake location: the
// requests it sends, what the user reads, and what fails before anything is
// sent.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// The path that the name edge resolves to in the test's account and project, acme and default.
// Actions and streams are appended to it.
constexpr const char* kLB = "/v1/projects/acme/default/loadbalancers/edge";

class NetworkCommandsE2E : public testing::FakeLocationTest {};

// ---------------------------------------------------------------- lb logs and metrics

TEST_F(NetworkCommandsE2E, LBLogsQueries) {
  server.on("GET", std::string(kLB) + "/logs").chunked(200, {"edge-0 a\n", "edge-1 b\n"});
  server.on("GET", std::string(kLB) + "/metrics").chunked(200, {"# TYPE x counter\n", "x 1\n"});
  // Each row pairs a command line with the exact target it must produce. Parameters are expected
  // in key order, not in the order of the flags, and "a b&c" shows the escaping: the space becomes
  // + and the ampersand %26. A tail is present in every logs query, by default 200, while metrics
  // has no query unless a replica is named.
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
    EXPECT_EQ(r.out, row.target.starts_with("/logs") ? "edge-0 a\nedge-1 b\n" : "# TYPE x counter\nx 1\n");
  }
  auto reqs = server.requests();
  // This has to be an ASSERT, since the loop below uses the same index for requests and rows.
  ASSERT_EQ(reqs.size(), std::size(rows));
  for (size_t i = 0; i < reqs.size(); i++) EXPECT_EQ(reqs[i].target, kLB + rows[i].target);
}

// Each chunk reaches standard output while the location still holds the
// stream open; the command ends when the location ends the stream.
TEST_F(NetworkCommandsE2E, LBLogsFollowCopiesAsItArrives) {
  // The reply sends two chunks and then keeps the stream open until release is called.
  server.on("GET", std::string(kLB) + "/logs")
      .then(
          testing::Reply{.status = 200, .chunks = {"edge-0 one\n", "edge-1 two\n"}, .chunked = true, .holdOpen = true});
  vost.timeout = std::chrono::seconds(30);
  // The callback sees all output so far, and lets the stream end only once both lines have
  // arrived. If the command held its output back until the end of the stream, neither side could
  // go on and the run would hit the 30 second timeout.
  vost.onOutput = [this](const std::string& out) {
    if (out == "edge-0 one\nedge-1 two\n") server.release();
  };
  auto r = vost.run({"lb", "logs", "edge", "-f"});
  // Checked before the exit code, so that a stalled stream is reported as such.
  EXPECT_FALSE(r.timedOut);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "edge-0 one\nedge-1 two\n");
}

// A refusal of a stream goes to standard error with the location's message, and nothing of the
// error body may land on standard output, where a log or metrics reader would take it for data.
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
  // Only the two refused streams were requested; the name ".." was turned down before sending.
  EXPECT_EQ(server.requestCount(), 2u);
}

// ---------------------------------------------------------------- lb renew and certificates

TEST_F(NetworkCommandsE2E, LBRenew) {
  // This one reply serves both runs. Only the first prints something that is checked; the second
  // is there for its body, which must be {} without --host.
  server.on("POST", std::string(kLB) + ":renew").json(200, R"({"message":"ordering 1 certificate now","hosts":1})");
  auto r = vost.run({"lb", "renew", "edge", "--host", "h"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ordering 1 certificate now\n");
  r = vost.run({"lb", "renew", "edge"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"host":"h"})");
  EXPECT_EQ(reqs[1].body, "{}");
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K");  // another process, the same base key
}

// The first row gives two conditions of type Certificates, and only the earlier one may be
// printed, without its message. It also has an expiry with a fraction and an offset, which must
// come out in UTC without the fraction. The other rows have no certificates, so the header shrinks
// to its own width, and the last has no conditions either.
TEST_F(NetworkCommandsE2E, LBCertificates) {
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
  // All replies are queued on one route before the first run, and each run takes the next one. The
  // loop below must therefore go through the rows in the same order.
  for (const Row& row : rows)
    server.on("GET", kLB)
        .json(200, R"({"metadata":{"name":"edge"},"spec":{"kind":"proxy"},"status":)" + row.status + "}");
  for (const Row& row : rows) {
    auto r = vost.run({"lb", "certificates", "edge"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, row.out);
  }
  // A failed request must leave standard output empty, without even the table header, which is
  // printed only after the load balancer has been read.
  server.on("GET", "/v1/projects/acme/default/loadbalancers/gone").json(404, R"({"message":"not found"})");
  auto r = vost.run({"lb", "certificates", "gone"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vost::cli
